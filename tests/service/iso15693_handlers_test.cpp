// ISO 15693 commands from a page, on the simulated reader: frames, texts and tag state.
#include "pagefixture.h"

#include "iso15693.h"

#include <cstring>

namespace {

using Iso15693CommandsTest = PageTest;

// The message's first bytes, as many as the expected frame has.
QString hexFrame(const sim::Message& m, size_t length)
{
    return hexOf(sim::Bytes(m.bytes.begin(), m.bytes.begin() + static_cast<std::ptrdiff_t>(length)));
}

TEST_F(Iso15693CommandsTest, FramesSayLengthOne)
{
    const struct {
        const char* act;
        const char* keys;
        const char* frame;
    } cases[] = {
        {"card15693Find", "", "02080001009099"},
        {"card15693Read", ",'addr':'0'", "0208000100910098"},
        {"card15693Read", ",'addr':'256'", "0208000100910098"},
        {"card15693Write", ",'addr':'2','data':'A1B2C3D4E5'", "0208000100920" "2A1B2C3D4" "9D"},
        {"card15693WriteAFI", ",'afidsiddata':'300'", "0208000100930" "02C" "B6"},
        {"card15693LockAFI", "", "020800010093019B"},
        {"card15693WriteDSFID", ",'afidsiddata':7", "020800010094000" "79A"},
        {"card15693LockDSFID", "", "020800010094019C"},
        {"card15693Lock", ",'addr':'3'", "020800010095039F"},
        {"card15693Info", "", "0208000100969F"},
    };
    for (const auto& c : cases) {
        sim::reset();
        ask("close");
        ask("open");
        sim::clearLog();
        ask(c.act, c.keys);
        const auto messages = sim::messages();
        ASSERT_EQ(messages.size(), 1u) << c.act << c.keys;
        EXPECT_EQ(hexFrame(messages[0], std::strlen(c.frame) / 2), QString::fromLatin1(c.frame)) << c.act << c.keys;
    }
}

TEST_F(Iso15693CommandsTest, WriteReadLockAndInfo)
{
    const auto reply = [](const char* act, int success, const char* msg, const QString& data = QString()) {
        return replyText(QLatin1String(act), success, QString::fromUtf8(msg), data);
    };
    EXPECT_EQ(ask("card15693Find"), reply("card15693Find", 0, "15693卡寻卡成功", hexOf(sim::defaultIso15693Uid())));
    EXPECT_EQ(ask("card15693Write", ",'addr':'2','data':'a1b2c3d4'"), reply("card15693Write", 0, "1593写卡成功"));
    EXPECT_EQ(ask("card15693Read", ",'addr':'2'"), reply("card15693Read", 0, "1593读卡成功", QStringLiteral("A1B2C3D4")));
    EXPECT_EQ(ask("card15693Lock", ",'addr':'2'"), reply("card15693Lock", 0, "15693锁定块成功"));
    EXPECT_EQ(ask("card15693Write", ",'addr':'2','data':'00000000'"), reply("card15693Write", -21, "1593写卡失败"));
    EXPECT_EQ(ask("card15693Read", ",'addr':'2'"), reply("card15693Read", 0, "1593读卡成功", QStringLiteral("A1B2C3D4")));
    EXPECT_EQ(ask("card15693Read", ",'addr':'200'"), reply("card15693Read", -21, "15693读卡失败"));

    EXPECT_EQ(ask("card15693WriteAFI", ",'afidsiddata':'300'"), reply("card15693WriteAFI", 0, "1593写AFI成功"));
    EXPECT_EQ(ask("card15693LockAFI"), reply("card15693LockAFI", 0, "15693锁AFI成功"));
    EXPECT_EQ(ask("card15693WriteAFI", ",'afidsiddata':'1'"), reply("card15693WriteAFI", -21, "1593写AFI失败"));
    EXPECT_EQ(ask("card15693LockAFI"), reply("card15693LockAFI", -21, "15693锁AFI失败"));
    EXPECT_EQ(ask("card15693WriteDSFID", ",'afidsiddata':'7'"), reply("card15693WriteDSFID", 0, "1593写DSFID成功"));
    EXPECT_EQ(ask("card15693LockDSFID"), reply("card15693LockDSFID", 0, "15693锁DSFID成功"));
    EXPECT_EQ(ask("card15693WriteDSFID", ",'afidsiddata':'8'"), reply("card15693WriteDSFID", -21, "1593写DSFID失败"));
    EXPECT_EQ(sim::iso15693Tag()->afi(), 44);
    EXPECT_EQ(sim::iso15693Tag()->dsfid(), 7);

    // The information is read from answer byte 5, exactly n bytes of it.
    EXPECT_EQ(ask("card15693Info"), reply("card15693Info", 0, "获取15693卡信息成功", hexOf(sim::iso15693Tag()->info())));
}

TEST_F(Iso15693CommandsTest, FailuresAndBounds)
{
    const auto reply = [](const char* act, int success, const char* msg, const QString& data = QString()) {
        return replyText(QLatin1String(act), success, QString::fromUtf8(msg), data);
    };
    // A count of 0 gives no data; a count past the report is cut to it.
    sim::scriptNextAnswer({sim::Report{0x02, 0x02, 0x00, 0x00}});
    EXPECT_EQ(ask("card15693Info"), reply("card15693Info", 0, "获取15693卡信息成功"));
    sim::scriptNextAnswer({sim::Report{0x02, 0x02, 0x00, 0xFF, 0x11}});
    const QString data = parsed(ask("card15693Find")).value(QStringLiteral("data")).toString();
    EXPECT_EQ(data.size(), 2 * 28);
    // The read tests only byte 1 of the answer.
    sim::scriptNextAnswer({sim::Report{0x00, 0x02, 0x00, 0x01, 0x5A}});
    EXPECT_EQ(ask("card15693Read"), reply("card15693Read", 0, "1593读卡成功", QStringLiteral("5A")));
    sim::scriptNextAnswer({sim::Report{0x00, 0x02, 0x00, 0x01, 0x5A}});
    EXPECT_EQ(ask("card15693Find"), reply("card15693Find", -15, "15693卡寻卡失败"));
    sim::failTransfers(sim::Direction::Get, 0);
    EXPECT_EQ(ask("card15693Info"), reply("card15693Info", -15, "获取15693卡信息失败"));

    EXPECT_EQ(ask("closeAnt"), reply("closeAnt", 0, "关闭射频天线成功"));
    EXPECT_EQ(ask("card15693Find"), reply("card15693Find", -21, "15693卡寻卡失败"));
    EXPECT_EQ(ask("openAnt"), reply("openAnt", 0, "打开射频天线成功"));
    sim::setIso15693TagPresent(false);
    EXPECT_EQ(ask("card15693Find"), reply("card15693Find", -21, "15693卡寻卡失败"));
}

}  // namespace
