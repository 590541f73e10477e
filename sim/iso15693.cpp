/*
 * Simulates one ISO 15693 tag and registers the reader's commands for it: find, block read, write
 * and lock, information, and AFI and DSFID. Every handler first asks tag() for the tag, which
 * yields the front of tags_ only while the contactless family reports its field on; otherwise the
 * answer is no card. The tag's methods return bool, and verdict turns that into OK or card
 * refused. reset() and setIso15693TagPresent rebuild tags_ with a fresh tag under the default UID,
 * so block data, locks, AFI and DSFID are lost.
 */
#include "iso15693.h"

#include "contactless.h"

#include <algorithm>

namespace sim {

namespace {

// Sub-function of the AFI and DSFID commands.
constexpr std::uint8_t kSubWrite = 0x00;
// Sub-function 0x01 locks and 0x00 writes; any other value gets a bad-frame answer.
constexpr std::uint8_t kSubLock = 0x01;
// Information flags: DSFID, AFI, memory size and IC reference present.
constexpr std::uint8_t kInfoFlags = 0x0F;
// The last byte of the information block.
constexpr std::uint8_t kIcReference = 0x01;
// The information answer carries one byte before the data (the tag's flags
// byte of the protocol answer).
constexpr std::uint8_t kResponseFlags = 0x00;

class Iso15693Family : public Family {
public:
    explicit Iso15693Family(Reader& reader) : reader_(reader) {
        using frames::ParamRule;
        // Every frame says L = 1; the parameters are fixed per command.
        auto add = [&](std::uint8_t code, const char* name, std::size_t params,
                       Answer (Iso15693Family::*fn)(const frames::Frame&)) {
            // Each command is registered with a fixed parameter count, and the handlers below read
            // params by index up to that count.
            reader.addCommand({code, name, ParamRule::fixed(params),
                               [this, fn](const frames::Frame& f) { return (this->*fn)(f); }, false});
        };
        add(kCmd15693Find, "15693 find", 0, &Iso15693Family::find);
        add(kCmd15693Read, "15693 read", 1, &Iso15693Family::read);
        // Five parameters: the block number, then the four data bytes.
        add(kCmd15693Write, "15693 write", 1 + Iso15693Tag::kBlockSize, &Iso15693Family::write);
        add(kCmd15693Lock, "15693 lock block", 1, &Iso15693Family::lockBlock);
        add(kCmd15693Info, "15693 information", 0, &Iso15693Family::info);
        // AFI and DSFID: sub-function, then the value when writing (a lock
        // frame's second byte is its check byte).
        reader.addCommand({kCmd15693Afi, "15693 AFI", ParamRule::fixed(2),
                           [this](const frames::Frame& f) { return afiDsfid(f, true); }, false});
        // The same path as AFI, with afi false sending it to the DSFID methods of the tag.
        reader.addCommand({kCmd15693Dsfid, "15693 DSFID", ParamRule::fixed(2),
                           [this](const frames::Frame& f) { return afiDsfid(f, false); }, false});
    }

    const char* name() const override { return "iso15693"; }
    // Drops any tag and puts in a fresh one: 28 zeroed blocks, none locked, AFI and DSFID 0 and
    // unlocked.
    void reset() override {
        tags_.clear();
        tags_.push_back(std::make_unique<Iso15693Tag>(defaultIso15693Uid()));
    }

    // Public so the free functions below can reach it; only the front entry is ever used.
    std::vector<std::unique_ptr<Iso15693Tag>> tags_;

private:
    // Null when the field is off or no tag is present, so every command then answers no card.
    Iso15693Tag* tag() {
        auto* field = reader_.family<ContactlessFamily>();
        if (!field->fieldOn() || tags_.empty()) return nullptr;
        return tags_.front().get();
    }
    static Answer verdict(bool ok) { return frames::shortAnswer(ok ? kStatusOk : kStatusCardRefused); }

    Answer find(const frames::Frame&) {
        Iso15693Tag* t = tag();
        // Success carries the tag's UID as data.
        return t ? frames::shortAnswer(kStatusOk, t->uid()) : frames::shortAnswer(kStatusNoCard);
    }
    Answer read(const frames::Frame& f) {
        Iso15693Tag* t = tag();
        if (!t) return frames::shortAnswer(kStatusNoCard);
        Iso15693Tag::Block b{};
        // params[0] is one byte, so block numbers 28 to 255 get card refused rather than bad
        // frame.
        if (!t->read(f.params[0], b)) return verdict(false);
        return frames::shortAnswer(kStatusOk, Bytes(b.begin(), b.end()));
    }
    Answer write(const frames::Frame& f) {
        Iso15693Tag* t = tag();
        if (!t) return frames::shortAnswer(kStatusNoCard);
        Iso15693Tag::Block b{};
        // Frame bytes 1 to 4 become the block; byte 0 is the block number.
        std::copy_n(f.params.begin() + 1, Iso15693Tag::kBlockSize, b.begin());
        return verdict(t->write(f.params[0], b));
    }
    Answer lockBlock(const frames::Frame& f) {
        Iso15693Tag* t = tag();
        return t ? verdict(t->lockBlock(f.params[0])) : frames::shortAnswer(kStatusNoCard);
    }
    Answer info(const frames::Frame&) {
        Iso15693Tag* t = tag();
        if (!t) return frames::shortAnswer(kStatusNoCard);
        // Count n covers the information; byte 4 carries the flags byte before it.
        Bytes data = t->info();
        // Taken before the flags byte is inserted, so it counts the information only: an 8-byte
        // UID gives 1 + 8 + 5 = 14, while data then holds 15 bytes.
        const auto count = static_cast<std::uint8_t>(data.size());
        data.insert(data.begin(), kResponseFlags);
        Answer a = frames::shortAnswer(kStatusOk, data);
        // Overwrites byte 4 of the first report with the count worked out above.
        a[0][3] = count;
        return a;
    }
    // The frames say L = 1 whatever follows: the sub-function decides.
    Answer afiDsfid(const frames::Frame& f, bool afi) {
        Iso15693Tag* t = tag();
        if (!t) return frames::shortAnswer(kStatusNoCard);
        // An empty frame yields 0xFF, which matches neither sub-function and so gets a bad frame.
        const std::uint8_t sub = f.params.empty() ? 0xFF : f.params[0];
        // A lock ignores any second byte, so it needs no value.
        if (sub == kSubLock) return verdict(afi ? t->lockAfi() : t->lockDsfid());
        if (sub != kSubWrite || f.params.size() < 2) return frames::shortAnswer(kStatusBadFrame);
        return verdict(afi ? t->writeAfi(f.params[1]) : t->writeDsfid(f.params[1]));
    }

    Reader& reader_;
};

}  // namespace

// The tag that every reset and every setIso15693TagPresent(true) creates.
Bytes defaultIso15693Uid() { return {0xE0, 0x04, 0x01, 0x50, 0x12, 0x34, 0x56, 0x78}; }

// Blocks are value-initialised to zero and the lock flags start false.
Iso15693Tag::Iso15693Tag(Bytes uid)
    : uid_(std::move(uid)), blocks_(kBlocks), locked_(kBlocks, false) {}

// Layout: flags, UID, DSFID, AFI, then sizes and IC reference, 6 + UID length bytes in all.
Bytes Iso15693Tag::info() const {
    Bytes b = {kInfoFlags};
    b.insert(b.end(), uid_.begin(), uid_.end());
    b.push_back(dsfid_);
    b.push_back(afi_);
    // With 28 blocks of 4 bytes these two bytes are 27 and 3.
    b.push_back(static_cast<std::uint8_t>(kBlocks - 1));
    b.push_back(static_cast<std::uint8_t>(kBlockSize - 1));
    b.push_back(kIcReference);
    return b;
}

bool Iso15693Tag::read(int block, Block& out) const {
    if (block < 0 || block >= kBlocks) return false;
    out = blocks_[static_cast<std::size_t>(block)];
    return true;
}

bool Iso15693Tag::write(int block, const Block& data) {
    // A locked block stays unwritable until the tag is replaced.
    if (block < 0 || block >= kBlocks || locked_[static_cast<std::size_t>(block)]) return false;
    blocks_[static_cast<std::size_t>(block)] = data;
    return true;
}

bool Iso15693Tag::lockBlock(int block) {
    // Locking an already locked block fails, so a second lock of the same block answers card
    // refused.
    if (block < 0 || block >= kBlocks || locked_[static_cast<std::size_t>(block)]) return false;
    locked_[static_cast<std::size_t>(block)] = true;
    return true;
}

bool Iso15693Tag::writeAfi(std::uint8_t afi) {
    // Once the AFI is locked every later write fails.
    if (afiLocked_) return false;
    afi_ = afi;
    return true;
}

bool Iso15693Tag::lockAfi() {
    // A second lock fails in the same way as a second block lock.
    if (afiLocked_) return false;
    afiLocked_ = true;
    return true;
}

bool Iso15693Tag::writeDsfid(std::uint8_t dsfid) {
    if (dsfidLocked_) return false;
    dsfid_ = dsfid;
    return true;
}

bool Iso15693Tag::lockDsfid() {
    if (dsfidLocked_) return false;
    dsfidLocked_ = true;
    return true;
}

std::unique_ptr<Family> makeIso15693Family(Reader& reader) { return std::make_unique<Iso15693Family>(reader); }

// Skips the field check in tag(), so a test can inspect the tag while the field is off.
Iso15693Tag* iso15693TagOf(Reader& reader) {
    auto* f = reader.family<Iso15693Family>();
    return f->tags_.empty() ? nullptr : f->tags_.front().get();
}

// False leaves no tag, so find answers no card; true always brings a new default tag, even if one
// was already there.
void setIso15693TagPresent(Reader& reader, bool present) {
    auto* f = reader.family<Iso15693Family>();
    f->tags_.clear();
    if (present) f->tags_.push_back(std::make_unique<Iso15693Tag>(defaultIso15693Uid()));
}

}  // namespace sim
