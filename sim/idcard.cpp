// The identity-document module of the simulated reader and its documents.
#include "idcard.h"

#include <memory>
#include <optional>

#include "reader.h"
#include "device.h"
#include "simreader.h"
#include "wltencoder.h"

namespace sim {

// Prepended only to the block of the read that includes the fingerprint. The plain read starts
// directly with the text record.
const Bytes kIdReadPrefix = {0x90, 0x00};

namespace {

// The UID answer ends with two status bytes of the chip.
const Bytes kUidTrailer = {0x90, 0x00};

// Decodes one UTF-8 character at s[i], advancing i; 0xFFFD when malformed.
std::uint32_t nextCodePoint(const std::string& s, std::size_t& i) {
    // The cast keeps bytes from 0x80 upward positive, so the shifts below classify them correctly.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    // The lead byte gives the number of continuation bytes: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, 11110xxx three. A continuation byte or any other lead gives -1. Example: E6 >> 4 == 14,
    // so two bytes follow.
    int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 6 ? 1 : (b0 >> 4) == 14 ? 2 : (b0 >> 3) == 30 ? 3 : -1;
    // A bad lead, or a sequence that runs past the end of the string, consumes only its first
    // byte.
    if (extra < 0 || i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // 0x3F >> extra keeps the lead's payload bits: 0x1F, 0x0F or 0x07. Example: E6 9E 97 gives 6,
    // then 0x19E, then 0x6797.
    std::uint32_t cp = extra == 0 ? b0 : b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | (byte(i + k) & 0x3F);
    i += extra + 1;
    return cp;
}

// Serves the identity commands from one optional document and a selection flag. The handlers
// registered in the constructor capture this pointer and call back into this object.
class IdFamily : public Family {
public:
    explicit IdFamily(Reader& reader) {
        reader.addCommand({kCmdIdSearch, "id search", frames::ParamRule::fixed(0),
                           [this](const frames::Frame&) { return search(); }, false});
        reader.addCommand({kCmdIdSelect, "id select", frames::ParamRule::fixed(0),
                           [this](const frames::Frame&) { return select(); }, false});
        reader.addCommand({kCmdIdRead, "id read", frames::ParamRule::fixed(0),
                           [this](const frames::Frame&) { return read(false); }, false});
        reader.addCommand({kCmdIdReadWithFingerprint, "id read with fingerprint",
                           frames::ParamRule::fixed(0),
                           [this](const frames::Frame&) { return read(true); }, false});
        reader.addCommand({kCmdIdUid, "id uid", frames::ParamRule::fixed(0),
                           [this](const frames::Frame&) { return uid(); }, false});
    }

    const char* name() const override { return "identity module"; }

    void reset() override {
        document_ = residentCard();
        selected_ = false;
    }

    void put(std::optional<IdDocument> document) {
        document_ = std::move(document);
        selected_ = false;
    }
    bool present() const { return document_.has_value(); }

private:
    // Search always clears the selection, even when a card is present. A search issued after
    // select therefore makes the next read fail until select runs again.
    Answer search() {
        selected_ = false;
        return frames::shortAnswer(document_ ? kStatusOk : kStatusIdNoCard);
    }

    Answer select() {
        selected_ = document_.has_value();
        return frames::shortAnswer(selected_ ? kStatusOk : kStatusIdSelectFailed);
    }

    // Block layout: the text record, then the portrait. With the fingerprint variant it is 90 00,
    // the text, the portrait, then the fingerprint record. longAnswer cuts anything past 65535
    // bytes.
    Answer read(bool withFingerprint) {
        if (!document_ || !selected_) return frames::statusAnswer(kStatusIdNotSelected);
        Bytes block;
        if (withFingerprint) block = kIdReadPrefix;
        block.insert(block.end(), document_->text.begin(), document_->text.end());
        block.insert(block.end(), document_->photo.begin(), document_->photo.end());
        if (withFingerprint)
            block.insert(block.end(), document_->fingerprint.begin(), document_->fingerprint.end());
        return frames::longAnswer(kStatusOk, block);
    }

    // Unlike read, the UID needs a document but no selection. The chip status bytes follow the UID
    // bytes.
    Answer uid() {
        if (!document_) return frames::statusAnswer(kStatusIdNoCard);
        Bytes answer = document_->uid;
        answer.insert(answer.end(), kUidTrailer.begin(), kUidTrailer.end());
        return frames::longAnswer(kStatusOk, answer);
    }

    std::optional<IdDocument> document_;
    bool selected_ = false;
};

IdFamily& idFamily() { return *simulator().reader.family<IdFamily>(); }

// Mirroring swaps each pixel with the one in the opposite column of the same row, in the mask and
// in all three RGB bytes. A failed encode yields an all-zero record of the photo record size.
Bytes encodePortrait(bool mirrored) {
    wltenc::Picture picture = wltenc::SyntheticPortrait();
    if (mirrored) {
        for (int row = 0; row < wltenc::kImageRows; ++row) {
            for (int col = 0; col < wltenc::kImageCols / 2; ++col) {
                const int a = row * wltenc::kImageCols + col;
                const int b = row * wltenc::kImageCols + (wltenc::kImageCols - 1 - col);
                std::swap(picture.mask[a], picture.mask[b]);
                for (int c = 0; c < 3; ++c) std::swap(picture.rgb[3 * a + c], picture.rgb[3 * b + c]);
            }
        }
    }
    const wltenc::EncodeResult result = wltenc::EncodeWlt(picture);
    return result.status == wltenc::EncodeStatus::kOk ? Bytes(result.record.begin(), result.record.end())
                                                      : Bytes(kIdPhotoRecordSize, 0);
}

}  // namespace

// Converts UTF-8 text to UTF-16 units and writes them little-endian into length bytes from offset,
// padding with spaces. Units past the field are dropped, an odd last byte is left as it is, and
// nothing is written past the record. Example: put(30, 2, "1") writes 31 00, and put(220, 36, "")
// writes 18 spaces.
IdTextRecord& IdTextRecord::put(std::size_t offset, std::size_t length, const std::string& text) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t cp = nextCodePoint(text, i);
        if (cp >= 0x10000) {
            // Code points above the BMP become surrogate pairs. Example: U+1F600 minus 0x10000 is
            // 0xF600, giving D83D then DE00.
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    for (std::size_t k = 0; 2 * k + 1 < length && offset + 2 * k + 1 < bytes_.size(); ++k)
        putUnit(offset + 2 * k, k < units.size() ? units[k] : u' ');
    return *this;
}

// An offset without room for both bytes is skipped silently.
IdTextRecord& IdTextRecord::putUnit(std::size_t offset, std::uint16_t unit) {
    if (offset + 1 < bytes_.size()) {
        bytes_[offset] = static_cast<std::uint8_t>(unit & 0xFF);
        bytes_[offset + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
    return *this;
}

const Bytes& portraitRecord(bool mirrored) {
    // Encoded once per process: the generator and the encoder are deterministic.
    static const Bytes plain = encodePortrait(false);
    static const Bytes mirror = encodePortrait(true);
    return mirrored ? mirror : plain;
}

// Byte 0 is fixed. Each later byte is the top eight bits of a 32-bit linear congruential state
// that wraps by unsigned overflow, so the same seed always yields the same record.
Bytes fingerprintRecord(std::uint8_t seed) {
    Bytes record(kIdFingerprintSize);
    record[0] = 'C';
    std::uint32_t x = 0x9E3779B9u ^ seed;
    for (std::size_t i = 1; i < record.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        record[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return record;
}

IdDocument residentCard() {
    IdTextRecord t;
    t.put(0, 30, "林晓明")
        .put(30, 2, "1")
        .put(32, 4, "01")
        .put(36, 16, "19880315")
        .put(52, 70, "浙江省杭州市西湖区西溪街道文三路一百九十九号创业大厦二十一层二一零八室")
        .put(122, 36, "330106198803150018")
        .put(158, 30, "杭州市公安局西湖分局")
        .put(188, 16, "20150601")
        .put(204, 16, "20350601")
        .put(220, 36, "");
    // The resident card carries the plain portrait, the fingerprint record for seed 1 and an
    // 8-byte UID.
    return {t.bytes(), portraitRecord(), fingerprintRecord(1), {0x3A, 0x5C, 0x81, 0x07, 0xE2, 0x44, 0x19, 0xB6}};
}

IdDocument foreignResidentCard() {
    IdTextRecord t;
    t.put(0, 120, "SMITH, JOHN MICHAEL")
        .put(120, 2, "1")
        .put(122, 30, "USA110088031501")
        .put(152, 6, "USA")
        .put(158, 30, "史密斯")
        .put(188, 16, "20200101")
        .put(204, 16, "20300101")
        .put(220, 16, "19880315")
        .put(236, 4, "01")
        .put(240, 8, "1500")
        .put(248, 2, "I")
        .put(250, 6, "");
    // An empty fingerprint means the fingerprint read returns only 90 00, the text and the
    // portrait for this document.
    return {t.bytes(), portraitRecord(true), {}, {0x51, 0x0E, 0x9C, 0x27}};
}

IdDocument residencePermit() {
    IdTextRecord t;
    t.put(0, 30, "陈嘉欣")
        .put(30, 2, "2")
        .put(32, 4, "")
        .put(36, 16, "19950720")
        .put(52, 70, "香港特别行政区九龙旺角弥敦道六百号")
        .put(122, 36, "810000199507200020")
        .put(158, 30, "深圳市公安局")
        .put(188, 16, "20190301")
        .put(204, 16, "20240301")
        .put(220, 18, "H60123456")
        .put(238, 4, "02")
        .put(242, 6, "")
        .put(248, 2, "J")
        .put(250, 6, "");
    return {t.bytes(), portraitRecord(true), fingerprintRecord(2), {0x88, 0x21, 0x4F, 0x90, 0x03, 0x6D, 0xA5}};
}

// These go through the process simulator's identity family. Putting or removing a document clears
// any selection.
void putIdDocument(const IdDocument& document) { idFamily().put(document); }
void removeIdDocument() { idFamily().put(std::nullopt); }
bool idDocumentPresent() { return idFamily().present(); }

std::unique_ptr<Family> makeIdFamily(Reader& reader) { return std::make_unique<IdFamily>(reader); }

}  // namespace sim
