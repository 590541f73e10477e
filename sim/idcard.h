// The reader's identity-document module: card search, selection, the two
// block reads and the UID read, over whatever document lies on the reader.
// Ready-made documents of the three kinds carry real UCS-2 text records and
// photo records made by the WLT encoder from generated portraits.
#pragma once

#include <cstdint>
#include <string>

#include "frames.h"

namespace sim {

// The module's command codes.
constexpr std::uint8_t kCmdIdSearch = 0xB0;
constexpr std::uint8_t kCmdIdSelect = 0xB1;
constexpr std::uint8_t kCmdIdRead = 0xB4;
constexpr std::uint8_t kCmdIdReadWithFingerprint = 0xB5;
constexpr std::uint8_t kCmdIdUid = 0x12;

// Statuses of the module.
constexpr std::uint8_t kStatusIdNoCard = 0x80;        // search: no document in the field
constexpr std::uint8_t kStatusIdSelectFailed = 0x01;  // selection refused (no document)
constexpr std::uint8_t kStatusIdNotSelected = 0x81;   // read before a successful selection

// Record sizes.
constexpr std::size_t kIdTextRecordSize = 256;
constexpr std::size_t kIdPhotoRecordSize = 1024;
constexpr std::size_t kIdFingerprintSize = 1024;
// The read with fingerprint puts two bytes before the text record.
extern const Bytes kIdReadPrefix;

// A 256-byte text record: UCS-2 little-endian fields padded with spaces.
class IdTextRecord {
public:
    IdTextRecord() : bytes_(kIdTextRecordSize, 0) {}
    // Writes text (UTF-8) at offset as UCS-2, padded with spaces to length
    // bytes (cut when longer). Characters outside the BMP become surrogate pairs.
    IdTextRecord& put(std::size_t offset, std::size_t length, const std::string& text);
    // Raw code units, for malformed records.
    IdTextRecord& putUnit(std::size_t offset, std::uint16_t unit);
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

struct IdDocument {
    Bytes text;         // kIdTextRecordSize bytes
    Bytes photo;        // kIdPhotoRecordSize bytes
    Bytes fingerprint;  // empty, or kIdFingerprintSize bytes starting with "C"
    Bytes uid;          // the document's chip UID
};

// The ready-made documents (the resident card is on the reader by default).
IdDocument residentCard();      // long three-line address, fingerprint
IdDocument foreignResidentCard();  // "I": English name, nationality USA, no fingerprint
IdDocument residencePermit();   // "J": permit number, issue count, fingerprint
// The photo record of the generated portrait (mirrored for the second picture).
const Bytes& portraitRecord(bool mirrored = false);
// A fingerprint record: "C" then bytes made from seed.
Bytes fingerprintRecord(std::uint8_t seed);

// Puts a document on the reader (replacing the one there) or takes it away.
void putIdDocument(const IdDocument& document);
void removeIdDocument();
bool idDocumentPresent();

}  // namespace sim
