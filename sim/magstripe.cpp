// The magnetic-stripe head: settings stored in the reader, and swipes. A
// swipe start answers at once with a queued swipe, or "waiting" (16h); the
// host then polls with bare GET_REPORTs until a swipe is queued or it ends
// the wait. The head keeps no clock of its own: the host's time-out rules.
#include "magstripe.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t kCmdSetSettings = 0x3F;
constexpr std::uint8_t kCmdReadSettings = 0x3E;
constexpr std::uint8_t kCmdStartSwipe = 0x30;
constexpr std::uint8_t kCmdEndWait = 0xB3;
// The start takes the track selection and the time-out, though its length
// byte says 2; the end of wait takes one byte (the host sends 02).
constexpr std::size_t kStartParams = 2;
constexpr std::size_t kEndWaitParams = 1;

}  // namespace

MagStripeFamily::MagStripeFamily(Reader& reader) {
    reader.addCommand({kCmdSetSettings, "stripe settings", frames::ParamRule::fixed(4),
                       [this](const frames::Frame& f) { return setSettings(f); }, false});
    reader.addCommand({kCmdReadSettings, "read stripe settings", frames::ParamRule::fixed(0),
                       [this](const frames::Frame& f) { return readSettings(f); }, false});
    reader.addCommand({kCmdStartSwipe, "start swipe", frames::ParamRule::fixed(kStartParams),
                       [this](const frames::Frame& f) { return startSwipe(f); }, false});
    reader.addCommand({kCmdEndWait, "end swipe wait", frames::ParamRule::fixed(kEndWaitParams),
                       [this](const frames::Frame& f) { return endWait(f); }, false});
}

void MagStripeFamily::reset() {
    settings_ = kDefaultSettings;
    swipes_.clear();
    failNext_ = false;
    waiting_ = false;
    rest_.clear();
}

bool MagStripeFamily::queueSwipe(const Bytes& data) {
    if (swipes_.size() == kMaxQueuedSwipes) return false;
    swipes_.push_back(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(data.size(), frames::kMaxLongData))));
    return true;
}

Answer MagStripeFamily::setSettings(const frames::Frame& frame) {
    std::copy(frame.params.begin(), frame.params.end(), settings_.begin());
    return frames::statusAnswer(kStatusOk);
}

Answer MagStripeFamily::readSettings(const frames::Frame&) {
    // Count in bytes 3-4, data from byte 5.
    return frames::longAnswer(kStatusOk, Bytes(settings_.begin(), settings_.end()));
}

Answer MagStripeFamily::swipeAnswer() {
    if (failNext_) {
        failNext_ = false;
        return frames::statusAnswer(kStatusSwipeFailed);
    }
    if (swipes_.empty()) return {};
    Answer answer = frames::longAnswer(kStatusOk, swipes_.front());
    swipes_.pop_front();
    return answer;
}

Answer MagStripeFamily::startSwipe(const frames::Frame&) {
    rest_.clear();
    Answer answer = swipeAnswer();
    waiting_ = answer.empty();
    return waiting_ ? frames::statusAnswer(kStatusBusy) : answer;
}

Answer MagStripeFamily::endWait(const frames::Frame&) {
    waiting_ = false;
    rest_.clear();
    return frames::statusAnswer(kStatusOk);
}

bool MagStripeFamily::idleReport(Report& out) {
    if (!rest_.empty()) {
        out = rest_.front();
        rest_.pop_front();
        return true;
    }
    if (!waiting_) return false;
    Answer answer = swipeAnswer();
    if (answer.empty()) {
        out = frames::statusAnswer(kStatusBusy).front();
        return true;
    }
    waiting_ = false;
    out = answer.front();
    rest_.assign(answer.begin() + 1, answer.end());
    return true;
}

std::unique_ptr<Family> makeMagStripeFamily(Reader& reader) {
    return std::make_unique<MagStripeFamily>(reader);
}

}  // namespace sim
