// Mifare Classic (M1) cards: sector authentication, 16-byte blocks and value
// blocks, each one frame and one short answer.
#include "corvancard.h"
#include "hexutil.h"
#include "readerframe.h"

#include <cstring>

using namespace readerframe;

namespace {

constexpr uint8_t kCmdAuth = 0x44;
constexpr uint8_t kCmdRead = 0x46;
constexpr uint8_t kCmdWrite = 0x47;
constexpr uint8_t kCmdIncrement = 0x48;
constexpr uint8_t kCmdDecrement = 0x49;
// Sectors 0 to 39 are accepted by the authentication; larger numbers fail before any frame is
// sent.
constexpr int kMaxSector = 39;
// Upper bound for value operations; the check can only fail where unsigned long is wider than 32
// bits.
constexpr unsigned long kMaxValue = 0xFFFFFFFFul;
constexpr int kKeySize = 6;
constexpr int kValueSize = 4;

// The first count bytes the hex text gives (at most its first 2 * count
// characters are read); missing bytes are zero.
void hexPrefix(const char* text, unsigned char* out, int count)
{
    // Sized for the largest count, kM1BlockSize, at 2 digits per byte plus a terminator, so count
    // must not exceed it. strncpy never reaches the last byte, so the text stays terminated.
    char prefix[2 * kM1BlockSize + 1] = {};
    std::strncpy(prefix, text, static_cast<size_t>(2 * count));
    std::memset(out, 0, static_cast<size_t>(count));
    util_putHex2Char(prefix, reinterpret_cast<char*>(out), 0);
}

// Appends the value low byte first, so 0x01020304 goes out as 04 03 02 01.
void putValue(CommandFrame& frame, unsigned long value)
{
    for (int i = 0; i < kValueSize; ++i)
        frame.add(static_cast<uint8_t>(value >> (8 * i)));
}

// A card status other than 0 fails with the operation's own code.
int m1Verdict(int rc, int statusFailure)
{
    return rc == CORVAN_ERR_SHORT_STATUS ? statusFailure : rc;
}

}  // namespace

// Builds the 16-byte value block: the value, its bitwise complement, the value again, then block,
// ~block, block, ~block. For example, value 5 in block 4 gives 05 00 00 00 FA FF FF FF 05 00 00 00
// 04 FB 04 FB.
void m1ValueBlock(unsigned long value, unsigned char block, unsigned char* out)
{
    for (int i = 0; i < kValueSize; ++i) {
        const auto byte = static_cast<unsigned char>(value >> (8 * i));
        out[i] = byte;
        out[i + 4] = static_cast<unsigned char>(~byte);
        out[i + 8] = byte;
    }
    out[12] = block;
    out[13] = static_cast<unsigned char>(~block);
    out[14] = block;
    out[15] = static_cast<unsigned char>(~block);
}

// Accepts a block only if bytes 8-11 repeat bytes 0-3, bytes 4-7 are their complement, and the
// address bytes alternate as m1ValueBlock writes them. On false, *value is left untouched.
bool m1ReadValueBlock(const unsigned char* b, unsigned long* value)
{
    for (int i = 0; i < kValueSize; ++i) {
        if (b[i] != b[i + 8] || b[i + 4] != static_cast<unsigned char>(~b[i + 8]))
            return false;
    }
    if (b[12] != b[14] || b[13] != b[15] || b[15] != static_cast<unsigned char>(~b[14]))
        return false;
    *value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned long>(b[3]) << 24;
    return true;
}

// The key text's first 12 hex digits give the 6 key bytes, which are sent after the key type and
// sector.
int corvanCard::corvan_USB_M1VerifyPass(unsigned char keyType, unsigned char sector, const char* key)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    if (sector > kMaxSector)
        return CORVAN_ERR_ARGUMENT;
    unsigned char keyBytes[kKeySize];
    hexPrefix(key, keyBytes, kKeySize);
    CommandFrame frame(kCmdAuth);
    frame.add(keyType).add(sector).add(keyBytes, kKeySize);
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame, answer);
}

// Block data are copied only on success. statusFailure replaces CORVAN_ERR_SHORT_STATUS so each
// caller reports a card status its own way: the plain read leaves it unchanged, and the value read
// turns it into an argument failure.
int corvanCard::readM1Block(unsigned char block, unsigned char* out, int statusFailure)
{
    CommandFrame frame(kCmdRead);
    frame.add(block);
    unsigned char answer[kReportBufferSize] = {};
    const int rc = m1Verdict(shortCommand(frame, answer), statusFailure);
    if (rc == CORVAN_OK)
        std::memcpy(out, shortAnswerData(answer), kM1BlockSize);
    return rc;
}

int corvanCard::corvan_USB_M1Read(unsigned char block, char* out, int capacity)
{
    unsigned char data[kM1BlockSize];
    const int rc = readM1Block(block, data, CORVAN_ERR_SHORT_STATUS);
    if (rc != CORVAN_OK)
        return rc;
    // A false result from util_putHexText becomes CORVAN_ERR_TRANSFER.
    return util_putHexText(data, kM1BlockSize, out, capacity) ? CORVAN_OK : CORVAN_ERR_TRANSFER;
}

// Unlike the read and the value changes, this returns a card status exactly as shortCommand gives
// it.
int corvanCard::writeM1Block(unsigned char block, const unsigned char* data)
{
    CommandFrame frame(kCmdWrite);
    frame.add(block).add(data, kM1BlockSize);
    unsigned char answer[kReportBufferSize] = {};
    return shortCommand(frame, answer);
}

int corvanCard::corvan_USB_M1Write(unsigned char block, const char* data)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    unsigned char bytes[kM1BlockSize];
    hexPrefix(data, bytes, kM1BlockSize);
    return writeM1Block(block, bytes);
}

int corvanCard::corvan_USB_M1Initval(unsigned char block, unsigned long value)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    if (value > kMaxValue)
        return CORVAN_ERR_ARGUMENT;
    unsigned char bytes[kM1BlockSize];
    // The block number is both the write target and the content of the value block's address
    // bytes.
    m1ValueBlock(value, block, bytes);
    return writeM1Block(block, bytes);
}

int corvanCard::changeM1Value(unsigned char code, unsigned char block, unsigned long value,
                              int statusFailure)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    if (value > kMaxValue)
        return CORVAN_ERR_ARGUMENT;
    // Frame layout: code, block, then the 4 value bytes, low byte first.
    CommandFrame frame(code);
    frame.add(block);
    putValue(frame, value);
    unsigned char answer[kReportBufferSize] = {};
    return m1Verdict(shortCommand(frame, answer), statusFailure);
}

int corvanCard::corvan_USB_M1Increment(unsigned char block, unsigned long value)
{
    return changeM1Value(kCmdIncrement, block, value, CORVAN_ERR_SHORT_STATUS);
}

int corvanCard::corvan_USB_M1Decrement(unsigned char block, unsigned long value)
{
    // The decrement reports a card status as an argument failure.
    return changeM1Value(kCmdDecrement, block, value, CORVAN_ERR_ARGUMENT);
}

int corvanCard::corvan_USB_M1Readval(unsigned char block, unsigned long* value)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    unsigned char data[kM1BlockSize];
    const int rc = readM1Block(block, data, CORVAN_ERR_ARGUMENT);
    if (rc != CORVAN_OK)
        return rc;
    // A failed card status and a malformed value block both end as CORVAN_ERR_ARGUMENT, so the
    // caller cannot tell them apart.
    return m1ReadValueBlock(data, value) ? CORVAN_OK : CORVAN_ERR_ARGUMENT;
}
