// 4442 and 4428 memory cards through the driver, against the simulated reader.
#include "readerfixture.h"

#include <libusb.h>

#include <cstring>
#include <functional>

namespace {

using sim::Bytes;

// Shared output for the table lambdas, which capture nothing and so can reach only a buffer at
// namespace scope. At 4200 bytes it is larger than any capacity they pass, the largest being 2049.
char g_out[4200];

// One frame check: the call to make and the exact frame it must send. Only the first message sent
// is compared, not the call's result.
struct FrameCase {
    const char* name;
    std::function<int(corvanCard&)> operation;
    const char* frame;  // the whole frame as hex, through its check byte
};

// Every frame of the memory cards and the stripe head, byte for byte.
const std::vector<FrameCase>& frameCases()
{
    // Split literals join into one string, and the split points mean nothing to the test. The rows
    // show several rules. Data text is taken as hex, and lowercase 7e sends 7E. Short data is
    // padded with zeros to the size, and none is sent for size 0. PINs are padded or cut to the
    // card's PIN length, which is three bytes for 4442 and two for 4428, as the session tests
    // confirm.
    static const std::vector<FrameCase> cases = {
        {"4442 power on", [](corvanCard& r) { return r.corvan_USB_4442_PowerOn(g_out, 128); }, "02080001005059"},
        {"4428 power on", [](corvanCard& r) { return r.corvan_USB_4428_PowerOn(g_out, 128); }, "02080001006069"},
        {"4442 power off", [](corvanCard& r) { return r.corvan_USB_4442_PowerOff(); }, "02080001005158"},
        {"4428 power off", [](corvanCard& r) { return r.corvan_USB_4428_PowerOff(); }, "02080001006168"},
        // The read frames' check byte covers byte 0 too.
        {"4442 read 32 at 0", [](corvanCard& r) { return r.corvan_USB_4442_Read(0, 32, g_out, 2049); },
         "020800040052002000" "7C"},
        {"4442 read 6 at 250", [](corvanCard& r) { return r.corvan_USB_4442_Read(250, 6, g_out, 2049); },
         "020800040052FA0600" "A0"},
        {"4428 read 1024 at 0", [](corvanCard& r) { return r.corvan_USB_4428_Read(0, 1024, g_out, 2049); },
         "0208000500620000000469"},
        {"4428 read 3 at 0x123", [](corvanCard& r) { return r.corvan_USB_4428_Read(0x123, 3, g_out, 2049); },
         "020800050062230103004C"},
        {"4442 write 2 at 16", [](corvanCard& r) { return r.corvan_USB_442_Write(16, 2, "AB"); },
         "020800060053100200AB00E4"},
        {"4428 write 1 at 0x201", [](corvanCard& r) { return r.corvan_USB_4428_Write(0x201, 1, "7e"); },
         "020800060063010201007E11"},
        {"4442 write of size 0", [](corvanCard& r) { return r.corvan_USB_442_Write(5, 0, "FFFF"); },
         "02080004005305000" "05A"},
        {"4442 verify", [](corvanCard& r) { return r.corvan_USB_4442_Verify("123456"); }, "02080004005412345628"},
        {"4428 verify", [](corvanCard& r) { return r.corvan_USB_4428_Verify("1234"); }, "020800030064123449"},
        {"4442 change, short PIN", [](corvanCard& r) { return r.corvan_USB_4442_Change("12"); },
         "020800040055120000" "4B"},
        {"4428 change, long PIN", [](corvanCard& r) { return r.corvan_USB_4428_Change("ABCDEF"); },
         "020800030065ABCD08"},
        {"4442 read protection", [](corvanCard& r) { return r.corvan_USB_4442_ReadProtect(0, 32, g_out, 65); },
         "02080003005600" "20" "7D"},
        {"4428 read protection", [](corvanCard& r) { return r.corvan_USB_4428_ReadProtect(4, 8, g_out, 65); },
         "0208000300660408" "61"},
        {"4442 write protection", [](corvanCard& r) { return r.corvan_USB_4442_WriteProtect(1, 2, "0102"); },
         "020800050057010201025A"},
        {"4428 write protection", [](corvanCard& r) { return r.corvan_USB_4428_WriteProtect(0, 1, "FF"); },
         "020800040067000" "1FF" "95"},
        {"4442 counter", [](corvanCard& r) { int n; return r.corvan_USB_4442_ReadCount(&n); }, "02080001005851"},
        {"4428 counter", [](corvanCard& r) { int n; return r.corvan_USB_4428_ReadCount(&n); }, "02080001006861"},
        {"stripe settings", [](corvanCard& r) { const unsigned char s[] = {2, 2, 1}; return r.corvan_USB_SetMagType(0, s); },
         "02080005003FA502020196"},
        {"stripe settings read", [](corvanCard& r) { unsigned char s[8]; return r.corvan_USB_ReadMagType(s, 8); },
         "0208000100" "3E37"},
        // The start's length byte says 2 although two parameters follow.
        {"swipe start", [](corvanCard& r) { unsigned n; unsigned char d[64]; return r.Rcard1(10, 2, &n, d, 64); },
         "020800020030020A32"},
        {"swipe end of wait", [](corvanCard& r) { return r.ICC_GetTimeOut(2); }, "0208000200B302BB"},
    };
    return cases;
}

// Most cards here are not powered, so many calls fail. Each still sends its frame first, which is
// all this test compares.
TEST_F(ReaderTest, MemoryCardAndStripeFramesAreByteExact)
{
    for (const FrameCase& c : frameCases()) {
        // The log is cleared for each case, so messages[0] is the frame this call sent.
        sim::clearLog();
        c.operation(reader);
        const auto messages = sim::messages();
        ASSERT_FALSE(messages.empty()) << c.name;
        EXPECT_EQ(hexText(messages[0].frameBytes()), c.frame) << c.name;
        // A one-report frame is zero after its check byte.
        const size_t length = std::strlen(c.frame) / 2;
        const auto reports = sim::receivedReports();
        for (size_t i = length; i < 32; ++i)
            EXPECT_EQ(reports[0][i], 0) << c.name << " byte " << i;
    }
}

// A driver with a memory card of one type powered on.
class MemoryCardTest : public ReaderTest
{
protected:
    // One member-function pointer per operation, so session and the helpers run the same steps
    // against either card type.
    struct Ops {
        int (corvanCard::*powerOn)(char*, int);
        int (corvanCard::*powerOff)();
        int (corvanCard::*read)(int, int, char*, int);
        int (corvanCard::*write)(int, int, const char*);
        int (corvanCard::*verify)(const char*);
        int (corvanCard::*change)(const char*);
        int (corvanCard::*readProtect)(int, int, char*, int);
        int (corvanCard::*writeProtect)(int, int, const char*);
        int (corvanCard::*readCount)(int*);
    };
    static constexpr Ops k4442 = {&corvanCard::corvan_USB_4442_PowerOn, &corvanCard::corvan_USB_4442_PowerOff,
                                  &corvanCard::corvan_USB_4442_Read, &corvanCard::corvan_USB_442_Write,
                                  &corvanCard::corvan_USB_4442_Verify, &corvanCard::corvan_USB_4442_Change,
                                  &corvanCard::corvan_USB_4442_ReadProtect, &corvanCard::corvan_USB_4442_WriteProtect,
                                  &corvanCard::corvan_USB_4442_ReadCount};
    static constexpr Ops k4428 = {&corvanCard::corvan_USB_4428_PowerOn, &corvanCard::corvan_USB_4428_PowerOff,
                                  &corvanCard::corvan_USB_4428_Read, &corvanCard::corvan_USB_4428_Write,
                                  &corvanCard::corvan_USB_4428_Verify, &corvanCard::corvan_USB_4428_Change,
                                  &corvanCard::corvan_USB_4428_ReadProtect, &corvanCard::corvan_USB_4428_WriteProtect,
                                  &corvanCard::corvan_USB_4428_ReadCount};

    // Reads into a guarded buffer; the text, or "" on failure.
    int read(const Ops& ops, int offset, int size, std::string& text, int capacity = 2049)
    {
        // The driver gets capacity bytes, followed by 16 guard bytes set to 'x'. A changed guard
        // byte means the read wrote past the capacity it was given.
        std::vector<char> out(capacity + 16, 'x');
        const int rc = (reader.*ops.read)(offset, size, out.data(), capacity);
        for (size_t i = capacity; i < out.size(); ++i)
            EXPECT_EQ(out[i], 'x') << "wrote past the buffer";
        // On success the text runs up to the zero byte the driver wrote; the guard bytes are never
        // reached.
        text = rc == 0 ? std::string(out.data()) : std::string();
        return rc;
    }

    int readProtect(const Ops& ops, int first, int count, std::string& text)
    {
        char out[80];
        std::memset(out, 'x', sizeof out);
        // 65 bytes hold 32 protection bits at two characters each plus the terminator. The buffer
        // runs to 80, so the 15 bytes past that act as guards.
        const int rc = (reader.*ops.readProtect)(first, count, out, 65);
        for (size_t i = 65; i < sizeof out; ++i)
            EXPECT_EQ(out[i], 'x') << "wrote past the buffer";
        text = rc == 0 ? std::string(out) : std::string();
        return rc;
    }

    int counter(const Ops& ops)
    {
        // Starting at -1 shows up a call that never wrote the counter.
        int n = -1;
        EXPECT_EQ((reader.*ops.readCount)(&n), 0);
        return n;
    }

    // The whole life of a card: power, read, PIN, write, protect, power off.
    void session(const Ops& ops, std::uint8_t slot, const char* atr, const char* pin, const char* wrongPin,
                 int fullCounter)
    {
        char text[128] = {};
        ASSERT_EQ((reader.*ops.powerOn)(text, sizeof text), 0);
        EXPECT_STREQ(text, atr);
        // The simulated card in that slot lets the test compare the driver's answers with the
        // card's own memory, protection bits, PIN and power state.
        sim::MemoryCard* card = sim::memoryCard(slot);
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->powered());

        std::string data;
        ASSERT_EQ(read(ops, 0, 8, data), 0);
        EXPECT_EQ(data, hexText(Bytes(card->memory().begin(), card->memory().begin() + 8)));

        // The write is refused with -20 while no PIN is verified. A wrong PIN costs one try and
        // returns -21. The right PIN brings the counter back to full.
        EXPECT_EQ((reader.*ops.write)(40, 2, "CAFE"), -20) << "no write before the PIN";
        EXPECT_EQ(counter(ops), fullCounter);
        EXPECT_EQ((reader.*ops.verify)(wrongPin), -21);
        EXPECT_EQ(counter(ops), fullCounter - 1);
        EXPECT_EQ((reader.*ops.verify)(pin), 0);
        EXPECT_EQ(counter(ops), fullCounter) << "a right PIN restores the counter";

        // Size 3 with the two-byte text "CAFE" writes CA, FE and a zero byte, which read back as
        // "CAFE00".
        ASSERT_EQ((reader.*ops.write)(40, 3, "CAFE"), 0) << "short data padded with zeros";
        ASSERT_EQ(read(ops, 40, 3, data), 0);
        EXPECT_EQ(data, "CAFE00");

        std::string bits;
        ASSERT_EQ(readProtect(ops, 0, 32, bits), 0);
        // Each bit comes out as two characters, so 32 clear bits give 64 zeros. After bytes 1 and
        // 2 are protected, bits 0 to 3 read as 00 01 01 00.
        EXPECT_EQ(bits, std::string(64, '0'));
        // Protect bytes 1 and 2 with their present contents.
        const std::string current = hexText(Bytes(card->memory().begin() + 1, card->memory().begin() + 3));
        ASSERT_EQ((reader.*ops.writeProtect)(1, 2, current.c_str()), 0);
        ASSERT_EQ(readProtect(ops, 0, 4, bits), 0);
        EXPECT_EQ(bits, "00010100");
        EXPECT_EQ(card->protectionBits(), 0x6u) << "bit k is bit k%8 of byte k/8";
        EXPECT_EQ((reader.*ops.write)(2, 1, "00"), -20) << "a protected byte refuses writes";
        EXPECT_EQ((reader.*ops.write)(3, 1, "00"), 0);

        ASSERT_EQ((reader.*ops.change)("0102030405"), 0);
        // Powering off clears the card's powered state. After it, even an in-range read returns
        // -20.
        EXPECT_EQ((reader.*ops.powerOff)(), 0);
        EXPECT_FALSE(card->powered());
        EXPECT_EQ(read(ops, 0, 1, data), -20) << "an unpowered card is not read";
    }
};

// These are out-of-class definitions for the constexpr members. session binds them to a const
// reference, which odr-uses them. Before C++17 such a member then needs a definition at namespace
// scope.
constexpr MemoryCardTest::Ops MemoryCardTest::k4442;
constexpr MemoryCardTest::Ops MemoryCardTest::k4428;

TEST_F(MemoryCardTest, Whole4442Session)
{
    // The simulated 4442 card accepts FFFFFF and starts with three tries. The 4428 card below
    // accepts FFFF and starts with eight.
    session(k4442, sim::kSlot4442, "A2131091", "FFFFFF", "FFFFFE", 3);
    EXPECT_EQ(sim::memoryCard(sim::kSlot4442)->pin(), (Bytes{0x01, 0x02, 0x03}));
}

TEST_F(MemoryCardTest, Whole4428SessionWithAFullRead)
{
    session(k4428, sim::kSlot4428, "92231091", "FFFF", "0000", 8);
    EXPECT_EQ(sim::memoryCard(sim::kSlot4428)->pin(), (Bytes{0x01, 0x02}));

    char atr[128] = {};
    ASSERT_EQ(reader.corvan_USB_4428_PowerOn(atr, sizeof atr), 0);
    sim::clearLog();
    std::string data;
    // Worked count for the report total below: the first answer report carries 27 bytes. The
    // remaining 997 need ceil(997 / 31) = 33 more, so 34 in all.
    ASSERT_EQ(read(k4428, 0, 1024, data), 0);
    EXPECT_EQ(data.size(), 2048u);
    EXPECT_EQ(data, hexText(sim::memoryCard(sim::kSlot4428)->memory()));
    // 27 data bytes in the first answer report, 31 in each further one.
    EXPECT_EQ(sim::getReportCount(), 34u);

    // Offset 1024 with size 0 lies at the end of the 1024-byte memory. It is accepted and gives
    // empty text, while offset 1025 is refused in the range test.
    ASSERT_EQ(read(k4428, 1024, 0, data), 0);
    EXPECT_EQ(data, "");
}

TEST_F(MemoryCardTest, WrongPinsLockTheCard)
{
    char atr[128] = {};
    ASSERT_EQ(reader.corvan_USB_4442_PowerOn(atr, sizeof atr), 0);
    // Each wrong PIN takes one of the three tries, leaving 2, then 1, then 0.
    for (int left = 2; left >= 0; --left) {
        EXPECT_EQ(reader.corvan_USB_4442_Verify("000000"), -21);
        EXPECT_EQ(counter(k4442), left);
    }
    EXPECT_EQ(reader.corvan_USB_4442_Verify("FFFFFF"), -21) << "locked: even the right PIN fails";
    EXPECT_EQ(counter(k4442), 0);
}

TEST_F(MemoryCardTest, RangesAreRefusedBeforeAnyTransfer)
{
    const struct {
        const char* name;
        std::function<int(corvanCard&)> operation;
    } cases[] = {
        {"4442 read past the end", [](corvanCard& r) { return r.corvan_USB_4442_Read(250, 7, g_out, 2049); }},
        {"4442 read offset 256", [](corvanCard& r) { return r.corvan_USB_4442_Read(256, 0, g_out, 2049); }},
        {"4442 read size 257", [](corvanCard& r) { return r.corvan_USB_4442_Read(0, 257, g_out, 2049); }},
        {"4442 negative offset", [](corvanCard& r) { return r.corvan_USB_4442_Read(-1, 1, g_out, 2049); }},
        {"4442 negative size", [](corvanCard& r) { return r.corvan_USB_4442_Read(0, -1, g_out, 2049); }},
        {"4442 write past the end", [](corvanCard& r) { return r.corvan_USB_442_Write(200, 57, "00"); }},
        {"4428 read past the end", [](corvanCard& r) { return r.corvan_USB_4428_Read(1000, 25, g_out, 2049); }},
        {"4428 read offset 1025", [](corvanCard& r) { return r.corvan_USB_4428_Read(1025, 0, g_out, 2049); }},
        {"4428 write size 1025", [](corvanCard& r) { return r.corvan_USB_4428_Write(0, 1025, "00"); }},
        {"protection read past bit 32", [](corvanCard& r) { return r.corvan_USB_4442_ReadProtect(30, 3, g_out, 65); }},
        {"protection read from bit 33", [](corvanCard& r) { return r.corvan_USB_4428_ReadProtect(33, 0, g_out, 65); }},
        {"protection read of 33 bits", [](corvanCard& r) { return r.corvan_USB_4442_ReadProtect(0, 33, g_out, 65); }},
        {"protection write from 33", [](corvanCard& r) { return r.corvan_USB_4442_WriteProtect(33, 1, "00"); }},
        {"protection write of -1", [](corvanCard& r) { return r.corvan_USB_4428_WriteProtect(0, -1, "00"); }},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        // Each case breaks a range: the 256-byte 4442 memory, the 1024-byte 4428 memory, the 32
        // protection bits, or a negative value. Each must return -14 with no USB transfer at all.
        // For example, 250 + 6 = 256 fits, but 250 + 7 does not.
        EXPECT_EQ(c.operation(reader), -14) << c.name;
        EXPECT_TRUE(sim::transfers().empty()) << c.name;
    }
    EXPECT_EQ(reader.corvan_USB_4442_Read(250, 6, g_out, 2049), -20) << "in range, sent (card not powered)";
}

TEST_F(MemoryCardTest, OddAnswersStayInsideTheirBuffers)
{
    // Power-on answer announcing more bytes than a report holds.
    sim::Report big{0x02, 0x02, 0x00, 0xFF};
    // A scripted answer replaces the reader's next reply, so each case feeds in one malformed
    // report. Each must fail with -15 rather than copy past the report or the caller's buffer.
    sim::scriptNextAnswer({big});
    char atr[128];
    EXPECT_EQ(reader.corvan_USB_4442_PowerOn(atr, sizeof atr), -15);

    // Protection answer with fewer than four protection bytes.
    sim::scriptNextAnswer({sim::Report{0x02, 0x02, 0x00, 0x04, 0x00, 0x20, 0xFF, 0xFF}});
    std::string bits;
    EXPECT_EQ(readProtect(k4442, 0, 32, bits), -15);

    // Counter answer without its byte.
    sim::scriptNextAnswer({sim::Report{0x02, 0x02, 0x00, 0x00}});
    int n = -1;
    EXPECT_EQ(reader.corvan_USB_4442_ReadCount(&n), -15);

    // A read answered with more bytes than asked for.
    sim::Report longer{0x02, 0x02, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5};
    sim::scriptNextAnswer({longer});
    std::string data;
    // Five data bytes fail when only four were asked for. When five are asked for, the ten hex
    // characters need eleven bytes with the terminator. So capacity 10 fails and capacity 11
    // succeeds.
    EXPECT_EQ(read(k4442, 0, 4, data), -15);
    sim::scriptNextAnswer({longer});
    EXPECT_EQ(read(k4442, 0, 5, data, 10), -15) << "text longer than the caller's buffer";
    sim::scriptNextAnswer({longer});
    EXPECT_EQ(read(k4442, 0, 5, data, 11), 0);
    EXPECT_EQ(data, "0102030405");

    // A PIN or data text longer than the scratch areas is cut, not overrun.
    const std::string huge(5000, 'A');
    // Only the start of the 5000-character text reaches the frame, as three 0xAA PIN bytes. The
    // unpowered card answers -21.
    EXPECT_EQ(reader.corvan_USB_4442_Verify(huge.c_str()), -21);  // unpowered
    EXPECT_EQ(hexText(lastFrame()), "020800040054AAAAAAF2");
    ASSERT_EQ(reader.corvan_USB_4442_PowerOn(atr, sizeof atr), 0);
    ASSERT_EQ(reader.corvan_USB_4442_Verify("FFFFFF"), 0);
    // Writing 256 bytes takes the first 512 characters of the same text, so every memory byte
    // becomes 0xAA.
    EXPECT_EQ(reader.corvan_USB_442_Write(0, 256, huge.c_str()), 0);
    EXPECT_EQ(sim::memoryCard(sim::kSlot4442)->memory(), Bytes(256, 0xAA));
}

TEST_F(MemoryCardTest, LinkFailures)
{
    const struct {
        const char* name;
        sim::Direction direction;
        std::function<int(corvanCard&)> operation;
    } cases[] = {
        {"power on, no answer", sim::Direction::Get, [](corvanCard& r) { return r.corvan_USB_4442_PowerOn(g_out, 128); }},
        {"counter, no answer", sim::Direction::Get, [](corvanCard& r) { int n; return r.corvan_USB_4428_ReadCount(&n); }},
        {"read, not sent", sim::Direction::Set, [](corvanCard& r) { return r.corvan_USB_4442_Read(0, 4, g_out, 2049); }},
        {"read, no answer", sim::Direction::Get, [](corvanCard& r) { return r.corvan_USB_4428_Read(0, 4, g_out, 2049); }},
        {"write, no answer", sim::Direction::Get, [](corvanCard& r) { return r.corvan_USB_442_Write(0, 4, "00"); }},
    };
    for (const auto& c : cases) {
        // Transfers in the given direction fail, so either the request is not sent (Set) or its
        // answer never arrives (Get). Either way the result is -15.
        sim::failTransfers(c.direction, 0);
        EXPECT_EQ(c.operation(reader), -15) << c.name;
    }
    // A driver never opened answers -12 to each operation tried here.
    corvanCard closed;
    EXPECT_EQ(closed.corvan_USB_4442_PowerOn(g_out, 128), -12);
    EXPECT_EQ(closed.corvan_USB_4428_Write(0, 1, "00"), -12);
    int n = 0;
    EXPECT_EQ(closed.corvan_USB_4428_ReadCount(&n), -12);
}

}  // namespace
