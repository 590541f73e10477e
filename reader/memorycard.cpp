// 4442 and 4428 memory cards: power, memory, PIN, protection bits and the PIN
// error counter. Both types share one implementation; a MemoryCard row holds
// what differs (command codes, sizes, address and PIN widths).
#include "corvancard.h"
#include "hexutil.h"
#include "readerframe.h"

#include <cstring>

using namespace readerframe;

// The nine operations of a type have consecutive command codes from base.
struct corvanCard::MemoryCard {
    unsigned char base;
    unsigned maxOffset;   // highest offset a memory access may name
    unsigned memorySize;  // bytes of memory
    int addressBytes;     // width of the offset in the read and write frames
    int pinBytes;
};

namespace {

enum MemoryOperation : unsigned char {
    kOpPowerOn,
    kOpPowerOff,
    kOpRead,
    kOpWrite,
    kOpVerify,
    kOpChange,
    kOpReadProtect,
    kOpWriteProtect,
    kOpReadCount,
};

const corvanCard::MemoryCard k4442 = {0x50, 255, 256, 1, 3};
const corvanCard::MemoryCard k4428 = {0x60, 1024, 1024, 2, 2};

// Texts are converted into zeroed scratch areas of these sizes; what lies
// beyond them is never used.
constexpr int kPinScratchSize = 16;
constexpr int kDataScratchSize = 1024;

// 32 protection bits in 4 bytes, guarding the first 32 bytes of memory. The
// reader's answer carries the protection bytes from its data byte 2 on.
constexpr unsigned kProtectionBits = 32;
constexpr int kProtectionBytes = 4;
constexpr int kProtectionDataOffset = 2;

unsigned char code(const corvanCard::MemoryCard& card, MemoryOperation op)
{
    return static_cast<unsigned char>(card.base + op);
}

// Hex text into out, at most capacity bytes; longer text is cut.
void hexToScratch(const char* hex, unsigned char* out, int capacity)
{
    char text[2 * kDataScratchSize + 1];
    const int limit = 2 * (capacity < kDataScratchSize ? capacity : kDataScratchSize);
    const size_t digits = strnlen(hex, static_cast<size_t>(limit));
    std::memcpy(text, hex, digits);
    text[digits] = '\0';
    util_putHex2Char(text, reinterpret_cast<char*>(out), 0);
}

void addOffset(CommandFrame& frame, const corvanCard::MemoryCard& card, int offset)
{
    frame.add(static_cast<uint8_t>(offset & 0xFF));
    if (card.addressBytes == 2)
        frame.add(static_cast<uint8_t>((offset >> 8) & 0xFF));
}

void addSize(CommandFrame& frame, int size)
{
    frame.add(static_cast<uint8_t>(size & 0xFF)).add(static_cast<uint8_t>((size >> 8) & 0xFF));
}

// Offset and size of a memory access, both compared unsigned.
bool memoryRangeOk(const corvanCard::MemoryCard& card, int offset, int size)
{
    const unsigned first = static_cast<unsigned>(offset);
    const unsigned count = static_cast<unsigned>(size);
    return first <= card.maxOffset && count <= card.memorySize && first + count <= card.memorySize;
}

}  // namespace

int corvanCard::shortCommand(unsigned char* frame, unsigned char* answer)
{
    if (exchangeShort(frame, answer) != CORVAN_OK)
        return CORVAN_ERR_TRANSFER;
    return shortAnswerResult(answer);
}

int corvanCard::memoryPowerOn(const MemoryCard& card, char* out, int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(code(card, kOpPowerOn));
    frame.finish();
    unsigned char answer[kReportBufferSize] = {};
    const int rc = shortCommand(frame.data(), answer);
    if (rc != CORVAN_OK)
        return rc;
    const int count = shortAnswerCount(answer);
    if (count > kShortAnswerMaxData || 2 * count + 1 > capacity)
        return CORVAN_ERR_TRANSFER;
    util_char2Hex(reinterpret_cast<const char*>(shortAnswerData(answer)), count, out);
    return CORVAN_OK;
}

int corvanCard::memoryPowerOff(const MemoryCard& card)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(code(card, kOpPowerOff));
    frame.finish();
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame.data(), answer);
}

int corvanCard::memoryRead(const MemoryCard& card, int offset, int size, char* out, int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    if (!memoryRangeOk(card, offset, size))
        return CORVAN_ERR_ARGUMENT;
    CommandFrame frame(code(card, kOpRead));
    addOffset(frame, card, offset);
    addSize(frame, size);
    // The reader wants the read frames' check byte to cover byte 0 as well.
    const int length = finishCoveringFlag(frame);
    int rc = SetUsbMsg(handle, frame.data(), length);
    if (rc < 0)
        return rc;

    unsigned char answer[kLongBufferSize];
    unsigned int received = 0;
    rc = GetUsbMsg(handle, answer, &received, sizeof answer);
    if (rc < 0)
        return rc;
    // More than was asked for is not an answer to this read.
    if (received > static_cast<unsigned>(size) || 2 * received + 1 > static_cast<unsigned>(capacity))
        return CORVAN_ERR_TRANSFER;
    util_char2Hex(reinterpret_cast<const char*>(answer), static_cast<int>(received), out);
    return CORVAN_OK;
}

int corvanCard::memoryWrite(const MemoryCard& card, int offset, int size, const char* data)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    if (!memoryRangeOk(card, offset, size))
        return CORVAN_ERR_ARGUMENT;
    // Exactly size bytes go: short text is padded with zeros, long text cut.
    unsigned char bytes[kDataScratchSize] = {};
    hexToScratch(data, bytes, sizeof bytes);
    CommandFrame frame(code(card, kOpWrite));
    addOffset(frame, card, offset);
    addSize(frame, size);
    frame.add(bytes, size);
    int rc = SetUsbMsg(handle, frame.data(), frame.finish());
    if (rc < 0)
        return rc;
    unsigned char answer[kLongBufferSize];
    unsigned int received = 0;
    return GetUsbMsg(handle, answer, &received, sizeof answer);
}

int corvanCard::memoryPin(const MemoryCard& card, unsigned char command, const char* pin)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    unsigned char bytes[kPinScratchSize] = {};
    hexToScratch(pin, bytes, sizeof bytes);
    CommandFrame frame(command);
    frame.add(bytes, card.pinBytes).finish();
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame.data(), answer);
}

int corvanCard::memoryReadProtect(const MemoryCard& card, int first, int count, char* out,
                                  int capacity)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    const unsigned from = static_cast<unsigned>(first);
    const unsigned bits = static_cast<unsigned>(count);
    // Only 32 bits exist: a range that runs past them is refused.
    if (from > kProtectionBits || bits > kProtectionBits || from + bits > kProtectionBits)
        return CORVAN_ERR_ARGUMENT;
    if (2 * bits + 1 > static_cast<unsigned>(capacity))
        return CORVAN_ERR_ARGUMENT;
    CommandFrame frame(code(card, kOpReadProtect));
    frame.add(static_cast<uint8_t>(from)).add(static_cast<uint8_t>(bits)).finish();
    unsigned char answer[kReportBufferSize] = {};
    const int rc = shortCommand(frame.data(), answer);
    if (rc != CORVAN_OK)
        return rc;
    // An answer without all four protection bytes is not of the expected form.
    if (shortAnswerCount(answer) < kProtectionDataOffset + kProtectionBytes)
        return CORVAN_ERR_TRANSFER;
    const unsigned char* protection = shortAnswerData(answer) + kProtectionDataOffset;
    for (unsigned k = from; k < from + bits; ++k) {
        const bool set = (protection[k / 8] >> (k % 8)) & 1;
        *out++ = '0';
        *out++ = set ? '1' : '0';
    }
    *out = '\0';
    return CORVAN_OK;
}

int corvanCard::memoryWriteProtect(const MemoryCard& card, int offset, int size, const char* data)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    if (static_cast<unsigned>(offset) > kProtectionBits || static_cast<unsigned>(size) > kProtectionBits)
        return CORVAN_ERR_ARGUMENT;
    unsigned char bytes[kDataScratchSize] = {};
    hexToScratch(data, bytes, sizeof bytes);
    CommandFrame frame(code(card, kOpWriteProtect));
    frame.add(static_cast<uint8_t>(offset)).add(static_cast<uint8_t>(size)).add(bytes, size);
    int rc = SetUsbMsg(handle, frame.data(), frame.finish());
    if (rc < 0)
        return rc;
    unsigned char answer[kLongBufferSize];
    unsigned int received = 0;
    return GetUsbMsg(handle, answer, &received, sizeof answer);
}

int corvanCard::memoryReadCount(const MemoryCard& card, int* count)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(code(card, kOpReadCount));
    frame.finish();
    unsigned char answer[kReportBufferSize] = {};
    const int rc = shortCommand(frame.data(), answer);
    if (rc != CORVAN_OK)
        return rc;
    // A counter answer without its byte says nothing about the counter.
    if (shortAnswerCount(answer) < 1)
        return CORVAN_ERR_TRANSFER;
    *count = shortAnswerData(answer)[0];
    return CORVAN_OK;
}

// ---- 4442 -------------------------------------------------------------------

int corvanCard::corvan_USB_4442_PowerOn(char* out, int capacity) { return memoryPowerOn(k4442, out, capacity); }
int corvanCard::corvan_USB_4442_PowerOff() { return memoryPowerOff(k4442); }
int corvanCard::corvan_USB_4442_Read(int offset, int size, char* out, int capacity)
{
    return memoryRead(k4442, offset, size, out, capacity);
}
int corvanCard::corvan_USB_442_Write(int offset, int size, const char* data)
{
    return memoryWrite(k4442, offset, size, data);
}
int corvanCard::corvan_USB_4442_Verify(const char* pin) { return memoryPin(k4442, code(k4442, kOpVerify), pin); }
int corvanCard::corvan_USB_4442_Change(const char* pin) { return memoryPin(k4442, code(k4442, kOpChange), pin); }
int corvanCard::corvan_USB_4442_ReadProtect(int first, int count, char* out, int capacity)
{
    return memoryReadProtect(k4442, first, count, out, capacity);
}
int corvanCard::corvan_USB_4442_WriteProtect(int offset, int size, const char* data)
{
    return memoryWriteProtect(k4442, offset, size, data);
}
int corvanCard::corvan_USB_4442_ReadCount(int* count) { return memoryReadCount(k4442, count); }

// ---- 4428 -------------------------------------------------------------------

int corvanCard::corvan_USB_4428_PowerOn(char* out, int capacity) { return memoryPowerOn(k4428, out, capacity); }
int corvanCard::corvan_USB_4428_PowerOff() { return memoryPowerOff(k4428); }
int corvanCard::corvan_USB_4428_Read(int offset, int size, char* out, int capacity)
{
    return memoryRead(k4428, offset, size, out, capacity);
}
int corvanCard::corvan_USB_4428_Write(int offset, int size, const char* data)
{
    return memoryWrite(k4428, offset, size, data);
}
int corvanCard::corvan_USB_4428_Verify(const char* pin) { return memoryPin(k4428, code(k4428, kOpVerify), pin); }
int corvanCard::corvan_USB_4428_Change(const char* pin) { return memoryPin(k4428, code(k4428, kOpChange), pin); }
int corvanCard::corvan_USB_4428_ReadProtect(int first, int count, char* out, int capacity)
{
    return memoryReadProtect(k4428, first, count, out, capacity);
}
int corvanCard::corvan_USB_4428_WriteProtect(int offset, int size, const char* data)
{
    return memoryWriteProtect(k4428, offset, size, data);
}
int corvanCard::corvan_USB_4428_ReadCount(int* count) { return memoryReadCount(k4428, count); }
