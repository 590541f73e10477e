// A page in one command, for the package check: connects to the service on
// 127.0.0.1:<port>, sends one text message and prints the reply. Exit status
// 0 when a reply came and contains the expected text.
#include "wsclient.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: ws_probe PORT REQUEST EXPECTED\n");
        return 2;
    }
    const quint16 port = static_cast<quint16>(QString::fromLocal8Bit(argv[1]).toUInt());
    WsClient client(port);
    if (!client.connected) {
        std::fprintf(stderr, "ws_probe: no WebSocket on port %u\n", unsigned(port));
        return 1;
    }
    const QString reply = client.request(QString::fromUtf8(argv[2]));
    QTextStream(stdout) << reply << '\n';
    return !reply.isNull() && reply.contains(QString::fromUtf8(argv[3])) ? 0 : 1;
}
