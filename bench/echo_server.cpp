// A bare Qt WebSocket echo server: the yardstick the service's cost per
// request is measured against (bench/request_overhead.sh).
//
//   bench_echo_server PORT
#include <QCoreApplication>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <cstdlib>

// Sends each text message straight back on the socket it came from, with no other work, so request
// costs can be compared against it.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    QWebSocketServer server(QStringLiteral("Echo"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::Any, static_cast<quint16>(std::atoi(argv[1])))) {
        std::fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    // Each new connection gets its own echo handler. On disconnect the socket is deleted through
    // deleteLater, so closed connections do not pile up across a long run.
    QObject::connect(&server, &QWebSocketServer::newConnection, [&server]() {
        QWebSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QWebSocket::textMessageReceived,
                         [socket](const QString& message) { socket->sendTextMessage(message); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    });
    return app.exec();
}
