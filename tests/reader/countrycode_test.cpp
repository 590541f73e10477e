// Nationality look-ups in the country table.
#include "countrycode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(CountryCode, LooksUpTwoAndThreeLetterCodesExactly)
{
    const struct {
        const char* code;
        int index;
        const char* name;
    } cases[] = {
        {"AFG", 0, "阿富汗"},   {"AF", 0, "阿富汗"},     {"USA", 223, "美国"},   {"US", 223, "美国"},
        {"CHN", 43, "中国"},    {"HKG", 44, "香港"},     {"ZWE", 238, "津巴布韦"},
        {"TMP", 64, "东帝汶"},  {"ROM", 176, "罗马尼亚"}, {"YUG", 236, "南斯拉夫"},
        {"ANT", 151, "荷属安的列斯"},
        // Current codes the old edition does not know, other cases, partial codes.
        {"TLS", -1, "未知国家"}, {"ROU", -1, "未知国家"}, {"usa", -1, "未知国家"}, {"Us", -1, "未知国家"},
        {"", -1, "未知国家"},    {"US ", -1, "未知国家"}, {"U", -1, "未知国家"},  {"USAA", -1, "未知国家"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CharCode2CountryIndex(c.code), c.index) << c.code;
        EXPECT_STREQ(CharCode2ChineseName(c.code), c.name) << c.code;
    }
    EXPECT_EQ(CharCode2CountryIndex(nullptr), -1);
    EXPECT_STREQ(CharCode2ChineseName(nullptr), "未知国家");
}

TEST(CountryCode, EveryRowIsFoundByItsOwnCodes)
{
    std::set<std::string> codes;
    for (int i = 0; i < kCountryCount; ++i) {
        const CountryCode& row = g_con_CountryTable[i];
        EXPECT_EQ(std::string(row.alpha2).size(), 2u) << i;
        EXPECT_EQ(std::string(row.alpha3).size(), 3u) << i;
        EXPECT_TRUE(codes.insert(row.alpha2).second) << row.alpha2;
        EXPECT_TRUE(codes.insert(row.alpha3).second) << row.alpha3;
        EXPECT_EQ(CharCode2CountryIndex(row.alpha2), i) << row.alpha2;
        EXPECT_EQ(CharCode2CountryIndex(row.alpha3), i) << row.alpha3;
        EXPECT_GT(row.numeric, 0) << i;
    }
}

}  // namespace
