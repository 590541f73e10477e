// Reader control and contact-card commands from a page, on the simulated reader.
#include "corvancard.h"
#include "echoserver.h"
#include "qtprinters.h"
#include "simreader.h"
#include "wsclient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <libusb.h>

#include <functional>
#include <memory>

namespace {

// Runs a WebSocket page against the service and the simulated reader, sending commands and
// comparing each reply text with one built by replyText. Each test gets a fresh simulator and
// server, and the reader's busy pause is replaced by a no-op and restored afterwards. Most tests
// open the port first, then arrange card or fault state, then ask. The command cases are
// table-driven, and their expected data is computed after the arrangement because it can depend on
// simulator state.
QString hexOf(const sim::Bytes& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex().toUpper());
}

QString replyText(const char* act, int success, const QString& msg, const QString& data = QString())
{
    QJsonObject o;
    o.insert(QStringLiteral("_tflag"), QStringLiteral("t"));
    o.insert(QStringLiteral("functionName"), QLatin1String(act));
    o.insert(QStringLiteral("success"), success);
    o.insert(QStringLiteral("msg"), msg);
    // data is left out when empty, so the expected text of a reply without data has no data key at
    // all.
    if (!data.isEmpty())
        o.insert(QStringLiteral("data"), data);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

class ContactCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::reset();
        savedPause = corvanCard::busyPause;
        // Busy retries would otherwise wait between attempts; TearDown puts the saved function
        // back.
        corvanCard::busyPause = [](unsigned) {};
        server = std::make_unique<EchoServer>(0, false);
        page = std::make_unique<WsClient>(server->serverPort());
        ASSERT_TRUE(page->connected);
    }

    void TearDown() override
    {
        // The page is closed before the server it is connected to.
        page.reset();
        server.reset();
        corvanCard::busyPause = savedPause;
    }

    // Sends {'_act':act,'_tflag':'t', extra...}.
    QString ask(const char* act, const QString& extra = QString())
    {
        // extra must begin with a comma, as in ",'slotNo':'1'"; the request is single-quoted, not
        // strict JSON.
        return page->request(QStringLiteral("{'_act':'%1','_tflag':'t'%2}").arg(QLatin1String(act), extra));
    }

    void open() { ASSERT_EQ(ask("open"), replyText("open", 0, QStringLiteral("打开端口成功"))); }

    std::unique_ptr<EchoServer> server;
    std::unique_ptr<WsClient> page;
    corvanCard::PauseFunction savedPause = nullptr;
};

TEST_F(ContactCommandsTest, OpenTwiceKeepsTheReaderOpen)
{
    open();
    // A second open is refused with -1 but leaves the first in place: still one handle, and beep
    // still works.
    EXPECT_EQ(ask("open"), replyText("open", -1, QStringLiteral("端口未关闭")));
    EXPECT_EQ(sim::openHandleCount(), 1);
    EXPECT_EQ(ask("beep"), replyText("beep", 0, QStringLiteral("蜂鸣器调用成功")));
}

TEST_F(ContactCommandsTest, OpenFailures)
{
    const struct {
        const char* name;
        void (*fault)();
        int code;
    } cases[] = {
        {"absent", [] { sim::setDevicePresent(false); }, -1},
        {"claim refused", [] { sim::setClaimRefused(true); }, LIBUSB_ERROR_BUSY},
    };
    for (const auto& c : cases) {
        sim::reset();
        c.fault();
        // A failed open reports the reader's open code, -1 or the libusb code, and leaves the port
        // closed.
        EXPECT_EQ(ask("open"), replyText("open", c.code, QStringLiteral("打开端口失败"))) << c.name;
        EXPECT_EQ(ask("beep"), replyText("beep", -1, QStringLiteral("端口未打开"))) << c.name;
    }
    // Once the reader is there, opening works.
    sim::reset();
    open();
}

TEST_F(ContactCommandsTest, CloseThenEveryCommandIsGuarded)
{
    open();
    EXPECT_EQ(ask("close"), replyText("close", 0, QStringLiteral("端口关闭成功")));
    EXPECT_EQ(sim::openHandleCount(), 0);
    // Closing twice is refused like any other command on a closed port.
    EXPECT_EQ(ask("close"), replyText("close", -1, QStringLiteral("端口未打开")));
    EXPECT_EQ(ask("version"), replyText("version", -1, QStringLiteral("端口未打开")));
    open();
}

struct CommandCase {
    const char* name;
    std::function<void()> arrange;  // reader and card state before the request
    const char* act;
    const char* keys;
    int success;
    const char* msg;
    std::function<QString()> data;  // expected "data", empty for none
};

const std::vector<CommandCase>& commandCases()
{
    // The table is built once, but each data lambda runs per case after arrange. Slot '1' is the
    // user card and '11' the SAM. '13', an empty slot, gives -4, as does a missing slotNo. A
    // refused power-off returns the reader's status 0x37 itself as the success code, an unpowered
    // APDU gives -20, and each unplugged command here gives -15.
    static const std::vector<CommandCase> cases = {
        {"beep", [] {}, "beep", "", 0, "蜂鸣器调用成功", [] { return QString(); }},
        {"version", [] {}, "version", "", 0, "获取版本信息成功",
         [] { return QString::fromStdString(sim::versionText()); }},
        {"long version", [] { sim::setVersionText(std::string(100, 'v')); }, "version", "", 0,
         "获取版本信息成功", [] { return QString(100, QLatin1Char('v')); }},
        {"version refused", [] { sim::forceStatus(0x21); }, "version", "", -100, "获取版本信息失败",
         [] { return QString(); }},
        {"cold reset", [] {}, "cardClodPowerOn", ",'slotNo':'1'", 0, "CPU卡冷复位成功",
         [] { return hexOf(sim::testcard::defaultAtr()); }},
        {"cold reset, number slot", [] {}, "cardClodPowerOn", ",'slotNo':1", 0, "CPU卡冷复位成功",
         [] { return hexOf(sim::testcard::defaultAtr()); }},
        {"cold reset SAM", [] {}, "cardClodPowerOn", ",'slotNo':'11'", 0, "CPU卡冷复位成功",
         [] { return hexOf(sim::testcard::samAtr()); }},
        {"cold reset empty slot", [] {}, "cardClodPowerOn", ",'slotNo':'13'", -4, "CPU卡冷复位失败",
         [] { return QString(); }},
        {"cold reset no slot", [] {}, "cardClodPowerOn", "", -4, "CPU卡冷复位失败", [] { return QString(); }},
        {"warm reset", [] { sim::card(0x0C)->powerOn(true); }, "cardHotPowerOn", ",'slotNo':'1'", 0, "CPU卡热复位成功",
         [] { return hexOf(sim::testcard::defaultWarmAtr()); }},
        {"warm reset unpowered", [] {}, "cardHotPowerOn", ",'slotNo':'1'", -4, "CPU卡热复位失败",
         [] { return QString(); }},
        {"warm reset without card", [] { sim::removeCard(0x0C); }, "cardHotPowerOn", ",'slotNo':'1'", -4,
         "CPU卡热复位失败", [] { return QString(); }},
        {"power-off", [] {}, "cardPowerOff", ",'slotNo':'1'", 0, "CPU卡下电成功", [] { return QString(); }},
        {"power-off refused", [] { sim::forceStatus(0x37); }, "cardPowerOff", ",'slotNo':'1'", 0x37,
         "CPU卡下电失败", [] { return QString(); }},
        {"apdu unpowered", [] {}, "cardRun", ",'slotNo':'1','apdu':'0084000008'", -20, "CPU卡执行APDU命令失败",
         [] { return QString(); }},
        {"unplugged version", [] { sim::unplug(); }, "version", "", -15, "获取版本信息失败",
         [] { return QString(); }},
        {"unplugged beep", [] { sim::unplug(); }, "beep", "", -15, "蜂鸣器调用失败", [] { return QString(); }},
        {"unplugged apdu", [] { sim::unplug(); }, "cardRun", ",'slotNo':'1','apdu':'0084000008'", -15,
         "CPU卡执行APDU命令失败", [] { return QString(); }},
    };
    return cases;
}

TEST_F(ContactCommandsTest, RepliesForSuccessAndFailure)
{
    for (const CommandCase& c : commandCases()) {
        sim::reset();
        // The close reply is ignored; the close only makes sure the following open starts from a
        // closed port.
        ask("close");
        open();
        // Faults are arranged after the open, so they hit the command under test and not the open.
        c.arrange();
        EXPECT_EQ(ask(c.act, QString::fromUtf8(c.keys)),
                  replyText(c.act, c.success, QString::fromUtf8(c.msg), c.data()))
            << c.name;
    }
}

TEST_F(ContactCommandsTest, ApduSession)
{
    open();
    ASSERT_EQ(ask("cardClodPowerOn", QStringLiteral(",'slotNo':'1'")),
              replyText("cardClodPowerOn", 0, QStringLiteral("CPU卡冷复位成功"), hexOf(sim::testcard::defaultAtr())));

    const QJsonObject challenge = QJsonDocument::fromJson(
        ask("cardRun", QStringLiteral(",'slotNo':'1','apdu':'0084000008'")).toUtf8()).object();
    EXPECT_EQ(challenge.value(QStringLiteral("success")).toInt(), 0);
    EXPECT_EQ(challenge.value(QStringLiteral("msg")).toString(), QStringLiteral("CPU卡执行APDU命令成功"));
    // The answer is the card's last challenge bytes followed by status 9000.
    EXPECT_EQ(challenge.value(QStringLiteral("data")).toString(),
              hexOf(sim::card(0x0C)->lastChallenge()) + QStringLiteral("9000"));

    // A 256-byte response comes back whole, with its status word.
    ask("cardRun", QStringLiteral(",'slotNo':'1','apdu':'00A40000020001'"));
    const QJsonObject big = QJsonDocument::fromJson(
        ask("cardRun", QStringLiteral(",'slotNo':'1','apdu':'00B0000000'")).toUtf8()).object();
    const QString data = big.value(QStringLiteral("data")).toString();
    // 256 data bytes plus two status bytes make 258 bytes, which is 516 hex characters, and the
    // data run from 00 up to FF.
    EXPECT_EQ(data.size(), 2 * 258);
    EXPECT_TRUE(data.startsWith(QStringLiteral("000102030405")));
    EXPECT_TRUE(data.endsWith(QStringLiteral("FDFEFF9000")));

    EXPECT_EQ(ask("cardPowerOff", QStringLiteral(",'slotNo':'1'")),
              replyText("cardPowerOff", 0, QStringLiteral("CPU卡下电成功")));
    EXPECT_FALSE(sim::card(0x0C)->powered());
}

TEST_F(ContactCommandsTest, SlotTextsPickSlotCodes)
{
    open();
    const struct {
        const char* slotNo;
        std::uint8_t code;
    } cases[] = {{"'1'", 0x0C}, {"'13'", 0x0F}, {"'0'", 0x00}, {"'11'", 0x0D}, {"'17'", 0x0D},
                 {"'33'", 0x8D}, {"'x'", 0x00}, {"14", 0x10}};
    for (const auto& c : cases) {
        sim::clearLog();
        ask("cardClodPowerOn", QStringLiteral(",'slotNo':%1").arg(QLatin1String(c.slotNo)));
        const auto messages = sim::messages();
        // Each power-on must cause exactly one reader message, with code 0x74.
        ASSERT_EQ(messages.size(), 1u) << c.slotNo;
        EXPECT_EQ(messages[0].frame.code, 0x74) << c.slotNo;
        ASSERT_FALSE(messages[0].frame.params.empty()) << c.slotNo;
        EXPECT_EQ(messages[0].frame.params[0], c.code) << c.slotNo;
    }
}

TEST_F(ContactCommandsTest, NoActionCommandsStaySilentWhenOpen)
{
    open();
    sim::clearLog();
    // These requests carry no _tflag. After 300 ms the service must have sent no reply and made no
    // transfer.
    for (const char* act : {"collectFingerPrint", "ctnFingerPrint", "mcardPowerOff"})
        page->send(QStringLiteral("{'_act':'%1'}").arg(QLatin1String(act)));
    settle(300);
    EXPECT_TRUE(page->texts.isEmpty());
    EXPECT_TRUE(sim::transfers().empty());
}

TEST_F(ContactCommandsTest, PagesShareTheReader)
{
    WsClient other(server->serverPort());
    ASSERT_TRUE(other.connected);
    open();
    // The second page can use the reader the first page opened, and the reply goes only to the
    // page that asked.
    EXPECT_EQ(other.request(QStringLiteral("{'_act':'beep','_tflag':'t'}")),
              replyText("beep", 0, QStringLiteral("蜂鸣器调用成功")));
    settle(100);
    EXPECT_TRUE(page->texts.isEmpty());
}

}  // namespace
