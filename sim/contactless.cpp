#include "contactless.h"

#include <algorithm>

namespace sim {

namespace {

// Parameters: set type takes the type letter, the field switch its on/off
// byte, the search and activation commands none; the APDU takes two bytes
// (00, block byte) and the APDU, L - 1 bytes in all.
constexpr std::size_t kApduPrefix = 2;
constexpr std::uint8_t kTypeA = 'A';
// Block bytes of the contactless exchange: an I-block (with its block
// number in bit 0) and the waiting-time request, with its multiplier.
constexpr std::uint8_t kIBlock = 0x02;
constexpr std::uint8_t kWaitingTimeBlock = 0xF2;
constexpr std::uint8_t kWaitingTimeMultiplier = 0x01;
constexpr std::uint8_t kSakIso14443_4 = 0x20;
constexpr std::uint8_t kSakNoIso14443_4 = 0x00;

Bytes withText(Bytes head, const char* text) {
    for (const char* p = text; *p; ++p) head.push_back(static_cast<std::uint8_t>(*p));
    return head;
}

}  // namespace

ContactlessCpuProfile defaultContactlessCpuCard() {
    ContactlessCpuProfile p;
    p.card = defaultContactCard();
    p.card.label = "default contactless CPU card";
    p.uid = {0x08, 0x5A, 0x3C, 0x11};
    // TL, T0 (TA, TB, TC follow; FSCI 8), TA, TB, TC, then historical bytes.
    p.ats = withText({0x0D, 0x78, 0x80, 0x70, 0x02}, "SIMPICC1");
    return p;
}

ContactlessCpuCard::ContactlessCpuCard(const ContactlessCpuProfile& profile)
    : cpu_(profile.card), uid_(profile.uid), ats_(profile.ats),
      waitingTime_(profile.waitingTimeRequests) {}

std::uint8_t ContactlessCpuCard::sak() const {
    return ats_.empty() ? kSakNoIso14443_4 : kSakIso14443_4;
}

Bytes ContactlessCpuCard::activate() {
    if (ats_.empty()) return {};
    cpu_.powerOn(true);
    return ats_;
}

ContactlessFamily::ContactlessFamily(Reader& reader) {
    using frames::ParamRule;
    auto add = [&](std::uint8_t code, const char* name, ParamRule rule,
                   Answer (ContactlessFamily::*fn)(const frames::Frame&)) {
        reader.addCommand({code, name, rule,
                           [this, fn](const frames::Frame& f) { return (this->*fn)(f); }, false});
    };
    add(kCmdSetType, "set card type", ParamRule::fixed(1), &ContactlessFamily::setType);
    add(kCmdRequest, "type A request", ParamRule::fixed(0), &ContactlessFamily::request);
    add(kCmdAnticoll, "type A anticollision", ParamRule::fixed(0), &ContactlessFamily::anticollision);
    add(kCmdSelect, "type A select", ParamRule::fixed(0), &ContactlessFamily::select);
    add(kCmdActivate, "type A activation", ParamRule::fixed(0), &ContactlessFamily::activate);
    add(kCmdSwitchRF, "RF field", ParamRule::fixed(1), &ContactlessFamily::switchField);
    add(kCmdPiccApdu, "contactless APDU", ParamRule::fromLength(), &ContactlessFamily::apdu);
}

void ContactlessFamily::reset() {
    cards_.clear();
    fieldOn_ = true;
    selections_ = 0;
    heldResponse_.clear();
    waitingTimeLeft_ = 0;
    awaitingGrant_ = false;
    blockNumber_ = 0;
    put(std::make_unique<ContactlessCpuCard>(defaultContactlessCpuCard()));
}

void ContactlessFamily::haltAll() {
    for (Slot& s : cards_) {
        s.card->halt();
        s.state = State::Idle;
    }
    heldResponse_.clear();
    awaitingGrant_ = false;
}

void ContactlessFamily::setField(bool on) {
    // Cards draw their power from the field: switching it off resets them.
    if (!on) haltAll();
    fieldOn_ = on;
}

void ContactlessFamily::put(std::unique_ptr<TypeACard> card) {
    const Bytes uid = card->uid();
    for (Slot& s : cards_) {
        if (s.card->uid() == uid) {
            s = Slot{std::move(card)};
            return;
        }
    }
    cards_.push_back(Slot{std::move(card)});
}

bool ContactlessFamily::remove(const Bytes& uid) {
    const auto it = std::find_if(cards_.begin(), cards_.end(),
                                 [&](const Slot& s) { return s.card->uid() == uid; });
    if (it == cards_.end()) return false;
    cards_.erase(it);
    return true;
}

void ContactlessFamily::clear() { cards_.clear(); }

TypeACard* ContactlessFamily::find(const Bytes& uid) {
    for (Slot& s : cards_)
        if (s.card->uid() == uid) return s.card.get();
    return nullptr;
}

std::vector<TypeACard*> ContactlessFamily::cards() {
    std::vector<TypeACard*> out;
    for (Slot& s : cards_) out.push_back(s.card.get());
    return out;
}

ContactlessFamily::Slot* ContactlessFamily::inState(State state) {
    for (Slot& s : cards_)
        if (s.state == state) return &s;
    return nullptr;
}

TypeACard* ContactlessFamily::selected() {
    if (!fieldOn_) return nullptr;
    Slot* s = inState(State::Selected);
    if (!s) s = inState(State::Active);
    return s ? s->card.get() : nullptr;
}

Answer ContactlessFamily::setType(const frames::Frame& frame) {
    // Only Type A is spoken on this interface.
    return frames::shortAnswer(frame.params.at(0) == kTypeA ? kStatusOk : kStatusBadFrame);
}

Answer ContactlessFamily::request(const frames::Frame&) {
    if (!fieldOn_ || cards_.empty()) return frames::shortAnswer(kStatusNoCard);
    // A new search: every card in the field answers and the last selection ends.
    haltAll();
    for (Slot& s : cards_) s.state = State::Ready;
    return frames::shortAnswer(kStatusOk);
}

Answer ContactlessFamily::anticollision(const frames::Frame&) {
    if (!fieldOn_) return frames::shortAnswer(kStatusNoCard);
    // Several cards answer: the one selected least recently wins, so
    // repeated searches take turns among the cards in the field.
    Slot* winner = nullptr;
    for (Slot& s : cards_)
        if (s.state == State::Ready && (!winner || s.lastSelected < winner->lastSelected)) winner = &s;
    if (!winner) return frames::shortAnswer(cards_.empty() ? kStatusNoCard : kStatusWrongState);
    for (Slot& s : cards_)
        if (s.state == State::Ready) s.state = State::Idle;
    winner->state = State::Chosen;
    return frames::shortAnswer(kStatusOk, winner->card->uid());
}

Answer ContactlessFamily::select(const frames::Frame&) {
    if (!fieldOn_) return frames::shortAnswer(kStatusNoCard);
    Slot* s = inState(State::Chosen);
    if (!s) return frames::shortAnswer(kStatusWrongState);
    s->state = State::Selected;
    s->lastSelected = ++selections_;
    return frames::shortAnswer(kStatusOk, {s->card->sak()});
}

Answer ContactlessFamily::activate(const frames::Frame&) {
    if (!fieldOn_) return frames::shortAnswer(kStatusNoCard);
    Slot* s = inState(State::Selected);
    if (!s) return frames::shortAnswer(kStatusWrongState);
    const Bytes ats = s->card->activate();
    if (ats.empty()) {
        // A card without ISO 14443-4 stays mute and falls back to idle.
        s->card->halt();
        s->state = State::Idle;
        return frames::shortAnswer(kStatusCardMute);
    }
    s->state = State::Active;
    blockNumber_ = 0;
    return frames::shortAnswer(kStatusOk, ats);
}

Answer ContactlessFamily::switchField(const frames::Frame& frame) {
    setField(frame.params.at(0) != 0);
    return frames::shortAnswer(kStatusOk);
}

Answer ContactlessFamily::apdu(const frames::Frame& frame) {
    if (frame.params.size() < kApduPrefix) return frames::statusAnswer(kStatusBadFrame);
    if (!fieldOn_) return frames::statusAnswer(kStatusNoCard);
    Slot* s = inState(State::Active);
    if (!s) return frames::statusAnswer(kStatusWrongState);

    const std::uint8_t block = frame.params[1];
    if (awaitingGrant_) {
        awaitingGrant_ = false;
        // Anything but the grant of the time asked for breaks the exchange.
        if (block != kWaitingTimeBlock || frame.params.size() != kApduPrefix + 1) {
            heldResponse_.clear();
            return frames::statusAnswer(kStatusWrongState);
        }
        return answerApdu();
    }
    if (frame.params.size() == kApduPrefix) return frames::statusAnswer(kStatusBadFrame);
    const Bytes command(frame.params.begin() + kApduPrefix, frame.params.end());
    heldResponse_ = s->card->transmit(command);
    if (heldResponse_.empty()) return frames::statusAnswer(kStatusCardMute);
    waitingTimeLeft_ = s->card->waitingTimeRequests();
    return answerApdu();
}

Answer ContactlessFamily::answerApdu() {
    if (waitingTimeLeft_ > 0) {
        --waitingTimeLeft_;
        awaitingGrant_ = true;
        return frames::piccAnswer(kStatusOk, 0x00, kWaitingTimeBlock, {kWaitingTimeMultiplier});
    }
    const std::uint8_t pcb = static_cast<std::uint8_t>(kIBlock | blockNumber_);
    blockNumber_ ^= 1;
    Answer answer = frames::piccAnswer(kStatusOk, 0x00, pcb, heldResponse_);
    heldResponse_.clear();
    return answer;
}

std::unique_ptr<Family> makeContactlessFamily(Reader& reader) {
    return std::make_unique<ContactlessFamily>(reader);
}

}  // namespace sim
