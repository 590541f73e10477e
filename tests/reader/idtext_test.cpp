// The identity documents' text tools: UTF-16 to UTF-8, GB2312 conversions, nation names.
#include "corvancard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One conversion row: the units to convert, the target size passed as the limit, the flags, the
// expected return code and the bytes expected in the target up to that limit.
struct Utf16Case {
    const char* name;
    std::vector<UTF16> source;  // a zero unit is appended
    std::size_t limit;
    ConversionFlags flags;
    int result;
    std::string written;
};

// Worked values: 0x00E9 is 11101001, so its top two bits go into 0xC3 and its low six into 0xA9.
// The pair 0xD83D, 0xDE00 gives ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600, which splits into F0
// 9F 98 80. Two three-byte characters need six bytes, so a limit of 5 keeps only the first. Strict
// mode stops at a lone surrogate but keeps what it already wrote. Lenient mode writes the
// surrogate as three bytes. A high surrogate followed only by the appended zero gives
// sourceExhausted in both modes.
const Utf16Case kUtf16Cases[] = {
    {"empty source writes nothing", {}, 16, strictConversion, conversionOK, ""},
    {"ascii", {'A', 'b', ' '}, 16, strictConversion, conversionOK, "Ab "},
    {"two-byte character", {0x00E9}, 16, strictConversion, conversionOK, "\xC3\xA9"},
    {"three-byte characters", {0x5F20, 0x4E09}, 16, strictConversion, conversionOK, "张三"},
    {"surrogate pair is one four-byte character", {0xD83D, 0xDE00}, 16, strictConversion,
     conversionOK, "\xF0\x9F\x98\x80"},
    {"highest code point", {0xDBFF, 0xDFFF}, 16, strictConversion, conversionOK, "\xF4\x8F\xBF\xBF"},
    {"high surrogate before the end", {'a', 0xD800}, 16, strictConversion, sourceExhausted, "a"},
    {"high surrogate before the end, lenient", {'a', 0xD800}, 16, lenientConversion, sourceExhausted, "a"},
    {"high surrogate before a letter", {'a', 0xD800, 'b'}, 16, strictConversion, sourceIllegal, "a"},
    {"high surrogate before a letter, lenient", {0xD800, 'b'}, 16, lenientConversion, conversionOK,
     "\xED\xA0\x80" "b"},
    {"lone low surrogate", {'a', 0xDC00}, 16, strictConversion, sourceIllegal, "a"},
    {"lone low surrogate, lenient", {0xDC00}, 16, lenientConversion, conversionOK, "\xED\xB0\x80"},
    {"limit exactly filled", {0x5F20, 0x4E09}, 6, strictConversion, conversionOK, "张三"},
    {"character that does not fit stays out", {0x5F20, 0x4E09}, 5, strictConversion, targetExhausted,
     "张"},
    {"pair that does not fit stays out", {'a', 0xD83D, 0xDE00}, 4, strictConversion, targetExhausted, "a"},
    {"zero limit", {'a'}, 0, strictConversion, targetExhausted, ""},
};

TEST(Utf16ToUtf8, ConvertsAsTheReferenceConverter)
{
    corvanCard card;
    for (const Utf16Case& c : kUtf16Cases) {
        std::vector<UTF16> source = c.source;
        // The call takes no source length, so this zero unit marks the end. It is also what makes
        // a trailing high surrogate count as cut short rather than illegal.
        source.push_back(0);
        // Guard bytes beyond the limit show any write past it.
        std::vector<UTF8> target(c.limit + 8, 0xEE);
        // Only the first limit bytes start at zero, so strnlen below stops where the converter's
        // output ends.
        std::fill(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(c.limit), 0);
        EXPECT_EQ(card.Utf16_To_Utf8(source.data(), target.data(), c.limit, c.flags), c.result) << c.name;
        // strnlen is bounded by the limit because an exactly filled target, such as six bytes for
        // a limit of 6, holds no zero byte.
        const std::string written(reinterpret_cast<const char*>(target.data()),
                                  strnlen(reinterpret_cast<const char*>(target.data()), c.limit));
        EXPECT_EQ(written, c.written) << c.name;
        for (std::size_t i = c.limit; i < target.size(); ++i)
            EXPECT_EQ(target[i], 0xEE) << c.name << " byte " << i;
    }
}

// Each null pointer is refused with nullArgument, whichever of the two it is.
TEST(Utf16ToUtf8, NullPointersAreRefused)
{
    corvanCard card;
    const UTF16 source[] = {'a', 0};
    UTF8 target[4] = {};
    EXPECT_EQ(card.Utf16_To_Utf8(nullptr, target, sizeof target, strictConversion), nullArgument);
    EXPECT_EQ(card.Utf16_To_Utf8(source, nullptr, 4, strictConversion), nullArgument);
}

TEST(GbConversion, RoundTripsChineseText)
{
    corvanCard card;
    const std::string utf8 = "社会保障卡 ABC";
    char gb[64];
    // Zero is success in both directions; -1 is the failure value the next test checks.
    ASSERT_EQ(card.u2gTemp(utf8.data(), utf8.size(), gb, sizeof gb), 0);
    // GB2312 takes two bytes for each of the five Chinese characters.
    EXPECT_EQ(std::strlen(gb), 14u);
    // These two bytes are the GB2312 form of the first character.
    EXPECT_EQ(std::string(gb, 2), "\xC9\xE7");
    char back[64];
    // Converting back must give the original UTF-8 text byte for byte, including the ASCII tail.
    ASSERT_EQ(card.g2uTemp(gb, std::strlen(gb), back, sizeof back), 0);
    EXPECT_EQ(std::string(back), utf8);
}

TEST(GbConversion, FailuresAndLimits)
{
    corvanCard card;
    char out[8];
    // Bytes that are no GB2312 text.
    EXPECT_EQ(card.g2uTemp("\xFF\xFF", 2, out, sizeof out), -1);
    // An unknown character set.
    EXPECT_EQ(card.code_convert("no-such-set", "utf-8", "a", 1, out, sizeof out), -1);
    // Output that would not fit fails, and the buffer still ends in a zero byte.
    std::memset(out, 'x', sizeof out);
    // Ten input bytes into an eight-byte buffer: the seven that fit stay, with the zero byte in
    // the last place, and the call still returns -1.
    EXPECT_EQ(card.g2uTemp("abcdefghij", 10, out, sizeof out), -1);
    EXPECT_EQ(out[sizeof out - 1], 0);
    EXPECT_EQ(std::string(out), "abcdefg");
    // Only inLength bytes are taken.
    EXPECT_EQ(card.g2uTemp("abcdef", 3, out, sizeof out), 0);
    // With inLength 3 only "abc" is converted, though the literal goes on.
    EXPECT_EQ(std::string(out), "abc");
}

TEST(Nation, NamesAndOtherCodes)
{
    // Codes 1 to 56 give names. Each other code shown here (0, 57, negatives, the lowest int)
    // gives 其他 with the number in parentheses. The lowest int is written as -2147483647 - 1
    // because 2147483648 alone does not fit an int.
    const struct {
        int code;
        const char* text;
    } cases[] = {{1, "汉"},        {2, "蒙古"},        {29, "柯尔克孜"},       {43, "乌孜别克"},
                 {56, "基诺"},     {0, "其他(0)"},     {57, "其他(57)"},       {-3, "其他(-3)"},
                 {-2147483647 - 1, "其他(-2147483648)"}};
    for (const auto& c : cases) {
        char out[kNationTextSize];
        // Filling with 'x' first means EXPECT_STREQ passes only if getNation writes its own
        // terminating zero.
        std::memset(out, 'x', sizeof out);
        // getNation returns 0 for unknown codes too, not only for named ones.
        EXPECT_EQ(getNation(c.code, out), 0);
        EXPECT_STREQ(out, c.text) << c.code;
    }
}

}  // namespace
