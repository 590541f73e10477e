// A contact card for the driver tests that answers each APDU with fixed
// bytes, so that answers no real card would give can be tried. A key
// "SELECT/APDU" answers the APDU while that SELECT was the last one, a key
// "APDU" answers it otherwise, anything else gets the default answer; the
// APDU received as number muteAt (from 0) gets no answer at all.
#pragma once

#include "contact.h"
#include "device.h"

#include <map>
#include <memory>
#include <string>

class AnswerCard : public sim::Card
{
public:
    explicit AnswerCard(std::map<std::string, sim::Bytes> answers, sim::Bytes defaultAnswer = {0x6A, 0x82},
                        int muteAt = -1)
        : answers_(std::move(answers)), default_(std::move(defaultAnswer)), muteAt_(muteAt)
    {
    }

    // Puts a card in a contact slot of the simulated reader.
    static void put(std::uint8_t slotCode, std::unique_ptr<AnswerCard> card)
    {
        sim::simulator().reader.family<sim::ContactFamily>()->put(slotCode, std::move(card));
    }

    static std::string hex(const sim::Bytes& bytes)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (auto b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }

    sim::Bytes powerOn(bool) override
    {
        powered_ = true;
        return {0x3B, 0x00};
    }
    void powerOff() override { powered_ = false; }
    bool powered() const override { return powered_; }
    sim::Bytes transmit(const sim::Bytes& apdu) override
    {
        if (received_++ == muteAt_)
            return {};
        const std::string text = hex(apdu);
        if (apdu.size() > 1 && apdu[1] == kInsSelect)
            selected_ = text;
        auto it = answers_.find(selected_ + "/" + text);
        if (it == answers_.end())
            it = answers_.find(text);
        return it == answers_.end() ? default_ : it->second;
    }

private:
    static constexpr std::uint8_t kInsSelect = 0xA4;
    std::map<std::string, sim::Bytes> answers_;
    sim::Bytes default_;
    int muteAt_;
    int received_ = 0;
    std::string selected_;
    bool powered_ = false;
};
