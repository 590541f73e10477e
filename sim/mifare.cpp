/*
 * Simulates Mifare Classic cards and registers the reader's authentication, read, write, increment
 * and decrement commands. Each handler asks card() for the contactless family's selected card,
 * null unless it is a MifareCard and, for a DualInterfaceCard, not yet activated. Authentication
 * opens one sector by comparing a key with that sector's trailer, and later block access must stay
 * inside it. Every card failure goes through fail(), which also ends the authentication, so the
 * host must authenticate again after any refused command.
 */
#include "mifare.h"

#include <algorithm>

namespace sim {

namespace {

// Key-type bytes of the authentication frame: 0x60 for key A and, on this
// reader, 0x04 for key B.
constexpr std::uint8_t kKeyCodeA = 0x60;
// Any other key-type byte gets a bad-frame answer.
constexpr std::uint8_t kKeyCodeB = 0x04;
// Parameters: auth KT SC K0-K5; read BN; write BN D0-D15; value BN V0-V3.
constexpr std::size_t kAuthParams = 8;
constexpr std::size_t kReadParams = 1;
// Block number plus 16 data bytes, 17 in all.
constexpr std::size_t kWriteParams = 1 + MifareCard::kBlockSize;
// Block number plus a four-byte amount, low byte first.
constexpr std::size_t kValueParams = 5;
// Trailer access bytes of a transport-configuration card.
constexpr std::uint8_t kAccessBits[4] = {0xFF, 0x07, 0x80, 0x69};
constexpr int kManufacturerBlock = 0;
// Block 0 keeps the SAK in its byte 5, after the four UID bytes and their check byte.
constexpr std::size_t kManufacturerSakByte = 5;

// A value block: value, ~value, value, then addr ~addr addr ~addr.
bool valueOf(const MifareCard::Block& b, std::uint32_t& value) {
    for (int i = 0; i < 4; ++i)
        if (b[i] != b[i + 8] || b[i + 4] != static_cast<std::uint8_t>(~b[i])) return false;
    // The address byte must appear twice, each time followed by its inverse.
    if (b[12] != b[14] || b[13] != b[15] || b[13] != static_cast<std::uint8_t>(~b[12])) return false;
    value = static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
}

// Leaves the address bytes 12 to 15 as they were.
void setValue(MifareCard::Block& b, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        b[i] = byte;
        b[i + 4] = static_cast<std::uint8_t>(~byte);
        b[i + 8] = byte;
    }
}

class MifareFamily : public Family {
public:
    explicit MifareFamily(Reader& reader) : reader_(reader) {
        using frames::ParamRule;
        auto add = [&](std::uint8_t code, const char* name, std::size_t params,
                       Answer (MifareFamily::*fn)(const frames::Frame&)) {
            reader.addCommand({code, name, ParamRule::fixed(params),
                               [this, fn](const frames::Frame& f) { return (this->*fn)(f); }, false});
        };
        add(kCmdM1Auth, "M1 authentication", kAuthParams, &MifareFamily::auth);
        add(kCmdM1Read, "M1 read", kReadParams, &MifareFamily::read);
        add(kCmdM1Write, "M1 write", kWriteParams, &MifareFamily::write);
        add(kCmdM1Increment, "M1 increment", kValueParams, &MifareFamily::increment);
        add(kCmdM1Decrement, "M1 decrement", kValueParams, &MifareFamily::decrement);
    }

    const char* name() const override { return "mifare"; }
    void reset() override {
        reader_.family<ContactlessFamily>()->put(std::make_unique<MifareCard>(defaultMifareUid()));
    }

private:
    // The selected card, when it is a Mifare card that takes Mifare
    // commands now (a dual-interface card does not once activated).
    MifareCard* card() {
        auto* c = dynamic_cast<MifareCard*>(reader_.family<ContactlessFamily>()->selected());
        auto* dual = dynamic_cast<DualInterfaceCard*>(c);
        // Once activated, a dual-interface card answers no card to Mifare commands.
        return dual && dual->activated() ? nullptr : c;
    }
    static Answer verdict(bool ok) { return frames::shortAnswer(ok ? kStatusOk : kStatusCardRefused); }

    Answer auth(const frames::Frame& f) {
        MifareCard* c = card();
        if (!c) return frames::shortAnswer(kStatusNoCard);
        MifareCard::Key key;
        // Key bytes are frame bytes 2 to 7; byte 1 is the sector.
        std::copy_n(f.params.begin() + 2, MifareCard::kKeySize, key.begin());
        const std::uint8_t kt = f.params[0];
        if (kt != kKeyCodeA && kt != kKeyCodeB) return frames::shortAnswer(kStatusBadFrame);
        const auto type = kt == kKeyCodeA ? MifareCard::KeyType::A : MifareCard::KeyType::B;
        return verdict(c->authenticate(f.params[1], type, key));
    }

    Answer read(const frames::Frame& f) {
        MifareCard* c = card();
        if (!c) return frames::shortAnswer(kStatusNoCard);
        MifareCard::Block b{};
        // A refused read also ends the authentication, through fail().
        if (!c->read(f.params[0], b)) return verdict(false);
        return frames::shortAnswer(kStatusOk, Bytes(b.begin(), b.end()));
    }

    Answer write(const frames::Frame& f) {
        MifareCard* c = card();
        if (!c) return frames::shortAnswer(kStatusNoCard);
        MifareCard::Block b{};
        std::copy_n(f.params.begin() + 1, MifareCard::kBlockSize, b.begin());
        return verdict(c->write(f.params[0], b));
    }

    Answer change(const frames::Frame& f, bool increment) {
        MifareCard* c = card();
        if (!c) return frames::shortAnswer(kStatusNoCard);
        // Frame bytes 1 to 4, low first: 0A 00 00 00 is 10.
        const std::uint32_t amount = static_cast<std::uint32_t>(f.params[1] | f.params[2] << 8 | f.params[3] << 16) |
                                     static_cast<std::uint32_t>(f.params[4]) << 24;
        return verdict(c->changeValue(f.params[0], amount, increment));
    }
    Answer increment(const frames::Frame& f) { return change(f, true); }
    Answer decrement(const frames::Frame& f) { return change(f, false); }

    Reader& reader_;
};

}  // namespace

Bytes defaultMifareUid() { return {0xA1, 0xB2, 0xC3, 0xD4}; }

// Key A of every trailer on a fresh card.
const MifareCard::Key& MifareCard::defaultKeyA() {
    static const Key key = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return key;
}

const MifareCard::Key& MifareCard::defaultKeyB() {
    static const Key key = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    return key;
}

MifareCard::MifareCard(Bytes uid) : uid_(std::move(uid)) {
    // Block 0: UID, its check byte, then the maker's bytes.
    Block& maker = blocks_[kManufacturerBlock];
    std::uint8_t bcc = 0;
    // At most four UID bytes go in; the check byte is their XOR, so the default UID gives 0x04.
    for (std::size_t i = 0; i < uid_.size() && i < 4; ++i) {
        maker[i] = uid_[i];
        bcc ^= uid_[i];
    }
    maker[4] = bcc;
    maker[kManufacturerSakByte] = kSak;
    for (int s = 0; s < kSectors; ++s) {
        // The last block of each sector is its trailer: key A, then the four access bytes, then
        // key B.
        Block& t = blocks_[static_cast<std::size_t>(s * kBlocksPerSector + kBlocksPerSector - 1)];
        std::copy(defaultKeyA().begin(), defaultKeyA().end(), t.begin());
        std::copy(std::begin(kAccessBits), std::end(kAccessBits), t.begin() + kKeySize);
        std::copy(defaultKeyB().begin(), defaultKeyB().end(), t.begin() + kKeySize + 4);
    }
}

// Clears the open sector and returns false, so callers can write return fail().
bool MifareCard::fail() {
    authenticated_ = -1;
    return false;
}

bool MifareCard::authenticate(int sector, KeyType type, const Key& key) {
    if (sector < 0 || sector >= kSectors) return fail();
    const Block& t = blocks_[static_cast<std::size_t>(sector * kBlocksPerSector + kBlocksPerSector - 1)];
    // Key B sits after key A and the four access bytes.
    const auto first = t.begin() + (type == KeyType::A ? 0 : kKeySize + 4);
    if (!std::equal(key.begin(), key.end(), first)) return fail();
    // A success replaces any sector opened before, so only one sector is open at a time.
    authenticated_ = sector;
    return true;
}

bool MifareCard::mayUse(int block) const {
    // Needs an open sector and a block inside it.
    return block >= 0 && block < kBlocks && authenticated_ >= 0 && block / kBlocksPerSector == authenticated_;
}

bool MifareCard::read(int block, Block& out) {
    if (!mayUse(block)) return fail();
    out = blocks_[static_cast<std::size_t>(block)];
    // Key A never reads back.
    if (isTrailer(block)) std::fill_n(out.begin(), kKeySize, 0x00);
    return true;
}

bool MifareCard::write(int block, const Block& data) {
    // Block 0 is never writable; trailers are, and a new key there governs the next
    // authentication.
    if (!mayUse(block) || block == kManufacturerBlock) return fail();
    blocks_[static_cast<std::size_t>(block)] = data;
    return true;
}

bool MifareCard::changeValue(int block, std::uint32_t amount, bool increment) {
    // Trailers and blocks not in value format are refused.
    if (!mayUse(block) || isTrailer(block)) return fail();
    Block& b = blocks_[static_cast<std::size_t>(block)];
    std::uint32_t value = 0;
    // Only a value block takes part in value operations.
    if (!valueOf(b, value)) return fail();
    // All three copies of the value are rewritten; the address bytes stay.
    setValue(b, increment ? value + amount : value - amount);
    return true;
}

// The Mifare area is built from the profile's UID, and block 0 then gets the combined SAK.
DualInterfaceCard::DualInterfaceCard(const ContactlessCpuProfile& profile)
    : MifareCard(profile.uid), cpu_(profile) {
    // Block 0 carries the SAK the card answers with.
    Block maker = block(kManufacturerBlock);
    maker[kManufacturerSakByte] = sak();
    setBlock(kManufacturerBlock, maker);
}

// The Mifare SAK bits ORed with those of the CPU side.
std::uint8_t DualInterfaceCard::sak() const { return static_cast<std::uint8_t>(kSak | cpu_.sak()); }

std::string DualInterfaceCard::label() const {
    return cpu_.cpu().profile().label + " with a Mifare Classic 1K area";
}

// Halting ends the Mifare authentication and halts the CPU side as well.
void DualInterfaceCard::halt() {
    MifareCard::halt();
    cpu_.halt();
}

Bytes DualInterfaceCard::activate() {
    // Into ISO 14443-4: the Mifare authentication ends.
    MifareCard::halt();
    return cpu_.activate();
}

std::unique_ptr<Family> makeMifareFamily(Reader& reader) { return std::make_unique<MifareFamily>(reader); }

}  // namespace sim
