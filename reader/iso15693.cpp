// ISO 15693 vicinity cards: the reader runs the protocol; each operation is
// one frame (whose length field always says 1) and one short answer.
#include "corvancard.h"
#include "hexutil.h"
#include "readerframe.h"

#include <cstring>

using namespace readerframe;

namespace {

// Command codes sent as the frame's first byte. The AFI and DSFID codes take a sub-code next:
// kSubWrite followed by the new value, or kSubLock alone.
constexpr uint8_t kCmdFind = 0x90;
constexpr uint8_t kCmdRead = 0x91;
constexpr uint8_t kCmdWrite = 0x92;
constexpr uint8_t kCmdAfi = 0x93;
constexpr uint8_t kCmdDsfid = 0x94;
constexpr uint8_t kCmdLockBlock = 0x95;
constexpr uint8_t kCmdInfo = 0x96;
constexpr uint8_t kSubWrite = 0x00;
constexpr uint8_t kSubLock = 0x01;
// Every frame's length field is finished with this value, whatever number of parameters follows
// the code.
constexpr int kDeclaredLength = 1;
constexpr int kBlockSize = 4;
// Answer byte at which returned data start for every operation except the information request.
constexpr int kDataOffset = 4;
constexpr int kInfoDataOffset = 5;  // the information skips answer byte 4

}  // namespace

// Sends the finished frame and accepts the answer only if byte 1 equals kFlagLast, and byte 0 too
// unless formByte1Only is set. The short answer status is checked before any data are read. A
// failed exchange or wrong form gives CORVAN_ERR_TRANSFER, and a bad status gives
// CORVAN_ERR_SHORT_STATUS.
int corvanCard::iso15693Command(CommandFrame& frame, char* out, int capacity, int dataOffset,
                                bool formByte1Only)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    frame.finish(kDeclaredLength);
    unsigned char answer[kReportBufferSize] = {};
    if (exchangeShort(frame.data(), answer) != CORVAN_OK)
        return CORVAN_ERR_TRANSFER;
    if ((!formByte1Only && answer[0] != kFlagLast) || answer[1] != kFlagLast)
        return CORVAN_ERR_TRANSFER;
    if (shortAnswerStatus(answer) != kStatusOk)
        return CORVAN_ERR_SHORT_STATUS;
    // A null out skips the data entirely and reports success; the block write relies on this.
    if (!out)
        return CORVAN_OK;
    // A count beyond what the one report holds is cut to the report.
    int count = shortAnswerCount(answer);
    if (count > kReportSize - dataOffset)
        count = kReportSize - dataOffset;
    // Data start at dataOffset; a false result from util_putHexText becomes CORVAN_ERR_TRANSFER.
    return util_putHexText(answer + dataOffset, count, out, capacity) ? CORVAN_OK : CORVAN_ERR_TRANSFER;
}

int corvanCard::corvan_USB_15693_Find(char* out, int capacity)
{
    CommandFrame frame(kCmdFind);
    return iso15693Command(frame, out, capacity, kDataOffset, false);
}

int corvanCard::corvan_USB_15693_Info(char* out, int capacity)
{
    CommandFrame frame(kCmdInfo);
    return iso15693Command(frame, out, capacity, kInfoDataOffset, false);
}

int corvanCard::corvan_USB_15693_Read(unsigned char block, char* out, int capacity)
{
    CommandFrame frame(kCmdRead);
    frame.add(block);
    // The read is the only operation whose answer byte 0 is not checked against kFlagLast.
    return iso15693Command(frame, out, capacity, kDataOffset, true);
}

int corvanCard::corvan_USB_15693_Write(unsigned char block, const char* data)
{
    // Only the first 8 characters count; missing bytes are zero.
    char prefix[2 * kBlockSize + 1] = {};
    // strncpy copies at most 8 characters and never writes prefix[8], so the text stays terminated
    // even when data is longer.
    std::strncpy(prefix, data, 2 * kBlockSize);
    unsigned char bytes[kBlockSize] = {};
    util_putHex2Char(prefix, reinterpret_cast<char*>(bytes), 0);
    CommandFrame frame(kCmdWrite);
    frame.add(block).add(bytes, kBlockSize);
    // No out buffer is given, so only the answer form and status decide the result.
    return iso15693Command(frame, nullptr, 0, kDataOffset, false);
}

int corvanCard::corvan_USB_15693_WriteAFI(unsigned char afi, char* out, int capacity)
{
    CommandFrame frame(kCmdAfi);
    frame.add(kSubWrite).add(afi);
    return iso15693Command(frame, out, capacity, kDataOffset, false);
}

int corvanCard::corvan_USB_15693_LockAFI(char* out, int capacity)
{
    CommandFrame frame(kCmdAfi);
    frame.add(kSubLock);
    return iso15693Command(frame, out, capacity, kDataOffset, false);
}

int corvanCard::corvan_USB_15693_WriteDSFID(unsigned char dsfid, char* out, int capacity)
{
    CommandFrame frame(kCmdDsfid);
    frame.add(kSubWrite).add(dsfid);
    return iso15693Command(frame, out, capacity, kDataOffset, false);
}

int corvanCard::corvan_USB_15693_LockDSFID(char* out, int capacity)
{
    CommandFrame frame(kCmdDsfid);
    frame.add(kSubLock);
    return iso15693Command(frame, out, capacity, kDataOffset, false);
}

int corvanCard::corvan_USB_5693_LockDataBlock(unsigned char block, char* out, int capacity)
{
    CommandFrame frame(kCmdLockBlock);
    frame.add(block);
    return iso15693Command(frame, out, capacity, kDataOffset, false);
}
