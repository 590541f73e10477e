// The country table of the identity documents (ISO 3166-1, the edition the
// cards were issued under) and the look-ups from a nationality code.
#pragma once

struct CountryCode {
    const char* chineseName;  // UTF-8 short name
    const char* englishName;  // short name in capitals
    const char* alpha2;
    const char* alpha3;
    int numeric;
};

constexpr int kCountryCount = 239;
extern const CountryCode g_con_CountryTable[kCountryCount];

// The index of the first row whose two-letter or three-letter code equals
// code exactly (case-sensitive), or -1.
int CharCode2CountryIndex(const char* code);
// That row's Chinese name, or "未知国家" when no row matches.
const char* CharCode2ChineseName(const char* code);
