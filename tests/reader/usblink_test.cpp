// The USB link: open and close, the chunked sender, the long-answer receiver.
#include "readerfixture.h"
#include "readerframe.h"

#include <libusb.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using sim::Bytes;
using sim::Report;

// Drives the reader class against a simulated USB stack. It covers opening and closing, what a
// failed open prints, the control transfers that carry each 32-byte feature report, how an
// outgoing message is split into reports, and how a long answer is put back together. Each test
// starts from sim::reset or the ReaderTest fixture, arranges faults or scripted answers in the
// simulator, calls the reader, then checks the simulator's counters and transfer logs. The
// LongAnswerTest helper sends a fixed command before reading and clears the log in between, so
// report counts cover only the answer.
TEST(ReaderOpen, OpensClaimsAndClosesWithoutLeaks)
{
    sim::reset();
    corvanCard reader;
    EXPECT_EQ(reader.corvan_USB_Open("USB"), 0);
    EXPECT_NE(reader.handle, nullptr);
    EXPECT_EQ(sim::openHandleCount(), 1);
    EXPECT_FALSE(sim::kernelDriverActive()) << "the kernel driver must be detached";
    // Closing must release everything the open took: the handle, the libusb context and any device
    // list, with no call the simulator records as misuse.
    EXPECT_EQ(reader.corvan_USB_Close(), 0);
    EXPECT_EQ(reader.handle, nullptr);
    EXPECT_EQ(sim::openHandleCount(), 0);
    EXPECT_EQ(sim::liveContextCount(), 0);
    EXPECT_EQ(sim::openDeviceListCount(), 0);
    EXPECT_TRUE(sim::misuse().empty());
}

TEST(ReaderOpen, Failures)
{
    // Each case injects one fault before the open. The first two expect the reader's own -1; the
    // others expect the libusb code passed through unchanged.
    const struct {
        const char* name;
        void (*fault)();
        int expected;
    } cases[] = {
        {"absent", [] { sim::setDevicePresent(false); }, -1},
        {"no permission", [] { sim::setOpenDenied(true); }, -1},
        {"claim refused", [] { sim::setClaimRefused(true); }, LIBUSB_ERROR_BUSY},
        {"init fails", [] { sim::failNextInit(LIBUSB_ERROR_NO_MEM); }, LIBUSB_ERROR_NO_MEM},
    };
    for (const auto& c : cases) {
        // The reset clears the previous case's fault, so each case sees only its own.
        sim::reset();
        c.fault();
        corvanCard reader;
        EXPECT_EQ(reader.corvan_USB_Open("USB"), c.expected) << c.name;
        // A failed open must leave nothing behind: no handle on the reader, and no handle, context
        // or device list alive in the simulator.
        EXPECT_EQ(reader.handle, nullptr) << c.name;
        EXPECT_EQ(sim::openHandleCount(), 0) << c.name;
        EXPECT_EQ(sim::liveContextCount(), 0) << c.name;
        EXPECT_EQ(sim::openDeviceListCount(), 0) << c.name;
        // A closed reader refuses every operation.
        char text[64] = {};
        // -12 is the closed-reader result, and no transfer may reach the simulator for it.
        EXPECT_EQ(reader.corvan_USB_Beep(), -12) << c.name;
        EXPECT_EQ(reader.corvan_USB_PowerOn(1, text, sizeof text), -12) << c.name;
        EXPECT_TRUE(sim::transfers().empty()) << c.name;
    }
}

// What the open writes on standard error must tell a reader that is not
// there from one that is there but not ours to open.
TEST(ReaderOpen, ErrorLinesSayWhyTheReaderDidNotOpen)
{
    const struct {
        const char* name;
        void (*fault)();
        const char* expected;
        bool namesTheRule;
    } cases[] = {
        {"absent", [] { sim::setDevicePresent(false); }, "No such device", false},
        {"no permission", [] { sim::setOpenDenied(true); }, "Permission denied", true},
        {"no permission, no device list",
         [] {
             sim::setOpenDenied(true);
             sim::failNextDeviceList(LIBUSB_ERROR_NO_MEM);
         },
         "Permission denied", true},  // the open by identifiers needs no list
    };
    for (const auto& c : cases) {
        sim::reset();
        c.fault();
        corvanCard reader;
        // Setting errno to EAGAIN first proves the printed reason comes from the failing open and
        // not from whatever errno held, so the text for EAGAIN must not appear.
        errno = EAGAIN;  // what an earlier call may have left behind
        testing::internal::CaptureStderr();
        reader.corvan_USB_Open("USB");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("libusb_open_device_with_pid_vid: ") + c.expected),
                  std::string::npos)
            << c.name << ": " << err;
        EXPECT_EQ(err.find("Resource temporarily unavailable"), std::string::npos) << c.name;
        // Only a permission failure may point at the udev rule. std::string::find is
        // case-sensitive, so "Permission denied" alone does not satisfy the lowercase "permission"
        // check; the message needs a separate mention.
        EXPECT_EQ(err.find("udev rule " SIGNPAD_UDEV_RULE_PATH) != std::string::npos,
                  c.namesTheRule)
            << c.name << ": " << err;
        EXPECT_EQ(err.find("permission") != std::string::npos, c.namesTheRule) << c.name;
    }
}

TEST(ReaderOpen, OpensOnceTheRuleAllowsIt)
{
    sim::reset();
    sim::setOpenDenied(true);
    corvanCard reader;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.corvan_USB_Open("USB"), -1);
    testing::internal::GetCapturedStderr();
    // The same reader object must open once the denial is lifted, so a refused open may leave no
    // state that blocks a retry.
    sim::setOpenDenied(false);
    EXPECT_EQ(reader.corvan_USB_Open("USB"), 0);
    EXPECT_FALSE(sim::kernelDriverActive()) << "the kernel driver must be detached";
    EXPECT_EQ(reader.corvan_USB_Close(), 0);
    // No device reference may remain after the close.
    EXPECT_EQ(sim::liveDeviceCount(), 0);
    EXPECT_TRUE(sim::misuse().empty());
}

TEST(ReaderOpen, DeviceListFailureStillOpens)
{
    sim::reset();
    // A failed device listing must not stop the open, and no list may stay allocated.
    sim::failNextDeviceList(LIBUSB_ERROR_NO_MEM);
    corvanCard reader;
    EXPECT_EQ(reader.corvan_USB_Open("USB"), 0);
    EXPECT_EQ(sim::openDeviceListCount(), 0);
}

TEST_F(ReaderTest, TransfersAreHidFeatureReports)
{
    // The buffer is 33 bytes with 0x02 first, but the transfer carries 32 bytes, and both calls
    // return 32, not 33.
    unsigned char report[33] = {0x02, 0x08};
    EXPECT_EQ(reader.HidD_SetFeature(reader.handle, report, 33), 32);
    EXPECT_EQ(reader.HidD_GetFeature(reader.handle, report, 33), 32);
    const auto transfers = sim::transfers();
    ASSERT_EQ(transfers.size(), 2u);
    // The set goes out as 0x21/0x09 with value 0, and the get as 0xA1/0x01 with value 0x3000. Both
    // use index 0 and a 1000 ms timeout.
    EXPECT_EQ(transfers[0].requestType, 0x21);
    EXPECT_EQ(transfers[0].request, 0x09);
    EXPECT_EQ(transfers[0].value, 0x0000);
    EXPECT_EQ(transfers[1].requestType, 0xA1);
    EXPECT_EQ(transfers[1].request, 0x01);
    EXPECT_EQ(transfers[1].value, 0x3000);
    for (const auto& t : transfers) {
        EXPECT_EQ(t.index, 0);
        EXPECT_EQ(t.length, 32);
        EXPECT_EQ(t.timeout, 1000u);
    }
    // An empty refused list shows the simulator accepted both setups.
    EXPECT_TRUE(sim::refusedTransfers().empty());
}

// A message of n bytes: 02 08 00 L 00 then filler, so the reader can reassemble it.
Bytes testMessage(int n)
{
    // The filler runs 0x10, 0x11, and so on, and then the header overwrites up to five bytes. A
    // 64-byte message starts 02 08 00 3A 00 15, since 64 - 6 = 58 = 0x3A. For n = 1 only the 0x02
    // is written, because the loop stops at n.
    Bytes m(n);
    for (int i = 0; i < n; ++i)
        m[i] = static_cast<std::uint8_t>(0x10 + i);
    const std::uint8_t header[] = {0x02, 0x08, 0x00, static_cast<std::uint8_t>(n - 6), 0x00};
    for (int i = 0; i < n && i < int(sizeof header); ++i)
        m[i] = header[i];
    return m;
}

TEST_F(ReaderTest, ChunkedSending)
{
    const struct {
        int length;
        size_t reports;
    } cases[] = {{1, 1}, {32, 1}, {33, 2}, {63, 2}, {64, 3}, {94, 3}, {95, 4}, {200, 7}};
    for (const auto& c : cases) {
        sim::clearLog();
        Bytes message = testMessage(c.length);
        const Bytes original = message;
        ASSERT_EQ(reader.SetUsbMsg(reader.handle, message.data(), c.length), 0) << c.length;
        const auto reports = sim::receivedReports();
        ASSERT_EQ(reports.size(), c.reports) << c.length;

        // Byte 0 says whether more reports follow; the rest carry the message in order.
        Bytes carried;
        for (size_t r = 0; r < reports.size(); ++r) {
            const bool last = r + 1 == reports.size();
            // Messages of up to 32 bytes go out as they are, so their byte 0 is message data and
            // not a flag.
            if (c.length > 32) {
                EXPECT_EQ(reports[r][0], last ? 0x02 : 0x82) << c.length << " report " << r;
            }
            // Report 0 contributes all 32 bytes, with its flag where the message's first byte was;
            // later reports drop their flag byte.
            const size_t from = r == 0 ? 0 : 1;
            carried.insert(carried.end(), reports[r].begin() + from, reports[r].end());
        }
        Bytes expected = original;
        if (c.length > 32)
            expected[0] = 0x82;
        // carried can be longer than the message because the last report is padded to 32 bytes, so
        // only the first length bytes are compared.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), carried.begin())) << c.length;
        if (c.length <= 32) {
            EXPECT_EQ(reports[0][0], original[0]);
            // The bytes after a one-report message are zero.
            for (size_t i = c.length; i < 32; ++i)
                EXPECT_EQ(reports[0][i], 0) << c.length;
        }
    }
}

TEST_F(ReaderTest, LastReportKeepsWhatThePreviousHeldAfterItsData)
{
    Bytes message = testMessage(64);
    ASSERT_EQ(reader.SetUsbMsg(reader.handle, message.data(), 64), 0);
    const auto reports = sim::receivedReports();
    // For 64 bytes, report 0 holds bytes 0-31, report 1 holds bytes 32-62, and report 2 holds only
    // byte 63, at index 1.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2][0], 0x02);
    EXPECT_EQ(reports[2][1], message[63]);
    // Indices 2-31 of the last report are not cleared; they repeat what report 1 held there.
    for (int i = 2; i < 32; ++i)
        EXPECT_EQ(reports[2][i], reports[1][i]) << i;
}

TEST_F(ReaderTest, EmptyMessageSendsOneZeroReport)
{
    // The 0x55 must not be sent: a zero length still produces one report, and that report is all
    // zeros.
    unsigned char none[1] = {0x55};
    EXPECT_EQ(reader.SetUsbMsg(reader.handle, none, 0), 0);
    const auto reports = sim::receivedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], Report{});
}

TEST_F(ReaderTest, SendingFailsWhenAReportDoesNotGo)
{
    for (int result : {0, int(LIBUSB_ERROR_TIMEOUT)}) {
        // One Set transfer fails per round. A result of 0, meaning no bytes moved, counts as a
        // failure just like a timeout and gives -15.
        sim::failTransfers(sim::Direction::Set, result, 1);
        Bytes message = testMessage(64);
        EXPECT_EQ(reader.SetUsbMsg(reader.handle, message.data(), 64), -15) << result;
    }
}

// Builds the reports of a long answer the way the reader sends them.
std::vector<Report> longAnswerReports(std::uint8_t firstFlag, unsigned announced, const Bytes& data)
{
    // Report 0 holds the flag, 0x02, 0x00, the announced length low byte then high byte, then up
    // to 27 data bytes; an announced 300 is written as 2C 01.
    std::vector<Report> reports;
    Report first{};
    first[0] = firstFlag;
    first[1] = 0x02;
    first[2] = 0x00;
    first[3] = announced & 0xFF;
    first[4] = (announced >> 8) & 0xFF;
    size_t pos = 0;
    for (size_t i = 5; i < 32 && pos < data.size(); ++i)
        first[i] = data[pos++];
    reports.push_back(first);
    // The do-while always adds at least one continuation, even when the data fit in the first
    // report. For 27 bytes the result is the full first report plus an empty report flagged 0x02.
    do {
        Report next{};
        // A continuation is flagged 0x02 when the remaining bytes fit in its 31 payload bytes,
        // otherwise 0x82.
        next[0] = pos + 31 >= data.size() ? 0x02 : 0x82;
        for (size_t i = 1; i < 32 && pos < data.size(); ++i)
            next[i] = data[pos++];
        reports.push_back(next);
    } while (pos < data.size());
    return reports;
}

Bytes pattern(size_t n)
{
    Bytes b(n);
    // Values wrap modulo 256 in the cast: b[0] = 1, b[1] = 4, and b[85] = 0 because 85 * 3 + 1 =
    // 256.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 3 + 1);
    return b;
}

class LongAnswerTest : public ReaderTest
{
protected:
    // Sends one APDU and receives the scripted answer.
    int receive(const std::vector<Report>& answer, Bytes& out, unsigned capacity = 4096)
    {
        sim::scriptNextAnswer(answer);
        // If sending this fixed command fails, the helper returns -999, which no test here
        // accepts.
        Bytes apdu = {0x02, 0x08, 0x00, 0x08, 0x00, 0x72, 0x0C, 0x00, 0x00, 0x84, 0x00, 0x00, 0x08, 0x00, 0x00};
        if (reader.SetUsbMsg(reader.handle, apdu.data(), int(apdu.size())) != 0)
            return -999;
        // Clearing the log here makes getReportCount count only the reports read for the answer.
        sim::clearLog();
        // The buffer is 64 bytes longer than the capacity passed to GetUsbMsg and filled with
        // 0xEE, so any write past the capacity shows up in the check below.
        out.assign(capacity + 64, 0xEE);
        unsigned length = 0;
        const int rc = reader.GetUsbMsg(reader.handle, out.data(), &length, capacity);
        for (size_t i = capacity; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE) << "wrote past the buffer at " << i;
        // On failure out is emptied, so a length from a failed call is never compared.
        out.resize(rc == 0 ? length : 0);
        return rc;
    }
};

TEST_F(LongAnswerTest, SplitsAcrossReports)
{
    const struct {
        size_t length;
        size_t reports;
    } cases[] = {{0, 1}, {5, 1}, {27, 1}, {28, 2}, {58, 2}, {59, 3}, {89, 3}, {90, 4}, {258, 9}, {4096, 133}};
    for (const auto& c : cases) {
        const Bytes data = pattern(c.length);
        Bytes out;
        ASSERT_EQ(receive(sim::frames::longAnswer(0x00, data), out), 0) << c.length;
        EXPECT_EQ(out, data) << c.length;
        EXPECT_EQ(sim::getReportCount(), c.reports) << c.length;
    }
}

TEST_F(LongAnswerTest, FlaggedFirstReportOfExactly27ReadsOneMore)
{
    const Bytes data = pattern(27);
    auto answer = longAnswerReports(0x82, 27, data);
    answer.push_back(Report{});  // the continuation, holding nothing
    // Swapping the builder's continuation for an all-zero report leaves two reports. The first is
    // flagged 0x82 and already holds all 27 bytes; the second is an empty continuation whose flag
    // byte is 0x00.
    answer.erase(answer.begin() + 1, answer.end() - 1);
    Bytes out;
    // The 0x82 flag alone makes the receiver read the second report, although the announced 27
    // bytes are already in hand.
    ASSERT_EQ(receive(answer, out), 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(sim::getReportCount(), 2u);
}

TEST_F(LongAnswerTest, Statuses)
{
    Bytes out;
    EXPECT_EQ(receive(sim::frames::statusAnswer(0x21), out), -20);
    EXPECT_EQ(receive(sim::frames::statusAnswer(0x01), out), -20);
    // An answer that is neither complete nor announcing more is not an answer.
    auto odd = sim::frames::longAnswer(0x00, pattern(10));
    // Byte 0 of the first report is the flag; 0x00 is neither 0x02 nor 0x82, which gives -15.
    odd[0][0] = 0x00;
    EXPECT_EQ(receive(odd, out), -15);
}

TEST_F(LongAnswerTest, AnswerLongerThanTheBufferIsRefused)
{
    Bytes out;
    // An announced 65535 exceeds the 4096-byte capacity, so the receiver refuses on the first
    // report's header alone.
    auto huge = longAnswerReports(0x82, 65535, pattern(100));
    EXPECT_EQ(receive(huge, out), -15);
    EXPECT_EQ(sim::getReportCount(), 1u) << "nothing past the first report is read";
    // The limit is inclusive: 300 bytes fail with capacity 299 and succeed with 300. The case of
    // 20 into 19 checks the limit within a single first report.
    EXPECT_EQ(receive(sim::frames::longAnswer(0x00, pattern(300)), out, 299), -15);
    EXPECT_EQ(receive(sim::frames::longAnswer(0x00, pattern(20)), out, 19), -15);
    EXPECT_EQ(receive(sim::frames::longAnswer(0x00, pattern(300)), out, 300), 0);
    EXPECT_EQ(out, pattern(300));
}

TEST_F(LongAnswerTest, BusyThreeTimesThenAnswers)
{
    // After three busy answers the receiver takes the real one; the fixture's pauses() counts the
    // waits.
    sim::setBusy(3);
    Bytes out;
    ASSERT_EQ(receive(sim::frames::longAnswer(0x00, pattern(40)), out), 0);
    EXPECT_EQ(out, pattern(40));
    EXPECT_EQ(pauses(), 3) << "one pause of a second per busy answer";
}

TEST_F(LongAnswerTest, BusyForeverGivesUp)
{
    sim::setBusy(sim::kAlways);
    Bytes out;
    EXPECT_EQ(receive(sim::frames::longAnswer(0x00, pattern(40)), out), -20);
    // The receiver reads kMaxBusyAnswers reports and pauses only between them, so the pause count
    // is one less, and it returns -20, the same code as a refused status.
    EXPECT_EQ(sim::getReportCount(), size_t(corvanCard::kMaxBusyAnswers));
    EXPECT_EQ(pauses(), corvanCard::kMaxBusyAnswers - 1);
}

TEST_F(LongAnswerTest, FailedReportIsNotAnAnswer)
{
    for (int result : {int(LIBUSB_ERROR_TIMEOUT), int(LIBUSB_ERROR_NO_DEVICE), 0}) {
        // One Get transfer fails per round. A 0 result, meaning no bytes moved, is treated like a
        // timeout or a device that is gone.
        sim::failTransfers(sim::Direction::Get, result, 1);
        Bytes out;
        EXPECT_EQ(receive(sim::frames::longAnswer(0x00, pattern(100)), out), -15) << result;
    }
}

}  // namespace
