#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class CTextMessageProcessor;

// Accepts the pages' WebSocket connections, hands every text message to the
// one command processor and echoes binary messages back to their sender.
class EchoServer : public QObject
{
    Q_OBJECT
public:
    // A page may not make the service buffer more than this in one message;
    // a larger one closes that connection with "message too big" (1009).
    static constexpr quint64 kMaxMessageSize = 4 * 1024 * 1024;
    // Connections served at once; the next one is closed with "try again
    // later" (1013) and the others carry on.
    static constexpr int kMaxConnections = 64;
    static constexpr quint16 kCloseCodeTryAgainLater = 1013;
    // Replies and echoes a client has not read yet; beyond this the client
    // is dropped instead of the service buffering without end.
    static constexpr qint64 kMaxUnsentBytes = 8 * 1024 * 1024;
    // A refused client gets this long to read its close frame.
    static constexpr int kRefusedGraceMs = 1000;
    // A connection that has not finished its handshake by then is dropped.
    static constexpr int kHandshakeTimeoutMs = 5000;
    // Connections held at once, handshakes and refused ones included; while
    // this many are open the server accepts no more, and further attempts
    // wait in the kernel's queue without costing a descriptor.
    static constexpr int kMaxOpenSockets = 2 * kMaxConnections;
    // When accepting fails (out of descriptors all the same) the server
    // pauses this long before it accepts again, instead of spinning.
    static constexpr int kAcceptRetryMs = 200;

    // Environment: "any" makes the service listen on every address instead
    // of the loopback ones; a space-separated list of origins ("null" for
    // file:// pages) limits which pages may connect.
    static constexpr char kListenEnv[] = "SIGNPADLIB_LISTEN";
    static constexpr char kAllowedOriginsEnv[] = "SIGNPADLIB_ALLOWED_ORIGINS";

    explicit EchoServer(quint16 port, bool debug = false, QObject* parent = nullptr);
    ~EchoServer() override;

    bool isListening() const;
    quint16 serverPort() const;
    int clientCount() const { return clients.size(); }
    int openSocketCount() const { return openSockets.size(); }
    // The addresses listened on, as "127.0.0.1, ::1".
    QString listenAddresses() const;
    // Why listening failed (address, port and reason); empty when it did not.
    const QString& listenError() const { return listenFailure; }

Q_SIGNALS:
    void closed();

private Q_SLOTS:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();

private:
    bool listenOn(QTcpServer* on, const QString& address, quint16 port);
    QTcpServer* makeListener();
    void acceptConnections();
    void forgetSocket(QTcpSocket* socket);
    void setAccepting(bool accepting);
    void dropIfFlooded(QWebSocket* client);

    // The listening sockets: 127.0.0.1 and ::1 (when the machine has it),
    // or every address. They hand their connections to the WebSocket
    // server, which does the handshakes and does not listen itself.
    QTcpServer* listener;
    QTcpServer* listener6 = nullptr;
    QWebSocketServer* server;
    QSet<QTcpSocket*> openSockets;  // accepted and not yet closed
    QList<QWebSocket*> clients;
    QSet<QWebSocket*> refused;  // closed with 1013, waiting to go
    QStringList allowedOrigins;  // empty: every origin
    QString listenFailure;
    bool debug;
    CTextMessageProcessor* processor;
};
