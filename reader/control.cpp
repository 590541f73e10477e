// Reader control: beeper and firmware version.
#include "corvancard.h"
#include "readerframe.h"

#include <cstring>

using namespace readerframe;

namespace {

constexpr uint8_t kCmdBeep = 0xB2;
constexpr uint8_t kBeepDuration = 0x32;
// The version frame is sent as the reader expects it, check byte 0x11 included
// (the usual rule would give 0x19).
constexpr unsigned char kVersionFrame[] = {0x02, 0x08, 0x00, 0x01, 0x00, 0x10, 0x11};

}  // namespace

int corvanCard::corvan_USB_Beep()
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(kCmdBeep);
    frame.add(kBeepDuration).finish();
    // The beeper is fire and forget: its answer is read and dropped, and a
    // reader that does not answer has still beeped. A command that never
    // reached the reader (unplugged) did not beep.
    unsigned char answer[kReportBufferSize] = {};
    if (HidD_SetFeature(handle, frame.data(), kReportBufferSize) <= 0)
        return CORVAN_ERR_TRANSFER;
    HidD_GetFeature(handle, answer, kReportBufferSize);
    return CORVAN_OK;
}

int corvanCard::corvan_USB_Version(unsigned char* out, int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    unsigned char frame[kReportBufferSize] = {};
    std::memcpy(frame, kVersionFrame, sizeof kVersionFrame);
    unsigned char report[kReportBufferSize] = {};
    if (HidD_SetFeature(handle, frame, kReportBufferSize) <= 0 || readReport(report) != CORVAN_OK)
        return CORVAN_ERR_TRANSFER;
    if (report[1] != 0x02 || report[2] != kStatusOk)
        return CORVAN_ERR_VERSION;
    if (capacity < 1)
        return CORVAN_ERR_TRANSFER;

    // The version answer has no busy wait, ends with its first report when
    // that holds all 27 bytes, and reads as empty when of another kind. The
    // text is handed back NUL-terminated, so it may fill capacity - 1 bytes.
    LongAnswerRules rules;
    rules.fullFirstReportEnds = true;
    rules.otherFlagIsEmpty = true;
    unsigned length = 0;
    const int rc = readLongAnswerReports(report, rules, out, static_cast<unsigned>(capacity - 1), &length);
    if (rc != CORVAN_OK)
        return rc;
    out[length] = 0;
    return CORVAN_OK;
}
