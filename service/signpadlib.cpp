#include "cardfonts.h"
#include "echoserver.h"
#include "simhook.h"

#include <QApplication>
#include <QDebug>

namespace {

constexpr quint16 kServicePort = 18868;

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
    QObject::connect(server, &EchoServer::closed, &app, &QApplication::quit);
    startSimulatorControl(&app);
    return app.exec();
}
