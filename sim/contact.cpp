#include "contact.h"

#include <algorithm>

namespace sim {

namespace {

// Cold and warm reset take the slot and one more byte (the host sends 0x13
// there); power-off takes the slot alone, though its length byte says 1;
// the APDU takes the slot, one byte the reader does not use, and the APDU,
// L - 1 bytes in all.
constexpr std::size_t kResetParams = 2;
constexpr std::size_t kPowerOffParams = 1;
// Slot byte and the reserved byte before the APDU.
constexpr std::size_t kApduHeaderParams = 2;

}  // namespace

// Made on first use: the simulator itself may be made while static objects
// are still being initialised (a libusb_init from a static object), and its
// reset puts cards into these slots.
const std::vector<std::uint8_t>& contactSlots() {
    static const std::vector<std::uint8_t> slots = {0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                                                    0x8D, 0x8E, 0x8F, 0x90};
    return slots;
}

ContactFamily::ContactFamily(Reader& reader) {
    reader.addCommand({kCmdColdReset, "cold reset", frames::ParamRule::fixed(kResetParams),
                       [this](const frames::Frame& f) { return powerOn(f, true); }, false});
    reader.addCommand({kCmdWarmReset, "warm reset", frames::ParamRule::fixed(kResetParams),
                       [this](const frames::Frame& f) { return powerOn(f, false); }, false});
    reader.addCommand({kCmdPowerOff, "power-off", frames::ParamRule::fixed(kPowerOffParams),
                       [this](const frames::Frame& f) { return powerOff(f); }, true});
    reader.addCommand({kCmdContactApdu, "contact APDU", frames::ParamRule::fromLength(),
                       [this](const frames::Frame& f) { return apdu(f); }, false});
}

void ContactFamily::reset() {
    slots_.clear();
    slots_[kSlotUser] = std::make_unique<CpuCard>(defaultContactCard());
    slots_[kSlotSam] = std::make_unique<CpuCard>(defaultSamCard());
}

bool ContactFamily::isContactSlot(std::uint8_t slotCode) {
    const auto& slots = contactSlots();
    return std::find(slots.begin(), slots.end(), slotCode) != slots.end();
}

Card* ContactFamily::slot(std::uint8_t slotCode) {
    auto it = slots_.find(slotCode);
    return it == slots_.end() ? nullptr : it->second.get();
}

bool ContactFamily::put(std::uint8_t slotCode, std::unique_ptr<Card> card) {
    if (!isContactSlot(slotCode)) return false;
    if (card)
        slots_[slotCode] = std::move(card);
    else
        slots_.erase(slotCode);
    return true;
}

std::uint8_t ContactFamily::slotStatus(std::uint8_t slotCode) {
    if (!isContactSlot(slotCode)) return kStatusBadSlot;
    if (!slot(slotCode)) return kStatusNoCard;
    return kStatusOk;
}

Answer ContactFamily::powerOn(const frames::Frame& frame, bool cold) {
    const std::uint8_t code = frame.params.at(0);
    if (std::uint8_t st = slotStatus(code); st != kStatusOk) return frames::shortAnswer(st);
    Card* card = slot(code);
    // A warm reset restarts a running card; one that has no power needs a
    // cold reset first.
    if (!cold && !card->powered()) return frames::shortAnswer(kStatusCardNotPowered);
    const Bytes atr = card->powerOn(cold);
    if (atr.empty()) return frames::shortAnswer(kStatusCardMute);
    return frames::shortAnswer(kStatusOk, atr);
}

Answer ContactFamily::powerOff(const frames::Frame& frame) {
    const std::uint8_t code = frame.params.at(0);
    // A failed power-off names its error in byte 3: the status again.
    if (std::uint8_t st = slotStatus(code); st != kStatusOk) return frames::statusAnswer(st, st);
    // Powering off a card that has no power is no error.
    slot(code)->powerOff();
    return frames::statusAnswer(kStatusOk);
}

Answer ContactFamily::apdu(const frames::Frame& frame) {
    if (frame.params.size() <= kApduHeaderParams) return frames::statusAnswer(kStatusBadFrame);
    const std::uint8_t code = frame.params[0];
    if (std::uint8_t st = slotStatus(code); st != kStatusOk) return frames::statusAnswer(st);
    Card* card = slot(code);
    if (!card->powered()) return frames::statusAnswer(kStatusCardNotPowered);
    const Bytes command(frame.params.begin() + kApduHeaderParams, frame.params.end());
    const Bytes response = card->transmit(command);
    if (response.empty()) return frames::statusAnswer(kStatusCardMute);
    return frames::longAnswer(kStatusOk, response);
}

std::unique_ptr<Family> makeContactFamily(Reader& reader) {
    return std::make_unique<ContactFamily>(reader);
}

}  // namespace sim
