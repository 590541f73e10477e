// The magnetic-stripe head through the driver: settings and swipes.
#include "readerframe.h"
#include "readerfixture.h"

#include <libusb.h>

#include <cstring>

namespace {

using sim::Bytes;

class MagStripeTest : public ReaderTest
{
protected:
    // Runs one swipe read with a capacity of two hex characters per possible byte plus a
    // terminator. Sixteen guard bytes set to 'x' follow, and each must stay unchanged. On success
    // the text is taken up to its zero byte; on failure it is left empty.
    int swipe(unsigned char timeout, std::string& hex)
    {
        std::vector<char> out(2 * corvanCard::kMaxSwipeBytes + 1 + 16, 'x');
        const int capacity = 2 * corvanCard::kMaxSwipeBytes + 1;
        const int rc = reader.corvan_USB_MagInfo(timeout, 2, out.data(), capacity);
        for (size_t i = capacity; i < out.size(); ++i)
            EXPECT_EQ(out[i], 'x') << "wrote past the buffer";
        hex = rc == 0 ? std::string(out.data()) : std::string();
        return rc;
    }

    // Command codes of the messages the reader took in, in order.
    static std::vector<int> codes()
    {
        std::vector<int> out;
        for (const auto& m : sim::messages())
            out.push_back(m.frame.code);
        return out;
    }

    // The bytes cycle through the digits '0' to '9', so every length has predictable contents to
    // compare as hex.
    static Bytes swipeData(size_t n)
    {
        Bytes data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<std::uint8_t>('0' + i % 10);
        return data;
    }
};

TEST_F(MagStripeTest, SettingsRoundTrip)
{
    const unsigned char settings[] = {2, 2, 1};
    // Mode 0 stores the settings behind a 0xA5 byte. The loop below shows that mode 1 gives 0xA4
    // and that modes 5 and -1 give 0x00.
    ASSERT_EQ(reader.corvan_USB_SetMagType(0, settings), 0);
    EXPECT_EQ(sim::stripeSettings(), (std::array<std::uint8_t, 4>{0xA5, 2, 2, 1}));
    unsigned char back[8] = {};
    // The reader answers with four setting bytes and the rest of the caller's buffer stays zero. A
    // three-byte buffer is too small and fails with -15.
    ASSERT_EQ(reader.corvan_USB_ReadMagType(back, sizeof back), 0);
    EXPECT_EQ(Bytes(back, back + 8), (Bytes{0xA5, 2, 2, 1, 0, 0, 0, 0}));

    for (const auto& c : {std::pair<int, int>{1, 0xA4}, {5, 0x00}, {-1, 0x00}}) {
        ASSERT_EQ(reader.corvan_USB_SetMagType(c.first, settings), 0);
        EXPECT_EQ(sim::stripeSettings()[0], c.second) << c.first;
    }
    EXPECT_EQ(reader.corvan_USB_ReadMagType(back, 3), -15) << "four bytes do not fit three";
    // A forced reader status of 0x21 comes back as -21. A missing answer to the settings command
    // comes back as -15.
    sim::forceStatus(0x21);
    EXPECT_EQ(reader.corvan_USB_ReadMagType(back, sizeof back), -21);
    sim::failTransfers(sim::Direction::Get, 0);
    EXPECT_EQ(reader.corvan_USB_SetMagType(0, settings), -15);
}

TEST_F(MagStripeTest, QueuedSwipesOfEverySize)
{
    // One report, several, and more than 256 bytes (which must not be cut).
    for (size_t n : {0u, 1u, 27u, 28u, 37u, 300u, 4000u}) {
        // The swipe is queued before the call, so the driver finds it on its first look and never
        // pauses. Even timeout 0 then succeeds: 37 bytes give 74 hex characters.
        sim::queueSwipe(swipeData(n));
        std::string hex;
        ASSERT_EQ(swipe(5, hex), 0) << n;
        EXPECT_EQ(hex, hexText(swipeData(n))) << n;
        EXPECT_EQ(pauses(), 0) << "a swipe that is there needs no wait";
    }
    sim::queueSwipe(swipeData(37));
    std::string hex;
    ASSERT_EQ(swipe(0, hex), 0);
    EXPECT_EQ(hex.size(), 74u);
}

TEST_F(MagStripeTest, NoTimeOutEndsTheWaitAtOnce)
{
    std::string hex;
    // With no swipe and timeout 0, the driver sends the start (0x30) and then the end of wait
    // (0xB3) at once. It returns -4 without pausing.
    EXPECT_EQ(swipe(0, hex), -4);
    EXPECT_EQ(codes(), (std::vector<int>{0x30, 0xB3}));
    EXPECT_FALSE(sim::swipeWaiting());
    EXPECT_EQ(pauses(), 0);
}

TEST_F(MagStripeTest, ShortTimeOutPollsEvery200msThenFails)
{
    std::string hex;
    // Timeout 3 gives 15 pauses, five per second at 200 ms each. With no swipe the result is -2,
    // and the end of wait is still sent.
    EXPECT_EQ(swipe(3, hex), -2);
    EXPECT_EQ(pauses(), 15);
    // The start, fifteen polls, the end of the wait.
    EXPECT_EQ(sim::getReportCount(), 1u + 15u + 1u);
    EXPECT_EQ(codes(), (std::vector<int>{0x30, 0xB3}));
    EXPECT_FALSE(sim::swipeWaiting());
}

TEST_F(MagStripeTest, SwipeArrivingDuringTheWait)
{
    // The card is swiped while the driver waits for its third poll.
    corvanCard::busyPause = [](unsigned) {
        // The replaced hook keeps the pause count itself through the reference pauses() returns.
        // The swipe appears during the third pause.
        if (++pauses() == 3)
            sim::queueSwipe(swipeData(100));
    };
    std::string hex;
    ASSERT_EQ(swipe(10, hex), 0);
    EXPECT_EQ(hex, hexText(swipeData(100)));
    EXPECT_EQ(pauses(), 3);
    EXPECT_EQ(codes(), std::vector<int>{0x30}) << "a swipe that came needs no end of wait";
}

TEST_F(MagStripeTest, Failures)
{
    std::string hex;
    // failNextSwipe makes the reader refuse its next swipe step. Set before the start, it fails
    // the call at once. Set from the second pause, it ends the polling there. Both cases return
    // -1.
    sim::failNextSwipe();
    EXPECT_EQ(swipe(5, hex), -1) << "start refused";

    corvanCard::busyPause = [](unsigned) {
        if (++pauses() == 2)
            sim::failNextSwipe();
    };
    EXPECT_EQ(swipe(5, hex), -1) << "failure reported while polling";
    EXPECT_EQ(pauses(), 2);

    sim::failTransfers(sim::Direction::Get, 0);
    EXPECT_EQ(swipe(5, hex), -15) << "start answer missing";

    // A start answer announcing more than its one report holds.
    sim::scriptNextAnswer({sim::Report{0x02, 0x02, 0x00, 0x40}});
    EXPECT_EQ(swipe(5, hex), -15);

    corvanCard closed;
    // A driver that was never opened returns -12.
    EXPECT_EQ(closed.corvan_USB_MagInfo(5, 2, &hex[0], 1), -12);
}

}  // namespace
