#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The reader's report layouts, built and parsed here and nowhere else.
namespace readerframe {

constexpr int kReportSize = 32;        // every transfer moves one 32-byte report
constexpr int kReportBufferSize = 33;  // operations hand 33-byte buffers to the transfers
constexpr std::uint8_t kFlagLast = 0x02;  // this report completes the message
constexpr std::uint8_t kFlagMore = 0x82;  // more reports follow
constexpr std::uint8_t kFrameTag = 0x08;  // byte 1 of every command frame
constexpr std::uint8_t kStatusOk = 0x00;
constexpr std::uint8_t kStatusBusy = 0x16;
constexpr int kHeaderSize = 5;  // flag, tag, 0x00, length low, length high
// The long exchange works through buffers of this size.
constexpr int kLongBufferSize = 4096;

// A command frame: 02 08 00 Llo Lhi code params... check, where L counts the
// code and the parameters and the check byte is the XOR of bytes 1 .. 4+L.
class CommandFrame
{
public:
    // Room for the largest message the long exchange carries, plus the
    // trailing zero byte some commands send after the check byte.
    static constexpr int kCapacity = kLongBufferSize + 8;
    static constexpr int kMaxParams = kCapacity - kHeaderSize - 3;

    explicit CommandFrame(std::uint8_t code);

    CommandFrame& add(std::uint8_t byte);
    CommandFrame& add(const std::uint8_t* bytes, int count);

    // Fills in L and the check byte; returns the frame length through the
    // check byte. A frame whose length field says something else (the ISO
    // 15693 frames always say 1) passes it as declaredLength.
    int finish(int declaredLength = -1);

    unsigned char* data() { return bytes_; }
    const unsigned char* data() const { return bytes_; }
    int size() const { return size_; }

private:
    unsigned char bytes_[kCapacity] = {};
    int size_ = 0;
};

// The usual verdict of a short answer (02 02 status n data...): 0 when the
// status is 0, -21 for another status, -15 when the answer is not of that form.
int shortAnswerResult(const unsigned char* report);

inline int shortAnswerStatus(const unsigned char* report) { return report[2]; }
inline int shortAnswerCount(const unsigned char* report) { return report[3]; }
inline const unsigned char* shortAnswerData(const unsigned char* report) { return report + 4; }
// Data bytes a short answer can carry in its one report.
constexpr int kShortAnswerMaxData = kReportSize - 4;

// Long answer: flag, -, status, total length (low, high), data from byte 5.
constexpr int kLongFirstDataOffset = 5;
constexpr int kLongFirstDataSize = kReportSize - kLongFirstDataOffset;  // 27
constexpr int kContinuationDataSize = kReportSize - 1;                  // 31
inline unsigned longAnswerLength(const unsigned char* report)
{
    return report[3] + 256u * report[4];
}

// The contactless answer: bytes 5 and 6 precede the card's data, which starts
// at byte 7; its length field counts those two bytes as well.
constexpr int kPiccFirstDataOffset = 7;
constexpr int kPiccHeaderBytes = 2;
// Byte 6 with a high nibble of 0xF: the card asks for more time, and bytes 6
// and 7 are what the host hands back to grant it.
constexpr int kPiccWaitingTimeOffset = 6;
inline bool isWaitingTimeRequest(const unsigned char* report)
{
    return (report[kPiccWaitingTimeOffset] & 0xF0) == 0xF0;
}

// The long answers of the reader share one layout and differ in these points.
struct LongAnswerRules {
    // Where the first report's data starts: 5, or 7 for the contactless answer.
    int firstDataOffset = kLongFirstDataOffset;
    // A complete answer (flag 0x02) gives its length in byte 3 alone; false:
    // in bytes 3 and 4, as for every flag.
    bool completeLengthOneByte = true;
    // A first report flagged 0x82 that already holds all the data ends the
    // answer (the version read); otherwise one continuation report follows.
    bool fullFirstReportEnds = false;
    // A first report with another flag is an empty answer (the version read)
    // rather than an answer not of the expected form.
    bool otherFlagIsEmpty = false;
};

// Reads one more report into the 32-byte buffer; false when none arrived.
using ReportReader = std::function<bool(unsigned char* report)>;

// Reads a long answer whose first report has been read and its status
// accepted: the data goes to out, which holds capacity bytes, and its length
// to *length. Returns 0, or -15 for an answer longer than out, a report that
// did not arrive or a first report of another kind.
int readLongAnswer(const unsigned char* first, const LongAnswerRules& rules,
                   const ReportReader& next, unsigned char* out, unsigned capacity,
                   unsigned* length);

// Frames that part from the usual rule in one point, finished after their
// bytes have been added like any other frame's.
// The check byte also covers byte 0 (the memory-card reads).
int finishCoveringFlag(CommandFrame& frame);
// The length field says declared, whatever follows the code (the swipe start).
int finishDeclaring(CommandFrame& frame, std::uint16_t declared);

}  // namespace readerframe
