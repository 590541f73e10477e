// Contact CPU cards: cold and warm reset, power-off, APDU exchange.
#include "corvancard.h"
#include "hexutil.h"
#include "readerframe.h"

#include <cstring>

using namespace readerframe;

namespace {

constexpr uint8_t kCmdColdReset = 0x74;
constexpr uint8_t kCmdWarmReset = 0x75;
constexpr uint8_t kCmdPowerOff = 0x73;
constexpr uint8_t kCmdApdu = 0x72;
constexpr uint8_t kResetParameter = 0x13;
// The APDU frame carries the slot code and one zero byte before the APDU.
constexpr int kApduFrameExtra = 2;

struct SlotCode {
    int value;
    int code;
};
constexpr SlotCode kSlotCodes[] = {
    {0x01, 0x0C}, {0x11, 0x0D}, {0x12, 0x0E}, {0x13, 0x0F}, {0x14, 0x10},
    {0x21, 0x8D}, {0x22, 0x8E}, {0x23, 0x8F}, {0x24, 0x90},
};

}  // namespace

int getSlot(int slot)
{
    for (const SlotCode& entry : kSlotCodes) {
        if (entry.value == slot)
            return entry.code;
    }
    return 0x00;
}

int corvanCard::exchangeShort(unsigned char* frame, unsigned char* answer)
{
    if (HidD_SetFeature(handle, frame, kReportBufferSize) <= 0)
        return CORVAN_ERR_TRANSFER;
    return readReport(answer);
}

int corvanCard::resetCard(unsigned char code, int slot, char* atr, int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(code);
    frame.add(static_cast<uint8_t>(getSlot(slot))).add(kResetParameter).finish();
    unsigned char answer[kReportBufferSize] = {};
    if (exchangeShort(frame.data(), answer) != CORVAN_OK)
        return CORVAN_ERR_TRANSFER;
    if (shortAnswerStatus(answer) != kStatusOk)
        return CORVAN_ERR_POWER_ON;
    const int count = shortAnswerCount(answer);
    if (count > kShortAnswerMaxData || !util_putHexText(shortAnswerData(answer), count, atr, capacity))
        return CORVAN_ERR_TRANSFER;
    return CORVAN_OK;
}

int corvanCard::corvan_USB_PowerOn(int slot, char* atr, int capacity)
{
    return resetCard(kCmdColdReset, slot, atr, capacity);
}

int corvanCard::corvan_USB_ColdPowerOn(int slot, char* atr, int capacity)
{
    return corvan_USB_PowerOn(slot, atr, capacity);
}

int corvanCard::corvan_USB_HotPowerOn(int slot, char* atr, int capacity)
{
    return resetCard(kCmdWarmReset, slot, atr, capacity);
}

int corvanCard::corvan_USB_PowerOff(int slot)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    // The reader expects this frame as it stands: its length byte says 1
    // although the slot byte follows, and its check byte leaves out byte 1.
    const unsigned char code = static_cast<unsigned char>(getSlot(slot));
    unsigned char frame[kReportBufferSize] = {0x02, 0x08, 0x00, 0x01, 0x00, kCmdPowerOff, code,
                                              static_cast<unsigned char>(0x72 ^ code)};
    unsigned char answer[kReportBufferSize] = {};
    if (exchangeShort(frame, answer) != CORVAN_OK)
        return CORVAN_ERR_TRANSFER;
    if (answer[0] != 0x02 || answer[1] != 0x02)
        return CORVAN_ERR_NOT_FOUND;
    if (shortAnswerStatus(answer) == kStatusOk)
        return CORVAN_OK;
    // The reader's own error code, passed on as a positive result; a failure
    // without one (a busy answer 02 02 16 00) must not read as success.
    if (answer[3] == 0)
        return CORVAN_ERR_SHORT_STATUS;
    return answer[3];
}

int corvanCard::corvan_USB_APDU(int slot, const char* apdu, char* response, int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    const int count = static_cast<int>(std::strlen(apdu) / 2);
    if (count > CommandFrame::kMaxParams - kApduFrameExtra)
        return CORVAN_ERR_ARGUMENT;
    unsigned char command[CommandFrame::kCapacity];
    util_putHex2Char(apdu, reinterpret_cast<char*>(command), 0);

    CommandFrame frame(kCmdApdu);
    frame.add(static_cast<uint8_t>(getSlot(slot))).add(0x00).add(command, count);
    // Sent with one trailing zero byte after the check byte.
    const int length = frame.finish() + 1;
    int rc = SetUsbMsg(handle, frame.data(), length);
    if (rc < 0)
        return rc;

    unsigned char answer[kLongBufferSize];
    unsigned int received = 0;
    rc = GetUsbMsg(handle, answer, &received, sizeof answer);
    if (rc < 0)
        return rc;
    if (!util_putHexText(answer, static_cast<int>(received), response, capacity))
        return CORVAN_ERR_TRANSFER;
    return CORVAN_OK;
}
