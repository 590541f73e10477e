// The server's exposure and bounds: loopback listening, a port that cannot
// be had, the Origin allow-list, the connection limit and unread replies.
#include "echoserver.h"
#include "wsclient.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include "qtprinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv
{
public:
    // Records whether the variable was set at all as well as its value, because qgetenv gives an
    // empty array both for an unset variable and for one set to empty text.
    ScopedEnv(const char* name, const QByteArray& value) : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // A variable that existed before, even if empty, gets its old value back; one that did not
        // exist is removed, so later tests see it absent again.
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    // Only the pointer is kept, so the name's storage must outlive this object; the tests pass
    // static EchoServer constants.
    const char* name;
    bool had;
    QByteArray old;
};

// A non-loopback IPv4 address of this machine, or a null address.
QHostAddress outsideAddress()
{
    // Takes the first non-loopback IPv4 address in interface order; a machine with only loopback
    // yields a null address, which the callers check for.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a;
    return QHostAddress();
}

// Blocks for up to 2000 ms and gives false on refusal or time-out; the socket is closed when it
// goes out of scope.
bool tcpConnects(const QHostAddress& address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(2000);
}

// Port 0 lets the system pick a free port, which serverPort() reads back, so tests never collide
// on a fixed port.
TEST(ServerExposure, ListensOnLoopbackOnlyByDefault)
{
    EchoServer server(0, false);
    ASSERT_TRUE(server.isListening());
    // Only the start is checked, so further text after the loopback address is allowed.
    EXPECT_TRUE(server.listenAddresses().startsWith(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(tcpConnects(QHostAddress::LocalHost, server.serverPort()));
    const QHostAddress outside = outsideAddress();
    // The loopback checks above have already run and count; only the outside check needs a second
    // address.
    if (outside.isNull())
        GTEST_SKIP() << "no network address other than loopback on this machine";
    // Reaching the machine through its own non-loopback address must fail when the server is bound
    // to loopback only.
    EXPECT_FALSE(tcpConnects(outside, server.serverPort())) << outside.toString().toStdString();
}

TEST(ServerExposure, ListensEverywhereWhenTheAdministratorAsks)
{
    // Declared before the server, so the setting is in place when the server is built and is
    // restored only after the server is destroyed.
    ScopedEnv env(EchoServer::kListenEnv, "any");
    EchoServer server(0, false);
    ASSERT_TRUE(server.isListening());
    EXPECT_EQ(server.listenAddresses(), QStringLiteral("every address"));
    const QHostAddress outside = outsideAddress();
    // There is no skip here: without an outside address the test checks only the reported text.
    if (!outside.isNull())
        EXPECT_TRUE(tcpConnects(outside, server.serverPort()));
}

TEST(ServerExposure, PortTakenIsReportedWithAddressPortAndReason)
{
    // The holder takes a free loopback port first, so the server asked for that same port cannot
    // get it.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    EchoServer server(holder.serverPort(), false);
    EXPECT_FALSE(server.isListening());
    const QString error = server.listenError();
    EXPECT_TRUE(error.contains(QStringLiteral("127.0.0.1"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::number(holder.serverPort()))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("in use"))) << error.toStdString();
}

// A page whose browser sends this Origin.
struct OriginCase {
    const char* allowList;  // nullptr: variable not set
    const char* origin;
    bool accepted;
};

// An empty fixture; each OriginCase below runs as its own test.
class OriginAllowList : public ::testing::TestWithParam<OriginCase>
{
};

TEST_P(OriginAllowList, DecidesBeforeAnyCommandRuns)
{
    const OriginCase& c = GetParam();
    // The variable is only touched for cases with a list; for a null list the environment is left
    // as it is.
    std::unique_ptr<ScopedEnv> env;
    if (c.allowList)
        env = std::make_unique<ScopedEnv>(EchoServer::kAllowedOriginsEnv, c.allowList);
    EchoServer server(0, false);
    ASSERT_TRUE(server.isListening());

    // The constructor's first argument is the origin the client sends with the handshake.
    QWebSocket page(QString::fromLatin1(c.origin));
    QStringList replies;
    bool gone = false;
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&](const QString& m) { replies << m; });
    QObject::connect(&page, &QWebSocket::disconnected, [&]() { gone = true; });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    // A refused handshake ends in disconnected and an accepted one in the connected state, so
    // waiting for either covers both outcomes.
    ASSERT_TRUE(waitUntil([&]() { return gone || page.state() == QAbstractSocket::ConnectedState; }));
    const bool connected = page.state() == QAbstractSocket::ConnectedState;
    EXPECT_EQ(connected, c.accepted);
    // An accepted page must get a reply, so commands really run; a refused one must leave no
    // client counted, so the decision comes before the connection is registered.
    if (connected) {
        page.sendTextMessage(QStringLiteral("{'_act':'beep','_tflag':'o'}"));
        EXPECT_TRUE(waitUntil([&]() { return !replies.isEmpty(); }));
    } else {
        EXPECT_EQ(server.clientCount(), 0);
    }
}

// Without a list every origin, even the empty one, gets in; with the space-separated list only
// exact entries pass, so port 8081 and the empty origin are refused while the literal "null" entry
// matches.
INSTANTIATE_TEST_SUITE_P(
    Origins, OriginAllowList,
    ::testing::Values(OriginCase{nullptr, "https://anywhere.example", true},
                      OriginCase{nullptr, "", true},
                      OriginCase{"http://localhost:8080 null", "http://localhost:8080", true},
                      OriginCase{"http://localhost:8080 null", "null", true},
                      OriginCase{"http://localhost:8080 null", "https://evil.example", false},
                      OriginCase{"http://localhost:8080 null", "http://localhost:8081", false},
                      OriginCase{"http://localhost:8080 null", "", false}));

// A page that notes when the server lets it go.
struct ClosingPage {
    // Opening is asynchronous; callers poll connected() or the server's count afterwards.
    explicit ClosingPage(quint16 port)
    {
        QObject::connect(&socket, &QWebSocket::disconnected, [this]() { disconnected = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& m) { texts << m; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }

    // The lambdas capture this, so a ClosingPage must not move; the tests hold them through
    // unique_ptr so vector growth leaves them in place.
    QWebSocket socket;
    QStringList texts;
    bool disconnected = false;
};


// Opens a WebSocket by hand and returns the close code of the server's
// first frame, or -1 when the server answers otherwise. Qt's own client
// reports codes it does not know (1013 among them) as a protocol error.
int refusalCloseCode(quint16 port)
{
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, port);
    if (!tcp.waitForConnected(2000))
        return -1;
    // A minimal version-13 upgrade request; the server answers 101 and then, when full, sends its
    // close frame.
    tcp.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray in;
    int end = -1;
    // The handshake answer, then a close frame: 88 len code-high code-low.
    const bool got = waitUntil([&]() {
        in += tcp.readAll();
        end = in.indexOf("\r\n\r\n");
        // Four bytes past the header end are enough: the two frame header bytes and the two bytes
        // of the close code; a dropped connection also ends the wait.
        return (end >= 0 && in.size() >= end + 4 + 4) || tcp.state() != QAbstractSocket::ConnectedState;
    }, 3000);
    // Abort drops the connection at once with no close handshake, so nothing stays open on this
    // side.
    tcp.abort();
    // Time-out, no header end, too few bytes or any status other than 101 all give -1.
    if (!got || end < 0 || in.size() < end + 8 || !in.startsWith("HTTP/1.1 101"))
        return -1;
    // The first frame starts right after the blank line ending the handshake answer.
    const auto* frame = reinterpret_cast<const unsigned char*>(in.constData()) + end + 4;
    // 0x88 is the FIN bit with the close opcode; any other first frame counts as no refusal.
    if (frame[0] != 0x88)
        return -1;
    // The length byte is skipped; the code is big-endian, so bytes 03 F5 give 3 × 256 + 245 =
    // 1013.
    return frame[2] << 8 | frame[3];
}

// Fills every slot, then shows the next attempt is refused with the retry code while the existing
// pages keep working.
TEST(ConnectionLimit, TheNextClientIsToldToTryAgainLaterAndTheOthersCarryOn)
{
    EchoServer server(0, false);
    std::vector<std::unique_ptr<ClosingPage>> pages;
    for (int i = 0; i < EchoServer::kMaxConnections; ++i)
        pages.push_back(std::make_unique<ClosingPage>(server.serverPort()));
    // Many connections are opened at once, so the wait is stretched to 10 s.
    ASSERT_TRUE(waitUntil([&]() { return server.clientCount() == EchoServer::kMaxConnections; }, 10000));

    EXPECT_EQ(refusalCloseCode(server.serverPort()), EchoServer::kCloseCodeTryAgainLater);
    EXPECT_EQ(server.clientCount(), EchoServer::kMaxConnections);

    // Everyone already in is still served.
    for (auto& page : pages)
        page->socket.sendTextMessage(QStringLiteral("{'_act':'beep','_tflag':'x'}"));
    // Every page must get its own reply, not just some of them.
    EXPECT_TRUE(waitUntil([&]() {
        for (auto& page : pages)
            if (page->texts.isEmpty())
                return false;
        return true;
    }, 10000));

    // Once one leaves, a new page gets in.
    pages.front()->socket.close();
    ASSERT_TRUE(waitUntil([&]() { return server.clientCount() == EchoServer::kMaxConnections - 1; }));
    ClosingPage late(server.serverPort());
    EXPECT_TRUE(waitUntil([&]() { return late.connected(); }));
    EXPECT_EQ(server.clientCount(), EchoServer::kMaxConnections);
}

// Each refused attempt is aborted by refusalCloseCode; after 300 of them the count must be
// unchanged and the last page still answered.
TEST(ConnectionLimit, RepeatedRefusedAttemptsHoldNoDescriptors)
{
    EchoServer server(0, false);
    std::vector<std::unique_ptr<ClosingPage>> pages;
    for (int i = 0; i < EchoServer::kMaxConnections; ++i)
        pages.push_back(std::make_unique<ClosingPage>(server.serverPort()));
    ASSERT_TRUE(waitUntil([&]() { return server.clientCount() == EchoServer::kMaxConnections; }, 10000));

    // Hundreds of attempts, each refused and then gone from both sides.
    constexpr int kAttempts = 300;
    for (int i = 0; i < kAttempts; ++i)
        ASSERT_EQ(refusalCloseCode(server.serverPort()), EchoServer::kCloseCodeTryAgainLater) << "attempt " << i;
    EXPECT_EQ(server.clientCount(), EchoServer::kMaxConnections);
    pages.back()->socket.sendTextMessage(QStringLiteral("{'_act':'beep','_tflag':'x'}"));
    EXPECT_TRUE(waitUntil([&]() { return !pages.back()->texts.isEmpty(); }));
}

TEST(ConnectionLimit, IdleConnectionsWaitOutsideOnceTheServerIsFull)
{
    EchoServer server(0, false);
    // Plain TCP sockets that never send a handshake, three times the open-socket bound, so the
    // bound must hold them back.
    constexpr int kIdle = 3 * EchoServer::kMaxOpenSockets;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    // The kernel lets them in as its queue allows; the server never holds
    // more than its bound, whatever the moment.
    int most = 0;
    // The poll only records the highest count; its result is ignored, and it ends early only if
    // the bound is exceeded, otherwise it runs the full 3000 ms.
    waitUntil([&]() {
        most = std::max(most, server.openSocketCount());
        return most > EchoServer::kMaxOpenSockets;
    }, 3000);
    // The count must stay within the open-socket bound yet exceed the WebSocket limit, so idle
    // sockets are held up to the separate, larger bound.
    EXPECT_LE(most, EchoServer::kMaxOpenSockets);
    EXPECT_GT(most, EchoServer::kMaxConnections);

    // Gone again: the server takes pages as before.
    idle.clear();
    ASSERT_TRUE(waitUntil([&]() { return server.openSocketCount() == 0; }, 10000)) << server.openSocketCount();
    // WsClient connects in its constructor and sets connected.
    WsClient page(server.serverPort());
    ASSERT_TRUE(page.connected);
    EXPECT_FALSE(page.request(QStringLiteral("{'_act':'beep'}")).isEmpty());
}

TEST(ServerLifetime, GoesAwayWithClientsStillConnected)
{
    // Deleting a connected socket signals its disconnection; the server
    // being destroyed must not act on that while it walks its lists.
    auto server = std::make_unique<EchoServer>(0, false);
    std::vector<std::unique_ptr<ClosingPage>> pages;
    for (int i = 0; i < 8; ++i)
        pages.push_back(std::make_unique<ClosingPage>(server->serverPort()));
    ASSERT_TRUE(waitUntil([&]() { return server->clientCount() == 8; }));
    // No wait between the two steps, so the server is destroyed while the pages' disconnections
    // may still be reaching it; the test passes if neither step crashes.
    pages.clear();
    server.reset();
}

TEST(UnsentBound, AClientThatNeverReadsIsDroppedAndOthersCarryOn)
{
    EchoServer server(0, false);
    // Connected first, so it is a client already in place that must survive the flood.
    WsClient reader(server.serverPort());
    ASSERT_TRUE(reader.connected);

    ClosingPage flooder(server.serverPort());
    ASSERT_TRUE(waitUntil([&]() { return flooder.connected(); }));
    // The flooder takes in almost nothing, so its echoes pile up in the service.
    flooder.socket.setReadBufferSize(1024);
    const QByteArray chunk(1024 * 1024, 'x');
    // Four times the unsent bound in 1 MiB chunks, so the bound is crossed well before sending
    // ends.
    const int chunks = int(4 * EchoServer::kMaxUnsentBytes / chunk.size());
    // Sending stops once the server drops the flooder; settle(20) lets the event loop run between
    // sends.
    for (int i = 0; i < chunks && !flooder.disconnected; ++i) {
        flooder.socket.sendBinaryMessage(chunk);
        settle(20);
    }
    // Only the reader should remain once the flooder is dropped.
    EXPECT_TRUE(waitUntil([&]() { return server.clientCount() == 1; }, 10000));

    // The reader was never opened, so it gets the same reply commands give before open; any answer
    // proves the server still serves it.
    EXPECT_EQ(reader.request(QStringLiteral("{'_act':'beep','_tflag':'r'}")),
              QStringLiteral(R"({"_tflag":"r","functionName":"beep","msg":"端口未打开","success":-1})"));
}

TEST(UnsentBound, AReadingClientKeepsItsEchoes)
{
    EchoServer server(0, false);
    WsClient page(server.serverPort());
    ASSERT_TRUE(page.connected);
    const QByteArray chunk(1024 * 1024, 'y');
    // Twice the bound, but this client reads, so its echoes drain and it must neither be dropped
    // nor lose any of them.
    const int chunks = int(2 * EchoServer::kMaxUnsentBytes / chunk.size());
    for (int i = 0; i < chunks; ++i)
        page.socket.sendBinaryMessage(chunk);
    // Each chunk must come back as one binary message; 20 s allows for the volume.
    EXPECT_TRUE(waitUntil([&]() { return page.binaries.size() == chunks; }, 20000));
    EXPECT_FALSE(page.disconnected);
}

}  // namespace
