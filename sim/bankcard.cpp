// The simulated bank cards: file trees of the payment directory and the
// UnionPay applications, and the records that carry their numbers.
#include "bankcard.h"

namespace sim {
namespace bank {

namespace {

// File ids: the payment directory and the two applications, each with its
// record file under short file identifier 1.
constexpr std::uint16_t kMf = 0x3F00;
constexpr std::uint16_t kDirectoryDf = 0x7F01;
constexpr std::uint16_t kDebitDf = 0x7F11;
constexpr std::uint16_t kCreditDf = 0x7F12;
constexpr std::uint16_t kRecordEf = 0x0001;
constexpr std::uint8_t kRecordSfi = 1;

// EMV tags.
constexpr std::uint8_t kTagRecord = 0x70;
constexpr std::uint8_t kTagApplication = 0x61;
constexpr std::uint8_t kTagAid = 0x4F;
constexpr std::uint8_t kTagPriority = 0x87;
constexpr std::uint8_t kTagTrack2 = 0x57;
constexpr std::uint8_t kTagPan = 0x5A;
constexpr std::uint8_t kTagExpiry[] = {0x5F, 0x24};
constexpr std::uint8_t kTagPanSequence[] = {0x5F, 0x34};
constexpr std::uint8_t kNibbleSeparator = 0xD;
constexpr std::uint8_t kNibblePad = 0xF;

Bytes withText(Bytes head, const char* text) {
    for (const char* p = text; *p; ++p) head.push_back(static_cast<std::uint8_t>(*p));
    return head;
}

Bytes tlv(std::initializer_list<std::uint8_t> tag, const Bytes& value) {
    Bytes out(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::uint8_t nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c == 'D') return kNibbleSeparator;
    return kNibblePad;
}

// Digits (and D) packed two to a byte, an odd count padded with F.
Bytes packed(const std::string& digits) {
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::uint8_t high = nibble(digits[i]);
        const std::uint8_t low = i + 1 < digits.size() ? nibble(digits[i + 1]) : kNibblePad;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

Bytes directoryEntry(const Bytes& aid, std::uint8_t priority) {
    return tlv({kTagApplication}, join({tlv({kTagAid}, aid), tlv({kTagPriority}, {priority})}));
}

FileSpec application(std::uint16_t fid, const Bytes& aid, const Bytes& record) {
    return FileSpec::df(fid, aid, {FileSpec::recordFile(kRecordEf, {record}, kRecordSfi)});
}

const Bytes& contactAtr() {
    static const Bytes atr = withText({0x3B, 0x6A, 0x00, 0x00}, "SIMBANK016");
    return atr;
}

// The contact cards' record: the 16-digit number with a longer discretionary part.
Bytes contactRecord() { return track2Record(track2(kNumber16, "2512", "220", "1234567890123")); }

}  // namespace

const char* const kNumber16 = "6222021234567890";
const char* const kNumber19 = "6217001234567890123";

const Bytes& paymentDirectoryName() {
    static const Bytes name = withText({}, "1PAY.SYS.DDF01");
    return name;
}

const Bytes& debitAid() {
    static const Bytes aid = {0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x01};
    return aid;
}

const Bytes& creditAid() {
    static const Bytes aid = {0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x02};
    return aid;
}

Bytes track2(const std::string& number, const std::string& expiry, const std::string& serviceCode,
             const std::string& discretionary) {
    return packed(number + "D" + expiry + serviceCode + discretionary);
}

Bytes track2Record(const Bytes& track2Data) {
    return tlv({kTagRecord}, join({tlv({kTagTrack2}, track2Data), tlv({kTagPanSequence[0], kTagPanSequence[1]}, {0x01})}));
}

Bytes recordWithoutTrack2(const std::string& number) {
    return tlv({kTagRecord},
               join({tlv({kTagPan}, packed(number)), tlv({kTagExpiry[0], kTagExpiry[1]}, {0x25, 0x12, 0x31})}));
}

CardProfile cardProfile(const std::string& label, const Bytes& atr, const Bytes& debitRecord,
                        const Bytes& creditRecord) {
    Bytes entries;
    std::vector<FileSpec> files;
    std::uint8_t priority = 1;
    if (!debitRecord.empty()) {
        entries = join({entries, directoryEntry(debitAid(), priority++)});
        files.push_back(application(kDebitDf, debitAid(), debitRecord));
    }
    if (!creditRecord.empty()) {
        entries = join({entries, directoryEntry(creditAid(), priority++)});
        files.push_back(application(kCreditDf, creditAid(), creditRecord));
    }
    files.insert(files.begin(),
                 FileSpec::df(kDirectoryDf, paymentDirectoryName(),
                              {FileSpec::recordFile(kRecordEf, {tlv({kTagRecord}, entries)}, kRecordSfi)}));
    CardProfile p;
    p.label = label;
    p.atr = atr;
    p.challengeSeed = 0x62220212;
    p.mf = FileSpec::df(kMf, {}, std::move(files));
    return p;
}

ContactlessCpuProfile contactlessCard() {
    const Bytes record = track2Record(track2(kNumber19, "2812"));
    ContactlessCpuProfile p;
    p.card = cardProfile("contactless bank card", withText({0x3B, 0x6A, 0x00, 0x00}, "SIMBANK019"), record,
                         record);
    p.uid = {0x62, 0x17, 0x00, 0x19};
    // TL, T0 (TA, TB, TC follow; FSCI 8), TA, TB, TC, then historical bytes.
    p.ats = withText({0x0D, 0x78, 0x80, 0x70, 0x02}, "SIMBANK1");
    return p;
}

CardProfile contactCard() {
    return cardProfile("contact bank card", contactAtr(), contactRecord(), contactRecord());
}

CardProfile creditOnlyCard() {
    return cardProfile("credit-only bank card", contactAtr(), {}, contactRecord());
}

CardProfile debitWithoutTrack2Card() {
    return cardProfile("bank card whose debit record lacks tag 57", contactAtr(), recordWithoutTrack2(kNumber16),
                       contactRecord());
}

}  // namespace bank
}  // namespace sim
