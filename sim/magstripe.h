// The magnetic-stripe head of the simulated reader: stored output settings
// (codes 3F and 3E), and swipes (start 30, end of wait B3) that tests queue.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "reader.h"

namespace sim {

// Status of a swipe answer: the swipe failed (waiting is kStatusBusy, 16h).
constexpr std::uint8_t kStatusSwipeFailed = 0x01;

class MagStripeFamily : public Family {
public:
    using Settings = std::array<std::uint8_t, 4>;
    // A fresh head: active output (A5), tracks 2 and 3, everything, no line break.
    static constexpr Settings kDefaultSettings = {0xA5, 0x04, 0x00, 0x00};
    // Swipes a test may queue ahead.
    static constexpr std::size_t kMaxQueuedSwipes = 64;

    explicit MagStripeFamily(Reader& reader);

    const char* name() const override { return "magnetic stripe"; }
    void reset() override;
    // While a swipe is awaited, every GET_REPORT with nothing queued reads
    // the swipe's data, its failure or "waiting".
    bool idleReport(Report& out) override;

    const Settings& settings() const { return settings_; }
    bool queueSwipe(const Bytes& data);
    void failNextSwipe() { failNext_ = true; }
    bool waiting() const { return waiting_; }
    std::size_t queuedSwipes() const { return swipes_.size(); }

private:
    Answer setSettings(const frames::Frame& frame);
    Answer readSettings(const frames::Frame& frame);
    Answer startSwipe(const frames::Frame& frame);
    Answer endWait(const frames::Frame& frame);
    // The answer to a swipe that has come (or failed); empty when none has.
    Answer swipeAnswer();

    Settings settings_ = kDefaultSettings;
    std::deque<Bytes> swipes_;
    bool failNext_ = false;
    bool waiting_ = false;
    // The rest of a swipe answer that polling reads report by report.
    std::deque<Report> rest_;
};

}  // namespace sim
