// Reader control and contact CPU cards, checked through what the reader received.
#include "readerfixture.h"

#include <libusb.h>

#include <cstring>

namespace {

using sim::Bytes;

TEST(SlotCodes, MapSlotValues)
{
    const struct {
        int value;
        int code;
    } cases[] = {{0x01, 0x0C}, {0x11, 0x0D}, {0x12, 0x0E}, {0x13, 0x0F}, {0x14, 0x10}, {0x21, 0x8D},
                 {0x22, 0x8E}, {0x23, 0x8F}, {0x24, 0x90}, {0x00, 0x00}, {0x02, 0x00}, {0x15, 0x00},
                 {17, 0x0D}, {33, 0x8D}, {-1, 0x00}, {0x101, 0x00}};
    for (const auto& c : cases)
        EXPECT_EQ(getSlot(c.value), c.code) << c.value;
}

struct FrameCase {
    const char* name;
    int (*operation)(corvanCard&);
    const char* frame;  // the whole frame as hex, through its check byte
    bool usualCheck;    // whether the check byte follows the usual rule
};

char g_text[8200];

const FrameCase kFrameCases[] = {
    {"beep", [](corvanCard& r) { return r.corvan_USB_Beep(); }, "020800020" "0B2328A", true},
    {"version", [](corvanCard& r) { return r.corvan_USB_Version(reinterpret_cast<unsigned char*>(g_text), 256); },
     "02080001001011", false},
    {"cold reset slot 1", [](corvanCard& r) { return r.corvan_USB_PowerOn(1, g_text, 256); },
     "0208000300740C1360", true},
    {"cold reset slot 0x13", [](corvanCard& r) { return r.corvan_USB_ColdPowerOn(0x13, g_text, 256); },
     "0208000300740F1363", true},
    {"cold reset slot 0", [](corvanCard& r) { return r.corvan_USB_ColdPowerOn(0, g_text, 256); },
     "02080003007400136C", true},
    {"warm reset slot 1", [](corvanCard& r) { return r.corvan_USB_HotPowerOn(1, g_text, 256); },
     "0208000300750C1361", true},
    {"power-off slot 1", [](corvanCard& r) { return r.corvan_USB_PowerOff(1); }, "020800010073" "0C7E", false},
    {"power-off slot 0x21", [](corvanCard& r) { return r.corvan_USB_PowerOff(0x21); }, "0208000100738DFF", false},
    {"apdu", [](corvanCard& r) { return r.corvan_USB_APDU(1, "0084000008", g_text, sizeof g_text); },
     "020800080072" "0C00" "0084000008" "F2", true},
};

TEST_F(ReaderTest, FramesAsTheReaderReceivesThem)
{
    for (const FrameCase& c : kFrameCases) {
        sim::clearLog();
        c.operation(reader);
        const auto messages = sim::messages();
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(hexText(messages[0].frameBytes()), c.frame) << c.name;
        EXPECT_EQ(sim::badCheckFrames().empty(), c.usualCheck) << c.name;
        // Every report after the frame's last byte is zero.
        const auto reports = sim::receivedReports();
        const size_t frameLength = std::strlen(c.frame) / 2;
        if (frameLength < 32) {
            for (size_t i = frameLength; i < 32; ++i)
                EXPECT_EQ(reports[0][i], 0) << c.name << " byte " << i;
        }
    }
}

TEST_F(ReaderTest, BeepSucceedsWhateverTheReaderSays)
{
    EXPECT_EQ(reader.corvan_USB_Beep(), 0);
    EXPECT_EQ(sim::beeps(), std::vector<std::uint8_t>{0x32});
    sim::forceStatus(0x21);
    EXPECT_EQ(reader.corvan_USB_Beep(), 0);
}

TEST_F(ReaderTest, BeepThatNeverReachedTheReaderFails)
{
    sim::unplug();
    EXPECT_EQ(reader.corvan_USB_Beep(), -15);
}

class VersionTest : public ReaderTest
{
protected:
    int readVersion(std::string& text, int capacity = 256)
    {
        std::vector<unsigned char> out(capacity + 32, 0xEE);
        const int rc = reader.corvan_USB_Version(out.data(), capacity);
        for (size_t i = capacity; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE) << "wrote past the buffer";
        text = rc == 0 ? std::string(reinterpret_cast<char*>(out.data())) : std::string();
        return rc;
    }
};

TEST_F(VersionTest, TextOfEveryLength)
{
    for (size_t length : {0u, 1u, 26u, 27u, 28u, 58u, 59u, 100u, 255u}) {
        std::string expected;
        for (size_t i = 0; i < length; ++i)
            expected += char('A' + i % 26);
        sim::setVersionText(expected);
        sim::clearLog();
        std::string text;
        ASSERT_EQ(readVersion(text), 0) << length;
        EXPECT_EQ(text, expected) << length;
        EXPECT_EQ(sim::pendingAnswerReports(), 0u) << "every report of the answer is read: " << length;
    }
}

TEST_F(VersionTest, Failures)
{
    std::string text;
    sim::setVersionText(std::string(256, 'v'));
    EXPECT_EQ(readVersion(text), -15) << "longer than the buffer";
    sim::setVersionText(std::string(40, 'v'));
    EXPECT_EQ(readVersion(text, 40), -15) << "no room for the terminating zero";

    sim::forceStatus(0x21);
    EXPECT_EQ(readVersion(text), -100);
    sim::malformNextAnswer(sim::Malformation::BadHeader);
    EXPECT_EQ(readVersion(text), -100);
    sim::failTransfers(sim::Direction::Get, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(readVersion(text), -15);
}

TEST_F(ReaderTest, ColdAndWarmReset)
{
    char atr[256];
    std::memset(atr, 'x', sizeof atr);
    ASSERT_EQ(reader.corvan_USB_ColdPowerOn(1, atr, sizeof atr), 0);
    EXPECT_EQ(std::string(atr), hexText(sim::testcard::defaultAtr()));
    std::memset(atr, 'x', sizeof atr);
    ASSERT_EQ(reader.corvan_USB_HotPowerOn(1, atr, sizeof atr), 0);
    EXPECT_EQ(std::string(atr), hexText(sim::testcard::defaultWarmAtr()));
    EXPECT_EQ(sim::card(0x0C)->coldResets(), 1);
    EXPECT_EQ(sim::card(0x0C)->warmResets(), 1);
}

TEST_F(ReaderTest, ResetFailures)
{
    char atr[256] = {};
    sim::removeCard(0x0C);
    EXPECT_EQ(reader.corvan_USB_ColdPowerOn(1, atr, sizeof atr), -4);
    EXPECT_EQ(reader.corvan_USB_ColdPowerOn(0x02, atr, sizeof atr), -4) << "slot code 0";
    sim::reset();
    ASSERT_EQ(reader.corvan_USB_Open("USB"), 0);
    EXPECT_EQ(reader.corvan_USB_ColdPowerOn(1, atr, 10), -15) << "ATR text does not fit";
    sim::failTransfers(sim::Direction::Get, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(reader.corvan_USB_ColdPowerOn(1, atr, sizeof atr), -15);
}

TEST_F(ReaderTest, PowerOff)
{
    char atr[256] = {};
    ASSERT_EQ(reader.corvan_USB_ColdPowerOn(1, atr, sizeof atr), 0);
    EXPECT_EQ(reader.corvan_USB_PowerOff(1), 0);
    EXPECT_FALSE(sim::card(0x0C)->powered());

    // A failure status passes the reader's error code on as a positive result.
    sim::forceStatus(0x37);
    EXPECT_EQ(reader.corvan_USB_PowerOff(1), 0x37);
    sim::malformNextAnswer(sim::Malformation::BadHeader);
    EXPECT_EQ(reader.corvan_USB_PowerOff(1), -1);
    sim::failTransfers(sim::Direction::Get, 0);
    EXPECT_EQ(reader.corvan_USB_PowerOff(1), -15);
}

class ApduTest : public ReaderTest
{
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        char atr[256] = {};
        ASSERT_EQ(reader.corvan_USB_ColdPowerOn(1, atr, sizeof atr), 0);
        sim::clearLog();
    }

    int run(const char* apdu, std::string& response, int capacity = 8193)
    {
        std::vector<char> out(capacity + 16, 'x');
        out[0] = '\0';
        const int rc = reader.corvan_USB_APDU(1, apdu, out.data(), capacity);
        for (size_t i = capacity; i < out.size(); ++i)
            EXPECT_EQ(out[i], 'x') << "wrote past the buffer";
        response = rc == 0 ? std::string(out.data()) : std::string();
        return rc;
    }
};

TEST_F(ApduTest, GoesWithOneTrailingZero)
{
    char response[600] = {};
    ASSERT_EQ(reader.corvan_USB_APDU(1, "0084000008", response, sizeof response), 0);
    const auto messages = sim::messages();
    ASSERT_EQ(messages.size(), 1u);
    // L = 8, handed to the chunked sender as 15 bytes.
    EXPECT_EQ(messages[0].frame.declaredLength, 8);
    EXPECT_EQ(sim::receivedReports()[0][14], 0x00);
}

TEST_F(ApduTest, CardAnswersWithItsStatusWord)
{
    const struct {
        const char* apdu;
        const char* response;  // null: only the length is checked
        size_t length;
    } cases[] = {
        {"00A4000002ABCD", "6A82", 4},
        {"00FF000000", "6D00", 4},
        {"0084000008", nullptr, 20},
        {"00A40000020001", nullptr, 0},
        {"00B0000000", nullptr, 2 * 258},  // 256 bytes and the status word, whole
    };
    for (const auto& c : cases) {
        std::string response;
        ASSERT_EQ(run(c.apdu, response), 0) << c.apdu;
        if (c.response) {
            EXPECT_EQ(response, c.response) << c.apdu;
        }
        if (c.length) {
            EXPECT_EQ(response.size(), c.length) << c.apdu;
        }
        if (!c.response) {
            ASSERT_GE(response.size(), 4u) << c.apdu;
            EXPECT_EQ(response.substr(response.size() - 4), "9000") << c.apdu;
        }
    }
    std::string response;
    ASSERT_EQ(run("00B0000000", response), 0);
    Bytes expected(256);
    for (int i = 0; i < 256; ++i)
        expected[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(response, hexText(expected) + "9000");
}

TEST_F(ApduTest, Failures)
{
    std::string response;
    ASSERT_EQ(run("00A40000020001", response), 0);
    EXPECT_EQ(run("00B0000000", response, 100), -15) << "response text longer than the buffer";

    sim::forceStatus(0x21);
    EXPECT_EQ(run("0084000008", response), -20);
    sim::failTransfers(sim::Direction::Set, 0);
    EXPECT_EQ(run("0084000008", response), -15);

    const std::string tooLong(2 * 5000, 'A');
    EXPECT_EQ(run(tooLong.c_str(), response), -14);
}

TEST_F(ApduTest, LongCommandIsChunked)
{
    // SELECT with 250 data bytes: a frame of 9 + 255 bytes plus the trailing zero.
    std::string apdu = "00A40400FA";
    for (int i = 0; i < 250; ++i)
        apdu += "AB";
    std::string response;
    ASSERT_EQ(run(apdu.c_str(), response), 0);
    const auto messages = sim::messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].frame.declaredLength, 255 + 3);
    EXPECT_TRUE(messages[0].frame.checkOk);
    EXPECT_EQ(messages[0].reports, 1 + (265 - 32 + 30) / 31u);
}

TEST_F(ReaderTest, UnpluggedReaderFailsInsteadOfAnsweringNothing)
{
    sim::unplug();
    char text[8193] = {};
    EXPECT_EQ(reader.corvan_USB_Version(reinterpret_cast<unsigned char*>(text), 256), -15);
    EXPECT_EQ(reader.corvan_USB_ColdPowerOn(1, text, 256), -15);
    EXPECT_EQ(reader.corvan_USB_HotPowerOn(1, text, 256), -15);
    EXPECT_EQ(reader.corvan_USB_PowerOff(1), -15);
    EXPECT_EQ(reader.corvan_USB_APDU(1, "0084000008", text, sizeof text), -15);
    EXPECT_EQ(reader.corvan_USB_Close(), 0);
    EXPECT_EQ(sim::openHandleCount(), 0);
}

}  // namespace
