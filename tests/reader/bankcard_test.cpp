// The bank-card number read: the helpers, both scripts' application order,
// the "9000" rule and the tag-57 extraction, on simulated cards.
#include "readerfixture.h"

#include "bankcard.h"
#include "bankcardtext.h"
#include "answercard.h"

#include <cstring>
#include <map>
#include <memory>

namespace {

using sim::Bytes;

constexpr std::uint8_t kCmdContactApdu = 0x72;
constexpr std::uint8_t kCmdPiccApdu = 0x86;
constexpr int kNumberSize = 128;

const char kPaymentDirectory[] = "00A404000E315041592E5359532E4444463031";
const char kReadRecord[] = "00B2010C00";
const char kDebit[] = "00A4040008A000000333010101";
const char kCredit[] = "00A4040008A000000333010102";

TEST(BankTextHelpers, StrstrTempGivesTheOneBasedFirstPosition)
{
    struct Case {
        const char* text;
        const char* pattern;
        int position;
    } const cases[] = {
        {"57", "57", 1},        {"70135713", "57", 5}, {"057", "57", 2}, {"12345", "57", 0},
        {"", "57", 0},          {"57", "", 0},         {"5", "57", 0},   {"AB9000", "9000", 3},
        {"5757", "57", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strstrTemp(c.text, c.pattern), c.position) << c.text << " / " << c.pattern;
}

TEST(BankTextHelpers, Chartoint2TakesOneHexDigit)
{
    const std::string digits = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(chartoint2(digits[i]), i) << digits[i];
        EXPECT_EQ(chartoint2(static_cast<char>(std::tolower(digits[i]))), i) << digits[i];
    }
    for (char c : {'G', 'g', ' ', '\0', 'z', '/', ':'})
        EXPECT_EQ(chartoint2(c), 1000) << int(c);
}

class BankCardTest : public ReaderTest
{
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        sim::clearTypeACards();
    }

    int read(int capacity = kNumberSize)
    {
        std::memset(number, 0, sizeof number);
        return reader.corvan_USB_GetBankCardNo(number, capacity);
    }

    // The APDUs the card received, in order, on either interface.
    static std::vector<std::string> apdusSent()
    {
        std::vector<std::string> out;
        for (const auto& m : sim::messages()) {
            if (m.frame.code != kCmdContactApdu && m.frame.code != kCmdPiccApdu)
                continue;
            out.push_back(hexText(Bytes(m.frame.params.begin() + 2, m.frame.params.end())));
        }
        return out;
    }

    static void putAnswerCard(std::map<std::string, Bytes> answers)
    {
        AnswerCard::put(sim::kSlotUser, std::make_unique<AnswerCard>(std::move(answers)));
    }

    static std::string track2Text(const std::string& number, const std::string& discretionary)
    {
        return hexText(sim::bank::track2(number, "2512", "220", discretionary));
    }

    char number[1024] = {};
};

TEST_F(BankCardTest, ContactlessCardTriesCreditFirst)
{
    // Different numbers in the two applications show which one was read.
    const Bytes debit = sim::bank::track2Record(sim::bank::track2("6222020000000001"));
    const Bytes credit = sim::bank::track2Record(sim::bank::track2("6222020000000002"));
    sim::ContactlessCpuProfile card = sim::bank::contactlessCard();
    card.card = sim::bank::cardProfile("two numbers", card.card.atr, debit, credit);
    sim::putContactlessCard(card);

    ASSERT_EQ(read(), 0);
    EXPECT_EQ(std::string(number), track2Text("6222020000000002", "00000000"));
    EXPECT_EQ(apdusSent(), (std::vector<std::string>{kPaymentDirectory, kReadRecord, kCredit, kReadRecord}));
    for (const auto& m : sim::messages())
        EXPECT_NE(m.frame.code, kCmdContactApdu) << "no contact APDU once the field answered";
}

TEST_F(BankCardTest, ContactCardTriesDebitFirst)
{
    const Bytes debit = sim::bank::track2Record(sim::bank::track2("6222020000000001"));
    const Bytes credit = sim::bank::track2Record(sim::bank::track2("6222020000000002"));
    sim::insertCard(sim::kSlotUser, sim::bank::cardProfile("two numbers", sim::bank::contactCard().atr, debit, credit));

    ASSERT_EQ(read(), 0);
    EXPECT_EQ(std::string(number), track2Text("6222020000000001", "00000000"));
    EXPECT_EQ(apdusSent(), (std::vector<std::string>{kPaymentDirectory, kReadRecord, kDebit, kReadRecord}));
}

TEST_F(BankCardTest, SecondApplicationWhenTheFirstRecordHasNoTag57)
{
    struct Case {
        const char* name;
        bool contactless;
        sim::CardProfile card;
        std::vector<std::string> apdus;
    } const cases[] = {
        {"contact, debit record without 57", false, sim::bank::debitWithoutTrack2Card(),
         {kPaymentDirectory, kReadRecord, kDebit, kReadRecord, kCredit, kReadRecord}},
        {"contact, credit application only", false, sim::bank::creditOnlyCard(),
         {kPaymentDirectory, kReadRecord, kDebit, kReadRecord, kCredit, kReadRecord}},
        {"contactless, debit application only", true,
         sim::bank::cardProfile("debit only", sim::bank::contactCard().atr, sim::bank::track2Record(sim::bank::track2(sim::bank::kNumber16)), {}),
         {kPaymentDirectory, kReadRecord, kCredit, kReadRecord, kDebit, kReadRecord}},
    };
    for (const Case& c : cases) {
        sim::clearTypeACards();
        if (c.contactless) {
            sim::ContactlessCpuProfile p = sim::bank::contactlessCard();
            p.card = c.card;
            sim::putContactlessCard(p);
        } else {
            sim::insertCard(sim::kSlotUser, c.card);
        }
        sim::clearLog();
        ASSERT_EQ(read(), 0) << c.name;
        EXPECT_EQ(std::string(number).substr(0, 17), std::string(sim::bank::kNumber16) + "D") << c.name;
        EXPECT_EQ(apdusSent(), c.apdus) << c.name;
    }
}

TEST_F(BankCardTest, ReadyMadeCardsGiveTheirNumbers)
{
    sim::putContactlessCard(sim::bank::contactlessCard());
    ASSERT_EQ(read(), 0);
    // 19 digits, D, expiry, service code, discretionary data and the pad: 18 bytes.
    EXPECT_EQ(std::string(number), std::string(sim::bank::kNumber19) + "D281222000000000F");

    sim::clearTypeACards();
    sim::insertCard(sim::kSlotUser, sim::bank::contactCard());
    ASSERT_EQ(read(), 0);
    // The length 13h copies 38 characters, the number being the first sixteen.
    EXPECT_EQ(std::strlen(number), 38u);
    EXPECT_EQ(std::string(number), std::string(sim::bank::kNumber16) + "D25122201234567890123F");
}

TEST_F(BankCardTest, FailuresGiveMinus200)
{
    // No card anywhere: the contact power-on fails.
    sim::removeCard(sim::kSlotUser);
    EXPECT_EQ(read(), -200);

    // A card without the applications: the second record lacks "9000".
    sim::insertCard(sim::kSlotUser, sim::defaultContactCard());
    EXPECT_EQ(read(), -200);

    // A failing APDU ends the read: the card stays mute to the debit selection.
    putAnswerCard({{kDebit, {}}});
    EXPECT_EQ(read(), -200);
}

TEST_F(BankCardTest, OnlyTheSecondApplicationsAnswerMustCarry9000)
{
    const Bytes recordWith57 = {0x70, 0x04, 0x57, 0x02, 0x12, 0x34};
    auto withSw = [](Bytes b, std::uint8_t sw1, std::uint8_t sw2) {
        b.push_back(sw1);
        b.push_back(sw2);
        return b;
    };
    const std::string debitRead = std::string(kDebit) + "/" + kReadRecord;
    const std::string creditRead = std::string(kCredit) + "/" + kReadRecord;
    struct Case {
        const char* name;
        Bytes debitRecord;
        Bytes creditRecord;
        int rc;
    } const cases[] = {
        // The first application's record is taken without looking for 9000.
        {"first record with 57 and 6282", withSw(recordWith57, 0x62, 0x82), {}, 0},
        // The second one's must carry 9000, even when it holds tag 57.
        {"second record with 57 and 6282", {0x70, 0x00, 0x90, 0x00}, withSw(recordWith57, 0x62, 0x82), -200},
        {"second record with 57 and 9000", {0x70, 0x00, 0x90, 0x00}, withSw(recordWith57, 0x90, 0x00), 0},
        {"second record with 9000, no tag", {0x70, 0x00, 0x90, 0x00}, {0x70, 0x00, 0x90, 0x00}, -200},
    };
    for (const Case& c : cases) {
        putAnswerCard({{kDebit, {0x90, 0x00}}, {kCredit, {0x90, 0x00}}, {debitRead, c.debitRecord},
                       {creditRead, c.creditRecord}});
        EXPECT_EQ(read(), c.rc) << c.name;
        EXPECT_STREQ(number, c.rc == 0 ? "1234" : "") << c.name;
    }
}

TEST_F(BankCardTest, Tag57ExtractionIsBoundedAndChecked)
{
    // The record answers of a contact card read from the debit application.
    struct Case {
        const char* name;
        Bytes answer;
        int capacity;
        int rc;
        const char* number;
    } const cases[] = {
        // "57" first occurs in the length byte: its value is read from there.
        // "70575A01..." reads the length 5Ah and copies to the end of the text.
        {"length byte 57h", {0x70, 0x57, 0x5A, 0x01, 0x12, 0x57, 0x01, 0x34, 0x90, 0x00}, kNumberSize, 0,
         "01125701349000"},
        // At an odd place: "05702AB1..." reads the length 02h from "702A".
        {"odd place", {0x05, 0x70, 0x2A, 0xB1, 0x90, 0x00}, kNumberSize, 0, "AB19"},
        // The value runs past the answer text: the copy stops with the text.
        {"past the text", {0x57, 0x13, 0x12, 0x34, 0x90, 0x00}, kNumberSize, 0, "12349000"},
        // A length of FFh is cut to the buffer.
        {"past the buffer", {0x57, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x90, 0x00}, 5, 0, "1122"},
        // "57" as the last two characters: no length digits follow.
        {"no length", {0x12, 0x90, 0x57}, kNumberSize, -200, ""},
        // "57" with a single character after it.
        {"one length digit", {0x90, 0x05, 0x70}, kNumberSize, -200, ""},
    };
    for (const Case& c : cases) {
        putAnswerCard({{kDebit, {0x90, 0x00}}, {std::string(kDebit) + "/" + kReadRecord, c.answer}});
        EXPECT_EQ(read(c.capacity), c.rc) << c.name;
        EXPECT_STREQ(number, c.number) << c.name;
    }
}

}  // namespace
