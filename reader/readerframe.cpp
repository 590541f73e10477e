/*
 * Builds the reader's command frames and turns its answers into results and data. A CommandFrame
 * starts with its header and code, grows through add, and finish writes the length field and the
 * XOR check byte. finishCoveringFlag and finishDeclaring call finish and then rework the check
 * byte or the length. shortAnswerResult judges a one-report answer. readLongAnswer copies a
 * multi-report answer into the caller's buffer, pulling continuation reports through the
 * ReportReader until the declared total is in.
 */
#include "readerframe.h"

#include <cstring>

namespace readerframe {

CommandFrame::CommandFrame(std::uint8_t code)
{
    bytes_[0] = kFlagLast;
    bytes_[1] = kFrameTag;
    bytes_[2] = 0x00;
    bytes_[kHeaderSize] = code;
    // The header plus the code makes size_ 6, so the first parameter lands at byte 6.
    size_ = kHeaderSize + 1;
}

CommandFrame& CommandFrame::add(std::uint8_t byte)
{
    // A byte past the limit is dropped without notice, and the frame simply ends earlier.
    if (size_ < kCapacity - 2)  // keep room for the check byte and a trailing zero
        bytes_[size_++] = byte;
    return *this;
}

CommandFrame& CommandFrame::add(const std::uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        add(bytes[i]);
    return *this;
}

int CommandFrame::finish(int declaredLength)
{
    // Example: a code and two parameters give size_ 8 and length 3; the check covers bytes 1 to 7
    // and goes to byte 8, and 9 is returned.
    const int length = declaredLength >= 0 ? declaredLength : size_ - kHeaderSize;
    bytes_[3] = static_cast<unsigned char>(length & 0xFF);
    bytes_[4] = static_cast<unsigned char>((length >> 8) & 0xFF);
    unsigned char check = 0;
    for (int i = 1; i < size_; ++i)
        check ^= bytes_[i];
    bytes_[size_] = check;
    return size_ + 1;
}

int shortAnswerResult(const unsigned char* report)
{
    if (report[0] != kFlagLast || report[1] != kFlagLast)
        return -15;
    return report[2] == kStatusOk ? 0 : -21;
}

namespace {

// Copies length data bytes of a first report from offset; what lies past the
// report reads as zeros.
void copyFirstReport(const unsigned char* report, int offset, unsigned char* out, unsigned length)
{
    const unsigned room = unsigned(kReportSize - offset);
    const unsigned inReport = length < room ? length : room;
    std::memcpy(out, report + offset, inReport);
    std::memset(out + inReport, 0, length - inReport);
}

}  // namespace

int finishCoveringFlag(CommandFrame& frame)
{
    const int length = frame.finish();
    // Folding byte 0 into the finished check makes it the XOR of bytes 0 to length-2.
    frame.data()[length - 1] ^= frame.data()[0];
    return length;
}

int finishDeclaring(CommandFrame& frame, std::uint16_t declared)
{
    // The check that finish wrote covered the old length field, so it is recomputed after the new
    // length is written.
    const int length = frame.finish();
    unsigned char* bytes = frame.data();
    bytes[3] = static_cast<unsigned char>(declared & 0xFF);
    bytes[4] = static_cast<unsigned char>(declared >> 8);
    unsigned char check = 0;
    for (int i = 1; i < length - 1; ++i)
        check ^= bytes[i];
    bytes[length - 1] = check;
    return length;
}

int readLongAnswer(const unsigned char* first, const LongAnswerRules& rules,
                   const ReportReader& next, unsigned char* out, unsigned capacity,
                   unsigned* length)
{
    constexpr int kBadForm = -15;
    if (first[0] == kFlagLast) {
        // With completeLengthOneByte, byte 4 is ignored, so such an answer's total is at most 255.
        const unsigned total = rules.completeLengthOneByte ? first[3] : longAnswerLength(first);
        if (total > capacity)
            return kBadForm;
        copyFirstReport(first, rules.firstDataOffset, out, total);
        *length = total;
        return 0;
    }
    if (first[0] != kFlagMore) {
        if (!rules.otherFlagIsEmpty)
            return kBadForm;
        *length = 0;
        return 0;
    }

    const unsigned total = longAnswerLength(first);
    if (total > capacity)
        return kBadForm;
    // At offset 5 the room is 27, so a total of 27 exactly fills the first report.
    const unsigned room = unsigned(kReportSize - rules.firstDataOffset);
    unsigned copied = total < room ? total : room;
    std::memcpy(out, first + rules.firstDataOffset, copied);
    *length = total;
    if (rules.fullFirstReportEnds && total == room)
        return 0;
    // At least one continuation report follows a first report flagged 0x82,
    // even when the first one already held everything.
    unsigned char report[kReportBufferSize] = {};
    do {
        if (!next(report))
            return kBadForm;
        // Example: a total of 70 at offset 5 copies 27 bytes, then 31 (58 in all), then the last
        // 12.
        const unsigned remaining = total - copied;
        const unsigned chunk = remaining < unsigned(kContinuationDataSize) ? remaining : kContinuationDataSize;
        std::memcpy(out + copied, report + 1, chunk);
        copied += chunk;
    } while (copied < total);
    return 0;
}

}  // namespace readerframe
