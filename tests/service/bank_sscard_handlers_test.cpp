// "readBankNO" and "readSci" from a page, on the simulated reader: the
// replies as the page receives them, byte for byte.
#include "pagefixture.h"

#include "bankcard.h"
#include "sscard.h"

namespace {

namespace ss = sim::ss;
// Checks the page commands for reading a bank card number and a social-security card by comparing
// the whole JSON text the page receives with a reply built here. The fixture clears the
// contactless cards and the user and SAM slots before each test, so each test inserts exactly the
// cards it needs and then calls ask with the command name plus optional extra keys. sciReply
// builds the social-security reply independently, so a fault in the service's builder cannot hide
// by being copied into the expectation.
const QString kBank = QStringLiteral("readBankNO");
const QString kSci = QStringLiteral("readSci");

// The social-security reply, built independently of the service's builder.
QString sciReply(int success, const QString& msg, const QStringList& fields = {})
{
    // All ten keys are written even when fields is short: QStringList::value returns an empty
    // string past the end, so a failure reply carries ten empty fields.
    static const char* const keys[] = {"name",       "sex",        "nation", "birthday", "signdate",
                                       "validterm", "cardnumber", "idnumber", "city",   "cardveVrsion"};
    // QJsonObject keeps its keys sorted, so the compact text comes out in key order whatever the
    // insertion order.
    QJsonObject o;
    o.insert(QStringLiteral("_tflag"), QStringLiteral("t"));
    o.insert(QStringLiteral("functionName"), kSci);
    o.insert(QStringLiteral("success"), success);
    o.insert(QStringLiteral("msg"), msg);
    for (int i = 0; i < 10; ++i)
        o.insert(QLatin1String(keys[i]), fields.value(i));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

class BankAndSsCommandsTest : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        sim::clearTypeACards();
        sim::removeCard(sim::kSlotUser);
        sim::removeCard(sim::kSlotSam);
    }
};

TEST_F(BankAndSsCommandsTest, BankNumberCutBeforeTheSeparator)
{
    struct Case {
        const char* name;
        sim::CardProfile card;
        QString data;
    } const cases[] = {
        {"16 digits", sim::bank::contactCard(), QStringLiteral("6222021234567890")},
        {"no separator",
         sim::bank::cardProfile("no separator", sim::bank::contactCard().atr,
                                sim::bank::track2Record({0x62, 0x22, 0x02, 0x12, 0x34}), {}),
         QStringLiteral("6222021234")},
    };
    // The contact card is read from the user slot. Without a separator in its track record the
    // whole record comes back as digits: 62 22 02 12 34 gives 6222021234.
    for (const Case& c : cases) {
        sim::insertCard(sim::kSlotUser, c.card);
        EXPECT_EQ(ask(kBank), replyText(kBank, 0, QStringLiteral("获取银行卡号成功"), c.data)) << c.name;
    }

    sim::removeCard(sim::kSlotUser);
    // With the contact card gone, the number comes from the contactless card.
    sim::putContactlessCard(sim::bank::contactlessCard());
    EXPECT_EQ(ask(kBank),
              replyText(kBank, 0, QStringLiteral("获取银行卡号成功"), QStringLiteral("6217001234567890123")));
}

TEST_F(BankAndSsCommandsTest, BankNumberFailure)
{
    EXPECT_EQ(ask(kBank), replyText(kBank, -200, QStringLiteral("获取银行卡号失败")));
    // The "slotNo" of a page changes nothing.
    sim::insertCard(sim::kSlotUser, sim::defaultContactCard());
    EXPECT_EQ(ask(kBank, ",'slotNo':'1'"), replyText(kBank, -200, QStringLiteral("获取银行卡号失败")));
}

TEST_F(BankAndSsCommandsTest, SocialSecurityCardWithItsSam)
{
    ss::insertCard(sim::kSlotUser, ss::version3Card());
    ss::insertSam(sim::kSlotSam);
    const QStringList version3 = {
        QStringLiteral("欧阳秀英"), QStringLiteral("女"),       QStringLiteral("蒙古"),
        QStringLiteral("19900228"), QStringLiteral("20200110"), QStringLiteral("20300110"),
        QStringLiteral("S98765432"), QStringLiteral("440304199002280027"), QStringLiteral("440300"),
        QStringLiteral("3.00")};
    EXPECT_EQ(ask(kSci), sciReply(0, QStringLiteral("获取社保卡信息成功"), version3));
    // Whatever slot the page names, the SAM is the one in 0x0D.
    EXPECT_EQ(ask(kSci, ",'slotNo':'12'"), sciReply(0, QStringLiteral("获取社保卡信息成功"), version3));
}

TEST_F(BankAndSsCommandsTest, SocialSecurityCardWithoutSamGivesEf05Only)
{
    ss::insertCard(sim::kSlotUser, ss::version3Card());
    // Without a SAM only sign date, valid term, card number, city and version are filled. Name,
    // sex, nation, birthday and id number stay empty, yet the reply still reports success.
    EXPECT_EQ(ask(kSci), sciReply(0, QStringLiteral("获取社保卡信息成功"),
                                  {"", "", "", "", QStringLiteral("20200110"), QStringLiteral("20300110"),
                                   QStringLiteral("S98765432"), "", QStringLiteral("440300"),
                                   QStringLiteral("3.00")}));
}

TEST_F(BankAndSsCommandsTest, SocialSecurityFailuresCarryTheErrorText)
{
    // A status word comes back negated as the success code: 0x6A82 is 27266, hence -27266, and
    // 6300 gives -0x6300.
    struct Case {
        const char* name;
        void (*setUp)();
        int success;
        QString msg;
    } const cases[] = {
        {"no card, no SAM", [] {}, -100, QStringLiteral("未检测到有卡片上电成功")},
        {"no card, SAM", [] { ss::insertSam(sim::kSlotSam); }, -100, QStringLiteral("未检测到社保卡")},
        {"another card", [] { sim::insertCard(sim::kSlotUser, sim::defaultContactCard()); }, -27266,
         QStringLiteral("社保卡状态码:6A82")},
        {"refused authentication",
         [] {
             ss::CardData card = ss::version3Card();
             // Replacing the card's key makes the authentication fail with 6300.
             card.key = sim::Bytes(16, 0x01);
             ss::insertCard(sim::kSlotUser, card);
             ss::insertSam(sim::kSlotSam);
         },
         -0x6300, QStringLiteral("社保卡校验失败，状态码:6300")},
        {"SAM without the application",
         [] {
             ss::insertCard(sim::kSlotUser, ss::version3Card());
             sim::insertCard(sim::kSlotSam, sim::defaultSamCard());
         },
         -27266, QStringLiteral("SAM卡状态码:6A82")},
    };
    for (const Case& c : cases) {
        // Both slots are emptied before every case because the cases share one fixture.
        sim::removeCard(sim::kSlotUser);
        sim::removeCard(sim::kSlotSam);
        c.setUp();
        EXPECT_EQ(ask(kSci), replyText(kSci, c.success, c.msg)) << c.name;
    }
}

TEST_F(BankAndSsCommandsTest, GuardedUntilOpen)
{
    // After close, both commands are refused with -1 and the not-open text.
    ASSERT_EQ(ask("close"), replyText(QStringLiteral("close"), 0, QStringLiteral("端口关闭成功")));
    EXPECT_EQ(ask(kBank), replyText(kBank, -1, QStringLiteral("端口未打开")));
    EXPECT_EQ(ask(kSci), replyText(kSci, -1, QStringLiteral("端口未打开")));
}

}  // namespace
