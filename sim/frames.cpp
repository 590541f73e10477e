/*
 * Turns reassembled host messages into Frame records and builds the reader's answers as sequences
 * of 32-byte reports. parse takes the parameter count from the command's ParamRule rather than
 * from the frame. It then checks the length field, and checks the check byte against the XOR
 * computed by xorOf. The three data answers split their bytes the same way: a first report with a
 * header, then continuation reports of 31 bytes after a flag byte that stays 82 until the report
 * that ends the data.
 */
#include "frames.h"

#include <algorithm>

namespace sim::frames {

std::uint8_t xorOf(const std::uint8_t* data, std::size_t from, std::size_t to) {
    std::uint8_t x = 0;
    for (std::size_t i = from; i < to; ++i) x ^= data[i];
    return x;
}

Frame parse(const Bytes& message, ParamRule rule) {
    Frame f;
    const std::size_t size = message.size();
    // A message too short to reach the code byte returns a Frame with every flag false. Past this
    // test, bytes 1 to 5 exist, so the header reads below stay in range.
    if (size <= kCodeOffset) return f;
    f.headerOk = message[1] == kFrameMarker && message[2] == 0x00;
    f.declaredLength = static_cast<std::uint16_t>(message[kLengthOffset] |
                                                  message[kLengthOffset + 1] << 8);
    f.code = message[kCodeOffset];

    std::size_t count = rule.count;
    if (rule.kind == ParamRule::Kind::FromLength) {
        // L counts the code; a zero L describes no frame at all.
        if (f.declaredLength == 0) return f;
        count = f.declaredLength - 1u;
    }
    // Example: with L = 3 under a length rule, count is 2 and frameLength is 9. lengthOk holds,
    // and the check is byte 8, the XOR of bytes 1 through 7. A fixed rule keeps its own count and
    // only records in lengthOk whether L agrees.
    f.frameLength = kFrameOverhead + count;
    f.lengthOk = f.declaredLength == count + 1;
    // A message shorter than the frame leaves complete false and params empty. Bytes beyond the
    // frame are ignored.
    if (f.frameLength > size) return f;

    f.complete = true;
    f.params.assign(message.begin() + kParamOffset,
                    message.begin() + static_cast<std::ptrdiff_t>(kParamOffset + count));
    f.check = message[kParamOffset + count];
    f.expectedCheck = xorOf(message.data(), 1, kParamOffset + count);
    f.checkOk = f.check == f.expectedCheck;
    return f;
}

Answer shortAnswer(std::uint8_t status, const Bytes& data) {
    Report r{};
    const std::size_t n = std::min(data.size(), kShortDataMax);
    r[0] = kFlagLast;
    r[1] = kAnswerMarker;
    r[2] = status;
    r[3] = static_cast<std::uint8_t>(n);
    std::copy_n(data.begin(), n, r.begin() + kShortDataOffset);
    return {r};
}

Answer longAnswer(std::uint8_t status, const Bytes& data) {
    // Example: 60 data bytes give three reports: 27 bytes with flag 82, then 31 with flag 82, then
    // the last 2 with flag 02.
    const std::size_t total = std::min(data.size(), kMaxLongData);
    Answer answer;
    Report first{};
    first[0] = total > kLongFirstDataMax ? kFlagMore : kFlagLast;
    first[1] = kAnswerMarker;
    first[2] = status;
    first[3] = static_cast<std::uint8_t>(total & 0xFF);
    first[4] = static_cast<std::uint8_t>(total >> 8);
    std::size_t pos = std::min(total, kLongFirstDataMax);
    std::copy_n(data.begin(), pos, first.begin() + kLongDataOffset);
    answer.push_back(first);
    while (pos < total) {
        Report next{};
        const std::size_t n = std::min(total - pos, kContinuationPayload);
        next[0] = pos + n < total ? kFlagMore : kFlagLast;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), n, next.begin() + 1);
        answer.push_back(next);
        pos += n;
    }
    return answer;
}

Answer piccAnswer(std::uint8_t status, std::uint8_t b5, std::uint8_t b6, const Bytes& data) {
    // Bytes after byte 6: the data and the two trailing bytes.
    const std::size_t carried = std::min(data.size(), kMaxLongData - kPiccPrefixSize) + kPiccPrefixSize;
    const std::size_t length = carried;  // bytes 5 and 6 plus the data
    Bytes body(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(carried - kPiccPrefixSize));
    body.resize(carried, 0x00);
    const std::size_t firstMax = kReportSize - kPiccDataOffset;

    Answer answer;
    Report first{};
    first[0] = carried > firstMax ? kFlagMore : kFlagLast;
    first[1] = kAnswerMarker;
    first[2] = status;
    first[3] = static_cast<std::uint8_t>(length & 0xFF);
    first[4] = static_cast<std::uint8_t>(length >> 8);
    first[5] = b5;
    first[6] = b6;
    std::size_t pos = std::min(carried, firstMax);
    std::copy_n(body.begin(), pos, first.begin() + kPiccDataOffset);
    answer.push_back(first);
    while (pos < carried) {
        Report next{};
        const std::size_t n = std::min(carried - pos, kContinuationPayload);
        next[0] = pos + n < carried ? kFlagMore : kFlagLast;
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(pos), n, next.begin() + 1);
        answer.push_back(next);
        pos += n;
    }
    return answer;
}

Answer statusAnswer(std::uint8_t status, std::uint8_t detail) {
    Report r{};
    r[0] = kFlagLast;
    r[1] = kAnswerMarker;
    r[2] = status;
    r[3] = detail;
    return {r};
}

}  // namespace sim::frames
