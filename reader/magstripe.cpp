// Magnetic-stripe head: its output settings, and a swipe that is started,
// polled for until its data come or the time-out runs out, and ended.
#include "corvancard.h"
#include "hexutil.h"
#include "readerframe.h"

#include <cstring>
#include <vector>

using namespace readerframe;

namespace {

constexpr unsigned char kCmdSetMagType = 0x3F;
constexpr unsigned char kCmdReadMagType = 0x3E;
constexpr unsigned char kCmdStartSwipe = 0x30;
constexpr unsigned char kCmdEndWait = 0xB3;
constexpr unsigned char kEndWaitParameter = 0x02;
// The swipe start's length field says 2 although two parameters follow the code.
constexpr std::uint16_t kStartSwipeDeclaredLength = 2;

// Settings byte 0: how the head hands out a swipe.
constexpr unsigned char kOutputActive = 0xA5;
constexpr unsigned char kOutputPassive = 0xA4;
constexpr unsigned char kOutputNone = 0x00;
constexpr int kSettingsSize = 4;

// Short commands of the head answer with their data count in bytes 3-4 and
// their data from byte 5.
constexpr int kSetMsgDataOffset = 5;
constexpr int kSetMsgMaxData = kReportSize - kSetMsgDataOffset;

// The reader's status while polling: the swipe failed.
constexpr unsigned char kStatusSwipeFailed = 0x01;

// Results of the swipe operations.
constexpr int kSwipeFailed = -1;
constexpr int kSwipeNothingYet = -2;
constexpr int kSwipeWaiting = -4;
constexpr int kSwipeTimedOut = -2;

// The head is asked for its swipe every 200 ms until the time-out is spent.
constexpr int kPollMilliseconds = 200;
constexpr unsigned kPollMicroseconds = kPollMilliseconds * 1000u;
constexpr int kMillisecondsPerSecond = 1000;

}  // namespace

int corvanCard::PICC_Reader_SetMsg(unsigned char code, const unsigned char* params, int n,
                                   unsigned char* out, int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(code);
    frame.add(params, n).finish();
    unsigned char answer[kReportBufferSize] = {};
    const int rc = shortCommand(frame.data(), answer);
    if (rc != CORVAN_OK)
        return rc;
    const int count = static_cast<int>(longAnswerLength(answer));
    if (count > kSetMsgMaxData || count > capacity)
        return CORVAN_ERR_TRANSFER;
    std::memcpy(out, answer + kSetMsgDataOffset, count);
    return count;
}

int corvanCard::corvan_USB_SetMagType(int outType, const unsigned char* settings)
{
    unsigned char params[kSettingsSize] = {
        outType == 0 ? kOutputActive : outType == 1 ? kOutputPassive : kOutputNone,
        settings[0], settings[1], settings[2]};
    unsigned char answer[kSetMsgMaxData];
    const int rc = PICC_Reader_SetMsg(kCmdSetMagType, params, kSettingsSize, answer, sizeof answer);
    return rc < 0 ? rc : CORVAN_OK;
}

int corvanCard::corvan_USB_ReadMagType(unsigned char* settings, int capacity)
{
    const int rc = PICC_Reader_SetMsg(kCmdReadMagType, nullptr, 0, settings, capacity);
    return rc < 0 ? rc : CORVAN_OK;
}

int corvanCard::swipeData(const unsigned char* first, unsigned int* count, unsigned char* data,
                          unsigned int capacity)
{
    // A complete answer cannot carry more than its one report holds.
    if (first[0] == kFlagLast && first[3] > kLongFirstDataSize)
        return CORVAN_ERR_TRANSFER;
    // A swipe longer than one report comes as a long answer.
    unsigned length = 0;
    const int rc = readLongAnswerReports(first, LongAnswerRules{}, data, capacity, &length);
    if (rc != CORVAN_OK)
        return rc;
    *count = length;
    return CORVAN_OK;
}

int corvanCard::Rcard1(unsigned char timeoutSeconds, int track, unsigned int* count,
                       unsigned char* data, unsigned int capacity)
{
    *count = 0;
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(kCmdStartSwipe);
    frame.add(static_cast<uint8_t>(track)).add(timeoutSeconds);
    finishDeclaring(frame, kStartSwipeDeclaredLength);
    unsigned char answer[kReportBufferSize] = {};
    if (exchangeShort(frame.data(), answer) != CORVAN_OK)
        return CORVAN_ERR_TRANSFER;
    const unsigned char status = answer[2];
    if (status == kStatusBusy)
        return kSwipeWaiting;
    if (status != kStatusOk)
        return kSwipeFailed;
    return swipeData(answer, count, data, capacity);
}

int corvanCard::ICC_PassCheck1(unsigned int* count, unsigned char* data, unsigned int capacity)
{
    *count = 0;
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    unsigned char answer[kReportBufferSize] = {};
    if (readReport(answer) != CORVAN_OK)
        return kSwipeFailed;
    const unsigned char status = answer[2];
    if (status == kStatusSwipeFailed)
        return kSwipeFailed;
    if (status != kStatusOk || (answer[0] & 0x7F) != kFlagLast)
        return kSwipeNothingYet;
    return swipeData(answer, count, data, capacity);
}

int corvanCard::ICC_GetTimeOut(unsigned char code)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(kCmdEndWait);
    frame.add(code).finish();
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame.data(), answer);
}

int corvanCard::corvan_USB_MagInfo(unsigned char timeoutSeconds, int track, char* hexOut, int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    std::vector<unsigned char> data(kMaxSwipeBytes);
    unsigned int count = 0;
    int rc = Rcard1(timeoutSeconds, track, &count, data.data(), kMaxSwipeBytes);
    if (rc != CORVAN_OK) {
        // Only a waiting head is worth polling; anything else ends here.
        if (rc != kSwipeWaiting || timeoutSeconds == 0) {
            ICC_GetTimeOut(kEndWaitParameter);
            return rc;
        }
        // At most timeoutSeconds * 5 polls.
        for (int budget = timeoutSeconds * kMillisecondsPerSecond;;) {
            busyPause(kPollMicroseconds);
            rc = ICC_PassCheck1(&count, data.data(), kMaxSwipeBytes);
            if (rc == CORVAN_OK)
                break;
            if (rc != kSwipeNothingYet)
                return rc;
            budget -= kPollMilliseconds;
            if (budget < 1) {
                ICC_GetTimeOut(kEndWaitParameter);
                return kSwipeTimedOut;
            }
        }
    }
    if (2 * count + 1 > static_cast<unsigned>(capacity))
        return CORVAN_ERR_TRANSFER;
    util_char2Hex(reinterpret_cast<const char*>(data.data()), static_cast<int>(count), hexOut);
    return CORVAN_OK;
}
