#pragma once

// Card bytes cross the WebSocket boundary as upper-case hex digit pairs
// without separators ("3B" for the byte 0x3B).

// '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15, anything else 0.
int util_C2I(char c);

// Writes 2 * count upper-case hex digits and a NUL into out (which must hold
// 2 * count + 1 characters); returns 2 * count, or 0 for count < 1.
int util_char2Hex(const char* bytes, int count, char* out);

// Converts the NUL-terminated hex text into bytes at out[offset ..]; an odd
// last character is ignored and non-hex characters count as 0. out must hold
// offset + strlen(hex) / 2 bytes. Returns offset + the number of bytes written.
int util_putHex2Char(const char* hex, char* out, int offset);

// util_char2Hex into a buffer of capacity characters: false, and nothing
// written, when the text and its NUL do not fit.
bool util_putHexText(const unsigned char* bytes, int count, char* out, int capacity);
