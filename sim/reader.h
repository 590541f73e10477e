// Inside of the simulated reader: report reassembly, the answer queue, the
// command table and the card families that fill it. A family (contact
// slots, contactless field, Mifare, ...) is one source file: it registers
// its command codes in its constructor and restores its cards in reset().
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frames.h"
#include "simreader.h"

namespace sim {

class Reader;

// One card family of the reader.
class Family {
public:
    virtual ~Family() = default;
    virtual const char* name() const = 0;
    // Back to the default state: default cards present, settings cleared.
    virtual void reset() = 0;
    // A report the family offers when a GET_REPORT finds nothing queued
    // (a swipe result, say). False: nothing to offer.
    virtual bool idleReport(Report& /*out*/) { return false; }
};

// One command code of the reader.
struct CommandSpec {
    std::uint8_t code = 0;
    const char* name = "";
    frames::ParamRule params;
    // Builds the answer to a complete, well-formed frame.
    std::function<Answer(const frames::Frame&)> handler;
    // Whether a failed answer carries its status again in byte 3.
    bool statusInByte3 = false;
};

// Bounded log: the oldest entries go once it holds kLogCapacity, so a long
// run of the simulated service cannot grow without end.
template <class T>
class BoundedLog {
public:
    static constexpr std::size_t kLogCapacity = 1 << 16;

    void push(T item) {
        if (items_.size() == kLogCapacity) items_.pop_front();
        items_.push_back(std::move(item));
    }
    void clear() { items_.clear(); }
    std::vector<T> copy() const { return {items_.begin(), items_.end()}; }
    std::size_t size() const { return items_.size(); }

private:
    std::deque<T> items_;
};

class Reader {
public:
    Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Fresh state (see sim::reset), families included.
    void reset();
    void clearLog();

    // Called by the USB side for each well-formed, delivered transfer.
    void receiveReport(const Report& report);
    void nextReport(Report& out);

    // Command table; a code registered twice is a programming error.
    void addCommand(CommandSpec spec);
    const CommandSpec* command(std::uint8_t code) const;

    template <class F>
    F* family() {
        for (auto& f : families_)
            if (auto* p = dynamic_cast<F*>(f.get())) return p;
        return nullptr;
    }

    // Faults (see simreader.h).
    void setBusy(int n) { busy_ = n < 0 ? 0 : n; }
    void forceStatus(std::uint8_t status);
    void malformNextAnswer(Malformation kind);
    void scriptNextAnswer(std::vector<Report> reports);

    // Logs.
    std::vector<Report> receivedReports() const { return reports_.copy(); }
    std::vector<Message> messages() const { return messages_.copy(); }
    std::vector<Message> badCheckFrames() const { return badChecks_.copy(); }
    std::size_t getReportCount() const { return getReports_; }
    std::size_t idleGetReports() const { return idleGets_; }
    std::size_t droppedAnswerReports() const { return droppedAnswer_; }
    std::size_t pendingAnswerReports() const;

private:
    struct Override {
        enum class Kind { Status, Malform, Script } kind = Kind::Status;
        std::uint8_t status = 0;
        Malformation malformation = Malformation::BadHeader;
        Answer reports;
    };

    void addOverride(Override ov);
    void completeMessage();
    Answer answerFor(const Message& message, const CommandSpec* spec);
    static void malform(Answer& answer, Malformation kind);
    void queue(Answer answer);

    std::vector<std::unique_ptr<Family>> families_;
    std::map<std::uint8_t, CommandSpec> commands_;

    // Reassembly of a message that spans reports.
    Bytes partial_;
    std::size_t partialReports_ = 0;

    // Answer reports not yet read; answerStart_ marks that the next one is
    // the first report of an answer (where busy reports may go).
    std::deque<Report> pending_;
    bool answerStart_ = true;

    int busy_ = 0;
    // Faults set up for the commands to come; tests set a handful at most.
    static constexpr std::size_t kMaxOverrides = 256;
    std::deque<Override> overrides_;

    BoundedLog<Report> reports_;
    BoundedLog<Message> messages_;
    BoundedLog<Message> badChecks_;
    std::size_t getReports_ = 0;
    std::size_t idleGets_ = 0;
    std::size_t droppedAnswer_ = 0;
};

// The families every reader has; each is defined in its own source file.
// A new family (contactless field, Mifare, ISO 15693, memory cards, stripe
// head, identity module) is one more source file with its factory declared
// here and called once in Reader::Reader(); it registers its command codes
// with addCommand and reaches other families through family<F>() (the
// memory cards, for one, sit in the contact slots).
std::unique_ptr<Family> makeControlFamily(Reader& reader);   // beep, version
std::unique_ptr<Family> makeContactFamily(Reader& reader);   // contact slots
std::unique_ptr<Family> makeContactlessFamily(Reader& reader);  // RF field, Type A cards
std::unique_ptr<Family> makeIdFamily(Reader& reader);        // identity-document module

}  // namespace sim
