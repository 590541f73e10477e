// Identity-document record decoding: the UCS-2 text record into IDINFO, the
// photo record into a BMP file, and the text tools the document readers share.
#include "corvancard.h"
#include "libwlt.h"
#include "safefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

namespace {

// Utf16_To_Utf8 uses these limits to join a high unit and a low unit into one code point above
// 0xFFFF.
constexpr UTF16 kHighSurrogateFirst = 0xD800;
constexpr UTF16 kHighSurrogateLast = 0xDBFF;
constexpr UTF16 kLowSurrogateFirst = 0xDC00;
constexpr UTF16 kLowSurrogateLast = 0xDFFF;
constexpr unsigned kSurrogateBase = 0x10000;
constexpr int kSurrogateShift = 10;
// Lead-byte marks of one- to four-byte UTF-8 sequences.
constexpr UTF8 kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
// Each continuation byte carries six bits of the code point below the 10xxxxxx mark.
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
// getNation indexes kNations with code - 1, so this count bounds the accepted codes to 1..56.
constexpr int kNationCount = sizeof kNations / sizeof kNations[0];
static_assert(kNationCount == 56, "GB/T 3304 has 56 nations");

// The text record: 128 UCS-2 code units, little-endian, padded with spaces.
constexpr int kTextRecordSize = 256;
constexpr int kPhotoRecordSize = 1024;
// The two bytes at 248 hold one UCS-2 character naming the card kind, and Analysis reads it before
// any field.
constexpr int kKindSlotOffset = 248;
// Room for the decoded photo (a BMP file image of libwlt::kBmpSize bytes).
constexpr int kImageBufferSize = 40960;
static_assert(kImageBufferSize >= libwlt::kBmpSize, "the image buffer holds the decoded photo");
// A UCS-2 unit becomes at most three UTF-8 bytes (a surrogate pair, two
// units, becomes four).
constexpr int kMaxUtf8PerUnit = 3;
// Every field length is a whole number of these two-byte units.
constexpr int kUnitSize = 2;

// Room for the whole text of a field of Length bytes, terminator included.
template <int Length>
constexpr std::size_t wholeText = kMaxUtf8PerUnit * (Length / kUnitSize) + 1;

// Converts the text field at Offset (Length bytes) into out, whole: out is
// checked at compile time to hold every character the field can carry.
template <int Offset, int Length, std::size_t N>
void convertField(corvanCard& card, const unsigned char* raw, char (&out)[N])
{
    // Both checks fail the build, not the run: a 30-byte name needs 3 × 15 + 1 = 46 bytes.
    static_assert(Offset + Length <= kTextRecordSize, "field lies in the text record");
    static_assert(N >= wholeText<Length>, "field keeps its whole text");
    // The extra zero unit ends the text even when every unit of the field is non-zero, since the
    // conversion stops at the first zero.
    UTF16 units[Length / kUnitSize + 1] = {};  // ended by a zero unit
    for (int i = 0; i < Length / kUnitSize; ++i)
        units[i] = static_cast<UTF16>(raw[Offset + kUnitSize * i] | raw[Offset + kUnitSize * i + 1] << 8);
    // Clearing first, together with the limit of N - 1, keeps the last byte zero, so out is
    // terminated even when the conversion stops early.
    std::memset(out, 0, N);
    card.Utf16_To_Utf8(units, reinterpret_cast<UTF8*>(out), N - 1, strictConversion);
}

// Names end at their first space (the padding).
template <int Offset, int Length>
void convertName(corvanCard& card, const unsigned char* raw, IDINFO* info)
{
    char text[wholeText<Length>];
    convertField<Offset, Length>(card, raw, text);
    if (char* space = std::strchr(text, ' '))
        *space = 0;
    static_assert(sizeof info->name >= sizeof text, "name keeps the whole text");
    std::snprintf(info->name, sizeof info->name, "%s", text);
}

template <int Offset, int Length>
const char* convertSex(corvanCard& card, const unsigned char* raw, IDINFO* info)
{
    char code[wholeText<Length>];
    convertField<Offset, Length>(card, raw, code);
    // Only the first byte is tested: '1' gives 男, '2' gives 女, and anything else, an empty field
    // included, gives 其他.
    const char* text = code[0] == '1' ? "男" : code[0] == '2' ? "女" : "其他";
    std::snprintf(info->sex, sizeof info->sex, "%s", text);
    return text;
}

void decodeResident(corvanCard& card, const unsigned char* raw, IDINFO* info)
{
    convertName<0, 30>(card, raw, info);
    const char* sex = convertSex<30, 2>(card, raw, info);
    char code[wholeText<4>];
    convertField<32, 4>(card, raw, code);
    // strtol reads the leading digits, so "01" gives 1 (汉) and a code without digits gives 0,
    // shown as 其他(0).
    getNation(static_cast<int>(std::strtol(code, nullptr, 10)), info->nation);
    static_assert(sizeof info->nation >= kNationTextSize, "nation holds any nation text");
    convertField<36, 16>(card, raw, info->birth);
    convertField<52, 70>(card, raw, info->address);
    convertField<122, 36>(card, raw, info->number);
    convertField<158, 30>(card, raw, info->authority);
    convertField<188, 16>(card, raw, info->validFrom);
    convertField<204, 16>(card, raw, info->validTo);

    std::puts("普通二代证");
    std::printf("姓名:\t\t\t%s\n", info->name);
    std::printf("性别:\t\t\t%s\n", sex);
    std::printf("民族:\t\t\t%s\n", info->nation);
    std::printf("出生:\t\t\t%s\n", info->birth);
    std::printf("签发机关:\t\t%s\n", info->authority);
    std::printf("有效期限:\t\t%s-%s\n", info->validFrom, info->validTo);
}

void decodeResidencePermit(corvanCard& card, const unsigned char* raw, IDINFO* info)
{
    convertName<0, 30>(card, raw, info);
    // Here the sex text is only stored; it is not printed.
    convertSex<30, 2>(card, raw, info);
    // Bytes 32..35 are reserved and leave no trace.
    convertField<36, 16>(card, raw, info->birth);
    convertField<52, 70>(card, raw, info->address);
    convertField<122, 36>(card, raw, info->number);
    convertField<158, 30>(card, raw, info->authority);
    convertField<188, 16>(card, raw, info->validFrom);
    convertField<204, 16>(card, raw, info->validTo);
    convertField<220, 18>(card, raw, info->passNumber);
    convertField<238, 4>(card, raw, info->signCount);
}

void decodeForeignResident(corvanCard& card, const unsigned char* raw, IDINFO* info)
{
    // This layout starts with the English name; the Chinese name at 158 goes into name through
    // convertName.
    convertField<0, 120>(card, raw, info->enName);
    convertSex<120, 2>(card, raw, info);
    convertField<122, 30>(card, raw, info->number);
    convertField<152, 6>(card, raw, info->nationalityCode);
    convertName<158, 30>(card, raw, info);
    convertField<188, 16>(card, raw, info->validFrom);
    convertField<204, 16>(card, raw, info->validTo);
    convertField<220, 16>(card, raw, info->birth);
    convertField<236, 4>(card, raw, info->certVersion);
    // Here the authority field is 8 bytes, four characters.
    convertField<240, 8>(card, raw, info->authority);
}

// Decodes the photo record into photoPath: false only when the file
// cannot be created safely.
bool writePhoto(const char* photoPath, const unsigned char* raw)
{
    unsigned char record[kPhotoRecordSize];
    std::memcpy(record, raw + kTextRecordSize, sizeof record);
    static unsigned char image[kImageBufferSize];  // one decode at a time, like the decoder itself
    std::memset(image, 0, sizeof image);
    int imageLength = 0;
    libwlt decoder;
    // Success is 1, and imageLength then receives the length of the BMP image to write.
    const int rc = decoder.Unpack_Data(record, sizeof record, image, &imageLength);
    // When the photo cannot be decoded, the code is only printed and true is returned, so Analysis
    // still reports CORVAN_OK with the text fields filled.
    if (rc != 1) {
        std::printf("ret = %d\n", rc);
        return true;
    }
    // A fixed name in a shared directory: never written through whatever
    // another user left there.
    if (writeFileSafely(photoPath, image, static_cast<std::size_t>(imageLength)))
        return true;
    std::puts("创建文件失败");
    return false;
}

}  // namespace

int corvanCard::Analysis(const char* photoPath, IDINFO* info, const unsigned char* raw)
{
    // Clearing the whole record makes every unwritten field empty and keeps every text field
    // terminated.
    std::memset(info, 0, sizeof *info);
    char letter[3] = {};
    // With a limit of 2, an ASCII letter fits but a character needing three UTF-8 bytes stops the
    // conversion, which leaves letter and certType empty.
    const UTF16 slot[2] = {static_cast<UTF16>(raw[kKindSlotOffset] | raw[kKindSlotOffset + 1] << 8), 0};
    Utf16_To_Utf8(slot, reinterpret_cast<UTF8*>(letter), 2, strictConversion);
    info->certType[0] = letter[0];

    // certType holds just the first byte while letter holds up to two, but for "I" and "J" both
    // tests agree; any other kind, a space included, decodes as a resident card.
    if (std::strcmp(info->certType, "I") == 0)
        decodeForeignResident(*this, raw, info);
    else if (std::strcmp(letter, "J") == 0)
        decodeResidencePermit(*this, raw, info);
    else
        decodeResident(*this, raw, info);

    // Only a photo file that cannot be created safely turns the result into CORVAN_ERR_TRANSFER.
    return writePhoto(photoPath, raw) ? CORVAN_OK : CORVAN_ERR_TRANSFER;
}

int getNation(int code, char* out)
{
    // Codes outside 1..56 keep their number: 99 gives 其他(99).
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
    // The loop stops at the first zero unit and writes no terminator, so callers clear target
    // beforehand.
    while (*source) {
        unsigned ch = *source++;
        if (ch >= kHighSurrogateFirst && ch <= kHighSurrogateLast) {
            // A high surrogate as the last unit ends the conversion with sourceExhausted, and the
            // bytes already written stay.
            const unsigned next = *source;
            if (next == 0)
                return sourceExhausted;
            if (next >= kLowSurrogateFirst && next <= kLowSurrogateLast) {
                // For example, 0xD840 followed by 0xDC00 gives (0x40 << 10) + 0 + 0x10000 =
                // 0x20000.
                ch = ((ch - kHighSurrogateFirst) << kSurrogateShift) + (next - kLowSurrogateFirst)
                     + kSurrogateBase;
                ++source;
            } else if (flags == strictConversion) {
                return sourceIllegal;
            }
        } else if (flags == strictConversion && ch >= kLowSurrogateFirst && ch <= kLowSurrogateLast) {
            return sourceIllegal;
        }

        // Below 0x80 one byte, below 0x800 two, below 0x10000 three, and four for the code points
        // joined from surrogate pairs.
        const int bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < kSurrogateBase ? 3 : 4;
        // A character that does not fit whole stops the conversion, so a sequence is never cut in
        // half.
        if (bytes > targetEnd - target)
            return targetExhausted;
        // The bytes are filled backwards from the end, six bits at a time, falling through to the
        // lead byte: 0x592F gives E5 A4 AF.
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
    // iconv_open takes the target encoding first and the source encoding second.
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    std::memset(out, 0, outLength);
    // The last byte stays zero, so the result is always a terminated text.
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out;
    std::size_t inLeft = inLength;
    // An outLength of 0 leaves no room at all, so nothing is converted.
    std::size_t outLeft = outLength > 0 ? outLength - 1 : 0;
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Any iconv failure, output space running out included, gives -1, and the converted prefix is
    // still left in out.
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
