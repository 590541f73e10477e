/*
 * Turns the host's SET_REPORT reports into reader messages and serves the answers back one report
 * per GET_REPORT. receiveReport gathers frame reports until one flagged last arrives, then
 * completeMessage logs the message, looks up its command spec and queues what answerFor builds: a
 * queued override, a bad-frame or unknown-command status, or the spec's handler. queue replaces
 * any unread answer, and nextReport hands out busy reports first, then pending answer reports,
 * then whatever a family offers when nothing is queued. Overrides are taken in order, one per
 * completed message, and the command table is filled only by the families built in the
 * constructor.
 */
#include "reader.h"

#include <stdexcept>

namespace sim {

namespace {

// Message bytes a report carries: a first report all 32, a continuation
// report bytes 1..31 (byte 0 is its flag).
void appendPayload(Bytes& message, const Report& report, bool first) {
    // With 32-byte reports, a two-report message carries 32 + 31 = 63 bytes, because a
    // continuation report's flag byte is skipped.
    message.insert(message.end(), report.begin() + (first ? 0 : 1), report.end());
}

}  // namespace

Reader::Reader() {
    // Families in the order they came to the reader; each registers its
    // command codes here, once.
    families_.push_back(makeControlFamily(*this));
    families_.push_back(makeContactFamily(*this));
    families_.push_back(makeContactlessFamily(*this));
    families_.push_back(makeIdFamily(*this));
    // Runs after every family exists, so each family's reset puts its default cards in place.
    reset();
}

void Reader::reset() {
    partial_.clear();
    partialReports_ = 0;
    pending_.clear();
    answerStart_ = true;
    busy_ = 0;
    overrides_.clear();
    for (auto& f : families_) f->reset();
    clearLog();
}

void Reader::clearLog() {
    reports_.clear();
    messages_.clear();
    badChecks_.clear();
    getReports_ = 0;
    idleGets_ = 0;
    droppedAnswer_ = 0;
}

void Reader::addCommand(CommandSpec spec) {
    const std::uint8_t code = spec.code;
    // emplace leaves an existing entry untouched and reports false, so the first registration of a
    // code stays and the second throws.
    if (!commands_.emplace(code, std::move(spec)).second)
        throw std::logic_error("command code registered twice");
}

const CommandSpec* Reader::command(std::uint8_t code) const {
    auto it = commands_.find(code);
    return it == commands_.end() ? nullptr : &it->second;
}

void Reader::receiveReport(const Report& report) {
    reports_.push(report);
    const std::uint8_t flag = report[0];
    // Read before appending: a non-empty buffer means this report continues a message, so its byte
    // 0 is skipped.
    const bool continuing = !partial_.empty();

    if (flag != frames::kFlagLast && flag != frames::kFlagMore) {
        // Not a frame report (an all-zero report, say): the reader ignores
        // it, and a message it interrupts is lost.
        partial_.clear();
        partialReports_ = 0;
        return;
    }
    appendPayload(partial_, report, !continuing);
    ++partialReports_;

    if (flag == frames::kFlagMore) {
        // This bad-frame answer is queued directly, so it consumes no override.
        if (partial_.size() <= frames::kMaxMessageSize) return;
        // No frame is this long: give up on it and say so.
        partial_.clear();
        partialReports_ = 0;
        queue(frames::statusAnswer(kStatusBadFrame));
        return;
    }
    completeMessage();
}

void Reader::completeMessage() {
    Message m;
    // partial_ is cleared after the move so that the next report is seen as the start of a new
    // message.
    m.bytes = std::move(partial_);
    m.reports = partialReports_;
    partial_.clear();
    partialReports_ = 0;

    // A message too short to reach the code byte gets no spec, and its parse falls back to the
    // length-based parameter rule.
    const CommandSpec* spec =
        m.bytes.size() > frames::kCodeOffset ? command(m.bytes[frames::kCodeOffset]) : nullptr;
    m.known = spec != nullptr;
    m.frame = frames::parse(m.bytes, spec ? spec->params : frames::ParamRule::fromLength());
    messages_.push(m);
    if (m.frame.complete && !m.frame.checkOk) badChecks_.push(m);

    queue(answerFor(m, spec));
}

Answer Reader::answerFor(const Message& m, const CommandSpec* spec) {
    Override ov;
    // An override is used up by every completed message, even one whose frame turns out to be bad.
    const bool overridden = !overrides_.empty();
    if (overridden) {
        ov = std::move(overrides_.front());
        overrides_.pop_front();
        // Script and Status answers return before the handler is called, so the command is not
        // carried out.
        if (ov.kind == Override::Kind::Script) return std::move(ov.reports);
        if (ov.kind == Override::Kind::Status)
            return frames::statusAnswer(ov.status,
                                        spec && spec->statusInByte3 ? ov.status : 0);
    }

    Answer answer;
    // A bad header or incomplete frame gets the bad-frame status before the code is checked.
    if (!m.frame.headerOk || !m.frame.complete)
        answer = frames::statusAnswer(kStatusBadFrame);
    else if (!spec)
        answer = frames::shortAnswer(kStatusUnknownCommand);
    else
        answer = spec->handler(m.frame);

    // Malform runs the handler first, so the command takes effect and only its answer is damaged.
    if (overridden && ov.kind == Override::Kind::Malform) malform(answer, ov.malformation);
    return answer;
}

void Reader::malform(Answer& answer, Malformation kind) {
    // A Truncated malformation of a one-report answer leaves it empty, and nothing more happens to
    // an empty answer.
    if (answer.empty()) return;
    switch (kind) {
    case Malformation::BadHeader:
        answer.front()[0] = 0;
        answer.front()[1] = 0;
        break;
    case Malformation::BadFlag:
        answer.front()[0] = 0;
        break;
    case Malformation::Truncated:
        answer.pop_back();
        break;
    }
}

void Reader::queue(Answer answer) {
    // A new command replaces whatever the host left unread.
    droppedAnswer_ += pending_.size();
    pending_.assign(answer.begin(), answer.end());
    answerStart_ = true;
}

void Reader::nextReport(Report& out) {
    ++getReports_;
    // answerStart_ is also true when nothing is pending, so idle reads use up busy reports too,
    // while reads in the middle of an answer never do.
    if (busy_ > 0 && answerStart_) {
        --busy_;
        out = frames::statusAnswer(kStatusBusy).front();
        return;
    }
    if (!pending_.empty()) {
        out = pending_.front();
        pending_.pop_front();
        // Goes true after the last report is read, so the next read starts a new answer or is an
        // idle read.
        answerStart_ = pending_.empty();
        return;
    }
    ++idleGets_;
    out.fill(0);
    // The first family that offers a report wins; if none does, the host reads all zeros.
    for (auto& f : families_)
        if (f->idleReport(out)) return;
}

void Reader::addOverride(Override ov) {
    // Bounds the queue of faults waiting for their commands.
    if (overrides_.size() == kMaxOverrides)
        throw std::length_error("too many answer faults queued");
    overrides_.push_back(std::move(ov));
}

std::size_t Reader::pendingAnswerReports() const { return pending_.size(); }

void Reader::forceStatus(std::uint8_t status) {
    Override ov;
    ov.kind = Override::Kind::Status;
    ov.status = status;
    addOverride(std::move(ov));
}

void Reader::malformNextAnswer(Malformation kind) {
    Override ov;
    ov.kind = Override::Kind::Malform;
    ov.malformation = kind;
    addOverride(std::move(ov));
}

void Reader::scriptNextAnswer(std::vector<Report> reports) {
    Override ov;
    ov.kind = Override::Kind::Script;
    ov.reports = std::move(reports);
    addOverride(std::move(ov));
}

}  // namespace sim
