// Report and frame layouts of the simulated reader, in one place: parsing the
// host's command frames and building the reader's short and long answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Every HID feature report the reader exchanges is 32 bytes.
constexpr std::size_t kReportSize = 32;

using Report = std::array<std::uint8_t, kReportSize>;
using Bytes = std::vector<std::uint8_t>;
// The reports the reader hands back, one per GET_REPORT, for one command.
using Answer = std::vector<Report>;

namespace frames {

// Byte 0 of a report: this report completes the message / more follow.
constexpr std::uint8_t kFlagLast = 0x02;
constexpr std::uint8_t kFlagMore = 0x82;
// Byte 1 of every host frame, byte 1 of every reader answer.
constexpr std::uint8_t kFrameMarker = 0x08;
constexpr std::uint8_t kAnswerMarker = 0x02;

// Frame layout: flag, 08, 00, L low, L high, command code, parameters, check.
constexpr std::size_t kLengthOffset = 3;
constexpr std::size_t kCodeOffset = 5;
constexpr std::size_t kParamOffset = 6;
// Code, check byte and the five header bytes: a frame without parameters.
constexpr std::size_t kFrameOverhead = 7;

// A continuation report carries message or answer bytes in bytes 1..31.
constexpr std::size_t kContinuationPayload = kReportSize - 1;
// Short answer: 02 02 status n, data from byte 4.
constexpr std::size_t kShortDataOffset = 4;
constexpr std::size_t kShortDataMax = kReportSize - kShortDataOffset;
// Long answer first report: flag 02 status len-low len-high, data from byte 5.
constexpr std::size_t kLongDataOffset = 5;
constexpr std::size_t kLongFirstDataMax = kReportSize - kLongDataOffset;
// The length field of a frame or a long answer is 16 bits wide.
constexpr std::size_t kMaxLongData = 0xFFFF;
// Largest frame L can describe (L counts the code, the overhead counts it too),
// and the largest message the reader reassembles: that frame plus the one
// trailing byte the contact APDU sender adds.
constexpr std::size_t kMaxFrameSize = kMaxLongData + kFrameOverhead - 1;
constexpr std::size_t kMaxMessageSize = kMaxFrameSize + 1;

// How many parameter bytes a command takes. Most commands take a fixed
// number whatever L says (several frames carry a length byte that does not
// match); variable-length commands take L - 1 bytes.
struct ParamRule {
    enum class Kind { Fixed, FromLength };
    Kind kind = Kind::FromLength;
    std::size_t count = 0;

    static ParamRule fixed(std::size_t n) { return {Kind::Fixed, n}; }
    static ParamRule fromLength() { return {Kind::FromLength, 0}; }
};

// A host frame as the reader reads it.
struct Frame {
    bool headerOk = false;       // bytes 1 and 2 are 08 00
    bool complete = false;       // the message holds every byte the command takes
    std::uint16_t declaredLength = 0;  // L, bytes 3-4
    std::uint8_t code = 0;       // byte 5
    Bytes params;                // the bytes the command takes after its code
    std::size_t frameLength = 0; // header, code, parameters and check byte
    std::uint8_t check = 0;      // the byte after the parameters
    std::uint8_t expectedCheck = 0;  // XOR of byte 1 up to the last parameter
    bool checkOk = false;        // check == expectedCheck
    bool lengthOk = false;       // L == 1 + number of parameters
};

// XOR of bytes [from, to) of data.
std::uint8_t xorOf(const std::uint8_t* data, std::size_t from, std::size_t to);

// Reads a reassembled message as a frame of a command with the given rule.
Frame parse(const Bytes& message, ParamRule rule);

// Short answer: 02 02 status n data (at most 28 data bytes; more are cut).
Answer shortAnswer(std::uint8_t status, const Bytes& data = {});

// Long answer: one report with flag 02 while the data fit its 27 bytes,
// else flag 82, 27 bytes, then continuation reports of 31 bytes each (byte 0
// 82 while more follow, 02 on the last). Data beyond 65535 bytes are cut.
Answer longAnswer(std::uint8_t status, const Bytes& data);

// Contactless answer: flag status length (low, high), two bytes that precede
// the card's data (bytes 5 and 6), the data from byte 7 (25 in the first
// report, 31 in each continuation report). The length counts bytes 5 and 6
// and the data; the reports hold two more bytes after the data (zeros), so
// that they carry as many bytes after byte 6 as the length says.
constexpr std::size_t kPiccDataOffset = 7;
constexpr std::size_t kPiccPrefixSize = 2;
Answer piccAnswer(std::uint8_t status, std::uint8_t b5, std::uint8_t b6, const Bytes& data);

// A bare status report: 02 02 status detail, nothing else. It reads as a
// failed short answer and as a failed long answer alike; detail is where a
// command that reports an error code puts it.
Answer statusAnswer(std::uint8_t status, std::uint8_t detail = 0);

}  // namespace frames
}  // namespace sim
