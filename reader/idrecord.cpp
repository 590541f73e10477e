// Identity-document record decoding: the UCS-2 text record into IDINFO, the
// photo record into a BMP file, and the text tools the document readers share.
#include "corvancard.h"

#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace {

constexpr UTF16 kHighSurrogateFirst = 0xD800;
constexpr UTF16 kHighSurrogateLast = 0xDBFF;
constexpr UTF16 kLowSurrogateFirst = 0xDC00;
constexpr UTF16 kLowSurrogateLast = 0xDFFF;
constexpr unsigned kSurrogateBase = 0x10000;
constexpr int kSurrogateShift = 10;
// Lead-byte marks of one- to four-byte UTF-8 sequences.
constexpr UTF8 kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
constexpr unsigned kContinuationMask = 0x3F;
constexpr UTF8 kContinuationMark = 0x80;

// GB/T 3304 nation codes 1..56, short names.
const char* const kNations[] = {
    "汉",     "蒙古",   "回",     "藏",     "维吾尔", "苗",     "彝",     "壮",     "布依",
    "朝鲜",   "满",     "侗",     "瑶",     "白",     "土家",   "哈尼",   "哈萨克", "傣",
    "黎",     "傈僳",   "佤",     "畲",     "高山",   "拉祜",   "水",     "东乡",   "纳西",
    "景颇",   "柯尔克孜", "土",   "达斡尔", "仫佬",   "羌",     "布朗",   "撒拉",   "毛南",
    "仡佬",   "锡伯",   "阿昌",   "普米",   "塔吉克", "怒",     "乌孜别克", "俄罗斯", "鄂温克",
    "德昂",   "保安",   "裕固",   "京",     "塔塔尔", "独龙",   "鄂伦春", "赫哲",   "门巴",
    "珞巴",   "基诺",
};
constexpr int kNationCount = sizeof kNations / sizeof kNations[0];
static_assert(kNationCount == 56, "GB/T 3304 has 56 nations");

}  // namespace

int getNation(int code, char* out)
{
    if (code >= 1 && code <= kNationCount)
        std::snprintf(out, kNationTextSize, "%s", kNations[code - 1]);
    else
        std::snprintf(out, kNationTextSize, "其他(%d)", code);
    return 0;
}

int corvanCard::Utf16_To_Utf8(const UTF16* source, UTF8* target, std::size_t limit,
                              ConversionFlags flags)
{
    if (!source || !target) {
        std::printf("ERR, Utf16_To_Utf8: source=%p, targetStart=%p\n",
                    static_cast<const void*>(source), static_cast<void*>(target));
        return nullArgument;
    }
    const UTF8* const targetEnd = target + limit;
    while (*source) {
        unsigned ch = *source++;
        if (ch >= kHighSurrogateFirst && ch <= kHighSurrogateLast) {
            const unsigned next = *source;
            if (next == 0)
                return sourceExhausted;
            if (next >= kLowSurrogateFirst && next <= kLowSurrogateLast) {
                ch = ((ch - kHighSurrogateFirst) << kSurrogateShift) + (next - kLowSurrogateFirst)
                     + kSurrogateBase;
                ++source;
            } else if (flags == strictConversion) {
                return sourceIllegal;
            }
        } else if (flags == strictConversion && ch >= kLowSurrogateFirst && ch <= kLowSurrogateLast) {
            return sourceIllegal;
        }

        const int bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < kSurrogateBase ? 3 : 4;
        if (bytes > targetEnd - target)
            return targetExhausted;
        target += bytes;
        UTF8* out = target;
        switch (bytes) {
        case 4: *--out = static_cast<UTF8>((ch & kContinuationMask) | kContinuationMark); ch >>= 6; [[fallthrough]];
        case 3: *--out = static_cast<UTF8>((ch & kContinuationMask) | kContinuationMark); ch >>= 6; [[fallthrough]];
        case 2: *--out = static_cast<UTF8>((ch & kContinuationMask) | kContinuationMark); ch >>= 6; [[fallthrough]];
        case 1: *--out = static_cast<UTF8>(ch | kFirstByteMark[bytes]);
        }
    }
    return conversionOK;
}

int corvanCard::code_convert(const char* fromCode, const char* toCode, const char* in,
                             std::size_t inLength, char* out, std::size_t outLength)
{
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    std::memset(out, 0, outLength);
    // The last byte stays zero, so the result is always a terminated text.
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out;
    std::size_t inLeft = inLength;
    std::size_t outLeft = outLength > 0 ? outLength - 1 : 0;
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return rc == static_cast<std::size_t>(-1) ? -1 : 0;
}

int corvanCard::u2gTemp(const char* in, std::size_t inLength, char* out, std::size_t outLength)
{
    return code_convert("utf-8", "gb2312", in, inLength, out, outLength);
}

int corvanCard::g2uTemp(const char* in, std::size_t inLength, char* out, std::size_t outLength)
{
    return code_convert("gb2312", "utf-8", in, inLength, out, outLength);
}
