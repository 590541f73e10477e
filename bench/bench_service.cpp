// The simulated-reader service (signpadlib-sim) on a port of the caller's
// choosing, so that a measurement never meets a service already on 18868.
//
//   QT_QPA_PLATFORM=offscreen bench_service PORT
#include "cardfonts.h"
#include "echoserver.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    installCardFaceFonts();
    EchoServer server(static_cast<quint16>(std::atoi(argv[1])), false);
    if (!server.isListening()) {
        std::fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    return app.exec();
}
