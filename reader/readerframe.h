#pragma once

#include <cstddef>
#include <cstdint>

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

    // Fills in L and the check byte; returns the frame length through the check byte.
    int finish();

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

// Copies the data of a long answer that fits one report (flag 0x02); a
// length beyond the report's 27 data bytes reads as zeros.
void copySingleReportData(const unsigned char* report, unsigned char* out, unsigned length);

// Frames that part from the usual rule in one point, finished after their
// bytes have been added like any other frame's.
// The check byte also covers byte 0 (the memory-card reads).
int finishCoveringFlag(CommandFrame& frame);
// The length field says declared, whatever follows the code (the swipe start).
int finishDeclaring(CommandFrame& frame, std::uint16_t declared);

}  // namespace readerframe
