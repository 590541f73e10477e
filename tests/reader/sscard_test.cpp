// The social-security card read: its four paths and the fields each gives,
// the authentication through the SAM, and the failures with their texts.
#include "readerfixture.h"

#include "answercard.h"
#include "contactless.h"
#include "sscard.h"

#include <cstring>
#include <functional>

namespace {

using sim::Bytes;
namespace ss = sim::ss;

constexpr int kSamSlot = 0x11;
constexpr std::uint8_t kCmdContactApdu = 0x72;

// The ten fields, in the record's order.
struct Fields {
    std::string name, sex, nation, birthday, signDate, validTerm, cardNumber, idNumber, city, version;
};

Fields fieldsOf(const SSCard_IDINFO& c)
{
    return {c.ssName, c.ssSex, c.ssNation, c.ssBirthday, c.ssSignDate, c.ssValidTerm, c.ssCardNumber,
            c.ssIdNumber, c.ssCity, c.ssCardVersion};
}

bool operator==(const Fields& a, const Fields& b)
{
    return std::tie(a.name, a.sex, a.nation, a.birthday, a.signDate, a.validTerm, a.cardNumber, a.idNumber, a.city,
                    a.version)
           == std::tie(b.name, b.sex, b.nation, b.birthday, b.signDate, b.validTerm, b.cardNumber, b.idNumber,
                       b.city, b.version);
}

void PrintTo(const Fields& f, std::ostream* os)
{
    *os << "{" << f.name << ", " << f.sex << ", " << f.nation << ", " << f.birthday << ", " << f.signDate << ", "
        << f.validTerm << ", " << f.cardNumber << ", " << f.idNumber << ", " << f.city << ", " << f.version << "}";
}

const Fields kVersion2 = {"张伟",     "男",       "汉",        "19800517",           "20150601",
                          "20250601", "K12345678", "110101198005170011", "110100", "2.00"};
const Fields kVersion3 = {"欧阳秀英", "女",       "蒙古",      "19900228",           "20200110",
                          "20300110", "S98765432", "440304199002280027", "440300", "3.00"};

// Only what EF05 holds: region, version, card number and the dates.
Fields ef05Only(Fields f)
{
    f.name = f.sex = f.nation = f.birthday = f.idNumber = "";
    return f;
}

class SsCardTest : public ReaderTest
{
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        sim::clearTypeACards();
        sim::removeCard(sim::kSlotUser);
        sim::removeCard(sim::kSlotSam);
    }

    int read()
    {
        std::memset(errText, 'x', sizeof errText);
        errText[0] = 0;
        return reader.corvan_USB_ReadSSCard(kSamSlot, &card, errText);
    }

    // The APDUs sent to a contact slot, as hex text.
    static std::vector<std::string> apdusTo(std::uint8_t slotCode)
    {
        std::vector<std::string> out;
        for (const auto& m : sim::messages())
            if (m.frame.code == kCmdContactApdu && m.frame.params.size() > 2 && m.frame.params[0] == slotCode)
                out.push_back(hexText(Bytes(m.frame.params.begin() + 2, m.frame.params.end())));
        return out;
    }

    SSCard_IDINFO card{};
    char errText[corvanCard::kSsTextSize] = {};
};

TEST_F(SsCardTest, FourPathsAndTheFieldsEachGives)
{
    struct Case {
        const char* name;
        std::function<void()> setUp;
        Fields fields;
        bool authenticated;
    } const cases[] = {
        {"contact version 2, no SAM", [] { ss::insertCard(sim::kSlotUser, ss::version2Card()); }, kVersion2, false},
        {"contact version 3, no SAM", [] { ss::insertCard(sim::kSlotUser, ss::version3Card()); },
         ef05Only(kVersion3), false},
        {"contact version 2 with SAM",
         [] {
             ss::insertCard(sim::kSlotUser, ss::version2Card());
             ss::insertSam(sim::kSlotSam);
         },
         kVersion2, false},
        {"contact version 3 with SAM",
         [] {
             ss::insertCard(sim::kSlotUser, ss::version3Card());
             ss::insertSam(sim::kSlotSam);
         },
         kVersion3, true},
        {"contactless version 2 with SAM",
         [] {
             ss::putCardInField(ss::version2Card());
             ss::insertSam(sim::kSlotSam);
         },
         kVersion2, false},
        {"contactless version 3 with SAM",
         [] {
             ss::putCardInField(ss::version3Card());
             ss::insertSam(sim::kSlotSam);
         },
         kVersion3, true},
        {"contactless version 2, no SAM", [] { ss::putCardInField(ss::version2Card()); }, ef05Only(kVersion2), false},
        {"contactless version 3, no SAM", [] { ss::putCardInField(ss::version3Card()); }, ef05Only(kVersion3), false},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setUp();
        sim::clearLog();
        EXPECT_EQ(read(), 0) << c.name << ": " << errText;
        EXPECT_EQ(fieldsOf(card), c.fields) << c.name;
        EXPECT_STREQ(errText, "") << c.name;
        // The SAM is asked only to authenticate a version-3 card.
        EXPECT_EQ(apdusTo(sim::kSlotSam).size(), c.authenticated ? 5u : 0u) << c.name;
    }
}

TEST_F(SsCardTest, DeriveDataFromThePowerOnAnswerRegionAndChallenge)
{
    struct Case {
        const char* name;
        bool contactless;
        const char* powerOnTail;  // the last 8 bytes of the ATR, or of the ATS in the field
    } const cases[] = {{"contact", false, "SCARDV03"}, {"contactless", true, "SIMSSC03"}};
    for (const Case& c : cases) {
        SetUp();
        const ss::CardData data = ss::version3Card();
        if (c.contactless)
            ss::putCardInField(data);
        else
            ss::insertCard(sim::kSlotUser, data);
        ss::insertSam(sim::kSlotSam);
        sim::clearLog();
        ASSERT_EQ(read(), 0) << c.name << ": " << errText;

        const Bytes challenge = c.contactless ? sim::contactlessCard(data.uid)->cpu().lastChallenge()
                                              : sim::card(sim::kSlotUser)->lastChallenge();
        std::string expected = "BFDE670A28" + hexText(Bytes(c.powerOnTail, c.powerOnTail + 8));
        expected += hexText(Bytes{'4', '4', '0', '3', '0', '0', 's', 'x', '4', '4', '0', '0', '0', '0', 's', 'h'});
        expected += hexText(challenge) + "0000000000000000";
        const auto sam = apdusTo(sim::kSlotSam);
        ASSERT_EQ(sam.size(), 5u) << c.name;
        EXPECT_EQ(sam[0], "00A404000F7378332E73682EC9E7BBE1B1A3D5CF") << c.name;
        EXPECT_EQ(sam[1], "00A4040006D15600000590") << c.name;
        EXPECT_EQ(sam[2], expected) << c.name;
        EXPECT_EQ(sam[2].size(), 2u * 45) << c.name;
        EXPECT_EQ(sam[3], "72CB84755247159890274066912763151424381538") << c.name;
        EXPECT_EQ(sam[4], "00C0000010") << c.name;
    }
}

TEST_F(SsCardTest, RefusalsWithTheirStatusWords)
{
    ss::CardData otherKey = ss::version3Card();
    otherKey.key = Bytes(16, 0x5A);
    sim::CardProfile samWithoutFile;
    samWithoutFile.atr = {0x3B, 0x00};
    samWithoutFile.mf = sim::FileSpec::df(0x3F00, {}, {sim::FileSpec::df(0xDF01, ss::samApplicationName(), {})});

    struct Case {
        const char* name;
        std::function<void()> setUp;
        int rc;
        const char* text;
    } const cases[] = {
        {"contact card without the application", [] { sim::insertCard(sim::kSlotUser, sim::defaultContactCard()); },
         -27266, "社保卡状态码:6A82"},
        {"contactless card without the application",
         [] {
             sim::putContactlessCard(sim::defaultContactlessCpuCard());
             ss::insertSam(sim::kSlotSam);
         },
         -27266, "社保卡状态码:6A82"},
        {"contact, SAM without the application",
         [] {
             ss::insertCard(sim::kSlotUser, ss::version3Card());
             sim::insertCard(sim::kSlotSam, sim::defaultSamCard());
         },
         -27266, "SAM卡状态码:6A82"},
        {"contactless, SAM without the application",
         [] {
             ss::putCardInField(ss::version3Card());
             sim::insertCard(sim::kSlotSam, sim::defaultSamCard());
         },
         -27266, "SAM状态码:6A82"},
        {"contactless, SAM without its file",
         [&] {
             ss::putCardInField(ss::version3Card());
             sim::insertCard(sim::kSlotSam, samWithoutFile);
         },
         -27266, "SAM状态码:6A82"},
        // On the contact path the file's 6A82 passes; the SAM then computes
        // nothing and the card refuses R.
        {"contact, SAM without its file",
         [&] {
             ss::insertCard(sim::kSlotUser, ss::version3Card());
             sim::insertCard(sim::kSlotSam, samWithoutFile);
         },
         -0x6300, "社保卡校验失败，状态码:6300"},
        {"card and SAM with different keys",
         [&] {
             ss::insertCard(sim::kSlotUser, otherKey);
             ss::insertSam(sim::kSlotSam);
         },
         -0x6300, "社保卡校验失败，状态码:6300"},
        {"no card, SAM", [] { ss::insertSam(sim::kSlotSam); }, -100, "未检测到社保卡"},
        {"no card, no SAM", [] {}, -100, "未检测到有卡片上电成功"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setUp();
        EXPECT_EQ(read(), c.rc) << c.name;
        EXPECT_STREQ(errText, c.text) << c.name;
    }
}

TEST_F(SsCardTest, ReaderNotOpen)
{
    reader.corvan_USB_Close();
    EXPECT_EQ(read(), -12);
}

TEST_F(SsCardTest, EachFailingApduNamesItself)
{
    // Every APDU answers 9000 but the one the card leaves unanswered, which
    // the reader reports as a failed exchange (-20).
    const int kExchangeFailed = -20;
    struct Case {
        int mutedCardApdu;  // -1: none
        int mutedSamApdu;
        const char* text;
    };
    // Without a SAM: the script of a card below version 3.
    const Case withoutSam[] = {
        {0, -1, "00a404000f7378312e73682ec9e7bbe1b1a3d5cf 执行失败"},
        {1, -1, "00a4020002ef05 执行失败"},
        {2, -1, "00b2010012 执行失败"},
        {3, -1, "00b2030406 执行失败"},
        {4, -1, "00b207040B APDU命令执行失败"},
        {5, -1, "00B2050006 APDU命令执行失败"},
        {6, -1, "00B2060006 APDU命令执行失败"},
        {7, -1, "00a4020002ef06 APDU命令执行失败"},
        {8, -1, "00B2080014 APDU命令执行失败"},
        {9, -1, "00B2090020 APDU命令执行失败"},
        {10, -1, "00B20A0003 APDU命令执行失败"},
        {11, -1, "00B20D0006 APDU命令执行失败"},
        {12, -1, "00B20B0003 APDU命令执行失败"},
    };
    for (const Case& c : withoutSam) {
        SetUp();
        AnswerCard::put(sim::kSlotUser, std::make_unique<AnswerCard>(std::map<std::string, Bytes>{}, Bytes{0x90, 0x00},
                                                                     c.mutedCardApdu));
        EXPECT_EQ(read(), kExchangeFailed) << c.text;
        EXPECT_STREQ(errText, c.text);
    }

    // With a SAM and a version-3 card: the authentication's steps. The SAM's
    // answer 9000 gives R = 90 00 00 ...; the ATR 3B 00 is taken with six
    // zero bytes before it.
    const std::map<std::string, Bytes> version3 = {{"00B2030406", {0x03, 0x04, '3', '.', '0', '0', 0x90, 0x00}}};
    const Case withSam[] = {
        {-1, 0, "00a404000f7378332e73682ec9e7bbe1b1a3d5cf APDU命令执行失败\r\n"},
        {-1, 1, "00a4040006d15600000590 APDU命令执行失败"},
        {4, -1, "0084000008 APDU命令执行失败"},
        {-1, 2, "72cb84755247159890274066912763151424381538 APDU命令执行失败"},
        {-1, 3, "72cb84755247159890274066912763151424381538 APDU命令执行失败"},
        {-1, 4, "00C0000010 APDU命令执行失败"},
        {5, -1, "三代社保卡执行APDU命令:0082000A1090000000000000000102030405060708 失败"},
        {6, -1, "00a4020002ef05 APDU命令执行失败"},
        {7, -1, "00b207040B APDU命令执行失败"},
    };
    for (const Case& c : withSam) {
        SetUp();
        AnswerCard::put(sim::kSlotUser, std::make_unique<AnswerCard>(version3, Bytes{0x90, 0x00}, c.mutedCardApdu));
        AnswerCard::put(sim::kSlotSam, std::make_unique<AnswerCard>(std::map<std::string, Bytes>{},
                                                                    Bytes{0x90, 0x00}, c.mutedSamApdu));
        sim::clearLog();
        EXPECT_EQ(read(), kExchangeFailed) << c.text;
        EXPECT_STREQ(errText, c.text);
        const auto sam = apdusTo(sim::kSlotSam);
        if (sam.size() > 2) {
            EXPECT_EQ(sam[2].substr(10, 16), "0000000000003B00") << c.text;
        }
    }
}

TEST_F(SsCardTest, AuthenticationAnswerWithoutStatusWordIsNoSuccess)
{
    // One byte where the status word belongs: a failure, never a result of 0.
    const std::map<std::string, Bytes> version3 = {{"00B2030406", {0x03, 0x04, '3', '.', '0', '0', 0x90, 0x00}},
                                                   {"0082000A1090000000000000000102030405060708", {0x63}}};
    AnswerCard::put(sim::kSlotUser, std::make_unique<AnswerCard>(version3, Bytes{0x90, 0x00}));
    AnswerCard::put(sim::kSlotSam, std::make_unique<AnswerCard>(std::map<std::string, Bytes>{}, Bytes{0x90, 0x00}));
    EXPECT_EQ(read(), -15);
    EXPECT_STREQ(errText, "社保卡校验失败，状态码:63");
}

TEST_F(SsCardTest, NationAndSexCodes)
{
    struct Case {
        std::uint8_t nation;
        char sex;
        const char* nationText;
        const char* sexText;
    } const cases[] = {
        {0x01, '1', "汉", "男"},
        {0x00, '2', "其他(0)", "女"},
        {0x38, '9', "基诺", "其他"},
        {0x39, '0', "其他(57)", "其他"},
        {0xFF, 0x01, "其他(255)", "其他"},
    };
    for (const Case& c : cases) {
        SetUp();
        ss::CardData data = ss::version2Card();
        data.nation = c.nation;
        data.sex = c.sex;
        ss::insertCard(sim::kSlotUser, data);
        ASSERT_EQ(read(), 0) << errText;
        EXPECT_STREQ(card.ssNation, c.nationText) << int(c.nation);
        EXPECT_STREQ(card.ssSex, c.sexText) << int(c.nation);
    }
}

TEST_F(SsCardTest, NameConvertsTheRecordsWholeValue)
{
    struct Case {
        const char* stored;
        const char* read;
    } const cases[] = {
        {"张", "张"},
        // Ten characters: 20 bytes on the card, 30 in UTF-8, all of them kept.
        {"司马欧阳诸葛上官东方", "司马欧阳诸葛上官东方"},
        // Fifteen: 45 bytes in UTF-8, cut to the field at a character boundary.
        {"司马欧阳诸葛上官东方令狐皇甫尉", "司马欧阳诸葛上官东方令狐皇"},
    };
    for (const Case& c : cases) {
        SetUp();
        ss::CardData data = ss::version2Card();
        data.name = c.stored;
        ss::insertCard(sim::kSlotUser, data);
        ASSERT_EQ(read(), 0) << errText;
        EXPECT_STREQ(card.ssName, c.read);
    }
}

TEST_F(SsCardTest, TypeAPowerOnGivesTheAnswerToSelect)
{
    char ats[256];
    std::memset(ats, 'x', sizeof ats);
    int length = -5;
    EXPECT_EQ(reader.typeAPowerON(ats, &length, sizeof ats), -1);

    const ss::CardData data = ss::version3Card();
    ss::putCardInField(data);
    ASSERT_EQ(reader.typeAPowerON(ats, &length, sizeof ats), 0);
    EXPECT_EQ(std::string(ats), hexText(data.ats));
    EXPECT_EQ(length, 0);
}

}  // namespace
