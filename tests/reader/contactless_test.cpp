// Contactless Type A cards and the RF field, checked through what the reader received.
#include "readerfixture.h"

#include "contactless.h"

#include <libusb.h>

#include <cstring>

namespace {

using sim::Bytes;

char g_out[8200];

struct FrameCase {
    const char* name;
    int (*operation)(corvanCard&);
    const char* frame;  // the whole frame as hex, through its check byte
};

const FrameCase kFrameCases[] = {
    {"type A", [](corvanCard& r) { return r.corvan_USB_SetTypeA(); }, "020800020087" "41CC"},
    {"request", [](corvanCard& r) { return r.corvan_USB_ICRequest(); }, "02080001004148"},
    {"anticollision", [](corvanCard& r) { return r.corvan_USB_ICAnticoll(g_out, 256); }, "0208000100424B"},
    {"select", [](corvanCard& r) { return r.corvan_USB_ICSelect('A'); }, "0208000100434A"},
    {"activation", [](corvanCard& r) { return r.corvan_USB_PowerOnTypeA(g_out, 128); }, "0208000100858C"},
    {"field on", [](corvanCard& r) { return r.corvan_USB_SwitchRF(1); }, "02080002004E0145"},
    {"field off", [](corvanCard& r) { return r.corvan_USB_SwitchRF(0); }, "02080002004E0044"},
    {"apdu", [](corvanCard& r) { return r.corvan_USB_APDUType("0084000008", g_out, sizeof g_out); },
     "020800080086" "0000" "0084000008" "0A"},
};

TEST_F(ReaderTest, ContactlessFramesAsTheReaderReceivesThem)
{
    for (const FrameCase& c : kFrameCases) {
        sim::clearLog();
        c.operation(reader);
        const auto messages = sim::messages();
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(hexText(messages[0].frameBytes()), c.frame) << c.name;
        EXPECT_TRUE(sim::badCheckFrames().empty()) << c.name;
        // Nothing follows the check byte: the APDU goes without a trailing zero.
        const auto reports = sim::receivedReports();
        for (size_t i = std::strlen(c.frame) / 2; i < 32; ++i)
            EXPECT_EQ(reports[0][i], 0) << c.name << " byte " << i;
    }
}

class ContactlessTest : public ReaderTest
{
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        sim::clearTypeACards();
        sim::putContactlessCard(sim::defaultContactlessCpuCard());
        fakeNow() = 0;
        savedClock = corvanCard::busyClock;
    }

    void TearDown() override
    {
        corvanCard::busyClock = savedClock;
        ReaderTest::TearDown();
    }

    static unsigned long long& fakeNow()
    {
        static unsigned long long now = 0;
        return now;
    }

    // The whole activation; the answer-to-select as text.
    std::string activate()
    {
        char uid[256] = {};
        char ats[128] = {};
        EXPECT_EQ(reader.corvan_USB_SetTypeA(), 0);
        EXPECT_EQ(reader.corvan_USB_ICRequest(), 0);
        EXPECT_EQ(reader.corvan_USB_ICAnticoll(uid, sizeof uid), 0);
        EXPECT_EQ(std::string(uid), hexText(sim::defaultContactlessCpuCard().uid));
        EXPECT_EQ(reader.corvan_USB_ICSelect('A'), 0);
        EXPECT_EQ(reader.corvan_USB_PowerOnTypeA(ats, sizeof ats), 0);
        sim::clearLog();
        return ats;
    }

    int run(const char* apdu, std::string& response, int capacity = 8193)
    {
        std::vector<char> out(capacity + 16, 'x');
        out[0] = '\0';
        const int rc = reader.corvan_USB_APDUType(apdu, out.data(), capacity);
        for (size_t i = capacity; i < out.size(); ++i)
            EXPECT_EQ(out[i], 'x') << "wrote past the buffer";
        response = rc == 0 ? std::string(out.data()) : std::string();
        return rc;
    }

    corvanCard::ClockFunction savedClock = nullptr;
};

TEST_F(ContactlessTest, ActivationGivesTheAnswerToSelect)
{
    EXPECT_EQ(activate(), hexText(sim::defaultContactlessCpuCard().ats));
}

TEST_F(ContactlessTest, ApduResponsesWithoutTheTwoTrailingBytes)
{
    activate();
    const struct {
        const char* apdu;
        const char* response;  // null: only the length and the status word are checked
        size_t length;
    } cases[] = {
        {"00A4000002ABCD", "6A82", 4},
        {"0084000008", nullptr, 20},  // an answer of length 12
        {"00A40000020001", "9000", 4},
        {"00B0000017", nullptr, 2 * 25},  // data fill the first report exactly
        {"00B000001D", nullptr, 2 * 31},  // the trailing bytes spill into a second report
        {"00B0000000", nullptr, 2 * 258},
    };
    for (const auto& c : cases) {
        std::string response;
        ASSERT_EQ(run(c.apdu, response), 0) << c.apdu;
        EXPECT_EQ(response.size(), c.length) << c.apdu;
        if (c.response)
            EXPECT_EQ(response, c.response) << c.apdu;
        else
            EXPECT_EQ(response.substr(response.size() - 4), "9000") << c.apdu;
        EXPECT_EQ(sim::pendingAnswerReports(), 0u) << c.apdu;
    }
    std::string response;
    ASSERT_EQ(run("00B0000000", response), 0);
    Bytes expected(256);
    for (int i = 0; i < 256; ++i)
        expected[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(response, hexText(expected) + "9000");
}

TEST_F(ContactlessTest, ShortAnswerLengths)
{
    activate();
    // Length 2: bytes 5 and 6 alone, no response; length 1 or 0 the same.
    for (std::uint8_t length : {2, 1, 0}) {
        sim::scriptNextAnswer({sim::Report{0x02, 0x02, 0x00, length, 0x00, 0x00, 0x02}});
        std::string response = "x";
        EXPECT_EQ(run("0084000008", response), 0) << int(length);
        EXPECT_EQ(response, "") << int(length);
    }
}

TEST_F(ContactlessTest, WaitingTimeRequestsAreGrantedThenTheAnswerRead)
{
    sim::ContactlessCpuProfile slow = sim::defaultContactlessCpuCard();
    slow.waitingTimeRequests = 2;
    sim::putContactlessCard(slow);
    activate();
    std::string response;
    ASSERT_EQ(run("00A40000020001", response), 0);
    EXPECT_EQ(response, "9000");
    const auto messages = sim::messages();
    ASSERT_EQ(messages.size(), 3u);
    // The grant hands bytes 6 and 7 back in a frame of the usual rule, L = 4.
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(hexText(messages[i].frameBytes()), "020800040086" "00F201" "79");
    EXPECT_TRUE(sim::badCheckFrames().empty());
}

TEST_F(ContactlessTest, EndlessWaitingTimeRequestsGiveUp)
{
    sim::ContactlessCpuProfile stuck = sim::defaultContactlessCpuCard();
    stuck.waitingTimeRequests = corvanCard::kMaxWaitingTimeRequests + 1;
    sim::putContactlessCard(stuck);
    activate();
    std::string response;
    EXPECT_EQ(run("00A40000020001", response), -20);
    EXPECT_EQ(sim::messages().size(), size_t(corvanCard::kMaxWaitingTimeRequests) + 1);

    // One request fewer is still answered.
    stuck.waitingTimeRequests = corvanCard::kMaxWaitingTimeRequests;
    sim::putContactlessCard(stuck);
    activate();
    EXPECT_EQ(run("00A40000020001", response), 0);
    EXPECT_EQ(response, "9000");
}

TEST_F(ContactlessTest, BusyReaderIsAskedAgainWithoutPauseForAbout30Seconds)
{
    activate();
    std::string response;
    sim::setBusy(5);
    ASSERT_EQ(run("00A40000020001", response), 0);
    EXPECT_EQ(pauses(), 0);

    // Each read of the fake clock moves it on by one second.
    corvanCard::busyClock = [] { return fakeNow() += 1000; };
    sim::setBusy(sim::kAlways);
    sim::clearLog();
    EXPECT_EQ(run("00A40000020001", response), -20);
    EXPECT_GE(sim::getReportCount(), 29u);
    EXPECT_LE(sim::getReportCount(), 31u);
    sim::setBusy(0);
}

TEST_F(ContactlessTest, Failures)
{
    activate();
    std::string response;
    EXPECT_EQ(run("00A40000020001", response, 4), -15) << "no room for the NUL";

    sim::forceStatus(0x30);
    EXPECT_EQ(run("0084000008", response), -20);
    sim::failTransfers(sim::Direction::Set, 0);
    EXPECT_EQ(run("0084000008", response), -15);
    sim::failTransfers(sim::Direction::Get, 0);
    EXPECT_EQ(run("0084000008", response), -15) << "a report that did not arrive is no answer";
    sim::malformNextAnswer(sim::Malformation::BadFlag);
    EXPECT_EQ(run("0084000008", response), -15) << "first report of another kind";
    sim::malformNextAnswer(sim::Malformation::Truncated);
    sim::failTransfers(sim::Direction::Get, 0, 1000);  // no continuation arrives
    EXPECT_EQ(run("00B0000000", response), -15);
    sim::failTransfers(sim::Direction::Get, 0, 0);
    // A length beyond the receiving buffer is refused, not copied.
    sim::scriptNextAnswer({sim::Report{0x82, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x02}});
    EXPECT_EQ(run("0084000008", response), -15);

    const std::string tooLong(2 * 5000, 'A');
    EXPECT_EQ(run(tooLong.c_str(), response), -14);

    reader.corvan_USB_Close();
    EXPECT_EQ(run("0084000008", response), -12);
    EXPECT_EQ(reader.corvan_USB_SwitchRF(1), -12);
}

TEST_F(ContactlessTest, FieldOffSilencesEveryCard)
{
    activate();
    ASSERT_EQ(reader.corvan_USB_SwitchRF(0), 0);
    EXPECT_FALSE(sim::fieldOn());
    std::string response;
    EXPECT_EQ(run("0084000008", response), -20);
    EXPECT_EQ(reader.corvan_USB_ICRequest(), -21);
    ASSERT_EQ(reader.corvan_USB_SwitchRF(1), 0);
    EXPECT_EQ(run("0084000008", response), -20) << "the card lost its activation with the field";
    activate();
    EXPECT_EQ(run("0084000008", response), 0);
}

TEST_F(ContactlessTest, NoCardInTheField)
{
    sim::clearTypeACards();
    char uid[256] = {};
    EXPECT_EQ(reader.corvan_USB_ICRequest(), -21);
    EXPECT_EQ(reader.corvan_USB_ICAnticoll(uid, sizeof uid), -21);
    EXPECT_EQ(std::string(uid), "");
}

}  // namespace
