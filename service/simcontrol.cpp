// Control endpoint of the simulated service: one table of card kinds, and
// the reader-wide faults (unplug, re-plug, busy), behind JSON requests.
#include "simcontrol.h"

#include "corvancard.h"
#include "simhook.h"
#include "simreader.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// The page's slot numbers, as "slotNo" carries them; the driver maps them.
const std::vector<std::string>& contactSlotNumbers()
{
    static const std::vector<std::string> numbers{"1", "11", "12", "13", "14", "21", "22", "23", "24"};
    return numbers;
}

bool contactSlotCode(const std::string& place, std::uint8_t* code, QString* error)
{
    for (const std::string& slot : contactSlotNumbers()) {
        if (slot == place) {
            *code = static_cast<std::uint8_t>(getSlot(std::stoi(slot, nullptr, 16)));
            return true;
        }
    }
    *error = QStringLiteral("no contact slot \"%1\" (slots: 1, 11-14, 21-24)")
                 .arg(QString::fromStdString(place));
    return false;
}

bool insertContact(const std::string& place, const sim::CardProfile& profile, QString* error)
{
    std::uint8_t code = 0;
    if (!contactSlotCode(place, &code, error))
        return false;
    return sim::insertCard(code, profile);
}

bool removeContact(const std::string& place, QString* error)
{
    std::uint8_t code = 0;
    if (!contactSlotCode(place, &code, error))
        return false;
    return sim::removeCard(code);
}

std::string contactHolds(const std::string& place)
{
    std::uint8_t code = 0;
    QString ignored;
    if (!contactSlotCode(place, &code, &ignored))
        return std::string();
    const sim::CpuCard* card = sim::card(code);
    return card ? card->profile().label : std::string();
}

std::vector<std::string> contactPlaces()
{
    return contactSlotNumbers();
}

// Card kinds the simulator can put into the reader; each family adds a row.
const std::vector<SimCardKind> kCardKinds{
    {"cpu", "contact CPU card (ISO 7816, the default user card)", contactPlaces,
     [](const std::string& place, const QJsonObject&, QString* error) {
         return insertContact(place, sim::defaultContactCard(), error);
     },
     removeContact, contactHolds},
    {"sam", "security module (SAM) in a contact slot", contactPlaces,
     [](const std::string& place, const QJsonObject&, QString* error) {
         return insertContact(place, sim::defaultSamCard(), error);
     },
     removeContact, contactHolds},
};

const SimCardKind* findKind(const QString& name)
{
    for (const SimCardKind& kind : kCardKinds)
        if (name == QLatin1String(kind.name))
            return &kind;
    return nullptr;
}

bool knownPlace(const SimCardKind& kind, const std::string& place)
{
    for (const std::string& p : kind.places())
        if (p == place)
            return true;
    return false;
}

QJsonObject listing()
{
    QJsonArray kinds;
    for (const SimCardKind& kind : kCardKinds) {
        QJsonArray places;
        for (const std::string& place : kind.places()) {
            QJsonObject p;
            p.insert(QStringLiteral("place"), QString::fromStdString(place));
            p.insert(QStringLiteral("holds"), QString::fromStdString(kind.holds(place)));
            places.append(p);
        }
        QJsonObject k;
        k.insert(QStringLiteral("kind"), QLatin1String(kind.name));
        k.insert(QStringLiteral("description"), QLatin1String(kind.description));
        k.insert(QStringLiteral("places"), places);
        kinds.append(k);
    }
    QJsonObject out;
    out.insert(QStringLiteral("kinds"), kinds);
    out.insert(QStringLiteral("present"), sim::devicePresent());
    return out;
}

QJsonObject failure(const QString& error)
{
    QJsonObject out;
    out.insert(QStringLiteral("ok"), false);
    out.insert(QStringLiteral("error"), error);
    return out;
}

// Text or number members alike, as the service's own requests allow.
QString textMember(const QJsonObject& request, const char* key)
{
    return request.value(QLatin1String(key)).toVariant().toString();
}

QJsonObject placeCard(const QJsonObject& request, bool insert)
{
    const QString kindName = textMember(request, "kind");
    const SimCardKind* kind = findKind(kindName);
    if (!kind)
        return failure(QStringLiteral("no simulated card kind \"%1\"").arg(kindName));
    const std::string place = textMember(request, "place").toStdString();
    if (!knownPlace(*kind, place))
        return failure(QStringLiteral("a %1 card cannot go to \"%2\"")
                           .arg(kindName, QString::fromStdString(place)));
    QString error;
    const bool done = insert ? kind->insert(place, request, &error) : kind->remove(place, &error);
    if (!done)
        return failure(error.isEmpty() ? QStringLiteral("the simulator refused") : error);
    QJsonObject out;
    out.insert(QStringLiteral("ok"), true);
    return out;
}

QJsonObject dispatch(const QJsonObject& request)
{
    const QString cmd = textMember(request, "cmd");
    QJsonObject ok;
    ok.insert(QStringLiteral("ok"), true);

    if (cmd == QLatin1String("list")) {
        QJsonObject out = listing();
        out.insert(QStringLiteral("ok"), true);
        return out;
    }
    if (cmd == QLatin1String("insert"))
        return placeCard(request, true);
    if (cmd == QLatin1String("remove"))
        return placeCard(request, false);
    if (cmd == QLatin1String("swipe")) {
        // A swipe is a card of kind "stripe" put to the head.
        if (!findKind(QStringLiteral("stripe")))
            return failure(QStringLiteral("this simulator has no magnetic-stripe head yet"));
        QJsonObject swipe = request;
        swipe.insert(QStringLiteral("kind"), QStringLiteral("stripe"));
        swipe.insert(QStringLiteral("place"), QStringLiteral("head"));
        return placeCard(swipe, true);
    }
    if (cmd == QLatin1String("unplug")) {
        sim::unplug();
        return ok;
    }
    if (cmd == QLatin1String("plug")) {
        sim::plug();
        return ok;
    }
    if (cmd == QLatin1String("busy")) {
        bool number = true;
        const QString text = textMember(request, "count");
        const int count = text.isEmpty() ? 1 : text.toInt(&number, 10);
        if (!number || count < 0 || count > SimControlServer::kMaxBusyAnswers)
            return failure(QStringLiteral("count must be a whole number from 0 to %1")
                               .arg(SimControlServer::kMaxBusyAnswers));
        sim::setBusy(count);
        return ok;
    }
    return failure(QStringLiteral("unknown command \"%1\" (list, insert, remove, swipe, unplug, plug, busy)")
                       .arg(cmd));
}

}  // namespace

const std::vector<SimCardKind>& simCardKinds()
{
    return kCardKinds;
}

QString SimControlServer::handle(const QString& request)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.toUtf8(), &error);
    QJsonObject reply;
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        reply = failure(QStringLiteral("a request is one JSON object, such as {\"cmd\":\"list\"}"));
    } else {
        const QJsonObject object = doc.object();
        reply = dispatch(object);
        reply.insert(QStringLiteral("cmd"), textMember(object, "cmd"));
        if (object.contains(QStringLiteral("id")))
            reply.insert(QStringLiteral("id"), object.value(QStringLiteral("id")));
    }
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

SimControlServer::SimControlServer(quint16 port, QObject* parent)
    : QObject(parent),
      server(new QWebSocketServer(QStringLiteral("Simulator control"), QWebSocketServer::NonSecureMode, this))
{
    // Local pages and tests only.
    if (!server->listen(QHostAddress::LocalHost, port)) {
        qWarning("simulator control: cannot listen on 127.0.0.1:%u", unsigned(port));
        return;
    }
    connect(server, &QWebSocketServer::newConnection, this, &SimControlServer::onNewConnection);
}

SimControlServer::~SimControlServer()
{
    server->close();
    qDeleteAll(clients);
}

bool SimControlServer::isListening() const
{
    return server->isListening();
}

quint16 SimControlServer::serverPort() const
{
    return server->serverPort();
}

void SimControlServer::onNewConnection()
{
    while (QWebSocket* socket = server->nextPendingConnection()) {
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageSize);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageSize);
        connect(socket, &QWebSocket::textMessageReceived, this, &SimControlServer::onTextMessage);
        connect(socket, &QWebSocket::disconnected, this, &SimControlServer::onDisconnected);
        clients << socket;
    }
}

void SimControlServer::onTextMessage(const QString& message)
{
    if (auto* socket = qobject_cast<QWebSocket*>(sender()))
        socket->sendTextMessage(handle(message));
}

void SimControlServer::onDisconnected()
{
    if (auto* socket = qobject_cast<QWebSocket*>(sender())) {
        clients.removeAll(socket);
        socket->deleteLater();
    }
}

void startSimulatorControl(QObject* parent)
{
    new SimControlServer(SimControlServer::kDefaultPort, parent);
}
