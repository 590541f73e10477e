// Control endpoint of the simulated service: a second WebSocket server, on
// 127.0.0.1 only, through which a page or a test puts cards in and takes
// them out, unplugs the reader or makes it busy. Built into signpadlib-sim
// only; it drives the simulator through sim/simreader.h.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

class QWebSocket;
class QWebSocketServer;

// One kind of simulated card and how it gets into and out of the reader.
// A card family adds one row to the table in simcontrol.cpp.
struct SimCardKind {
    const char* name;         // what a page asks for: "cpu", "sam", ...
    const char* description;  // shown by the demo page
    // Where the kind can go: the page's slot numbers ("1", "11", ...) or a
    // place such as "field" or "head".
    std::vector<std::string> (*places)();
    // Puts a card of this kind there; false with a reason otherwise.
    bool (*insert)(const std::string& place, const QJsonObject& request, QString* error);
    // Takes whatever card is there away.
    bool (*remove)(const std::string& place, QString* error);
    // What is there now (a label), or "" when the place is empty.
    std::string (*holds)(const std::string& place);
};

const std::vector<SimCardKind>& simCardKinds();

class SimControlServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 18869;
    // Control requests are a few hundred bytes; a swipe's tracks a few more.
    static constexpr quint64 kMaxMessageSize = 64 * 1024;
    // Upper bound for "busy": the driver gives up long before this.
    static constexpr int kMaxBusyAnswers = 1000;

    explicit SimControlServer(quint16 port, QObject* parent = nullptr);
    ~SimControlServer() override;

    bool isListening() const;
    quint16 serverPort() const;

    // One control request (JSON text) to its JSON reply text.
    static QString handle(const QString& request);

private Q_SLOTS:
    void onNewConnection();
    void onTextMessage(const QString& message);
    void onDisconnected();

private:
    QWebSocketServer* server;
    QList<QWebSocket*> clients;
};
