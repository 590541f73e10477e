// Contactless (ISO 14443 Type A) cards: search, selection, activation, RF
// field switch and the APDU exchange with its own receiver.
#include "corvancard.h"
#include "hexutil.h"
#include "readerframe.h"

#include <cstring>

using namespace readerframe;

namespace {

constexpr uint8_t kCmdSetType = 0x87;
constexpr uint8_t kTypeA = 'A';
constexpr uint8_t kCmdRequest = 0x41;
constexpr uint8_t kCmdAnticoll = 0x42;
constexpr uint8_t kCmdSelect = 0x43;
constexpr uint8_t kCmdActivate = 0x85;
constexpr uint8_t kCmdSwitchRF = 0x4E;
constexpr uint8_t kCmdPiccApdu = 0x86;
// The APDU frame carries two zero bytes before the APDU.
constexpr int kApduFrameExtra = 2;

}  // namespace

// One frame, one short answer, the usual verdict; the answer is left in answer.
int corvanCard::shortCommand(CommandFrame& frame, unsigned char* answer)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    frame.finish();
    if (exchangeShort(frame.data(), answer) != CORVAN_OK)
        return CORVAN_ERR_TRANSFER;
    return shortAnswerResult(answer);
}

int corvanCard::shortAnswerText(unsigned char code, char* out, int capacity)
{
    CommandFrame frame(code);
    unsigned char answer[kReportBufferSize] = {};
    const int rc = shortCommand(frame, answer);
    if (rc != CORVAN_OK)
        return rc;
    const int count = shortAnswerCount(answer);
    if (count > kShortAnswerMaxData || !util_putHexText(shortAnswerData(answer), count, out, capacity))
        return CORVAN_ERR_TRANSFER;
    return CORVAN_OK;
}

int corvanCard::corvan_USB_SetTypeA()
{
    CommandFrame frame(kCmdSetType);
    frame.add(kTypeA);
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame, answer);
}

int corvanCard::corvan_USB_ICRequest()
{
    CommandFrame frame(kCmdRequest);
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame, answer);
}

int corvanCard::corvan_USB_ICAnticoll(char* uid, int capacity)
{
    return shortAnswerText(kCmdAnticoll, uid, capacity);
}

int corvanCard::corvan_USB_ICSelect(unsigned char /*type*/)
{
    // The reader selects the card the anticollision found; the frame names no type.
    CommandFrame frame(kCmdSelect);
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame, answer);
}

int corvanCard::corvan_USB_PowerOnTypeA(char* ats, int capacity)
{
    return shortAnswerText(kCmdActivate, ats, capacity);
}

int corvanCard::corvan_USB_SwitchRF(int on)
{
    CommandFrame frame(kCmdSwitchRF);
    frame.add(static_cast<uint8_t>(on & 0xFF));
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame, answer);
}

int corvanCard::corvan_USB_APDUType(const char* apdu, char* response, int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    const int count = static_cast<int>(std::strlen(apdu) / 2);
    if (count > CommandFrame::kMaxParams - kApduFrameExtra)
        return CORVAN_ERR_ARGUMENT;
    unsigned char command[CommandFrame::kCapacity];
    util_putHex2Char(apdu, reinterpret_cast<char*>(command), 0);

    CommandFrame frame(kCmdPiccApdu);
    frame.add(0x00).add(0x00).add(command, count);
    // Sent through its check byte, with no trailing zero.
    int rc = HDRead_Write_new(handle, frame.data(), frame.finish());
    if (rc < 0)
        return rc;

    unsigned char answer[kLongBufferSize + kPiccHeaderBytes];
    unsigned int received = 0;
    rc = HDRead_PICCReader(handle, answer, &received, sizeof answer);
    if (rc < 0)
        return rc;
    // The two bytes after the response came along with it and are dropped.
    const int responseLength = received > unsigned(kPiccHeaderBytes) ? int(received) - kPiccHeaderBytes : 0;
    if (!util_putHexText(answer, responseLength, response, capacity))
        return CORVAN_ERR_TRANSFER;
    return CORVAN_OK;
}

int corvanCard::HDRead_PICCReader(libusb_device_handle* dev, unsigned char* out, unsigned int* length,
                                  unsigned int capacity)
{
    unsigned char report[kReportBufferSize] = {};
    for (int granted = 0;; ++granted) {
        const int rc = firstAnswerReport(report, BusyWait::Immediate);
        if (rc != CORVAN_OK)
            return rc;
        if (report[2] != kStatusOk)
            return CORVAN_ERR_LONG_STATUS;
        if (!isWaitingTimeRequest(report))
            break;
        // The card wants more time: hand its two bytes back, then its answer
        // to the APDU comes as the reader's next answer.
        if (granted >= kMaxWaitingTimeRequests)
            return CORVAN_ERR_LONG_STATUS;
        CommandFrame grant(kCmdPiccApdu);
        grant.add(0x00).add(report[kPiccWaitingTimeOffset]).add(report[kPiccWaitingTimeOffset + 1]);
        if (HDRead_Write_new(dev, grant.data(), grant.finish()) < 0)
            return CORVAN_ERR_TRANSFER;
    }
    LongAnswerRules rules;
    rules.firstDataOffset = kPiccFirstDataOffset;
    rules.completeLengthOneByte = false;
    return readLongAnswerReports(report, rules, out, capacity, length);
}
