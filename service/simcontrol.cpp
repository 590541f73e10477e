// Control endpoint of the simulated service: one table of card kinds, and
// the reader-wide faults (unplug, re-plug, busy), behind JSON requests.
#include "simcontrol.h"

#include "bankcard.h"
#include "corvancard.h"
#include "idcard.h"
#include "memorycard.h"
#include "mifare.h"
#include "simhook.h"
#include "simreader.h"
#include "sscard.h"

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
    // Order matters: the listing shows contact places in this order, and contactAndFieldPlaces
    // appends the field after them.
    static const std::vector<std::string> numbers{"1", "11", "12", "13", "14", "21", "22", "23", "24"};
    return numbers;
}

// Only an exact string from the list is accepted, so "01" or "0x11" is refused. The accepted text
// is then read as hexadecimal, so "11" becomes 0x11 (17) and "1" becomes 0x01, and that value goes
// through getSlot to give the code. On a miss the error is written and *code is left as the caller
// set it.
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

// Two ways to fail: an unknown place returns false with error set, while a refusal by the
// simulator returns false with error untouched, which placeCard turns into its generic message.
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

// The error text is dropped, so an unknown place and an empty slot both give "". A CPU card is
// looked for before a memory card, and any memory type other than 4442 is labelled as 4428.
std::string contactHolds(const std::string& place)
{
    std::uint8_t code = 0;
    QString ignored;
    if (!contactSlotCode(place, &code, &ignored))
        return std::string();
    if (const sim::CpuCard* card = sim::card(code))
        return card->profile().label;
    if (const sim::MemoryCard* memory = sim::memoryCard(code))
        return memory->type() == sim::MemoryType::Card4442 ? "4442 memory card" : "4428 memory card";
    return std::string();
}

std::vector<std::string> contactPlaces()
{
    return contactSlotNumbers();
}

bool insertMemory(const std::string& place, sim::MemoryType type, QString* error)
{
    std::uint8_t code = 0;
    if (!contactSlotCode(place, &code, error))
        return false;
    return sim::insertMemoryCard(code, type);
}

// The RF field holds one Type A card at a time, so that a search always
// finds the card the page expects; putting a card there replaces it.
const char* const kFieldPlace = "field";
// The ISO 15693 tag speaks another protocol and lies in the field beside it.
const char* const kTagPlace = "field-15693";
// The RF field's own switch.
const char* const kAntennaPlace = "antenna";
// The identity-document module and the magnetic-stripe head.
const char* const kIdPlace = "id";
const char* const kHeadPlace = "head";

// Each call builds a fresh vector; knownPlace and listing call these anew every time.
std::vector<std::string> fieldPlaces() { return {kFieldPlace}; }
std::vector<std::string> tagPlaces() { return {kTagPlace}; }
std::vector<std::string> antennaPlaces() { return {kAntennaPlace}; }
std::vector<std::string> idPlaces() { return {kIdPlace}; }
std::vector<std::string> headPlaces() { return {kHeadPlace}; }
// Social-security cards work in a contact slot and in the field alike.
std::vector<std::string> contactAndFieldPlaces()
{
    std::vector<std::string> places = contactSlotNumbers();
    places.push_back(kFieldPlace);
    return places;
}

// The place is ignored and every Type A card goes, whichever field kind the request named, so
// removing "mifare" also takes away a bank card lying there.
bool removeFromField(const std::string&, QString*)
{
    sim::clearTypeACards();
    return true;
}

// Labels are joined with ", ": two cards labelled A and B give "A, B", and an empty field gives
// "".
std::string fieldHolds(const std::string&)
{
    std::string labels;
    for (const std::string& label : sim::typeACardLabels())
        labels += (labels.empty() ? "" : ", ") + label;
    return labels;
}

// The putter is a template argument so that each table row gets a plain function matching the
// insert pointer's type. Clearing first leaves only the card just put in the field.
template <void (*put)()>
bool insertInField(const std::string&, const QJsonObject&, QString*)
{
    sim::clearTypeACards();
    put();
    return true;
}

void putContactlessCpu() { sim::putContactlessCard(sim::defaultContactlessCpuCard()); }
void putBankCard() { sim::putDualInterfaceCard(sim::bank::contactlessCard()); }
void putMifare() { sim::putMifareCard(sim::defaultMifareUid()); }

// The place is not read, since knownPlace lets only "id" reach here; the result is true whatever
// the simulator does with the document.
template <sim::IdDocument (*document)()>
bool insertIdDocument(const std::string&, const QJsonObject&, QString*)
{
    sim::putIdDocument(document());
    return true;
}

bool takeIdDocument(const std::string&, QString*)
{
    sim::removeIdDocument();
    return true;
}

std::string idHolds(const std::string&)
{
    return sim::idDocumentPresent() ? "identity document" : "";
}

template <sim::CardProfile (*profile)()>
bool insertContactProfile(const std::string& place, const QJsonObject&, QString* error)
{
    return insertContact(place, profile(), error);
}

// The field branch clears the Type A cards first, as insertInField does. In the contact branch &&
// stops at an unknown slot, so no card is built or inserted there.
template <sim::ss::CardData (*card)()>
bool insertSocialSecurityCard(const std::string& place, const QJsonObject&, QString* error)
{
    if (place == kFieldPlace) {
        sim::clearTypeACards();
        sim::ss::putCardInField(card());
        return true;
    }
    std::uint8_t code = 0;
    return contactSlotCode(place, &code, error) && sim::ss::insertCard(code, card());
}

// Only the exact place "field" goes to the field side; anything else is treated as a contact slot.
bool removeContactOrField(const std::string& place, QString* error)
{
    return place == kFieldPlace ? removeFromField(place, error) : removeContact(place, error);
}

std::string contactOrFieldHolds(const std::string& place)
{
    return place == kFieldPlace ? fieldHolds(place) : contactHolds(place);
}

// What a swipe reads: the tracks the request gives ("track1" to "track3",
// each as the head reads it, sentinels included), one after another; none
// given: Track 2 of a made-up card.
bool queueSwipe(const std::string&, const QJsonObject& request, QString* error)
{
    // "fail": true wins: any tracks given are ignored and only sim::failNextSwipe is called.
    if (request.value(QStringLiteral("fail")).toBool(false)) {
        sim::failNextSwipe();
        return true;
    }
    sim::Bytes data;
    // A missing key reads as an empty string and adds nothing. No separator goes between tracks,
    // so track1 "%AB?" and track2 ";12?" queue "%AB?;12?".
    for (const char* key : {"track1", "track2", "track3"}) {
        const QByteArray track = request.value(QLatin1String(key)).toString().toLatin1();
        data.insert(data.end(), track.begin(), track.end());
    }
    if (data.empty())
        data = sim::sampleSwipe();
    // The queue is bounded by the simulator, and a full queue is the only failure this function
    // reports.
    if (!sim::queueSwipe(data)) {
        *error = QStringLiteral("too many swipes queued already");
        return false;
    }
    return true;
}

// Always fails, so "remove" on the stripe kind never succeeds.
bool refuseSwipeRemoval(const std::string&, QString* error)
{
    *error = QStringLiteral("a queued swipe cannot be taken back");
    return false;
}

std::string headHolds(const std::string&)
{
    // Three queued swipes give "3 swipe(s) queued"; none gives "", as an empty place does.
    const std::size_t queued = sim::queuedSwipes();
    return queued == 0 ? std::string() : std::to_string(queued) + " swipe(s) queued";
}

// Card kinds the simulator can put into the reader; each family adds a row.
const std::vector<SimCardKind> kCardKinds{
    {"cpu", "contact CPU card (ISO 7816, the default user card)", contactPlaces,
     insertContactProfile<sim::defaultContactCard>, removeContact, contactHolds},
    {"sam", "security module (SAM) in a contact slot", contactPlaces,
     insertContactProfile<sim::defaultSamCard>, removeContact, contactHolds},
    {"4442", "4442 memory card (PIN FFFFFF)", contactPlaces,
     [](const std::string& place, const QJsonObject&, QString* error) {
         return insertMemory(place, sim::MemoryType::Card4442, error);
     },
     removeContact, contactHolds},
    {"4428", "4428 memory card (PIN FFFF)", contactPlaces,
     [](const std::string& place, const QJsonObject&, QString* error) {
         return insertMemory(place, sim::MemoryType::Card4428, error);
     },
     removeContact, contactHolds},
    {"bank-contact", "contact UnionPay card, 16-digit number, debit and credit", contactPlaces,
     insertContactProfile<sim::bank::contactCard>, removeContact, contactHolds},
    {"bank-credit-only", "contact UnionPay card with the credit application only", contactPlaces,
     insertContactProfile<sim::bank::creditOnlyCard>, removeContact, contactHolds},
    {"bank-no-track2", "contact UnionPay card whose debit record lacks Track 2 data", contactPlaces,
     insertContactProfile<sim::bank::debitWithoutTrack2Card>, removeContact, contactHolds},
    {"bank", "dual-interface UnionPay card: ISO 14443-4 payment applications and a Mifare Classic 1K area",
     fieldPlaces, insertInField<putBankCard>, removeFromField, fieldHolds},
    {"picc", "contactless CPU card (ISO 14443-4)", fieldPlaces, insertInField<putContactlessCpu>,
     removeFromField, fieldHolds},
    {"mifare", "Mifare Classic 1K card", fieldPlaces, insertInField<putMifare>, removeFromField, fieldHolds},
    {"15693", "ISO 15693 tag", tagPlaces,
     [](const std::string&, const QJsonObject&, QString*) {
         // The tag and antenna rows hold no card object: insert and remove only set a flag and
         // cannot fail.
         sim::setIso15693TagPresent(true);
         return true;
     },
     [](const std::string&, QString*) {
         sim::setIso15693TagPresent(false);
         return true;
     },
     [](const std::string&) { return std::string(sim::iso15693Tag() ? "ISO 15693 tag" : ""); }},
    {"rf", "the RF field: insert switches it on, remove off", antennaPlaces,
     [](const std::string&, const QJsonObject&, QString*) {
         sim::setFieldOn(true);
         return true;
     },
     [](const std::string&, QString*) {
         sim::setFieldOn(false);
         return true;
     },
     [](const std::string&) { return std::string(sim::fieldOn() ? "on" : ""); }},
    {"sscard-v2", "social-security card, version 2 (no SAM needed)", contactAndFieldPlaces,
     insertSocialSecurityCard<sim::ss::version2Card>, removeContactOrField, contactOrFieldHolds},
    {"sscard-v3", "social-security card, version 3 (needs its SAM in slot 11)", contactAndFieldPlaces,
     insertSocialSecurityCard<sim::ss::version3Card>, removeContactOrField, contactOrFieldHolds},
    {"sscard-sam", "the social-security cards' SAM", contactPlaces,
     [](const std::string& place, const QJsonObject&, QString* error) {
         // Like the other contact kinds, the SAM is accepted in any listed contact slot.
         std::uint8_t code = 0;
         return contactSlotCode(place, &code, error) && sim::ss::insertSam(code);
     },
     removeContact, contactHolds},
    {"idcard", "resident identity card", idPlaces, insertIdDocument<sim::residentCard>,
     takeIdDocument, idHolds},
    {"idcard-I", "foreign permanent-resident card (\"I\")", idPlaces, insertIdDocument<sim::foreignResidentCard>,
     takeIdDocument, idHolds},
    {"idcard-J", "residence permit for Hong Kong, Macau and Taiwan residents (\"J\")", idPlaces,
     insertIdDocument<sim::residencePermit>,
     takeIdDocument, idHolds},
    {"stripe", "a magnetic-stripe swipe: insert (or \"swipe\") queues one", headPlaces, queueSwipe,
     refuseSwipeRemoval, headHolds},
};

// Exact, case-sensitive match on the name; the result is null when nothing matches, which
// placeCard reports as a failure.
const SimCardKind* findKind(const QString& name)
{
    for (const SimCardKind& kind : kCardKinds)
        if (name == QLatin1String(kind.name))
            return &kind;
    return nullptr;
}

// Matching is on the exact text, so " 11" or "0x11" is no place of any kind.
bool knownPlace(const SimCardKind& kind, const std::string& place)
{
    for (const std::string& p : kind.places())
        if (p == place)
            return true;
    return false;
}

// Contact kinds share the same slots, so the "holds" of a slot is whatever card is in it, not a
// card of that row's kind: a 4442 card in slot 1 shows under "cpu" too.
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
    // A number member becomes its text, so {"place":11} reads as "11"; a missing member reads as
    // "".
    return request.value(QLatin1String(key)).toVariant().toString();
}

// Checks run in order: the kind, then the place against that kind, then the simulator call. The
// whole request is passed to insert so that a kind can read its own members, as the stripe reads
// its tracks.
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
    // A missing "cmd" reads as "" and ends in the unknown-command failure.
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
        QJsonObject swipe = request;
        // Any kind or place in the request is overwritten, so a swipe always goes to the head. The
        // copy leaves the object that handle reads "cmd" and "id" from unchanged.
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
        // No count means one busy answer, and zero is allowed. Text that is not a whole number
        // fails, so 2.5 or "two" is refused, while "5" passes 5 to sim::setBusy.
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

// Static, so tests can call it without a server. A text that is not one JSON object gets a failure
// without "cmd". Otherwise the reply echoes "cmd" as text and copies "id" as given, of any JSON
// type, so a client can pair replies with requests.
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

// The server is a child of this object. When listen fails only a warning is logged: the object
// stays, with no connection handler, and isListening reports false.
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

// Sockets that disconnected were taken out of clients already, so only live ones are deleted here.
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
    // One newConnection signal may stand for several pending sockets, so the queue is drained.
    while (QWebSocket* socket = server->nextPendingConnection()) {
        // Both limits set to kMaxMessageSize keep a single frame or message from growing past 64
        // KiB.
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageSize);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageSize);
        connect(socket, &QWebSocket::textMessageReceived, this, &SimControlServer::onTextMessage);
        connect(socket, &QWebSocket::disconnected, this, &SimControlServer::onDisconnected);
        clients << socket;
    }
}

void SimControlServer::onTextMessage(const QString& message)
{
    // sender() is null when the slot is called directly, and then nothing is sent.
    if (auto* socket = qobject_cast<QWebSocket*>(sender()))
        socket->sendTextMessage(handle(message));
}

void SimControlServer::onDisconnected()
{
    if (auto* socket = qobject_cast<QWebSocket*>(sender())) {
        // The socket is removed from the list before deleteLater, so the destructor cannot delete
        // it a second time.
        clients.removeAll(socket);
        socket->deleteLater();
    }
}

void startSimulatorControl(QObject* parent)
{
    // The pointer is not kept: the parent owns the server and deletes it, and a failed listen
    // leaves only the warning in the log.
    new SimControlServer(SimControlServer::kDefaultPort, parent);
}
