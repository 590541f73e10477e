// The WebSocket server: loopback listening, the Origin allow-list and the
// bounds on connections and unsent data, in front of the command processor.
#include "echoserver.h"

#include "textmessageprocessor.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace {

bool hasIpv6Loopback()
{
    return QNetworkInterface::allAddresses().contains(QHostAddress(QHostAddress::LocalHostIPv6));
}

QStringList originsFromEnvironment()
{
    return QString::fromLocal8Bit(qgetenv(EchoServer::kAllowedOriginsEnv))
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

EchoServer::EchoServer(quint16 port, bool debug, QObject* parent)
    : QObject(parent),
      server(makeServer()),
      allowedOrigins(originsFromEnvironment()),
      debug(debug),
      processor(new CTextMessageProcessor())
{
    const bool anyAddress = qgetenv(kListenEnv) == "any";
    if (anyAddress) {
        if (!listenOn(server, QStringLiteral("*"), port))
            return;
    } else {
        if (!listenOn(server, QStringLiteral("127.0.0.1"), port))
            return;
        // Without IPv6 on the machine there is no ::1 to serve.
        if (hasIpv6Loopback()) {
            server6 = makeServer();
            if (!listenOn(server6, QStringLiteral("::1"), server->serverPort())) {
                server->close();
                return;
            }
        }
    }
    if (debug)
        qDebug() << "Echoserver listening on port" << server->serverPort();
    for (QWebSocketServer* s : {server, server6}) {
        if (!s)
            continue;
        connect(s, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
        connect(s, &QWebSocketServer::closed, this, &EchoServer::closed);
    }
}

QWebSocketServer* EchoServer::makeServer()
{
    auto* s = new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode, this);
    s->setHandshakeTimeout(std::chrono::milliseconds(kHandshakeTimeoutMs));
    // Out of descriptors: the listening socket stays readable, so accepting
    // again at once would spin. Pause and try again a moment later.
    connect(s, &QWebSocketServer::acceptError, this, [s](QAbstractSocket::SocketError) {
        s->pauseAccepting();
        QTimer::singleShot(kAcceptRetryMs, s, [s]() { s->resumeAccepting(); });
    });
    connect(s, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* auth) {
                if (!allowedOrigins.isEmpty())
                    auth->setAllowed(allowedOrigins.contains(auth->origin()));
            });
    return s;
}

bool EchoServer::listenOn(QWebSocketServer* on, const QString& address, quint16 port)
{
    const QHostAddress host = address == QLatin1String("*") ? QHostAddress(QHostAddress::Any)
                                                            : QHostAddress(address);
    if (on->listen(host, port))
        return true;
    listenFailure = QStringLiteral("cannot listen on %1 port %2: %3").arg(address).arg(port).arg(on->errorString());
    return false;
}

EchoServer::~EchoServer()
{
    server->close();
    if (server6)
        server6->close();
    // A socket deleted while connected says so through its signals; they
    // must not reach this half-destroyed server and change the lists.
    const QList<QWebSocket*> remaining = clients + refused.values();
    clients.clear();
    refused.clear();
    for (QWebSocket* socket : remaining) {
        socket->disconnect(this);
        delete socket;
    }
    delete processor;
}

bool EchoServer::isListening() const
{
    return server->isListening() && (!server6 || server6->isListening());
}

quint16 EchoServer::serverPort() const
{
    return server->serverPort();
}

QString EchoServer::listenAddresses() const
{
    if (!isListening())
        return QString();
    if (server->serverAddress() == QHostAddress(QHostAddress::Any))
        return QStringLiteral("every address");
    QString text = server->serverAddress().toString();
    if (server6)
        text += QStringLiteral(", ") + server6->serverAddress().toString();
    return text;
}

void EchoServer::onNewConnection()
{
    auto* from = qobject_cast<QWebSocketServer*>(sender());
    QWebSocket* socket = from ? from->nextPendingConnection() : nullptr;
    if (!socket)
        return;
    if (clients.size() >= kMaxConnections) {
        // Tell the page to come back later, and give it a moment to read
        // that before the descriptor is taken back.
        refused.insert(socket);
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() {
            if (refused.remove(socket))
                socket->deleteLater();
        });
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(kCloseCodeTryAgainLater),
                      QStringLiteral("too many connections"));
        QTimer::singleShot(kRefusedGraceMs, socket, [socket]() { socket->abort(); });
        return;
    }
    // Bound what one page can make us buffer; Qt closes the connection with
    // CloseCodeTooMuchData when a frame or message goes beyond it.
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageSize);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageSize);
    connect(socket, &QWebSocket::textMessageReceived, this, &EchoServer::processTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &EchoServer::processBinaryMessage);
    connect(socket, &QWebSocket::disconnected, this, &EchoServer::socketDisconnected);
    clients << socket;
}

void EchoServer::processTextMessage(QString message)
{
    QWebSocket* client = qobject_cast<QWebSocket*>(sender());
    if (debug)
        qDebug() << "Message received:" << message;
    processor->Process(client, message);
    if (client)
        dropIfFlooded(client);
}

void EchoServer::processBinaryMessage(QByteArray message)
{
    QWebSocket* client = qobject_cast<QWebSocket*>(sender());
    if (debug)
        qDebug() << "Binary Message received:" << message;
    if (client) {
        client->sendBinaryMessage(message);
        dropIfFlooded(client);
    }
}

void EchoServer::dropIfFlooded(QWebSocket* client)
{
    // A page that sends but never reads would have us keep every reply.
    if (client->bytesToWrite() <= kMaxUnsentBytes)
        return;
    qWarning() << "dropping a client that leaves" << client->bytesToWrite() << "bytes unread";
    client->abort();
}

void EchoServer::socketDisconnected()
{
    QWebSocket* client = qobject_cast<QWebSocket*>(sender());
    if (debug)
        qDebug() << "socketDisconnected:" << client;
    if (client) {
        clients.removeAll(client);
        client->deleteLater();
    }
}
