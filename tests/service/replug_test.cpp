// The service with its reader pulled out and put back, and the power-off
// verdict on failure answers, on the simulated reader.
#include "corvancard.h"
#include "echoserver.h"
#include "simreader.h"
#include "textmessageprocessor.h"
#include "wsclient.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include "qtprinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Sent after each command: not a command, so it comes straight back and
// marks the end of the command's reply (or of its silence).
const QString kMarker = QStringLiteral("{\"_act\":\"replug-marker\"}");
// Longest a command may take with the reader gone: no busy waits happen
// (pauses are replaced), so every transfer fails at once.
constexpr int kReplyBoundMs = 3000;

class ReplugTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::reset();
        savedPause = corvanCard::busyPause;
        corvanCard::busyPause = [](unsigned) {};
        server = std::make_unique<EchoServer>(0, false);
        page = std::make_unique<WsClient>(server->serverPort());
        ASSERT_TRUE(page->connected);
    }

    void TearDown() override
    {
        page.reset();
        server.reset();
        corvanCard::busyPause = savedPause;
    }

    QJsonObject ask(const QString& act, const QString& extra = QString())
    {
        const QString reply =
            page->request(QStringLiteral("{'_act':'%1','_tflag':'g'%2}").arg(act, extra), kReplyBoundMs);
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }

    std::unique_ptr<EchoServer> server;
    std::unique_ptr<WsClient> page;
    corvanCard::PauseFunction savedPause = nullptr;
};

TEST_F(ReplugTest, EveryCommandAnswersWithoutFalseSuccessWhileTheReaderIsGone)
{
    ASSERT_EQ(ask(QStringLiteral("open")).value(QStringLiteral("success")).toInt(-99), 0);
    sim::unplug();

    // Every name in the dispatcher's table, families added later included.
    for (const QString& act : CTextMessageProcessor::commandNames()) {
        // "close" always succeeds (it is tried on its own below); the signing
        // command never touches the reader.
        if (act == QLatin1String("close") || act == QLatin1String("ZCReadIDCard"))
            continue;
        QElapsedTimer timer;
        timer.start();
        page->send(QStringLiteral("{'_act':'%1','_tflag':'g','slotNo':'1','apdu':'0084000008','type':'1'}").arg(act));
        page->send(kMarker);
        ASSERT_TRUE(waitUntil([&]() { return page->texts.contains(kMarker); }, kReplyBoundMs))
            << act.toStdString() << " gave no reply in time";
        EXPECT_LT(timer.elapsed(), kReplyBoundMs);
        for (const QString& text : page->texts) {
            if (text == kMarker)
                continue;
            const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
            EXPECT_EQ(reply.value(QStringLiteral("functionName")).toString(), act);
            const int success = reply.value(QStringLiteral("success")).toInt(-99);
            EXPECT_NE(success, 0) << act.toStdString() << " reported success with no reader: "
                                  << text.toStdString();
        }
        page->texts.clear();
    }

    // Back in: close and open again, with no restart of the service.
    sim::plug();
    EXPECT_EQ(ask(QStringLiteral("close")).value(QStringLiteral("success")).toInt(-99), 0);
    EXPECT_EQ(sim::openHandleCount(), 0);
    ASSERT_EQ(ask(QStringLiteral("open")).value(QStringLiteral("success")).toInt(-99), 0);
    EXPECT_EQ(ask(QStringLiteral("cardClodPowerOn"), QStringLiteral(",'slotNo':'1'"))
                  .value(QStringLiteral("success")).toInt(-99), 0);
    EXPECT_EQ(ask(QStringLiteral("version")).value(QStringLiteral("success")).toInt(-99), 0);
    EXPECT_TRUE(sim::misuse().empty()) << sim::misuse().front();
}

TEST_F(ReplugTest, OpenWhileUnpluggedFailsAndWorksOncePluggedIn)
{
    sim::unplug();
    EXPECT_NE(ask(QStringLiteral("open")).value(QStringLiteral("success")).toInt(0), 0);
    EXPECT_EQ(ask(QStringLiteral("version")).value(QStringLiteral("msg")).toString(), QStringLiteral("端口未打开"));
    sim::plug();
    EXPECT_EQ(ask(QStringLiteral("open")).value(QStringLiteral("success")).toInt(-99), 0);
    EXPECT_EQ(ask(QStringLiteral("version")).value(QStringLiteral("success")).toInt(-99), 0);
}

// What a power-off answer with a failure status gives the page.
struct PowerOffCase {
    const char* what;
    std::uint8_t status;
    std::uint8_t byte3;
    int success;
};

class PowerOffVerdict : public ReplugTest, public ::testing::WithParamInterface<PowerOffCase>
{
};

TEST_P(PowerOffVerdict, FailureStatusIsNeverSuccess)
{
    const PowerOffCase& c = GetParam();
    ASSERT_EQ(ask(QStringLiteral("open")).value(QStringLiteral("success")).toInt(-99), 0);
    sim::Report answer{};
    answer[0] = 0x02;
    answer[1] = 0x02;
    answer[2] = c.status;
    answer[3] = c.byte3;
    sim::scriptNextAnswer({answer});
    const QJsonObject reply = ask(QStringLiteral("cardPowerOff"), QStringLiteral(",'slotNo':'1'"));
    EXPECT_EQ(reply.value(QStringLiteral("success")).toInt(-99), c.success) << c.what;
    EXPECT_EQ(reply.value(QStringLiteral("msg")).toString(),
              c.success == 0 ? QStringLiteral("CPU卡下电成功") : QStringLiteral("CPU卡下电失败"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PowerOffVerdict,
    ::testing::Values(PowerOffCase{"ok", 0x00, 0x00, 0},
                      PowerOffCase{"busy, no code", 0x16, 0x00, -21},
                      PowerOffCase{"card mute, no code", 0xA6, 0x00, -21},
                      PowerOffCase{"reader code passed on", 0x37, 0x37, 0x37},
                      PowerOffCase{"busy with a code", 0x16, 0x05, 0x05}));

}  // namespace
