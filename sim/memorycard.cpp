// The memory-card commands of the simulated reader (50-58 for the 4442,
// 60-68 for the 4428) and the cards they act on. The frames carry no slot:
// each type's commands go to the first contact slot holding a card of it.
#include "memorycard.h"

#include <algorithm>

#include "contact.h"
#include "reader.h"

namespace sim {

namespace {

// Memory sizes in bytes; the 4428 frames need a two-byte address to reach all 1024.
constexpr std::size_t k4442Memory = 256;
constexpr std::size_t k4428Memory = 1024;
// PIN lengths, which are also the fixed parameter counts of verify and change PIN.
constexpr std::size_t k4442Pin = 3;
constexpr std::size_t k4428Pin = 2;
// Attempts a fresh card allows; a correct PIN refills the counter to these.
constexpr int k4442Counter = 3;
constexpr int k4428Counter = 8;
// A fresh PIN is this byte repeated pinSize() times.
constexpr std::uint8_t kFactoryPinByte = 0xFF;

// Answers to reset of the two types.
const Bytes k4442Atr = {0xA2, 0x13, 0x10, 0x91};
// Returned by memoryPowerOn as the data of a power-on answer.
const Bytes k4428Atr = {0x92, 0x23, 0x10, 0x91};

// The nine commands of a type, in code order from its base code.
enum Op : std::uint8_t {
    // Each value is added to the type's base code: 4428 read is 0x60 + 2 = 0x62, and 4442 read
    // counter is 0x50 + 8 = 0x58.
    kPowerOn, kPowerOff, kRead, kWrite, kVerify, kChange, kReadProtect, kWriteProtect, kReadCount,
};

struct TypeSpec {
    MemoryType type;
    const char* name;
    std::uint8_t base;
    std::size_t addressBytes;  // width of the offset in read and write frames
    std::size_t pinBytes;
};

// The registered lambdas capture these entries by reference, which holds because the array lives
// for the whole program.
const TypeSpec kTypes[] = {
    {MemoryType::Card4442, "4442", 0x50, 1, k4442Pin},
    {MemoryType::Card4428, "4428", 0x60, 2, k4428Pin},
};

// The size field of read and write frames is two bytes, low first.
constexpr std::size_t kSizeBytes = 2;

// Reads width bytes from at, low byte first: bytes 10 02 with width 2 give 0x0210 = 528. at()
// throws on a frame too short for the field.
std::size_t littleEndian(const Bytes& b, std::size_t at, std::size_t width) {
    std::size_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::size_t(b.at(at + i)) << (8 * i);
    return v;
}

class MemoryCardFamily : public Family {
public:
    explicit MemoryCardFamily(Reader& reader) : reader_(reader) {
        for (const TypeSpec& t : kTypes) {
            // Read parameters: address then size, 3 bytes for the 4442 and 4 for the 4428.
            const std::size_t head = t.addressBytes + kSizeBytes;
            add(t, kPowerOn, "power on", frames::ParamRule::fixed(0), &MemoryCardFamily::powerOn);
            add(t, kPowerOff, "power off", frames::ParamRule::fixed(0), &MemoryCardFamily::powerOff);
            add(t, kRead, "read", frames::ParamRule::fixed(head), &MemoryCardFamily::read);
            // Write and write protection take their length from the frame, so their handlers check
            // the sizes themselves.
            add(t, kWrite, "write", frames::ParamRule::fromLength(), &MemoryCardFamily::write);
            add(t, kVerify, "verify", frames::ParamRule::fixed(t.pinBytes), &MemoryCardFamily::verify);
            add(t, kChange, "change PIN", frames::ParamRule::fixed(t.pinBytes), &MemoryCardFamily::change);
            add(t, kReadProtect, "read protection", frames::ParamRule::fixed(2),
                &MemoryCardFamily::readProtect);
            add(t, kWriteProtect, "write protection", frames::ParamRule::fromLength(),
                &MemoryCardFamily::writeProtect);
            add(t, kReadCount, "read counter", frames::ParamRule::fixed(0), &MemoryCardFamily::readCount);
        }
    }

    const char* name() const override { return "memory cards"; }

    // Runs after the contact slots' reset: the memory cards join them.
    void reset() override {
        // Fresh cards, so each reset brings back factory memory, PIN, full counter and no
        // protection bits.
        auto* contact = reader_.family<ContactFamily>();
        contact->put(kSlot4442, std::make_unique<MemoryCard>(MemoryType::Card4442));
        contact->put(kSlot4428, std::make_unique<MemoryCard>(MemoryType::Card4428));
    }

private:
    using Handler = Answer (MemoryCardFamily::*)(const TypeSpec&, MemoryCard&, const frames::Frame&);

    // The command code is t.base + op.
    void add(const TypeSpec& t, Op op, const char* what, frames::ParamRule rule, Handler handler) {
        reader_.addCommand({static_cast<std::uint8_t>(t.base + op), what, rule,
                            [this, &t, op, handler](const frames::Frame& f) {
                                return dispatch(t, op, f, handler);
                            },
                            false});
    }

    // Scans contactSlots() in order and takes the first card of the type; the slot it sits in does
    // not matter.
    MemoryCard* find(MemoryType type) {
        auto* contact = reader_.family<ContactFamily>();
        for (std::uint8_t code : contactSlots()) {
            auto* card = dynamic_cast<MemoryCard*>(contact->slot(code));
            if (card && card->type() == type) return card;
        }
        return nullptr;
    }

    static bool longAnswered(Op op) { return op == kRead || op == kWrite || op == kWriteProtect; }

    // Checks run in order: a card of the type present, then powered unless the command is power on
    // or power off, then the handler.
    Answer dispatch(const TypeSpec& t, Op op, const frames::Frame& f, Handler handler) {
        // Failures of the long-answered commands are bare status reports,
        // which read as failed long answers.
        const auto fail = [op](std::uint8_t status) {
            return longAnswered(op) ? frames::statusAnswer(status) : frames::shortAnswer(status);
        };
        MemoryCard* card = find(t.type);
        if (!card) return fail(kStatusNoCard);
        if (op != kPowerOn && op != kPowerOff && !card->powered()) return fail(kStatusCardNotPowered);
        return (this->*handler)(t, *card, f);
    }

    Answer powerOn(const TypeSpec&, MemoryCard& card, const frames::Frame&) {
        // memoryPowerOn also clears the presented PIN, so a PIN must be verified again after each
        // power-on.
        return frames::shortAnswer(kStatusOk, card.memoryPowerOn());
    }

    Answer powerOff(const TypeSpec&, MemoryCard& card, const frames::Frame&) {
        card.powerOff();
        return frames::shortAnswer(kStatusOk);
    }

    Answer read(const TypeSpec& t, MemoryCard& card, const frames::Frame& f) {
        // For the 4428, frame 00 01 10 00 gives offset 256 and size 16.
        const std::size_t offset = littleEndian(f.params, 0, t.addressBytes);
        const std::size_t size = littleEndian(f.params, t.addressBytes, kSizeBytes);
        Bytes data;
        // Reads need no PIN; only bounds are checked.
        const std::uint8_t st = card.read(offset, size, data);
        return st == kStatusOk ? frames::longAnswer(kStatusOk, data) : frames::statusAnswer(st);
    }

    Answer write(const TypeSpec& t, MemoryCard& card, const frames::Frame& f) {
        const std::size_t head = t.addressBytes + kSizeBytes;
        // Without address and size there is nothing to check the data against.
        if (f.params.size() < head) return frames::statusAnswer(kStatusBadFrame);
        const std::size_t offset = littleEndian(f.params, 0, t.addressBytes);
        const std::size_t size = littleEndian(f.params, t.addressBytes, kSizeBytes);
        const Bytes data(f.params.begin() + static_cast<std::ptrdiff_t>(head), f.params.end());
        // The size field must equal the bytes that follow: 4442 frame 20 03 00 AA BB CC writes
        // three bytes from 0x20.
        if (data.size() != size) return frames::statusAnswer(kStatusBadFrame);
        const std::uint8_t st = card.write(offset, data);
        // Success is a long answer with no data.
        return st == kStatusOk ? frames::longAnswer(kStatusOk, {}) : frames::statusAnswer(st);
    }

    Answer verify(const TypeSpec&, MemoryCard& card, const frames::Frame& f) {
        const std::uint8_t st = card.verify(f.params);
        // A wrong PIN tells the attempts left.
        if (st == kStatusWrongPin)
            return frames::shortAnswer(st, {static_cast<std::uint8_t>(card.errorCounter())});
        return frames::shortAnswer(st);
    }

    Answer change(const TypeSpec&, MemoryCard& card, const frames::Frame& f) {
        return frames::shortAnswer(card.changePin(f.params));
    }

    // Data: first bit, number of bits, then the four protection bytes.
    Answer readProtect(const TypeSpec&, MemoryCard& card, const frames::Frame& f) {
        // Byte 0 is the first bit and byte 1 the bit count.
        const std::uint8_t first = f.params[0];
        const std::uint8_t count = f.params[1];
        // The range must fit in 32 bits: 30 + 3 = 33 is refused. A valid range still gets all 32
        // bits back.
        if (std::size_t(first) + count > MemoryCard::kProtectionBits)
            return frames::shortAnswer(kStatusBadAddress);
        const std::uint32_t bits = card.protectionBits();
        // The protection word goes out low byte first after the echoed range.
        return frames::shortAnswer(kStatusOk, {first, count, static_cast<std::uint8_t>(bits),
                                               static_cast<std::uint8_t>(bits >> 8),
                                               static_cast<std::uint8_t>(bits >> 16),
                                               static_cast<std::uint8_t>(bits >> 24)});
    }

    Answer writeProtect(const TypeSpec&, MemoryCard& card, const frames::Frame& f) {
        if (f.params.size() < 2) return frames::statusAnswer(kStatusBadFrame);
        // Byte 0 is the offset, byte 1 the count of data bytes that must follow.
        const std::size_t offset = f.params[0];
        const Bytes data(f.params.begin() + 2, f.params.end());
        if (data.size() != f.params[1]) return frames::statusAnswer(kStatusBadFrame);
        const std::uint8_t st = card.protect(offset, data);
        return st == kStatusOk ? frames::longAnswer(kStatusOk, {}) : frames::statusAnswer(st);
    }

    Answer readCount(const TypeSpec&, MemoryCard& card, const frames::Frame&) {
        // The attempts left, from 0 when locked up to 3 or 8.
        return frames::shortAnswer(kStatusOk, {static_cast<std::uint8_t>(card.errorCounter())});
    }

    Reader& reader_;
};

}  // namespace

// ---- The card ---------------------------------------------------------------

MemoryCard::MemoryCard(MemoryType type)
    : type_(type), memory_(memorySize()), pin_(pinSize(), kFactoryPinByte), counter_(maxErrorCounter()) {
    // The 4442 fills 0 to 255; the 4428 counts down and wraps each 256 bytes, so byte 0x1FF holds
    // 0xFF - 0xFF = 0.
    for (std::size_t i = 0; i < memory_.size(); ++i)
        memory_[i] = static_cast<std::uint8_t>(type == MemoryType::Card4442 ? i : 0xFF - (i & 0xFF));
}

std::size_t MemoryCard::memorySize() const {
    return type_ == MemoryType::Card4442 ? k4442Memory : k4428Memory;
}

std::size_t MemoryCard::pinSize() const { return type_ == MemoryType::Card4442 ? k4442Pin : k4428Pin; }

int MemoryCard::maxErrorCounter() const {
    return type_ == MemoryType::Card4442 ? k4442Counter : k4428Counter;
}

// The CPU-card path gets an empty answer and leaves the card unpowered, so only memoryPowerOn
// powers it.
Bytes MemoryCard::powerOn(bool) {
    powerOff();
    return {};
}

void MemoryCard::powerOff() {
    powered_ = false;
    presented_ = false;
}

// APDUs get an empty reply.
Bytes MemoryCard::transmit(const Bytes&) { return {}; }

Bytes MemoryCard::memoryPowerOn() {
    powered_ = true;
    presented_ = false;
    return type_ == MemoryType::Card4442 ? k4442Atr : k4428Atr;
}

bool MemoryCard::isProtected(std::size_t address) const {
    // Addresses from 32 up have no protection bit and are never protected.
    return address < kProtectionBits && (protection_ >> address & 1u);
}

std::uint8_t MemoryCard::read(std::size_t offset, std::size_t size, Bytes& out) const {
    // Compares size with the room left after offset, so the sum cannot overflow: 4442 offset 250
    // takes size 6 but not 7.
    if (offset > memory_.size() || size > memory_.size() - offset) return kStatusBadAddress;
    out.assign(memory_.begin() + static_cast<std::ptrdiff_t>(offset),
               memory_.begin() + static_cast<std::ptrdiff_t>(offset + size));
    return kStatusOk;
}

std::uint8_t MemoryCard::write(std::size_t offset, const Bytes& data) {
    // The PIN check comes before the bounds, so an unverified write answers PIN required even out
    // of range.
    if (!presented_) return kStatusPinRequired;
    if (offset > memory_.size() || data.size() > memory_.size() - offset) return kStatusBadAddress;
    for (std::size_t i = 0; i < data.size(); ++i)
        if (isProtected(offset + i)) return kStatusProtected;
    std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
    return kStatusOk;
}

std::uint8_t MemoryCard::verify(const Bytes& pin) {
    // Once the counter reaches 0 even the correct PIN is refused.
    if (counter_ == 0) return kStatusCardLocked;
    if (pin == pin_) {
        counter_ = maxErrorCounter();
        presented_ = true;
        return kStatusOk;
    }
    // A wrong PIN also withdraws a PIN presented earlier.
    --counter_;
    presented_ = false;
    return kStatusWrongPin;
}

std::uint8_t MemoryCard::changePin(const Bytes& pin) {
    if (!presented_) return kStatusPinRequired;
    // The new PIN is stored as given; the fixed frame length keeps it at pinSize() bytes.
    pin_ = pin;
    return kStatusOk;
}

std::uint8_t MemoryCard::protect(std::size_t offset, const Bytes& data) {
    if (!presented_) return kStatusPinRequired;
    // The range must end within 32: offset 30 with three bytes is refused.
    if (offset > kProtectionBits || data.size() > kProtectionBits - offset) return kStatusBadAddress;
    // Protection only applies when the host repeats the current contents.
    if (!std::equal(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset)))
        return kStatusProtectMismatch;
    // Bits are only ever set, so protection cannot be undone short of a fresh card.
    for (std::size_t i = 0; i < data.size(); ++i) protection_ |= 1u << (offset + i);
    return kStatusOk;
}

std::unique_ptr<Family> makeMemoryCardFamily(Reader& reader) {
    return std::make_unique<MemoryCardFamily>(reader);
}

}  // namespace sim
