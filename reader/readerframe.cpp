#include "readerframe.h"

#include <cstring>

namespace readerframe {

CommandFrame::CommandFrame(std::uint8_t code)
{
    bytes_[0] = kFlagLast;
    bytes_[1] = kFrameTag;
    bytes_[2] = 0x00;
    bytes_[kHeaderSize] = code;
    size_ = kHeaderSize + 1;
}

CommandFrame& CommandFrame::add(std::uint8_t byte)
{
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

int CommandFrame::finish()
{
    const int length = size_ - kHeaderSize;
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

void copySingleReportData(const unsigned char* report, unsigned char* out, unsigned length)
{
    const unsigned inReport = length < unsigned(kLongFirstDataSize) ? length : kLongFirstDataSize;
    std::memcpy(out, report + kLongFirstDataOffset, inReport);
    std::memset(out + inReport, 0, length - inReport);
}

int finishCoveringFlag(CommandFrame& frame)
{
    const int length = frame.finish();
    frame.data()[length - 1] ^= frame.data()[0];
    return length;
}

int finishDeclaring(CommandFrame& frame, std::uint16_t declared)
{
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

}  // namespace readerframe
