// Mifare Classic operations: frames as the reader receives them, and the
// card's state behind them.
#include "readerfixture.h"

#include "bankcard.h"
#include "mifare.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

using sim::Bytes;

char g_text[256];
unsigned long g_value;

struct FrameCase {
    const char* name;
    int (*operation)(corvanCard&);
    const char* frame;  // the whole frame as hex, through its check byte
};

const FrameCase kFrameCases[] = {
    {"auth A", [](corvanCard& r) { return r.corvan_USB_M1VerifyPass(0x60, 1, "FFFFFFFFFFFF"); },
     "020800090044" "6001" "FFFFFFFFFFFF" "24"},
    {"auth B, short key", [](corvanCard& r) { return r.corvan_USB_M1VerifyPass(0x04, 39, "b0b1"); },
     "020800090044" "0427" "B0B100000000" "67"},
    {"read", [](corvanCard& r) { return r.corvan_USB_M1Read(4, g_text, sizeof g_text); }, "0208000200460448"},
    {"write", [](corvanCard& r) { return r.corvan_USB_M1Write(5, "00112233445566778899AABBCCDDEEFF0011"); },
     "020800120047" "05" "00112233445566778899AABBCCDDEEFF" "58"},
    {"init value", [](corvanCard& r) { return r.corvan_USB_M1Initval(6, 0xFFFFFFFFul); },
     "020800120047" "06" "FFFFFFFF00000000FFFFFFFF06F906F9" "5B"},
    {"increment", [](corvanCard& r) { return r.corvan_USB_M1Increment(6, 0x01020304ul); },
     "020800060048" "06" "04030201" "44"},
    {"decrement", [](corvanCard& r) { return r.corvan_USB_M1Decrement(255, 0); },
     "020800060049" "FF" "00000000" "B8"},
    {"read value", [](corvanCard& r) { return r.corvan_USB_M1Readval(4, &g_value); }, "0208000200460448"},
};

TEST_F(ReaderTest, MifareFramesAsTheReaderReceivesThem)
{
    for (const FrameCase& c : kFrameCases) {
        sim::clearLog();
        c.operation(reader);
        const auto messages = sim::messages();
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(hexText(messages[0].frameBytes()), c.frame) << c.name;
        EXPECT_TRUE(sim::badCheckFrames().empty()) << c.name;
        EXPECT_EQ(sim::receivedReports().size(), 1u) << c.name;
    }
}

TEST_F(ReaderTest, MifareArgumentsRefusedBeforeAnyTransfer)
{
    const struct {
        const char* name;
        int (*operation)(corvanCard&);
    } cases[] = {
        {"sector 40", [](corvanCard& r) { return r.corvan_USB_M1VerifyPass(0x60, 40, ""); }},
        {"sector 255", [](corvanCard& r) { return r.corvan_USB_M1VerifyPass(0x04, 255, ""); }},
        {"init 2^32", [](corvanCard& r) { return r.corvan_USB_M1Initval(4, 0x100000000ul); }},
        {"init -1", [](corvanCard& r) { return r.corvan_USB_M1Initval(4, ULONG_MAX); }},
        {"add 2^32", [](corvanCard& r) { return r.corvan_USB_M1Increment(4, 0x100000000ul); }},
        {"decrement 2^32", [](corvanCard& r) { return r.corvan_USB_M1Decrement(4, 0x100000000ul); }},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        EXPECT_EQ(c.operation(reader), -14) << c.name;
        EXPECT_TRUE(sim::transfers().empty()) << c.name;
    }
    // A key text far longer than any buffer is read only as far as it counts.
    const std::string longKey = "A0A1A2A3A4A5" + std::string(100000, 'F');
    sim::clearLog();
    reader.corvan_USB_M1VerifyPass(0x60, 0, longKey.c_str());
    EXPECT_EQ(hexText(sim::messages().at(0).frame.params), "6000A0A1A2A3A4A5");
}

class MifareTest : public ReaderTest
{
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        sim::clearTypeACards();
        sim::putMifareCard(sim::defaultMifareUid());
        char uid[64] = {};
        ASSERT_EQ(reader.corvan_USB_ICRequest(), 0);
        ASSERT_EQ(reader.corvan_USB_ICAnticoll(uid, sizeof uid), 0);
        EXPECT_EQ(std::string(uid), hexText(sim::defaultMifareUid()));
        ASSERT_EQ(reader.corvan_USB_ICSelect('A'), 0);
    }

    sim::MifareCard& card() { return *sim::mifareCard(sim::defaultMifareUid()); }

    std::string read(unsigned char block)
    {
        char text[64];
        std::memset(text, 'x', sizeof text);
        text[32] = 0;
        const int rc = reader.corvan_USB_M1Read(block, text, sizeof text);
        return rc == 0 ? std::string(text) : std::to_string(rc);
    }
};

TEST_F(MifareTest, BlocksAndValuesAgainstTheCard)
{
    ASSERT_EQ(reader.corvan_USB_M1VerifyPass(0x60, 1, "FFFFFFFFFFFF"), 0);
    ASSERT_EQ(reader.corvan_USB_M1Write(4, "00112233445566778899aabbccddeeff"), 0);
    EXPECT_EQ(read(4), "00112233445566778899AABBCCDDEEFF");

    unsigned long value = 7;
    EXPECT_EQ(reader.corvan_USB_M1Readval(4, &value), -14) << "a data block is no value block";
    EXPECT_EQ(reader.corvan_USB_M1Increment(4, 1), -21) << "the card refuses a data block";

    ASSERT_EQ(reader.corvan_USB_M1VerifyPass(0x60, 1, "FFFFFFFFFFFF"), 0);
    ASSERT_EQ(reader.corvan_USB_M1Initval(5, 100), 0);
    EXPECT_EQ(read(5), "64000000" "9BFFFFFF" "64000000" "05FA05FA");
    ASSERT_EQ(reader.corvan_USB_M1Increment(5, 50), 0);
    ASSERT_EQ(reader.corvan_USB_M1Decrement(5, 30), 0);
    ASSERT_EQ(reader.corvan_USB_M1Readval(5, &value), 0);
    EXPECT_EQ(value, 120u);

    for (unsigned long v : {0xFFFFFFFFul, 0x80000000ul, 0ul}) {
        ASSERT_EQ(reader.corvan_USB_M1Initval(6, v), 0);
        ASSERT_EQ(reader.corvan_USB_M1Readval(6, &value), 0);
        EXPECT_EQ(value, v);
    }
}

TEST_F(MifareTest, KeysAndSectors)
{
    // Key B goes as 0x04; each key opens its own sector only.
    EXPECT_EQ(reader.corvan_USB_M1VerifyPass(0x04, 2, "B0B1B2B3B4B5"), 0);
    EXPECT_EQ(read(8), std::string(32, '0'));
    EXPECT_EQ(read(12), "-21") << "a block outside the authenticated sector";
    EXPECT_EQ(read(8), "-21") << "a refusal ends the authentication";

    EXPECT_EQ(reader.corvan_USB_M1VerifyPass(0x60, 2, "B0B1B2B3B4B5"), -21) << "key B is not key A";
    EXPECT_EQ(reader.corvan_USB_M1VerifyPass(0x60, 16, "FFFFFFFFFFFF"), -21) << "a 1K card has 16 sectors";
    EXPECT_EQ(reader.corvan_USB_M1VerifyPass(0x60, 15, "FFFFFFFFFFFF"), 0);
    EXPECT_EQ(read(63).substr(0, 12), "000000000000") << "key A never reads back";
    EXPECT_EQ(card().authenticatedSector(), 15);
}

TEST_F(MifareTest, CardStatusCodesPerOperation)
{
    // A failing status: -21, except the decrement and the value read, -14.
    const struct {
        const char* name;
        int (*operation)(corvanCard&);
        int code;
    } cases[] = {
        {"auth", [](corvanCard& r) { return r.corvan_USB_M1VerifyPass(0x60, 0, ""); }, -21},
        {"read", [](corvanCard& r) { return r.corvan_USB_M1Read(0, g_text, sizeof g_text); }, -21},
        {"write", [](corvanCard& r) { return r.corvan_USB_M1Write(0, ""); }, -21},
        {"init", [](corvanCard& r) { return r.corvan_USB_M1Initval(0, 0); }, -21},
        {"increment", [](corvanCard& r) { return r.corvan_USB_M1Increment(0, 0); }, -21},
        {"decrement", [](corvanCard& r) { return r.corvan_USB_M1Decrement(0, 0); }, -14},
        {"read value", [](corvanCard& r) { return r.corvan_USB_M1Readval(0, &g_value); }, -14},
    };
    for (const auto& c : cases) {
        sim::forceStatus(0x30);
        EXPECT_EQ(c.operation(reader), c.code) << c.name;
        sim::malformNextAnswer(sim::Malformation::BadHeader);
        EXPECT_EQ(c.operation(reader), -15) << c.name;
        sim::failTransfers(sim::Direction::Get, 0);
        EXPECT_EQ(c.operation(reader), -15) << "no answer is not an all-zero answer: " << c.name;
    }
    reader.corvan_USB_Close();
    EXPECT_EQ(reader.corvan_USB_M1Read(0, g_text, sizeof g_text), -12);
}

}  // namespace

// A dual-interface card alone in the field: every search finds it, and its
// Mifare area and its payment applications both answer, round after round.
TEST_F(ReaderTest, DualInterfaceCardAnswersAsMifareAndAsIso14443_4EverySearch)
{
    const sim::ContactlessCpuProfile profile = sim::bank::contactlessCard();
    sim::clearTypeACards();
    sim::putDualInterfaceCard(profile);
    const std::string uid = hexText(profile.uid);
    // Block 0: the UID, its check byte, then the SAK that says both (28h).
    unsigned char bcc = 0;
    for (unsigned char b : profile.uid)
        bcc ^= b;
    char bccText[3];
    std::snprintf(bccText, sizeof bccText, "%02X", bcc);
    const std::string block0Start = uid + bccText + "28";
    // SELECT by name of the payment directory.
    const char* selectDirectory = "00A404000E315041592E5359532E444446303100";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        char text[1024] = {};
        ASSERT_EQ(reader.corvan_USB_ICRequest(), 0);
        ASSERT_EQ(reader.corvan_USB_ICAnticoll(text, sizeof text), 0);
        EXPECT_EQ(std::string(text), uid);
        ASSERT_EQ(reader.corvan_USB_ICSelect('A'), 0);

        ASSERT_EQ(reader.corvan_USB_M1VerifyPass(0x60, 0, "FFFFFFFFFFFF"), 0);
        ASSERT_EQ(reader.corvan_USB_M1Read(0, text, sizeof text), 0);
        EXPECT_EQ(std::string(text).substr(0, block0Start.size()), block0Start);

        ASSERT_EQ(reader.corvan_USB_PowerOnTypeA(text, sizeof text), 0);
        EXPECT_EQ(std::string(text), hexText(profile.ats));
        ASSERT_EQ(reader.corvan_USB_APDUType(selectDirectory, text, sizeof text), 0);
        const std::string response(text);
        ASSERT_GE(response.size(), 4u);
        EXPECT_EQ(response.substr(response.size() - 4), "9000") << response;
        // In ISO 14443-4 the Mifare commands wait for the next search.
        EXPECT_NE(reader.corvan_USB_M1Read(0, text, sizeof text), 0);
    }
}
