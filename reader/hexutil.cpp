/*
 * Converts between raw card bytes and the upper-case hex digit pairs that cross the WebSocket
 * boundary; util_C2I feeds the hex-to-byte direction, and util_putHexText adds a capacity check in
 * front of util_char2Hex.
 */
#include "hexutil.h"

#include <cstring>

int util_C2I(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Clearing bit 0x20 folds lower-case letters onto upper-case, so 'c' (0x63) becomes 'C' (0x43)
    // and both give 12.
    const char upper = static_cast<char>(c & ~0x20);
    if (upper >= 'A' && upper <= 'F')
        return upper - 'A' + 10;
    return 0;
}

int util_char2Hex(const char* bytes, int count, char* out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (count < 1) {
        out[0] = '\0';
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0x0F];
    }
    out[2 * count] = '\0';
    return 2 * count;
}

int util_putHex2Char(const char* hex, char* out, int offset)
{
    const int count = static_cast<int>(std::strlen(hex) / 2);
    for (int i = 0; i < count; ++i)
        out[offset + i] = static_cast<char>(16 * util_C2I(hex[2 * i]) + util_C2I(hex[2 * i + 1]));
    return offset + count;
}

bool util_putHexText(const unsigned char* bytes, int count, char* out, int capacity)
{
    // Three bytes need a capacity of at least 7: six digits and the NUL.
    if (count < 0 || 2 * count + 1 > capacity)
        return false;
    util_char2Hex(reinterpret_cast<const char*>(bytes), count, out);
    return true;
}
