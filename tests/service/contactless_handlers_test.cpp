// Contactless CPU-card and RF-field commands from a page, on the simulated reader.
#include "pagefixture.h"

#include "contactless.h"

namespace {

const QString kPowerOn = QStringLiteral("mcardPowerOn");
const QString kRun = QStringLiteral("mcardRun");

class ContactlessCommandsTest : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // The contactless CPU card alone in the field.
        sim::clearTypeACards();
        sim::putContactlessCard(sim::defaultContactlessCpuCard());
    }

    QString powerOnSuccess() const
    {
        return replyText(kPowerOn, 0, QStringLiteral("TypeA 上电成功"), hexOf(sim::defaultContactlessCpuCard().ats));
    }
};

TEST_F(ContactlessCommandsTest, PowerOnThenApdus)
{
    ASSERT_EQ(ask(kPowerOn), powerOnSuccess());
    // An answer of length 12: eight bytes and the status word.
    const QJsonObject challenge = parsed(ask(kRun, QStringLiteral(",'apdu':'0084000008'")));
    EXPECT_EQ(challenge.value(QStringLiteral("success")).toInt(), 0);
    EXPECT_EQ(challenge.value(QStringLiteral("msg")).toString(), QStringLiteral("非接触CPU卡执行APDU命令成功"));
    const sim::Bytes uid = sim::defaultContactlessCpuCard().uid;
    EXPECT_EQ(challenge.value(QStringLiteral("data")).toString(),
              hexOf(sim::contactlessCard(uid)->cpu().lastChallenge()) + QStringLiteral("9000"));
    EXPECT_EQ(ask(kRun, QStringLiteral(",'apdu':'00A40000020001'")),
              replyText(kRun, 0, QStringLiteral("非接触CPU卡执行APDU命令成功"), QStringLiteral("9000")));
}

TEST_F(ContactlessCommandsTest, AnswerOfLengthTwoHasNoData)
{
    ASSERT_EQ(ask(kPowerOn), powerOnSuccess());
    sim::scriptNextAnswer({sim::Report{0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02}});
    EXPECT_EQ(ask(kRun, QStringLiteral(",'apdu':'0084000008'")),
              replyText(kRun, 0, QStringLiteral("非接触CPU卡执行APDU命令成功")));
}

TEST_F(ContactlessCommandsTest, WaitingTimeRequestBeforeTheAnswer)
{
    sim::ContactlessCpuProfile slow = sim::defaultContactlessCpuCard();
    slow.waitingTimeRequests = 1;
    sim::putContactlessCard(slow);
    ASSERT_EQ(ask(kPowerOn), powerOnSuccess());
    EXPECT_EQ(ask(kRun, QStringLiteral(",'apdu':'00A40000020001'")),
              replyText(kRun, 0, QStringLiteral("非接触CPU卡执行APDU命令成功"), QStringLiteral("9000")));
}

TEST_F(ContactlessCommandsTest, PowerOnFailsAtItsStep)
{
    const sim::Report ok{0x02, 0x02, 0x00};
    const struct {
        const char* name;
        int okSteps;  // steps answered well before the failing one
        const char* msg;
    } cases[] = {
        {"type A", 0, "设置TypeA卡失败"},
        {"request", 1, "请求TypeA卡失败"},
        {"anticollision", 2, "TypeA 防碰撞失败"},
        {"select", 3, "TypeA 选卡失败"},
        {"activation", 4, "TypeA 上电失败"},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        for (int i = 0; i < c.okSteps; ++i)
            sim::scriptNextAnswer({ok});
        sim::forceStatus(0x30);
        EXPECT_EQ(ask(kPowerOn), replyText(kPowerOn, -21, QString::fromUtf8(c.msg))) << c.name;
        EXPECT_EQ(sim::messages().size(), size_t(c.okSteps) + 1) << "later steps are not tried: " << c.name;
    }
}

TEST_F(ContactlessCommandsTest, FieldOffThenOn)
{
    ASSERT_EQ(ask(kPowerOn), powerOnSuccess());
    EXPECT_EQ(ask("closeAnt"), replyText(QStringLiteral("closeAnt"), 0, QStringLiteral("关闭射频天线成功")));
    EXPECT_EQ(ask(kPowerOn), replyText(kPowerOn, -21, QStringLiteral("请求TypeA卡失败")));
    EXPECT_EQ(ask(kRun, QStringLiteral(",'apdu':'0084000008'")),
              replyText(kRun, -20, QStringLiteral("非接触CPU卡执行APDU命令失败")));
    EXPECT_EQ(ask("openAnt"), replyText(QStringLiteral("openAnt"), 0, QStringLiteral("打开射频天线成功")));
    EXPECT_EQ(ask(kPowerOn), powerOnSuccess());

    sim::clearTypeACards();
    EXPECT_EQ(ask(kPowerOn), replyText(kPowerOn, -21, QStringLiteral("请求TypeA卡失败")));
}

TEST_F(ContactlessCommandsTest, FailedFieldSwitchAndUnplug)
{
    sim::forceStatus(0x30);
    EXPECT_EQ(ask("openAnt"), replyText(QStringLiteral("openAnt"), -21, QStringLiteral("打开射频天线失败")));
    sim::forceStatus(0x30);
    EXPECT_EQ(ask("closeAnt"), replyText(QStringLiteral("closeAnt"), -21, QStringLiteral("关闭射频天线失败")));
    sim::unplug();
    EXPECT_EQ(ask(kRun, QStringLiteral(",'apdu':'0084000008'")),
              replyText(kRun, -15, QStringLiteral("非接触CPU卡执行APDU命令失败")));
    EXPECT_EQ(ask("openAnt"), replyText(QStringLiteral("openAnt"), -15, QStringLiteral("打开射频天线失败")));
}

TEST(ContactlessCommandsClosed, EveryCommandIsGuarded)
{
    sim::reset();
    EchoServer server(0, false);
    WsClient page(server.serverPort());
    ASSERT_TRUE(page.connected);
    for (const char* act : {"mcardPowerOn", "mcardRun", "openAnt", "closeAnt"}) {
        EXPECT_EQ(page.request(QStringLiteral("{'_act':'%1','_tflag':'t'}").arg(QLatin1String(act))),
                  replyText(QLatin1String(act), -1, QStringLiteral("端口未打开")));
    }
    EXPECT_TRUE(sim::transfers().empty());
}

}  // namespace
