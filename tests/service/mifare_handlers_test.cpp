// Mifare Classic commands from a page, on the simulated reader.
#include "pagefixture.h"

#include "mifare.h"

namespace {

// Each test starts with exactly one Mifare card at the default UID in the simulator.
class MifareCommandsTest : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        sim::clearTypeACards();
        sim::putMifareCard(sim::defaultMifareUid());
    }
};

TEST_F(MifareCommandsTest, FindAuthWriteReadAndValues)
{
    // Builds a success reply; data is left out when empty.
    const auto ok = [](const char* act, const char* msg, const QString& data = QString()) {
        return replyText(QLatin1String(act), 0, QString::fromUtf8(msg), data);
    };
    EXPECT_EQ(ask("cardm1Find"), ok("cardm1Find", "M1卡寻卡成功", hexOf(sim::defaultMifareUid())));
    // Key A authenticates block 4, which the following write and read use.
    EXPECT_EQ(ask("cardm1Auth", ",'addr':'4','key':'FFFFFFFFFFFF','keyType':'A'"), ok("cardm1Auth", "M1卡PIN认证成功"));
    EXPECT_EQ(ask("cardm1Write", ",'addr':4,'data':'00112233445566778899AABBCCDDEEFF'"), ok("cardm1Write", "M1卡写卡成功"));
    EXPECT_EQ(ask("cardm1Read", ",'addr':'4'"),
              ok("cardm1Read", "M1卡读卡成功", QStringLiteral("00112233445566778899AABBCCDDEEFF")));
    // Block 4 holds plain data, so reading it as a value fails.
    EXPECT_EQ(ask("cardm1NumRead", ",'addr':'4'"),
              replyText(QStringLiteral("cardm1NumRead"), -14, QStringLiteral("M1卡读值失败")));

    // Block 5 with key B serves the value steps: the largest 32-bit value is accepted, then 100 +
    // 50 - 30 gives 120.
    EXPECT_EQ(ask("cardm1Auth", ",'addr':'5','key':'B0B1B2B3B4B5','keyType':'B'"), ok("cardm1Auth", "M1卡PIN认证成功"));
    EXPECT_EQ(ask("cardm1NumInit", ",'addr':'5','numInit':'4294967295'"), ok("cardm1NumInit", "M1卡初始化值成功"));
    EXPECT_EQ(ask("cardm1NumRead", ",'addr':'5'"), ok("cardm1NumRead", "M1卡读值成功", QStringLiteral("4294967295")));
    EXPECT_EQ(ask("cardm1NumInit", ",'addr':'5','numInit':100"), ok("cardm1NumInit", "M1卡初始化值成功"));
    EXPECT_EQ(ask("cardm1NumAdd", ",'addr':'5','numValue':'50'"), ok("cardm1NumAdd", "M1卡增值成功"));
    EXPECT_EQ(ask("cardm1NumDe", ",'addr':'5','numValue':'30'"), ok("cardm1NumDe", "M1卡减值成功"));
    EXPECT_EQ(ask("cardm1NumRead", ",'addr':'5'"), ok("cardm1NumRead", "M1卡读值成功", QStringLiteral("120")));

    // The card refuses value operations on a data block.
    EXPECT_EQ(ask("cardm1NumAdd", ",'addr':'4','numValue':'1'"),
              replyText(QStringLiteral("cardm1NumAdd"), -21, QStringLiteral("M1卡增值失败")));
    EXPECT_EQ(ask("cardm1NumDe", ",'addr':'4','numValue':'1'"),
              replyText(QStringLiteral("cardm1NumDe"), -14, QStringLiteral("M1卡减值失败")));
}

// Each case runs on a cleared log, so any transfer it makes shows.
TEST_F(MifareCommandsTest, RefusedArgumentsMakeNoTransfer)
{
    const struct {
        const char* act;
        const char* keys;
        int success;
        const char* msg;
    } cases[] = {
        {"cardm1Auth", ",'addr':'4','key':'FFFFFFFFFFFF','keyType':'a'", -1, "keyType入参不对"},
        {"cardm1Auth", ",'addr':'4','key':'FFFFFFFFFFFF','keyType':'AB'", -1, "keyType入参不对"},
        {"cardm1Auth", ",'addr':'4','key':'FFFFFFFFFFFF'", -1, "keyType入参不对"},
        {"cardm1Auth", ",'addr':'160','keyType':'A'", -14, "M1卡PIN认证失败"},
        {"cardm1Auth", ",'addr':'-4','keyType':'B'", -14, "M1卡PIN认证失败"},
        {"cardm1NumInit", ",'addr':'5','numInit':'-1'", -14, "M1卡初始化值失败"},
        {"cardm1NumInit", ",'addr':'5','numInit':'4294967296'", -14, "M1卡初始化值失败"},
        {"cardm1NumAdd", ",'addr':'5','numValue':'4294967296'", -14, "M1卡增值失败"},
        {"cardm1NumDe", ",'addr':'5','numValue':'-1'", -14, "M1卡减值失败"},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        EXPECT_EQ(ask(c.act, c.keys), replyText(QLatin1String(c.act), c.success, QString::fromUtf8(c.msg)))
            << c.act << c.keys;
        EXPECT_TRUE(sim::transfers().empty()) << c.act << c.keys;
    }
}

// Addresses are cut to one byte: 256 gives 0, -1 gives 255, text or nothing gives 0; Auth carries
// the block over four, so 159 gives 39 and 1024 gives 256, then 0.
TEST_F(MifareCommandsTest, AddressesReducedToOneByte)
{
    const struct {
        const char* act;
        const char* keys;
        std::uint8_t param;  // block or sector the frame carries
        size_t at;           // its place among the frame's parameters
    } cases[] = {
        {"cardm1Read", ",'addr':'256'", 0, 0},
        {"cardm1Read", ",'addr':'-1'", 255, 0},
        {"cardm1Read", ",'addr':'x'", 0, 0},
        {"cardm1Read", "", 0, 0},
        {"cardm1Auth", ",'addr':'3','keyType':'A'", 0, 1},
        {"cardm1Auth", ",'addr':'159','keyType':'A'", 39, 1},
        {"cardm1Auth", ",'addr':'1024','keyType':'A'", 0, 1},
        {"cardm1Auth", ",'addr':'-3','keyType':'B'", 0, 1},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        ask(c.act, c.keys);
        // Each command must send exactly one message, whatever its address.
        const auto messages = sim::messages();
        ASSERT_EQ(messages.size(), 1u) << c.act << c.keys;
        EXPECT_EQ(messages[0].frame.params.at(c.at), c.param) << c.act << c.keys;
    }
}

// Find runs three steps; each scripted good answer lets one step pass, so the forced status fails
// the next one.
TEST_F(MifareCommandsTest, FindFailsAtItsStep)
{
    sim::clearTypeACards();
    EXPECT_EQ(ask("cardm1Find"), replyText(QStringLiteral("cardm1Find"), -21, QStringLiteral("请求M1卡失败")));
    const sim::Report ok{0x02, 0x02, 0x00};
    sim::scriptNextAnswer({ok});
    sim::forceStatus(0x30);
    EXPECT_EQ(ask("cardm1Find"), replyText(QStringLiteral("cardm1Find"), -21, QStringLiteral("M1防碰撞失败")));
    sim::scriptNextAnswer({ok});
    sim::scriptNextAnswer({ok});
    sim::forceStatus(0x30);
    EXPECT_EQ(ask("cardm1Find"), replyText(QStringLiteral("cardm1Find"), -21, QStringLiteral("选择M1卡失败")));
}

// No open is sent; the odd keyType shows the guard comes before argument checks, and no command
// reaches the reader.
TEST(MifareCommandsClosed, EveryCommandIsGuarded)
{
    sim::reset();
    EchoServer server(0, false);
    WsClient page(server.serverPort());
    ASSERT_TRUE(page.connected);
    for (const char* act : {"cardm1Find", "cardm1Auth", "cardm1Read", "cardm1Write", "cardm1NumInit",
                            "cardm1NumAdd", "cardm1NumDe", "cardm1NumRead"}) {
        EXPECT_EQ(page.request(QStringLiteral("{'_act':'%1','_tflag':'t','keyType':'x'}").arg(QLatin1String(act))),
                  replyText(QLatin1String(act), -1, QStringLiteral("端口未打开")));
    }
    EXPECT_TRUE(sim::transfers().empty());
}

}  // namespace
