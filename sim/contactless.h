// The RF field and Type A cards in it: search (request, anticollision,
// select), activation with answer-to-select and the contactless APDU with
// the card's waiting-time requests. Mifare cards sit in the same field; the
// Mifare family works on the card selected here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cpucard.h"
#include "reader.h"

namespace sim {

// A card that answers the Type A search.
class TypeACard {
public:
    virtual ~TypeACard() = default;
    virtual const Bytes& uid() const = 0;
    virtual std::uint8_t sak() const = 0;
    virtual std::string label() const = 0;  // what the card is, for people
    // Power lost (field off) or the card left for another: session state goes.
    virtual void halt() = 0;
    // Activation: the answer-to-select; empty for a card that does not speak
    // ISO 14443-4 (it stays mute).
    virtual Bytes activate() = 0;
    // One command APDU to an activated card: response and status word.
    virtual Bytes transmit(const Bytes& apdu) = 0;
    // Waiting-time requests the card sends before each answer.
    virtual int waitingTimeRequests() const { return 0; }
};

class ContactlessCpuCard : public TypeACard {
public:
    explicit ContactlessCpuCard(const ContactlessCpuProfile& profile);
    const Bytes& uid() const override { return uid_; }
    std::uint8_t sak() const override;
    std::string label() const override { return cpu_.profile().label; }
    void halt() override { cpu_.powerOff(); }
    Bytes activate() override;
    Bytes transmit(const Bytes& apdu) override { return cpu_.transmit(apdu); }
    int waitingTimeRequests() const override { return waitingTime_; }
    CpuCard& cpu() { return cpu_; }
    const CpuCard& cpu() const { return cpu_; }

private:
    CpuCard cpu_;
    Bytes uid_;
    Bytes ats_;
    int waitingTime_ = 0;
};

class ContactlessFamily : public Family {
public:
    explicit ContactlessFamily(Reader& reader);

    const char* name() const override { return "contactless"; }
    void reset() override;

    bool fieldOn() const { return fieldOn_; }
    void setField(bool on);
    // Cards enter the field in order; a card with the UID of one already
    // there replaces it.
    void put(std::unique_ptr<TypeACard> card);
    bool remove(const Bytes& uid);
    void clear();
    TypeACard* find(const Bytes& uid);
    // Every card in the field, in the order they came.
    std::vector<TypeACard*> cards();
    // The card the last select chose, while it stays selected.
    TypeACard* selected();

private:
    enum class State { Idle, Ready, Chosen, Selected, Active };
    struct Slot {
        std::unique_ptr<TypeACard> card;
        State state = State::Idle;
        unsigned long lastSelected = 0;  // 0: never
    };

    Answer setType(const frames::Frame& frame);
    Answer request(const frames::Frame& frame);
    Answer anticollision(const frames::Frame& frame);
    Answer select(const frames::Frame& frame);
    Answer activate(const frames::Frame& frame);
    Answer switchField(const frames::Frame& frame);
    Answer apdu(const frames::Frame& frame);
    Slot* inState(State state);
    void haltAll();
    Answer answerApdu();

    std::vector<Slot> cards_;
    bool fieldOn_ = true;
    unsigned long selections_ = 0;
    // A response the card holds back while it asks for more time.
    Bytes heldResponse_;
    int waitingTimeLeft_ = 0;
    bool awaitingGrant_ = false;
    std::uint8_t blockNumber_ = 0;
};

}  // namespace sim
