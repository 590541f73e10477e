// The WebSocket server: loopback listening, the Origin allow-list and the
// bounds on connections and unsent data, in front of the command processor.
#include "echoserver.h"

#include "textmessageprocessor.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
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
      listener(makeListener()),
      server(new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode, this)),
      allowedOrigins(originsFromEnvironment()),
      debug(debug),
      processor(new CTextMessageProcessor())
{
    server->setHandshakeTimeout(std::chrono::milliseconds(kHandshakeTimeoutMs));
    connect(server, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* auth) {
                if (!allowedOrigins.isEmpty())
                    auth->setAllowed(allowedOrigins.contains(auth->origin()));
            });

    const bool anyAddress = qgetenv(kListenEnv) == "any";
    if (anyAddress) {
        if (!listenOn(listener, QStringLiteral("*"), port))
            return;
    } else {
        if (!listenOn(listener, QStringLiteral("127.0.0.1"), port))
            return;
        // Without IPv6 on the machine there is no ::1 to serve.
        if (hasIpv6Loopback()) {
            listener6 = makeListener();
            if (!listenOn(listener6, QStringLiteral("::1"), listener->serverPort())) {
                listener->close();
                return;
            }
        }
    }
    if (debug)
        qDebug() << "Echoserver listening on port" << listener->serverPort();
    connect(server, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
    connect(server, &QWebSocketServer::closed, this, &EchoServer::closed);
}

QTcpServer* EchoServer::makeListener()
{
    auto* l = new QTcpServer(this);
    // Connections are taken as they come; while the server is full, at most
    // one more waits here, the rest in the kernel's queue.
    l->setMaxPendingConnections(1);
    connect(l, &QTcpServer::newConnection, this, &EchoServer::acceptConnections);
    // Out of descriptors: the listening socket stays readable, so accepting
    // again at once would spin. Pause and try again a moment later.
    connect(l, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        setAccepting(false);
        QTimer::singleShot(kAcceptRetryMs, this, [this]() {
            if (openSockets.size() < kMaxOpenSockets)
                setAccepting(true);
        });
    });
    return l;
}

bool EchoServer::listenOn(QTcpServer* on, const QString& address, quint16 port)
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
    listener->close();
    if (listener6)
        listener6->close();
    server->close();
    // A socket deleted while connected says so through its signals; they
    // must not reach this half-destroyed server and change the lists.
    for (QTcpSocket* socket : qAsConst(openSockets))
        socket->disconnect(this);
    openSockets.clear();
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
    return listener->isListening() && (!listener6 || listener6->isListening());
}

quint16 EchoServer::serverPort() const
{
    return listener->serverPort();
}

QString EchoServer::listenAddresses() const
{
    if (!isListening())
        return QString();
    if (listener->serverAddress() == QHostAddress(QHostAddress::Any))
        return QStringLiteral("every address");
    QString text = listener->serverAddress().toString();
    if (listener6)
        text += QStringLiteral(", ") + listener6->serverAddress().toString();
    return text;
}

void EchoServer::setAccepting(bool accepting)
{
    for (QTcpServer* l : {listener, listener6}) {
        if (!l || !l->isListening())
            continue;
        if (accepting)
            l->resumeAccepting();
        else
            l->pauseAccepting();
    }
}

void EchoServer::acceptConnections()
{
    auto* from = qobject_cast<QTcpServer*>(sender());
    while (from && from->hasPendingConnections() && openSockets.size() < kMaxOpenSockets) {
        QTcpSocket* socket = from->nextPendingConnection();
        // A connection may have closed while it waited to be taken; it has
        // said so already and will not again.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            continue;
        }
        openSockets.insert(socket);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() { forgetSocket(socket); });
        connect(socket, &QObject::destroyed, this, [this, socket]() { forgetSocket(socket); });
        server->handleConnection(socket);
    }
    if (openSockets.size() >= kMaxOpenSockets)
        setAccepting(false);
}

void EchoServer::forgetSocket(QTcpSocket* socket)
{
    if (!openSockets.remove(socket) || openSockets.size() >= kMaxOpenSockets)
        return;
    setAccepting(true);
    // Connections that came in while the server was full are waiting.
    for (QTcpServer* l : {listener, listener6})
        if (l && l->hasPendingConnections())
            QMetaObject::invokeMethod(l, "newConnection", Qt::QueuedConnection);
}

void EchoServer::onNewConnection()
{
    QWebSocket* socket = server->nextPendingConnection();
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
