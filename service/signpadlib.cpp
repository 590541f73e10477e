// Entry point of the service: start-up lines, the WebSocket server on its
// port, and the event loop.
#include "cardfonts.h"
#include "echoserver.h"
#include "simhook.h"

#include <QApplication>
#include <QDebug>

namespace {

constexpr quint16 kServicePort = 18868;
constexpr int kExitCannotListen = 1;

// The service shows no window; without a display it still has to start.
void useOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace

int main(int argc, char* argv[])
{
    qWarning("hello World");
    qDebug("This is a debug message");
    qWarning("This is a warning message");
    qCritical("This is a critical message");
    qDebug() << "****";

    useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    installCardFaceFonts();
    EchoServer* server = new EchoServer(kServicePort, false);
    // A service that serves no one must not look healthy: say why and let
    // the service manager see the failure.
    if (!server->isListening()) {
        qCritical("%s", qPrintable(server->listenError()));
        delete server;
        return kExitCannotListen;
    }
    qInfo("listening on %s port %u", qPrintable(server->listenAddresses()), unsigned(kServicePort));
    QObject::connect(server, &EchoServer::closed, &app, &QApplication::quit);
    startSimulatorControl(&app);
    return app.exec();
}
