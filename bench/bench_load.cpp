// Load on the simulated service: 50 pages, 1,000 tagged requests each, all
// in flight at once. Every reply must come back once, to the page that
// asked, in its order; the service's resident memory is read before and
// after. Runs signpadlib-sim on port 18868 in a private network namespace
// where the machine allows, otherwise only while the port is free.
//
//   bench_load [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include "netns.h"
#include "wsclient.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The spawned service listens here, and portTaken probes this port when no private namespace can
// be made.
constexpr quint16 kServicePort = 18868;
constexpr int kPages = 50;
constexpr int kRequestsPerPage = 1000;
// Limit for all 50,000 replies of one round. waitUntil gives up after it even with replies
// missing, and the shortfall then shows in the lost counter.
constexpr int kReplyTimeoutMs = 300000;

// Set in main only once the service has started and accepts a connection; the benchmark reads its
// pid for the memory counters.
QProcess* gService = nullptr;

// Resident memory of a process in KiB, from /proc.
double residentKiB(qint64 pid)
{
    // For a line like "VmRSS:   51234 kB", mid(6) drops the key, and trimmed and split(' ') leave
    // "51234" as the first field. The result is -1 when the file cannot be opened or has no such
    // line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    return -1;
}

// For example "p3-r17" for page 3's request 17. The service echoes it in "_tflag", which is how
// each reply is matched to its page and position.
QString tagOf(int page, int request)
{
    return QStringLiteral("p%1-r%2").arg(page).arg(request);
}

void BM_FiftyPagesThousandRequests(benchmark::State& state)
{
    const qint64 pid = gService->processId();
    state.counters["rss_before_KiB"] = residentKiB(pid);
    // Summed over all iterations and reported only after the loop.
    int lost = 0, duplicated = 0, misrouted = 0, outOfOrder = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<WsClient>> pages;
        // Fifty fresh connections each iteration; if any one fails, the benchmark ends with an
        // error.
        for (int p = 0; p < kPages; ++p) {
            pages.push_back(std::make_unique<WsClient>(kServicePort));
            if (!pages.back()->connected) {
                state.SkipWithError("a page could not connect");
                return;
            }
        }
        // The reader stays open from the first round on ("端口未关闭" after).
        if (pages.front()->request(QStringLiteral("{'_act':'open','_tflag':'open'}")).isEmpty()) {
            state.SkipWithError("the service does not answer");
            return;
        }
        // Request r goes to every page before request r+1 goes to any, so all pages have replies
        // in flight together.
        for (int r = 0; r < kRequestsPerPage; ++r)
            for (int p = 0; p < kPages; ++p)
                pages[p]->send(QStringLiteral("{'_act':'version','_tflag':'%1'}").arg(tagOf(p, r)));
        waitUntil([&]() {
            for (auto& page : pages)
                if (page->texts.size() < kRequestsPerPage)
                    return false;
            return true;
        }, kReplyTimeoutMs);
        // A further 200 ms after the expected count arrives, so that late extra replies are
        // counted as duplicates.
        settle(200);  // anything extra still on its way
        for (int p = 0; p < kPages; ++p) {
            const QStringList& texts = pages[p]->texts;
            lost += std::max(0, kRequestsPerPage - int(texts.size()));
            duplicated += std::max(0, int(texts.size()) - kRequestsPerPage);
            // Reply i of page p must carry tagOf(p, i). A tag of another page counts as misrouted,
            // and one of this page at the wrong place as out of order. The dash in "p%1-" keeps
            // page 20's tags from matching page 2.
            for (int i = 0; i < texts.size(); ++i) {
                const QString tag = QJsonDocument::fromJson(texts[i].toUtf8()).object().value(QStringLiteral("_tflag")).toString();
                if (!tag.startsWith(QStringLiteral("p%1-").arg(p)))
                    ++misrouted;
                else if (tag != tagOf(p, i))
                    ++outOfOrder;
            }
        }
        // Closing the fifty connections and the pause after it are kept out of the timed region.
        state.PauseTiming();
        pages.clear();
        settle(200);
        state.ResumeTiming();
    }
    state.counters["rss_after_KiB"] = residentKiB(pid);
    state.counters["lost"] = lost;
    state.counters["duplicated"] = duplicated;
    state.counters["misrouted"] = misrouted;
    state.counters["out_of_order"] = outOfOrder;
    // kIsRate divides by the measured time, here real time. For example, 50 × 1000 × 3 iterations
    // gives 150,000 requests over the run.
    state.counters["requests_per_s"] =
        benchmark::Counter(double(kPages) * kRequestsPerPage * state.iterations(), benchmark::Counter::kIsRate);
    if (lost || duplicated || misrouted || outOfOrder)
        state.SkipWithError("replies lost, duplicated or sent to the wrong page");
}
// Real time, because the work happens in the service process and in event-loop waits rather than
// on this thread's CPU.
BENCHMARK(BM_FiftyPagesThousandRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool portTaken()
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), kServicePort);
    // A connection completed within one second means something already listens on the port.
    return probe.waitForConnected(1000);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A result of 0 or more from the namespace run becomes this process's exit code. A negative
    // result falls through to running here, but only when the port is free.
    if (!inPrivateNamespace()) {
        const int rc = runInPrivateNamespace(argc, argv);
        if (rc >= 0)
            return rc;
        if (portTaken()) {
            std::fprintf(stderr, "bench_load: port %u is taken and no private network namespace can be "
                                 "made here; not measuring another process\n", unsigned(kServicePort));
            return 1;
        }
    }
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    service.setStandardErrorFile(QProcess::nullDevice());
    service.start(QStringLiteral(SIGNPADLIB_SIM_PATH), QStringList());
    // A started process is not enough: the service counts as ready only once a WebSocket
    // connection to it succeeds, polled for up to ten seconds.
    if (!service.waitForStarted(10000) || !waitUntil([]() { return WsClient(kServicePort).connected; }, 10000)) {
        std::fprintf(stderr, "bench_load: the simulated service did not start\n");
        return 1;
    }
    gService = &service;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Killed and awaited, so the service does not outlive the benchmark.
    service.kill();
    service.waitForFinished(5000);
    return 0;
}
