// Simulated social-security cards and their SAM. A card holds the
// application sx1.sh.社会保障 with EF05 (region, version, dates, card number)
// and EF06 (number, name, sex, nation, birth date) as TLV records read by
// their identifier; a version-3 card shows EF06 only after an external
// authentication whose R the SAM (application sx3.sh.社会保障) computes from
// the derive data with a keyed function of our own.
#pragma once

#include <string>

#include "cpucard.h"

namespace sim {
namespace ss {

// What one card holds; the texts are written into the records as they stand.
struct CardData {
    std::string label;
    Bytes atr;                // contact answer-to-reset
    Bytes uid;                // contactless identity
    Bytes ats;
    Bytes region;             // three BCD bytes, e.g. 11 01 00
    std::string version;      // "2.00" or "3.00"
    std::string cardNumber;   // 9 characters
    Bytes issueDate;          // four BCD bytes
    Bytes expiryDate;
    std::string idNumber;     // 18 characters
    std::string name;         // UTF-8; stored as GB2312
    char sex = '1';
    std::uint8_t nation = 0x01;
    Bytes birthDate;          // four BCD bytes
    Bytes key;                // 16 bytes shared with the SAM
};

CardData version2Card();
CardData version3Card();
// The key the ready-made cards and SAM share.
const Bytes& defaultKey();
const Bytes& applicationName();     // sx1.sh.社会保障 in GB2312
const Bytes& samApplicationName();  // sx3.sh.社会保障 in GB2312
const Bytes& samFileName();         // D1 56 00 00 05 90

// The name as the card stores it.
Bytes gb2312(const std::string& utf8);

// The SAM's 16 result bytes for 40 bytes of derive data.
Bytes keyedResult(const Bytes& key, const Bytes& deriveData);

// Puts the card in a contact slot (false when the code is not a slot), or
// into the RF field; the derive data use the ATR there and the ATS here.
bool insertCard(std::uint8_t slotCode, const CardData& card);
void putCardInField(const CardData& card);

// Puts a SAM holding key in a contact slot; false when the code is not a slot.
bool insertSam(std::uint8_t slotCode, const Bytes& key = defaultKey());

}  // namespace ss
}  // namespace sim
