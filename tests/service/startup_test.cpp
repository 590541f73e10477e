// The built service: its start-up lines, the port it serves and how it
// fails when it cannot have it. The tests run in a private network
// namespace when the machine allows, so whatever else holds port 18868 is
// never what they test; otherwise they refuse to run while it is taken.
#include "echoserver.h"
#include "netns.h"
#include "wsclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>

#include "qtprinters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr quint16 kServicePort = 18868;
bool portTaken()
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), kServicePort);
    return probe.waitForConnected(1000);
}

class ServiceProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!inPrivateNamespace() && portTaken())
            GTEST_SKIP() << "port " << kServicePort << " is held by another process and this machine "
                         << "allows no private network namespace (unshare -n): not testing that process";
        start(QStringLiteral(SIGNPADLIB_PATH));
    }

    void start(const QString& program, const QStringList& extraEnv = QStringList(),
               const QStringList& arguments = QStringList())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        env.remove(QStringLiteral("SIGNPADLIB_LISTEN"));
        env.remove(QStringLiteral("SIGNPADLIB_ALLOWED_ORIGINS"));
        for (const QString& pair : extraEnv)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        service.setProcessEnvironment(env);
        service.start(program, arguments);
        ASSERT_TRUE(service.waitForStarted(10000));
    }

    // The service again, under prlimit with these arguments.
    void restartWith(const QStringList& prlimitArguments)
    {
        service.kill();
        service.waitForFinished(5000);
        log.clear();
        start(QStringLiteral("prlimit"), QStringList(), prlimitArguments);
    }

    void restart(const QStringList& extraEnv)
    {
        service.kill();
        service.waitForFinished(5000);
        log.clear();
        start(QStringLiteral(SIGNPADLIB_PATH), extraEnv);
    }

    void TearDown() override
    {
        service.kill();
        service.waitForFinished(5000);
    }

    QStringList logLines(int count)
    {
        waitUntil([&]() {
            log += service.readAllStandardError();
            return log.count('\n') >= count;
        }, 10000);
        return QString::fromUtf8(log).split(QLatin1Char('\n'));
    }

    // The line that says where the service listens (after the start-up lines).
    QString listeningLine()
    {
        waitUntil([&]() {
            log += service.readAllStandardError();
            return log.contains("\nlistening on ") && log.indexOf('\n', log.indexOf("\nlistening on ") + 1) > 0;
        }, 10000);
        for (const QString& line : QString::fromUtf8(log).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("listening on ")))
                return line;
        return QString();
    }

    QProcess service;
    QByteArray log;

    std::unique_ptr<WsClient> connectPage()
    {
        logLines(5);
        std::unique_ptr<WsClient> page;
        // The service listens once its event loop runs; give it a moment.
        waitUntil([&]() {
            page = std::make_unique<WsClient>(kServicePort);
            return page->connected;
        }, 10000);
        return page;
    }
};

TEST_F(ServiceProcess, WritesItsStartupLinesInOrder)
{
    const QStringList lines = logLines(5);
    ASSERT_GE(lines.size(), 5);
    const QStringList expected = {
        QStringLiteral("hello World"),
        QStringLiteral("This is a debug message"),
        QStringLiteral("This is a warning message"),
        QStringLiteral("This is a critical message"),
        QStringLiteral("****"),
    };
    EXPECT_EQ(lines.mid(0, 5), expected);
}

TEST_F(ServiceProcess, AcceptsPagesOnItsPort)
{
    auto page = connectPage();
    ASSERT_TRUE(page && page->connected);
    EXPECT_EQ(page->request(QStringLiteral("{'_act':'beep','_tflag':'s'}")),
              QStringLiteral(R"({"_tflag":"s","functionName":"beep","msg":"端口未打开","success":-1})"));
}

TEST_F(ServiceProcess, SaysItListensOnLoopbackOnly)
{
    const QString line = listeningLine();
    EXPECT_TRUE(line.startsWith(QStringLiteral("listening on 127.0.0.1"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" port 18868"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("every"))) << line.toStdString();
}

TEST_F(ServiceProcess, ListensEverywhereOnlyWhenAsked)
{
    restart({QStringLiteral("SIGNPADLIB_LISTEN=any")});
    EXPECT_EQ(listeningLine(), QStringLiteral("listening on every address port 18868"));
    auto page = connectPage();
    EXPECT_TRUE(page && page->connected);
}

TEST_F(ServiceProcess, ASecondInstanceSaysWhyAndExitsWithFailure)
{
    auto page = connectPage();  // the first one serves
    ASSERT_TRUE(page && page->connected);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("SIGNPADLIB_LISTEN"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(SIGNPADLIB_PATH), QStringList());
    ASSERT_TRUE(second.waitForFinished(10000)) << "a service that cannot listen must not keep running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("cannot listen on 127.0.0.1 port 18868: "))) << err.toStdString();

    // The first one is untouched.
    EXPECT_EQ(page->request(QStringLiteral("{'_act':'beep','_tflag':'s'}")),
              QStringLiteral(R"({"_tflag":"s","functionName":"beep","msg":"端口未打开","success":-1})"));
}

// CPU time a process has used so far, in clock ticks (from /proc).
long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold spaces): utime is the
    // 12th and stime the 13th of them.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLong() + fields.at(12).toLong() : -1;
}

TEST_F(ServiceProcess, ManyIdleConnectionsNeitherExhaustDescriptorsNorMakeItSpin)
{
    // Room for what the service may hold open and its own files, and more
    // idle connection attempts than that.
    constexpr int kBaseDescriptors = 100;
    constexpr int kDescriptors = EchoServer::kMaxOpenSockets + kBaseDescriptors;
    constexpr int kIdleConnections = 600;
    restartWith({QStringLiteral("--nofile=%1:%1").arg(kDescriptors), QStringLiteral("--"),
                 QStringLiteral(SIGNPADLIB_PATH)});
    auto page = connectPage();
    ASSERT_TRUE(page && page->connected);
    page.reset();
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(service.processId());
    settle(200);
    const int baseline = int(QDir(fdDir).count());

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, kServicePort);
    }
    // Until the server is full of them.
    waitUntil([&]() { return int(QDir(fdDir).count()) >= EchoServer::kMaxOpenSockets; }, 5000);
    const long before = cpuTicks(service.processId());
    settle(2000);
    const long used = cpuTicks(service.processId()) - before;
    ASSERT_GE(before, 0);
    // Each of the two listening sockets may hold one more, accepted but not taken.
    EXPECT_LE(int(QDir(fdDir).count()), baseline + EchoServer::kMaxOpenSockets + 2) << "descriptors held";
    // A spinning service would use the whole two seconds (200 ticks).
    EXPECT_LT(used, 100) << "CPU ticks used in 2 s with the server full";
    EXPECT_EQ(service.state(), QProcess::Running);

    idle.clear();
    auto late = std::make_unique<WsClient>(kServicePort);
    waitUntil([&]() {
        if (!late->connected)
            late = std::make_unique<WsClient>(kServicePort);
        return late->connected;
    }, 15000);
    ASSERT_TRUE(late->connected) << "no page gets in once the idle connections are gone";
    EXPECT_EQ(late->request(QStringLiteral("{'_act':'beep','_tflag':'s'}")),
              QStringLiteral(R"({"_tflag":"s","functionName":"beep","msg":"端口未打开","success":-1})"));
}

#ifdef SIGNPADLIB_SIM_PATH
class SimulatedServiceProcess : public ServiceProcess
{
protected:
    void SetUp() override
    {
        if (!inPrivateNamespace() && portTaken())
            GTEST_SKIP() << "port " << kServicePort << " is held by another process: not testing it";
        start(QStringLiteral(SIGNPADLIB_SIM_PATH));
    }
};

TEST_F(SimulatedServiceProcess, HasAReaderAndACard)
{
    auto page = connectPage();
    ASSERT_TRUE(page && page->connected);
    EXPECT_EQ(page->request(QStringLiteral("{'_act':'open','_tflag':'1'}")),
              QStringLiteral(R"({"_tflag":"1","functionName":"open","msg":"打开端口成功","success":0})"));
    EXPECT_TRUE(page->request(QStringLiteral("{'_act':'cardClodPowerOn','slotNo':'1'}"))
                    .contains(QStringLiteral("\"success\":0")));
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    if (!listing && !inPrivateNamespace()) {
        const int rc = runInPrivateNamespace(argc, argv);
        if (rc >= 0)
            return rc;
        std::fprintf(stderr, "startup_tests: no private network namespace here; "
                             "running beside whatever else uses port %u\n", unsigned(kServicePort));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
