// A page that sends one request at a time and waits for its reply: the load
// for bench/request_overhead.sh. Prints the latency percentiles, and the
// server's resident size when asked.
//
//   bench_load_client PORT COUNT MESSAGE [--setup MESSAGE]... [--rss-pid PID]
//
// The setup messages ("open" for commands that need the reader) go first,
// each waiting for its reply; then MESSAGE COUNT times. With --rss-pid the
// server's VmRSS is printed after the first 1000 requests and at the end.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int kReplyTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 10000;
constexpr long kRssFirstMark = 1000;

// The VmRSS line of a process, in kB; -1 when it cannot be read.
long residentKb(const QString& pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

class Client
{
public:
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString&) { ++replies; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    bool waitFor(const std::function<bool()>& done, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }

    bool connect()
    {
        return waitFor([this]() { return socket.state() == QAbstractSocket::ConnectedState; },
                       kConnectTimeoutMs);
    }

    // Sends one message and waits for one reply.
    bool request(const QString& message)
    {
        const long before = replies;
        socket.sendTextMessage(message);
        return waitFor([this, before]() { return replies > before; }, kReplyTimeoutMs);
    }

    QWebSocket socket;
    long replies = 0;
};

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s PORT COUNT MESSAGE [--setup MESSAGE]... [--rss-pid PID]\n", argv[0]);
        return 2;
    }
    const quint16 port = static_cast<quint16>(args[1].toUInt());
    const long count = args[2].toLong();
    const QString message = args[3];
    QStringList setup;
    QString rssPid;
    for (int i = 4; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--setup"))
            setup << args[i + 1];
        else if (args[i] == QLatin1String("--rss-pid"))
            rssPid = args[i + 1];
    }

    Client client(port);
    if (!client.connect()) {
        std::fprintf(stderr, "no connection on port %u\n", port);
        return 1;
    }
    for (const QString& m : setup) {
        if (!client.request(m)) {
            std::fprintf(stderr, "no reply to setup message %s\n", qPrintable(m));
            return 1;
        }
    }

    std::vector<qint64> latencies;
    latencies.reserve(static_cast<size_t>(count));
    QElapsedTimer clock;
    for (long i = 0; i < count; ++i) {
        clock.start();
        if (!client.request(message)) {
            std::fprintf(stderr, "no reply to request %ld\n", i);
            return 1;
        }
        latencies.push_back(clock.nsecsElapsed());
        if (!rssPid.isEmpty() && i + 1 == kRssFirstMark)
            std::printf("rss_after_%ld_kb %ld\n", kRssFirstMark, residentKb(rssPid));
    }
    if (!rssPid.isEmpty())
        std::printf("rss_after_%ld_kb %ld\n", count, residentKb(rssPid));

    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        auto at = [&latencies](double q) {
            return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
        };
        std::printf("p50_us %.1f\np99_us %.1f\n", at(0.50) / 1000.0, at(0.99) / 1000.0);
    }
    client.socket.close();
    client.waitFor([&client]() { return client.socket.state() == QAbstractSocket::UnconnectedState; }, 2000);
    return 0;
}
