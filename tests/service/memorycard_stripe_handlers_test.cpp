// Memory-card and magnetic-stripe commands from a page, on the simulated reader.
#include "corvancard.h"
#include "echoserver.h"
#include "qtprinters.h"
#include "simreader.h"
#include "wsclient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

// _tflag is always "t" because ask always sends 't'; an empty data string means the key is left
// out; QJsonObject keeps keys sorted, giving the order the server's replies use.
QString replyText(const QString& act, int success, const QString& msg, const QString& data = QString())
{
    QJsonObject o;
    o.insert(QStringLiteral("_tflag"), QStringLiteral("t"));
    o.insert(QStringLiteral("functionName"), act);
    o.insert(QStringLiteral("success"), success);
    o.insert(QStringLiteral("msg"), msg);
    if (!data.isEmpty())
        o.insert(QStringLiteral("data"), data);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Uppercase hex, two characters per byte, so 37 bytes give 74 characters.
QString hexOf(const sim::Bytes& bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex().toUpper());
}

class PageTest : public ::testing::Test
{
protected:
    // Runs before each test: a fresh simulator, a pause stub that counts instead of waiting, a new
    // server and one connected page.
    void SetUp() override
    {
        sim::reset();
        savedPause = corvanCard::busyPause;
        // A lambda without captures converts to the PauseFunction pointer, which is why the
        // counter is a function-local static rather than a member.
        corvanCard::busyPause = [](unsigned) { ++pauses(); };
        pauses() = 0;
        server = std::make_unique<EchoServer>(0, false);
        page = std::make_unique<WsClient>(server->serverPort());
        ASSERT_TRUE(page->connected);
    }

    // The page goes before the server, and the real pause function comes back last.
    void TearDown() override
    {
        page.reset();
        server.reset();
        corvanCard::busyPause = savedPause;
    }

    static int& pauses()
    {
        static int count = 0;
        return count;
    }

    // Builds the single-quoted request; extra must begin with a comma, as every caller's keys do.
    QString ask(const QString& act, const QString& extra = QString())
    {
        return page->request(QStringLiteral("{'_act':'%1','_tflag':'t'%2}").arg(act, extra));
    }

    // ASSERT inside a helper returns only from the helper, so a failed open does not stop the
    // calling test by itself.
    void open() { ASSERT_EQ(ask(QStringLiteral("open")), replyText(QStringLiteral("open"), 0, QStringLiteral("打开端口成功"))); }

    std::unique_ptr<EchoServer> server;
    std::unique_ptr<WsClient> page;
    corvanCard::PauseFunction savedPause = nullptr;
};

const char* const kCard44Commands[] = {"card44PowerOn", "card44PowerOff", "card44Read",
                                       "card44Write", "card44AuthPIN", "card44EditPIN",
                                       "card44AuthNum", "card44ReadePro", "card44WritePro"};

// Before open every command gets the guard reply, even with a valid type; after open each bad type
// is refused before anything reaches the reader.
TEST_F(PageTest, GuardAndTypeAreCheckedBeforeTheReader)
{
    for (const char* act : kCard44Commands) {
        EXPECT_EQ(ask(QLatin1String(act), QStringLiteral(",'type':'4442'")),
                  replyText(QLatin1String(act), -1, QStringLiteral("端口未打开")));
    }
    for (const char* act : {"scardSet", "scardGet", "scardRead"})
        EXPECT_EQ(ask(QLatin1String(act)), replyText(QLatin1String(act), -1, QStringLiteral("端口未打开")));

    open();
    sim::clearLog();
    // A missing type, a trailing space, another number, a suffix and a non-integer number are all
    // refused.
    for (const char* type : {"", ",'type':'4442 '", ",'type':'4443'", ",'type':'4428x'", ",'type':4442.5"}) {
        for (const char* act : kCard44Commands) {
            EXPECT_EQ(ask(QLatin1String(act), QLatin1String(type) + QStringLiteral(",'offset':'0','size':'4'")),
                      replyText(QLatin1String(act), -1, QStringLiteral("4442 4428 卡类型入参错误")))
                << act << type;
        }
    }
    // clearLog ran just after open, so any transfer here came from a refused command.
    EXPECT_TRUE(sim::transfers().empty());
    // A JSON number reads as the same text.
    EXPECT_EQ(ask(QStringLiteral("card44PowerOn"), QStringLiteral(",'type':4442")),
              replyText(QStringLiteral("card44PowerOn"), 0, QStringLiteral("4442卡上电成功"), QStringLiteral("A2131091")));
}

// One command in a session; an empty data means the reply has no data key.
struct Step {
    const char* act;
    const char* keys;
    int success;
    const char* msg;
    QString data;
};

TEST_F(PageTest, Whole4442Session)
{
    open();
    const QString first32 = hexOf(sim::Bytes(sim::memoryCard(sim::kSlot4442)->memory().begin(),
                                             sim::memoryCard(sim::kSlot4442)->memory().begin() + 32));
    // The steps depend on order: writes fail until the PIN is verified, a protected byte refuses
    // later writes, and EditPIN fails after power-off.
    const std::vector<Step> steps = {
        {"card44PowerOn", "", 0, "4442卡上电成功", QStringLiteral("A2131091")},
        {"card44Read", ",'offset':'0','size':'32'", 0, "4442卡读卡成功", first32},
        {"card44Read", ",'offset':250,'size':7", -14, "4442卡读卡失败", {}},
        {"card44Read", ",'offset':'-1','size':'1'", -14, "4442卡读卡失败", {}},
        {"card44Write", ",'offset':'40','size':'2','data':'BEEF'", -20, "4442卡写卡失败", {}},
        {"card44AuthPIN", ",'key':'123456'", -21, "4442卡认证PIN卡失败", {}},
        {"card44AuthNum", "", 0, "4442卡获取PIN剩余认证数次成功", QStringLiteral("2")},
        {"card44AuthPIN", ",'key':'ffffff'", 0, "4442卡认证PIN成功", {}},
        {"card44AuthNum", "", 0, "4442卡获取PIN剩余认证数次成功", QStringLiteral("3")},
        {"card44Write", ",'offset':'40','size':'3','data':'BEEF'", 0, "4442卡写卡成功", {}},
        {"card44Read", ",'offset':'40','size':'3'", 0, "4442卡读卡成功", QStringLiteral("BEEF00")},
        {"card44ReadePro", ",'offset':'0','size':'32'", 0, "4442卡读卡成功", QString(64, QLatin1Char('0'))},
        {"card44ReadePro", ",'offset':'33','size':'0'", -14, "4442卡读卡失败", {}},
        {"card44ReadePro", ",'offset':'31','size':'2'", -14, "4442卡读卡失败", {}},
        {"card44WritePro", ",'offset':'0','size':'1','data':'00'", 0, "4442卡写卡成功", {}},
        {"card44ReadePro", ",'offset':'0','size':'3'", 0, "4442卡读卡成功", QStringLiteral("010000")},
        {"card44Write", ",'offset':'0','size':'1','data':'11'", -20, "4442卡写卡失败", {}},
        {"card44EditPIN", ",'key':'010203'", 0, "4442卡修改PIN成功", {}},
        {"card44PowerOff", "", 0, "4442卡上电成功", {}},
        {"card44EditPIN", ",'key':'010203'", -21, "4442卡修改PIN卡失败", {}},
    };
    // On failure the command and its keys are printed.
    for (const Step& s : steps) {
        EXPECT_EQ(ask(QLatin1String(s.act), QStringLiteral(",'type':'4442'") + QString::fromUtf8(s.keys)),
                  replyText(QLatin1String(s.act), s.success, QString::fromUtf8(s.msg), s.data))
            << s.act << s.keys;
    }
    // The PIN holds the bytes from the key '010203' set by EditPIN.
    EXPECT_EQ(sim::memoryCard(sim::kSlot4442)->pin(), (sim::Bytes{1, 2, 3}));
}

TEST_F(PageTest, Whole4428Session)
{
    open();
    const sim::MemoryCard* card = sim::memoryCard(sim::kSlot4428);
    // Ranges are checked against 1024 bytes: offset 1024 with size 0 reads nothing and succeeds,
    // while 1000 + 25 = 1025 fails.
    const std::vector<Step> steps = {
        {"card44PowerOn", "", 0, "4428卡上电成功", QStringLiteral("92231091")},
        {"card44Read", ",'offset':'0','size':'1024'", 0, "4428卡读卡成功", hexOf(card->memory())},
        {"card44Read", ",'offset':'1024','size':'0'", 0, "4428卡读卡成功", {}},
        {"card44Read", ",'offset':'1000','size':'25'", -14, "4428卡读卡失败", {}},
        {"card44AuthPIN", ",'key':'0000'", -21, "4428卡认证PIN失败", {}},
        {"card44AuthNum", "", 0, "4428卡获取PIN剩余认证数次成功", QStringLiteral("7")},
        {"card44AuthPIN", ",'key':'FFFF'", 0, "4428卡认证PIN成功", {}},
        {"card44Write", ",'offset':'1020','size':'4','data':'01020304'", 0, "4428卡写卡成功", {}},
        {"card44Read", ",'offset':'1020','size':'4'", 0, "4428卡读卡成功", QStringLiteral("01020304")},
        {"card44WritePro", ",'offset':'1','size':'1','data':'00'", -20, "4428卡写卡失败", {}},
        {"card44WritePro", ",'offset':'1','size':'1','data':'FE'", 0, "4428卡写卡成功", {}},
        {"card44Write", ",'offset':'1','size':'1','data':'00'", -20, "4428卡写卡失败", {}},
        {"card44EditPIN", ",'key':'1234'", 0, "4428卡修改PIN成功", {}},
        {"card44PowerOff", "", 0, "4428卡上电成功", {}},
        {"card44AuthNum", "", -21, "4428卡获取PIN剩余认证数次失败", {}},
    };
    for (const Step& s : steps) {
        const QString reply = ask(QLatin1String(s.act), QStringLiteral(",'type':'4428'") + QString::fromUtf8(s.keys));
        EXPECT_EQ(reply, replyText(QLatin1String(s.act), s.success, QString::fromUtf8(s.msg), s.data))
            << s.act << s.keys;
    }
    // The card holds 1024 bytes, shown as 2048 hex characters.
    EXPECT_EQ(hexOf(card->memory()).size(), 2048);
    // Bit 1 is set, matching the protected write at offset 1.
    EXPECT_EQ(card->protectionBits(), 0x2u);
}

TEST_F(PageTest, StripeSettingsRoundTrip)
{
    open();
    // The four values are stored in order after the lead byte, as the next check shows.
    EXPECT_EQ(ask(QStringLiteral("scardSet"), QStringLiteral(",'outType':'0','mgNum':'2','outInfo':'2','appendEnter':'1'")),
              replyText(QStringLiteral("scardSet"), 0, QStringLiteral("设置磁条卡成功")));
    EXPECT_EQ(sim::stripeSettings(), (std::array<std::uint8_t, 4>{0xA5, 2, 2, 1}));
    EXPECT_EQ(ask(QStringLiteral("scardGet")),
              replyText(QStringLiteral("scardGet"), 0, QStringLiteral("磁条卡读取设置成功"),
                        QStringLiteral("主动输出;磁道2;只输出数据;换行输出")));

    // Numbers and strings both work; 5 gives the same text as 1, 7 the same as 1 for appendEnter,
    // missing keys use zero's text, and an unknown track drops that part.
    const struct {
        const char* keys;
        const char* text;
    } cases[] = {
        {",'outType':5,'mgNum':4,'outInfo':1,'appendEnter':0", "被动输出;磁道2/3;出去起始接收符输出;不换行输出"},
        {",'outType':'1','mgNum':'1','outInfo':'0','appendEnter':'7'", "被动输出;磁道1;全部输出;换行输出"},
        {",'mgNum':'3'", "主动输出;磁道3;全部输出;不换行输出"},
        {",'outType':'x','mgNum':'9','outInfo':'3'", "主动输出;不换行输出"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ask(QStringLiteral("scardSet"), QString::fromUtf8(c.keys)),
                  replyText(QStringLiteral("scardSet"), 0, QStringLiteral("设置磁条卡成功")));
        EXPECT_EQ(ask(QStringLiteral("scardGet")),
                  replyText(QStringLiteral("scardGet"), 0, QStringLiteral("磁条卡读取设置成功"), QString::fromUtf8(c.text)))
            << c.keys;
    }
    // The forced status makes the next command fail; it is set again before the second command.
    sim::forceStatus(0x21);
    EXPECT_EQ(ask(QStringLiteral("scardGet")), replyText(QStringLiteral("scardGet"), -21, QStringLiteral("磁条卡读取设置失败")));
    sim::forceStatus(0x21);
    EXPECT_EQ(ask(QStringLiteral("scardSet")), replyText(QStringLiteral("scardSet"), -21, QStringLiteral("设置磁条卡失败")));
}

TEST_F(PageTest, SwipeReads)
{
    open();
    // 37 bytes cycling through the ASCII digits.
    sim::Bytes swipe(37);
    for (size_t i = 0; i < swipe.size(); ++i)
        swipe[i] = static_cast<std::uint8_t>(0x30 + i % 10);
    sim::queueSwipe(swipe);
    const QString read = ask(QStringLiteral("scardRead"), QStringLiteral(",'outTime':'10','mgNum':'2'"));
    EXPECT_EQ(read, replyText(QStringLiteral("scardRead"), 0, QStringLiteral("磁条卡刷卡成功"), hexOf(swipe)));
    EXPECT_EQ(hexOf(swipe).size(), 74);

    // A swipe longer than 256 bytes comes back whole.
    sim::queueSwipe(sim::Bytes(600, 0x5A));
    EXPECT_EQ(ask(QStringLiteral("scardRead"), QStringLiteral(",'outTime':'1'")),
              replyText(QStringLiteral("scardRead"), 0, QStringLiteral("磁条卡刷卡成功"), QStringLiteral("5A").repeated(600)));

    // An outTime of 0 fails at once without a single pause.
    EXPECT_EQ(ask(QStringLiteral("scardRead"), QStringLiteral(",'outTime':'0','mgNum':'2'")),
              replyText(QStringLiteral("scardRead"), -4, QStringLiteral("磁条卡刷卡失败")));
    EXPECT_EQ(pauses(), 0);
    // 256 keeps its low byte: no time-out.
    EXPECT_EQ(ask(QStringLiteral("scardRead"), QStringLiteral(",'outTime':256")),
              replyText(QStringLiteral("scardRead"), -4, QStringLiteral("磁条卡刷卡失败")));

    // With no swipe queued, an outTime of 3 ends in -2 after 15 pauses, all counted by the stub
    // instead of slept.
    EXPECT_EQ(ask(QStringLiteral("scardRead"), QStringLiteral(",'outTime':'3','mgNum':'2'")),
              replyText(QStringLiteral("scardRead"), -2, QStringLiteral("磁条卡刷卡失败")));
    EXPECT_EQ(pauses(), 15);
}

}  // namespace
