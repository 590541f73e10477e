// libFuzzer target: every reader operation of the driver, of every card
// family, against reader answers scripted into the simulator (truncated,
// oversized lengths, wrong flags, failure statuses, busy storms, failed
// transfers) and with arguments from the input. The busy pause and the
// contactless busy clock are replaced, so a storm costs no time; what is
// checked is that each operation ends, stays inside its buffers and returns
// a code it may give.
#include "bankcard.h"
#include "corvancard.h"
#include "fuzzinput.h"
#include "idcard.h"
#include "readerframe.h"
#include "simreader.h"
#include "sscard.h"

#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Reports one scripted answer may hold: enough for the longest long answer.
constexpr unsigned kMaxScriptReports = 160;
// scriptFaults applies between 0 and this many fault steps to each input.
constexpr unsigned kMaxFaults = 8;
// Output capacities the operations get, from 1 byte up.
constexpr unsigned kMaxCapacity = 9000;
// Texts handed to the operations: up to this many characters.
constexpr unsigned kMaxTextLength = 9000;
// Parameter blocks and small outputs of the stripe's short commands.
constexpr unsigned kMaxSmallBuffer = 40;
// The stripe read waits at most this long here: a handful of polls.
constexpr unsigned kMaxSwipeTimeoutSeconds = 3;
constexpr unsigned long long kMicrosecondsPerSecond = 1000000;
// Each read of the contactless busy wait costs a transfer's time-out.
constexpr unsigned long long kClockStepMilliseconds = 1000;

// Answer sizes the operations accept, for the bound on the reports they read.
constexpr unsigned kShortAnswer = readerframe::kReportSize;
// A long answer's data plus its contactless header; piccReceiver draws its output capacity up to
// this.
constexpr unsigned kLongAnswer = readerframe::kLongBufferSize + readerframe::kPiccHeaderBytes;
constexpr unsigned kSwipeAnswer = corvanCard::kMaxSwipeBytes;
// Exchanges of one APDU: the command and every waiting time granted.
constexpr unsigned kApduExchanges = 1 + corvanCard::kMaxWaitingTimeRequests;

// Sum of every pause the driver asks for during one operation. The replaced busyPause feeds it,
// and it is compared with the operation's allowance.
unsigned long long gPausedMicroseconds = 0;
// Fake clock that advances by a fixed step on each busyClock read, so a busy wait timed against it
// ends after a bounded number of reads without sleeping.
unsigned long long gClockMilliseconds = 0;
// Waits an operation asks for on top of the busy pauses (the stripe read's polls).
unsigned long long gAllowedWaitMicroseconds = 0;
// Where the identity read writes its photo; set once in LLVMFuzzerInitialize, inside a directory
// of the fuzzer's own.
char gPhotoPath[PATH_MAX] = {};
char gPhotoDirectory[PATH_MAX] = {};

// Reports which operation broke which rule, then aborts so that libFuzzer keeps the input as a
// crash.
void failCheck(const char* operation, const char* what)
{
    std::fprintf(stderr, "answer_fuzz: %s: %s\n", operation, what);
    std::abort();
}

// True when a NUL lies within the first size bytes, so a string written there ends inside the
// buffer.
bool terminated(const char* text, std::size_t size)
{
    return std::memchr(text, 0, size) != nullptr;
}

// A hex-text output of exactly capacity bytes, so a write past it is caught.
struct TextOut {
    // Two input bytes form a 16-bit number, taken modulo 9000 plus one, so capacities run from 1
    // to 9000; for example, 9005 gives 6. The vector has exactly this size, so even a one-byte
    // overrun is caught.
    explicit TextOut(FuzzInput& in) : buffer(1 + (in.byte() << 8 | in.byte()) % kMaxCapacity) {}
    char* data() { return buffer.data(); }
    int capacity() const { return int(buffer.size()); }
    // The leading :: reaches the free function, which the member of the same name would otherwise
    // hide.
    bool terminated() const { return ::terminated(buffer.data(), buffer.size()); }
    std::vector<char> buffer;
};

// A NUL-terminated text in a block of exactly its size: raw bytes of any
// kind, hex digits of either case, a short piece repeated to any length, or
// nothing.
std::vector<char> textFrom(FuzzInput& in)
{
    // sizeof minus one leaves out the terminating NUL, so b % 22 always lands on a digit.
    static const char kHexDigits[] = "0123456789ABCDEFabcdef";
    std::string text;
    switch (in.below(4)) {
    // Up to 255 raw bytes, which may hold NULs, so the text the operation sees can end before the
    // block does.
    case 0: text = in.bytes(in.byte()); break;
    case 1:
        for (unsigned char b : in.bytes(in.byte()))
            text += kHexDigits[b % (sizeof kHexDigits - 1)];
        break;
    case 2: {
        // A target length from 0 to 8999 characters.
        const unsigned length = (in.byte() << 8 | in.byte()) % kMaxTextLength;
        std::string piece = in.bytes(1 + in.below(8));
        // When the input runs out, the piece can come back empty; "F" replaces it so that the fill
        // loop below can finish.
        if (piece.empty())
            piece = "F";
        while (text.size() < length)
            text += piece;
        // Cuts the last repetition to the exact length; for example, piece "AB" and length 5 give
        // "ABABA".
        text.resize(length);
        break;
    }
    // The fourth shape is the empty text: only the terminator below.
    default: break;
    }
    // One added NUL makes the block exactly length + 1 bytes, so reading past the terminator
    // leaves the allocation.
    std::vector<char> block(text.begin(), text.end());
    block.push_back('\0');
    return block;
}

// Offsets, sizes and other numbers: the edges, a byte, or any int.
int numberFrom(FuzzInput& in)
{
    // Small values, neighbours of 32, 256 and 1024, negatives and the int extremes, to reach the
    // operations' range checks.
    static const int kEdges[] = {0,   1,    2,    3,    4,    6,    8,    16,      31,     32, 33,
                                 255, 256,  257,  1023, 1024, 1025, 4096, -1, -2, INT_MIN, INT_MAX};
    switch (in.below(3)) {
    case 0: return kEdges[in.below(std::size(kEdges))];
    case 1: return in.byte();
    default: {
        // Four bytes are shifted in one after another, and the conversion to int turns values
        // above INT_MAX negative, so every int is reachable.
        unsigned value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | in.byte();
        return static_cast<int>(value);
    }
    }
}

// Values of the Mifare value operations, past 32 bits too.
unsigned long valueFrom(FuzzInput& in)
{
    unsigned long value = 0;
    // Draws 0 to sizeof(unsigned long) bytes: zero bytes give 0, and with an 8-byte long the value
    // can pass 32 bits.
    for (unsigned i = in.below(sizeof value + 1); i > 0; --i)
        value = value << 8 | in.byte();
    return value;
}

int slotFrom(FuzzInput& in)
{
    static const int kSlots[] = {0x01, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x00, 0x7F};
    // The operations get only these slot values.
    return kSlots[in.below(std::size(kSlots))];
}

// Capacities of the swipe outputs: the edges of one report, a long answer, the largest swipe.
unsigned swipeCapacityFrom(FuzzInput& in)
{
    static const unsigned kEdges[] = {1, 26, 27, 28, 58, 59, 4096, corvanCard::kMaxSwipeBytes};
    // Half the draws take an edge value; the rest take any size from 1 to kMaxSwipeBytes.
    if (in.below(2) == 0)
        return kEdges[in.below(std::size(kEdges))];
    return 1 + (in.byte() << 8 | in.byte()) % corvanCard::kMaxSwipeBytes;
}

struct Outcome {
    // The operation's return code, checked against its row's codes and maxPositive.
    int result;
    // Judged only as each shape defines it; shapes without outputs always pass true.
    bool outputsOk;  // on success every output is as promised (terminated, inside its buffer)
};

// One row per reader operation. A card family adds its operations here.
struct Operation {
    const char* name;
    // Draws its arguments from the input, calls one corvanCard method and judges the outputs.
    // Arguments are drawn in a fixed order, so reordering the draws changes what an existing
    // corpus input means.
    Outcome (*run)(corvanCard& reader, FuzzInput& in);
    // The failure codes it may give (0 is always allowed); empty: any negative code.
    std::vector<int> codes;
    // The largest positive result (a reader code, a byte count); 0: none.
    int maxPositive;
    // The exchanges it makes at most, and the largest answer it takes.
    unsigned exchanges;
    // With exchanges, bounds the reports the simulator may serve, through reportsPerExchange.
    unsigned largestAnswer;
};

// The operation shapes, one template each, so that a row is one line.
template <int (corvanCard::*Op)()>
Outcome plain(corvanCard& r, FuzzInput&)
{
    return {(r.*Op)(), true};
}

// The output is judged only when rc is 0; on any other result its content is ignored.
template <int (corvanCard::*Op)(char*, int)>
Outcome textOut(corvanCard& r, FuzzInput& in)
{
    TextOut out(in);
    const int rc = (r.*Op)(out.data(), out.capacity());
    return {rc, rc != 0 || out.terminated()};
}

// The slot is drawn before the capacity, and that order fixes which input bytes become which
// argument.
template <int (corvanCard::*Op)(int, char*, int)>
Outcome slotTextOut(corvanCard& r, FuzzInput& in)
{
    const int slot = slotFrom(in);
    TextOut out(in);
    const int rc = (r.*Op)(slot, out.data(), out.capacity());
    return {rc, rc != 0 || out.terminated()};
}

template <int (corvanCard::*Op)(unsigned char, char*, int)>
Outcome byteTextOut(corvanCard& r, FuzzInput& in)
{
    const unsigned char byte = in.byte();
    TextOut out(in);
    const int rc = (r.*Op)(byte, out.data(), out.capacity());
    return {rc, rc != 0 || out.terminated()};
}

template <int (corvanCard::*Op)(unsigned char, const char*)>
Outcome byteTextIn(corvanCard& r, FuzzInput& in)
{
    const unsigned char byte = in.byte();
    const std::vector<char> text = textFrom(in);
    return {(r.*Op)(byte, text.data()), true};
}

// The block comes from one byte and the value from valueFrom, so values wider than 32 bits reach
// the value operations.
template <int (corvanCard::*Op)(unsigned char, unsigned long)>
Outcome byteValue(corvanCard& r, FuzzInput& in)
{
    const unsigned char block = in.byte();
    return {(r.*Op)(block, valueFrom(in)), true};
}

template <int (corvanCard::*Op)(const char*)>
Outcome textIn(corvanCard& r, FuzzInput& in)
{
    const std::vector<char> text = textFrom(in);
    return {(r.*Op)(text.data()), true};
}

// Offset and size come from numberFrom, so negative, huge and INT_MIN values reach the range
// checks; the rows using this shape accept CORVAN_ERR_ARGUMENT.
template <int (corvanCard::*Op)(int, int, char*, int)>
Outcome rangeTextOut(corvanCard& r, FuzzInput& in)
{
    const int offset = numberFrom(in);
    const int size = numberFrom(in);
    TextOut out(in);
    const int rc = (r.*Op)(offset, size, out.data(), out.capacity());
    return {rc, rc != 0 || out.terminated()};
}

template <int (corvanCard::*Op)(int, int, const char*)>
Outcome rangeTextIn(corvanCard& r, FuzzInput& in)
{
    const int offset = numberFrom(in);
    const int size = numberFrom(in);
    const std::vector<char> text = textFrom(in);
    return {(r.*Op)(offset, size, text.data()), true};
}

template <int (corvanCard::*Op)(int*)>
Outcome counter(corvanCard& r, FuzzInput&)
{
    // The count lives in its own one-int allocation, so a write past it is caught; it starts at
    // -1.
    const auto count = std::make_unique<int>(-1);
    return {(r.*Op)(count.get()), true};
}

// The command text can be any textFrom shape, and the answer goes into an exact-size TextOut.
Outcome apdu(corvanCard& r, FuzzInput& in)
{
    const int slot = slotFrom(in);
    const std::vector<char> text = textFrom(in);
    TextOut out(in);
    const int rc = r.corvan_USB_APDU(slot, text.data(), out.data(), out.capacity());
    return {rc, rc != 0 || out.terminated()};
}

Outcome apduTypeA(corvanCard& r, FuzzInput& in)
{
    const std::vector<char> text = textFrom(in);
    TextOut out(in);
    const int rc = r.corvan_USB_APDUType(text.data(), out.data(), out.capacity());
    return {rc, rc != 0 || out.terminated()};
}

// The contactless receiver after a frame of any code: its answer into a
// block of any size.
Outcome piccReceiver(corvanCard& r, FuzzInput& in)
{
    // A frame of any code with up to 39 parameter bytes is sent unchecked through the raw
    // transfer, then answered through HDRead_PICCReader. A failed send ends the run as
    // CORVAN_ERR_TRANSFER without reading.
    readerframe::CommandFrame frame(in.byte());
    const std::string params = in.bytes(in.below(kMaxSmallBuffer));
    frame.add(reinterpret_cast<const unsigned char*>(params.data()), int(params.size()));
    if (r.HDRead_Write_new(r.handle, frame.data(), frame.finish()) < 0)
        return {CORVAN_ERR_TRANSFER, true};
    // Capacity from 1 to kLongAnswer.
    const unsigned capacity = 1 + (in.byte() << 8 | in.byte()) % kLongAnswer;
    std::vector<unsigned char> out(capacity);
    unsigned length = 0;
    const int rc = r.HDRead_PICCReader(r.handle, out.data(), &length, capacity);
    // On success the only demand is that the reported length fits the capacity.
    return {rc, rc != 0 || length <= capacity};
}

Outcome typeAActivation(corvanCard& r, FuzzInput& in)
{
    TextOut out(in);
    // Starts at -1, so success that leaves length untouched fails the check below, which wants a
    // terminated text and length 0.
    int length = -1;
    const int rc = r.typeAPowerON(out.data(), &length, out.capacity());
    return {rc, rc != 0 || (out.terminated() && length == 0)};
}

Outcome m1Verify(corvanCard& r, FuzzInput& in)
{
    const unsigned char keyType = in.byte();
    const unsigned char sector = in.byte();
    // Any textFrom shape, including odd lengths, non-hex bytes and the empty text.
    const std::vector<char> key = textFrom(in);
    return {r.corvan_USB_M1VerifyPass(keyType, sector, key.data()), true};
}

Outcome m1ReadValue(corvanCard& r, FuzzInput& in)
{
    // In its own allocation, so a write wider than unsigned long is caught.
    const auto value = std::make_unique<unsigned long>(0);
    return {r.corvan_USB_M1Readval(in.byte(), value.get()), true};
}

// A short stripe command of any code, parameter count and output size.
Outcome stripeCommand(corvanCard& r, FuzzInput& in)
{
    const unsigned char code = in.byte();
    const std::string given = in.bytes(in.below(kMaxSmallBuffer));
    const std::vector<unsigned char> params(given.begin(), given.end());
    // Output of 1 to 40 bytes.
    const int capacity = int(1 + in.below(kMaxSmallBuffer));
    std::vector<unsigned char> out(capacity);
    const int rc = r.PICC_Reader_SetMsg(code, params.empty() ? nullptr : params.data(), int(params.size()),
                                        out.data(), capacity);
    // Any result up to the output size passes this check; the row's maxPositive separately limits
    // positive results to one report's data.
    return {rc, rc <= capacity};
}

Outcome stripeSettingsWrite(corvanCard& r, FuzzInput& in)
{
    const int outType = numberFrom(in);
    // The input may give fewer than three bytes; the vector starts zeroed, so the bytes not copied
    // stay 0.
    const std::string given = in.bytes(3);
    std::vector<unsigned char> settings(3);
    std::memcpy(settings.data(), given.data(), given.size());
    return {r.corvan_USB_SetMagType(outType, settings.data()), true};
}

Outcome stripeSettingsRead(corvanCard& r, FuzzInput& in)
{
    // Capacity 1 to 40, often smaller than the settings the reader answers with.
    const int capacity = int(1 + in.below(kMaxSmallBuffer));
    std::vector<unsigned char> settings(capacity);
    return {r.corvan_USB_ReadMagType(settings.data(), capacity), true};
}

Outcome swipeStart(corvanCard& r, FuzzInput& in)
{
    const unsigned char timeout = in.byte();
    const int track = numberFrom(in);
    const unsigned capacity = swipeCapacityFrom(in);
    std::vector<unsigned char> data(capacity);
    unsigned count = 0;
    const int rc = r.Rcard1(timeout, track, &count, data.data(), capacity);
    // On success the count the driver reports must fit the drawn capacity.
    return {rc, rc != 0 || count <= capacity};
}

Outcome swipePoll(corvanCard& r, FuzzInput& in)
{
    // The start call's result is discarded; only the poll's result and count are judged, against a
    // capacity drawn afterwards. The row allows two exchanges for the pair.
    std::vector<unsigned char> first(corvanCard::kMaxSwipeBytes);
    unsigned count = 0;
    r.Rcard1(in.byte(), numberFrom(in), &count, first.data(), corvanCard::kMaxSwipeBytes);
    const unsigned capacity = swipeCapacityFrom(in);
    std::vector<unsigned char> data(capacity);
    const int rc = r.ICC_PassCheck1(&count, data.data(), capacity);
    return {rc, rc != 0 || count <= capacity};
}

Outcome swipeEnd(corvanCard& r, FuzzInput& in)
{
    return {r.ICC_GetTimeOut(in.byte()), true};
}

Outcome swipeRead(corvanCard& r, FuzzInput& in)
{
    // A timeout of 0 to 3 seconds. The same span is added to the pause allowance, since the read
    // polls for up to that long; for example, 2 adds 2,000,000 microseconds.
    const unsigned char timeout = static_cast<unsigned char>(in.below(kMaxSwipeTimeoutSeconds + 1));
    gAllowedWaitMicroseconds = timeout * kMicrosecondsPerSecond;
    const int track = numberFrom(in);
    TextOut out(in);
    const int rc = r.corvan_USB_MagInfo(timeout, track, out.data(), out.capacity());
    return {rc, rc != 0 || out.terminated()};
}

template <int (corvanCard::*Op)(unsigned char*)>
Outcome idBlockRead(corvanCard& r, FuzzInput&)
{
    // Exactly kLongBufferSize bytes, the row's maxPositive, so the read cannot place more than it
    // may return.
    std::vector<unsigned char> block(readerframe::kLongBufferSize);
    return {(r.*Op)(block.data()), true};
}

Outcome idUid(corvanCard& r, FuzzInput&)
{
    // Exactly kIdTextSize characters, and on success the UID text must end inside them.
    std::vector<char> text(corvanCard::kIdTextSize);
    const int rc = r.corvan_USB_ReadIDCardUid(text.data());
    return {rc, rc != 0 || terminated(text.data(), text.size())};
}

// Whether each text field of a record ends inside its array.
struct Field {
    const char* text;
    std::size_t size;
};

// True when every field has a NUL inside its declared array size; an empty list gives true.
bool fieldsTerminated(std::initializer_list<Field> fields)
{
    for (const auto& field : fields) {
        if (!terminated(field.text, field.size))
            return false;
    }
    return true;
}

Outcome idDocument(corvanCard& r, FuzzInput& in)
{
    // The two named modes plus 2 and -1, so modes without a name are tried too.
    static const int kModes[] = {corvanCard::kIdReadTextAndPhoto, corvanCard::kIdReadWithFingerprint, 2, -1};
    const int mode = kModes[in.below(std::size(kModes))];
    // On the heap at its exact size, so a field written past the struct is caught.
    const auto info = std::make_unique<IDINFO>();
    std::vector<char> errText(corvanCard::kIdTextSize);
    const int rc = r.corvan_USB_ReadIDCard(mode, gPhotoPath, info.get(), errText.data());
    // Removed right after each read, so that no later run finds an earlier photo.
    unlink(gPhotoPath);
    // On failure only the error text must be terminated; on success every text field of the record
    // must be.
    if (rc != 0)
        return {rc, terminated(errText.data(), errText.size())};
    const IDINFO& i = *info;
    return {rc, fieldsTerminated({{i.name, sizeof i.name}, {i.enName, sizeof i.enName},
                                     {i.enNameOther, sizeof i.enNameOther}, {i.sex, sizeof i.sex},
                                     {i.nation, sizeof i.nation}, {i.address, sizeof i.address},
                                     {i.birth, sizeof i.birth}, {i.validFrom, sizeof i.validFrom},
                                     {i.validTo, sizeof i.validTo}, {i.number, sizeof i.number},
                                     {i.authority, sizeof i.authority},
                                     {i.nationalityCode, sizeof i.nationalityCode},
                                     {i.passNumber, sizeof i.passNumber}, {i.signCount, sizeof i.signCount},
                                     {i.certVersion, sizeof i.certVersion}, {i.certType, sizeof i.certType},
                                     {i.changeCount, sizeof i.changeCount}, {i.oldNumber, sizeof i.oldNumber}})};
}

Outcome bankCard(corvanCard& r, FuzzInput& in)
{
    TextOut out(in);
    const int rc = r.corvan_USB_GetBankCardNo(out.data(), out.capacity());
    return {rc, rc != 0 || out.terminated()};
}

// The slot drawn here is passed as the SAM slot.
Outcome ssCard(corvanCard& r, FuzzInput& in)
{
    const int samSlot = slotFrom(in);
    const auto card = std::make_unique<SSCard_IDINFO>();
    std::vector<char> errText(corvanCard::kSsTextSize);
    const int rc = r.corvan_USB_ReadSSCard(samSlot, card.get(), errText.data());
    const SSCard_IDINFO& c = *card;
    // The error text and every field must be terminated whatever the result, and the row accepts
    // any negative code.
    return {rc, terminated(errText.data(), errText.size())
                    && fieldsTerminated({{c.ssName, sizeof c.ssName}, {c.ssSex, sizeof c.ssSex},
                                            {c.ssNation, sizeof c.ssNation},
                                            {c.ssBirthday, sizeof c.ssBirthday},
                                            {c.ssSignDate, sizeof c.ssSignDate},
                                            {c.ssValidTerm, sizeof c.ssValidTerm},
                                            {c.ssCardNumber, sizeof c.ssCardNumber},
                                            {c.ssIdNumber, sizeof c.ssIdNumber}, {c.ssCity, sizeof c.ssCity},
                                            {c.ssCardVersion, sizeof c.ssCardVersion}})};
}

using C = corvanCard;
// Failure codes shared by many rows.
const std::vector<int> kShortCodes = {CORVAN_ERR_TRANSFER, CORVAN_ERR_SHORT_STATUS};
const std::vector<int> kLongCodes = {CORVAN_ERR_TRANSFER, CORVAN_ERR_LONG_STATUS};
const std::vector<int> kRangeLongCodes = {CORVAN_ERR_ARGUMENT, CORVAN_ERR_TRANSFER, CORVAN_ERR_LONG_STATUS};
const std::vector<int> kRangeShortCodes = {CORVAN_ERR_ARGUMENT, CORVAN_ERR_TRANSFER, CORVAN_ERR_SHORT_STATUS};
// Failure codes of the single identity steps.
const std::vector<int> kIdStepCodes = {C::kIdStepFailed, CORVAN_ERR_TRANSFER};
// The stripe's swipe results: failed (-1), nothing yet or timed out (-2), waiting (-4).
const std::vector<int> kSwipeCodes = {-1, -2, -4, CORVAN_ERR_TRANSFER};
// Power-off may return a positive reader code, at most one byte wide.
constexpr int kMaxReaderCode = 0xFF;
// A short stripe command may return at most the data one report holds after the long-answer data
// offset.
constexpr int kMaxStripeData = readerframe::kReportSize - readerframe::kLongFirstDataOffset;
// The bank-card read: activation, then up to six APDUs on one interface.
constexpr unsigned kBankExchanges = 6 + 6 * kApduExchanges;
// The social-security read: two power-ons, the activation and its APDUs.
constexpr unsigned kSsApdus = 24;
// Seven fixed exchanges plus 24 APDUs, each with its full share of waiting-time exchanges.
constexpr unsigned kSsExchanges = 7 + kSsApdus * kApduExchanges;

// A row is picked by in.below of the table's size, so adding or reordering rows changes which
// operation an existing corpus input runs.
const Operation kOperations[] = {
    // Reader control.
    {"beep", plain<&C::corvan_USB_Beep>, {}, 0, 1, kShortAnswer},
    {"version",
     [](corvanCard& r, FuzzInput& in) {
         TextOut out(in);
         const int rc = r.corvan_USB_Version(reinterpret_cast<unsigned char*>(out.data()), out.capacity());
         // Outcome is named explicitly so that the lambda converts to the row's function pointer
         // with the right return type.
         return Outcome{rc, rc != 0 || out.terminated()};
     },
     {CORVAN_ERR_TRANSFER, CORVAN_ERR_VERSION}, 0, 1, kLongAnswer},
    // Contact CPU cards.
    {"cold power-on", slotTextOut<&C::corvan_USB_ColdPowerOn>, {CORVAN_ERR_POWER_ON, CORVAN_ERR_TRANSFER}, 0, 1,
     kShortAnswer},
    {"warm power-on", slotTextOut<&C::corvan_USB_HotPowerOn>, {CORVAN_ERR_POWER_ON, CORVAN_ERR_TRANSFER}, 0, 1,
     kShortAnswer},
    {"power-off", [](corvanCard& r, FuzzInput& in) { return Outcome{r.corvan_USB_PowerOff(slotFrom(in)), true}; },
     {CORVAN_ERR_NOT_FOUND, CORVAN_ERR_TRANSFER, CORVAN_ERR_SHORT_STATUS}, kMaxReaderCode, 1, kShortAnswer},
    {"apdu", apdu, kRangeLongCodes, 0, 1, kLongAnswer},
    // Contactless CPU cards and RF field.
    {"set Type A", plain<&C::corvan_USB_SetTypeA>, kShortCodes, 0, 1, kShortAnswer},
    {"card request", plain<&C::corvan_USB_ICRequest>, kShortCodes, 0, 1, kShortAnswer},
    {"anticollision", textOut<&C::corvan_USB_ICAnticoll>, kShortCodes, 0, 1, kShortAnswer},
    {"card select", [](corvanCard& r, FuzzInput& in) { return Outcome{r.corvan_USB_ICSelect(in.byte()), true}; },
     kShortCodes, 0, 1, kShortAnswer},
    {"Type A activation", textOut<&C::corvan_USB_PowerOnTypeA>, kShortCodes, 0, 1, kShortAnswer},
    {"RF switch", [](corvanCard& r, FuzzInput& in) { return Outcome{r.corvan_USB_SwitchRF(numberFrom(in)), true}; },
     kShortCodes, 0, 1, kShortAnswer},
    {"Type A apdu", apduTypeA, kRangeLongCodes, 0, kApduExchanges, kLongAnswer},
    {"contactless receiver", piccReceiver, kLongCodes, 0, kApduExchanges, kLongAnswer},
    // Mifare Classic cards.
    {"M1 authentication", m1Verify, kRangeShortCodes, 0, 1, kShortAnswer},
    {"M1 read", byteTextOut<&C::corvan_USB_M1Read>, kShortCodes, 0, 1, kShortAnswer},
    {"M1 write", byteTextIn<&C::corvan_USB_M1Write>, kShortCodes, 0, 1, kShortAnswer},
    {"M1 value init", byteValue<&C::corvan_USB_M1Initval>, kRangeShortCodes, 0, 1, kShortAnswer},
    {"M1 increment", byteValue<&C::corvan_USB_M1Increment>, kRangeShortCodes, 0, 1, kShortAnswer},
    {"M1 decrement", byteValue<&C::corvan_USB_M1Decrement>, {CORVAN_ERR_ARGUMENT, CORVAN_ERR_TRANSFER}, 0, 1,
     kShortAnswer},
    {"M1 value read", m1ReadValue, {CORVAN_ERR_ARGUMENT, CORVAN_ERR_TRANSFER}, 0, 1, kShortAnswer},
    // ISO 15693 cards.
    {"15693 find", textOut<&C::corvan_USB_15693_Find>, kShortCodes, 0, 1, kShortAnswer},
    {"15693 information", textOut<&C::corvan_USB_15693_Info>, kShortCodes, 0, 1, kShortAnswer},
    {"15693 read", byteTextOut<&C::corvan_USB_15693_Read>, kShortCodes, 0, 1, kShortAnswer},
    {"15693 write", byteTextIn<&C::corvan_USB_15693_Write>, kShortCodes, 0, 1, kShortAnswer},
    {"15693 AFI write", byteTextOut<&C::corvan_USB_15693_WriteAFI>, kShortCodes, 0, 1, kShortAnswer},
    {"15693 AFI lock", textOut<&C::corvan_USB_15693_LockAFI>, kShortCodes, 0, 1, kShortAnswer},
    {"15693 DSFID write", byteTextOut<&C::corvan_USB_15693_WriteDSFID>, kShortCodes, 0, 1, kShortAnswer},
    {"15693 DSFID lock", textOut<&C::corvan_USB_15693_LockDSFID>, kShortCodes, 0, 1, kShortAnswer},
    {"15693 block lock", byteTextOut<&C::corvan_USB_5693_LockDataBlock>, kShortCodes, 0, 1, kShortAnswer},
    // 4442 and 4428 memory cards.
    {"4442 power-on", textOut<&C::corvan_USB_4442_PowerOn>, kShortCodes, 0, 1, kShortAnswer},
    {"4442 power-off", plain<&C::corvan_USB_4442_PowerOff>, kShortCodes, 0, 1, kShortAnswer},
    {"4442 read", rangeTextOut<&C::corvan_USB_4442_Read>, kRangeLongCodes, 0, 1, kLongAnswer},
    {"4442 write", rangeTextIn<&C::corvan_USB_442_Write>, kRangeLongCodes, 0, 1, kLongAnswer},
    {"4442 verify", textIn<&C::corvan_USB_4442_Verify>, kShortCodes, 0, 1, kShortAnswer},
    {"4442 change", textIn<&C::corvan_USB_4442_Change>, kShortCodes, 0, 1, kShortAnswer},
    {"4442 protection read", rangeTextOut<&C::corvan_USB_4442_ReadProtect>, kRangeShortCodes, 0, 1, kShortAnswer},
    {"4442 protection write", rangeTextIn<&C::corvan_USB_4442_WriteProtect>, kRangeLongCodes, 0, 1, kLongAnswer},
    {"4442 counter", counter<&C::corvan_USB_4442_ReadCount>, kShortCodes, 0, 1, kShortAnswer},
    {"4428 power-on", textOut<&C::corvan_USB_4428_PowerOn>, kShortCodes, 0, 1, kShortAnswer},
    {"4428 power-off", plain<&C::corvan_USB_4428_PowerOff>, kShortCodes, 0, 1, kShortAnswer},
    {"4428 read", rangeTextOut<&C::corvan_USB_4428_Read>, kRangeLongCodes, 0, 1, kLongAnswer},
    {"4428 write", rangeTextIn<&C::corvan_USB_4428_Write>, kRangeLongCodes, 0, 1, kLongAnswer},
    {"4428 verify", textIn<&C::corvan_USB_4428_Verify>, kShortCodes, 0, 1, kShortAnswer},
    {"4428 change", textIn<&C::corvan_USB_4428_Change>, kShortCodes, 0, 1, kShortAnswer},
    {"4428 protection read", rangeTextOut<&C::corvan_USB_4428_ReadProtect>, kRangeShortCodes, 0, 1, kShortAnswer},
    {"4428 protection write", rangeTextIn<&C::corvan_USB_4428_WriteProtect>, kRangeLongCodes, 0, 1, kLongAnswer},
    {"4428 counter", counter<&C::corvan_USB_4428_ReadCount>, kShortCodes, 0, 1, kShortAnswer},
    // Magnetic-stripe reader.
    {"stripe command", stripeCommand, kShortCodes, kMaxStripeData, 1, kShortAnswer},
    {"stripe settings write", stripeSettingsWrite, kShortCodes, 0, 1, kShortAnswer},
    {"stripe settings read", stripeSettingsRead, kShortCodes, 0, 1, kShortAnswer},
    {"swipe start", swipeStart, kSwipeCodes, 0, 1, kSwipeAnswer},
    {"swipe poll", swipePoll, kSwipeCodes, 0, 2, kSwipeAnswer},
    {"swipe end", swipeEnd, kShortCodes, 0, 1, kShortAnswer},
    {"swipe read", swipeRead, kSwipeCodes, 0, 2 + 5 * kMaxSwipeTimeoutSeconds, kSwipeAnswer},
    // Identity documents, bank card number, social-security card.
    {"ID search", plain<&C::PICC_Reader_ID_Request>, kIdStepCodes, 0, 1, kShortAnswer},
    {"ID select", plain<&C::PICC_Reader_ID_Select>, kIdStepCodes, 0, 1, kShortAnswer},
    {"ID read", idBlockRead<&C::PICC_Reader_ID_Read>, kLongCodes, readerframe::kLongBufferSize, 1, kLongAnswer},
    {"ID read with fingerprint", idBlockRead<&C::PICC_Reader_ID_Read2>, kLongCodes, readerframe::kLongBufferSize,
     1, kLongAnswer},
    {"ID UID", idUid, kLongCodes, 0, 1, kLongAnswer},
    {"ID document", idDocument, {C::kIdReadFailed}, 0, 3, kLongAnswer},
    {"bank card number", bankCard, {C::kBankCardFailed}, 0, kBankExchanges, kLongAnswer},
    {"social-security card", ssCard, {}, 0, kSsExchanges, kLongAnswer},
    {"Type A power-on", typeAActivation, {-1}, 0, 5, kShortAnswer},
};

// Reports one exchange may read: its busy answers, the first report and
// the continuations of the largest answer it takes.
std::size_t reportsPerExchange(unsigned largestAnswer)
{
    // Per exchange: every busy answer it may meet, two more reports, and continuations for the
    // largest answer; the + 1 covers a partly filled last continuation.
    return corvanCard::kMaxBusyAnswers + 2 + largestAnswer / readerframe::kContinuationDataSize + 1;
}

// A piece of a swipe repeated to its length, up to the largest swipe.
sim::Bytes swipeFrom(FuzzInput& in)
{
    // Length 0 to kMaxSwipeBytes inclusive.
    const unsigned length = (in.byte() << 8 | in.byte()) % (corvanCard::kMaxSwipeBytes + 1);
    std::string piece = in.bytes(1 + in.below(16));
    if (piece.empty())
        piece = "0";
    sim::Bytes data(length);
    for (unsigned i = 0; i < length; ++i)
        data[i] = static_cast<unsigned char>(piece[i % piece.size()]);
    return data;
}

// Cards and documents other than the fresh reader's, so the long reads get
// far: social-security cards and a SAM, bank cards, identity documents, an
// empty field, swipes.
void changeCards(FuzzInput& in)
{
    // Twelve choices; the default, the twelfth, removes the card from the user slot.
    switch (in.below(12)) {
    case 0: sim::ss::insertCard(sim::kSlotUser, in.below(2) ? sim::ss::version3Card() : sim::ss::version2Card()); break;
    case 1: sim::ss::putCardInField(in.below(2) ? sim::ss::version3Card() : sim::ss::version2Card()); break;
    case 2: sim::ss::insertSam(sim::kSlotSam); break;
    case 3: sim::putContactlessCard(sim::bank::contactlessCard()); break;
    case 4: sim::insertCard(sim::kSlotUser, sim::bank::contactCard()); break;
    case 5: sim::putIdDocument(in.below(2) ? sim::foreignResidentCard() : sim::residencePermit()); break;
    case 6: sim::removeIdDocument(); break;
    case 7: sim::setFieldOn(false); break;
    case 8: sim::clearTypeACards(); break;
    case 9: sim::queueSwipe(swipeFrom(in)); break;
    case 10: sim::failNextSwipe(); break;
    default: sim::removeCard(sim::kSlotUser); break;
    }
}

void scriptFaults(FuzzInput& in)
{
    // Plain values alongside libusb error codes, drawn for failed transfers.
    static const int kTransferResults[] = {0, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_PIPE, LIBUSB_ERROR_NO_DEVICE,
                                           LIBUSB_ERROR_IO, 1, 31};
    // From 0 to kMaxFaults steps, each one of seven kinds, all applied before the operation runs.
    for (unsigned f = in.below(kMaxFaults + 1); f > 0; --f) {
        switch (in.below(7)) {
        case 0: {
            // From 1 to 160 reports; memcpy copies only as many bytes as the input still holds.
            std::vector<sim::Report> reports(1 + in.below(kMaxScriptReports));
            for (sim::Report& report : reports) {
                const std::string bytes = in.bytes(report.size());
                std::memcpy(report.data(), bytes.data(), bytes.size());
            }
            sim::scriptNextAnswer(std::move(reports));
            break;
        }
        case 1: sim::setBusy(in.byte() * 2); break;  // storms past the busy limit
        // The first three Malformation values, chosen by input.
        case 2: sim::malformNextAnswer(static_cast<sim::Malformation>(in.below(3))); break;
        case 3: sim::forceStatus(in.byte()); break;
        case 4:
            // Direction 0 to 2, one of the results above, for 1 to 3 transfers.
            sim::failTransfers(static_cast<sim::Direction>(in.below(3)),
                               kTransferResults[in.below(std::size(kTransferResults))], 1 + in.below(3));
            break;
        case 5: changeCards(in); break;
        default: sim::unplug(); break;
        }
    }
}

// Runs at exit: the photo is unlinked first, because rmdir removes only an empty directory.
void removePhotoDirectory()
{
    unlink(gPhotoPath);
    rmdir(gPhotoDirectory);
}

}  // namespace

// Runs once, before any input: it replaces the busy pause and clock, silences standard output and
// makes the photo directory.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Adds to the counter instead of sleeping, so a busy storm costs no time while its total stays
    // checkable against the allowance.
    corvanCard::busyPause = [](unsigned microseconds) { gPausedMicroseconds += microseconds; };
    // Each read moves the fake clock on by 1000 ms, as if every transfer had timed out.
    corvanCard::busyClock = [] { return gClockMilliseconds += kClockStepMilliseconds; };
    // The identity decoder writes its field lines to standard output.
    const int null = open("/dev/null", O_WRONLY);
    // If /dev/null cannot be opened, standard output stays as it was.
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    // The document read's photo goes to a directory of our own.
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR when set and non-empty, otherwise /tmp; mkdtemp replaces the XXXXXX.
    std::snprintf(gPhotoDirectory, sizeof gPhotoDirectory, "%s/answer_fuzz.XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(gPhotoDirectory)) {
        std::perror("answer_fuzz: mkdtemp");
        std::abort();
    }
    std::snprintf(gPhotoPath, sizeof gPhotoPath, "%s/photo.bmp", gPhotoDirectory);
    // Registered only after the directory exists, so the cleanup always has a real path to remove.
    std::atexit(removePhotoDirectory);
    return 0;
}

// For each input: pick an operation, reset the simulator, open the reader, script faults, run the
// operation, judge its result, waits and reports, close the reader, then check that nothing stays
// open.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    // The first input value picks the row, so every later draw belongs to that operation.
    const Operation& op = kOperations[in.below(std::size(kOperations))];
    // Reset before opening, so no script, card or count from the previous input carries over.
    sim::reset();
    {
        corvanCard reader;
        // Faults are scripted only after the open, so a failed open here points at the harness
        // rather than at the operation.
        if (reader.corvan_USB_Open("USB") != 0)
            failCheck(op.name, "the simulated reader did not open");
        scriptFaults(in);
        // Cleared after the open and the scripting, so only the operation's own reports count
        // against its bound.
        sim::clearLog();
        gPausedMicroseconds = 0;
        // Zeroed here, so that only the operation's pauses and explicit waits are judged;
        // swipeRead sets the wait again while it runs.
        gAllowedWaitMicroseconds = 0;
        const Outcome outcome = op.run(reader, in);
        const int rc = outcome.result;
        // With maxPositive 0, any positive result fails.
        if (rc > op.maxPositive)
            failCheck(op.name, "positive result it may not give");
        // A negative result must be in the row's list unless the list is empty; 0 always passes.
        if (rc < 0 && !op.codes.empty() && std::find(op.codes.begin(), op.codes.end(), rc) == op.codes.end())
            failCheck(op.name, "failure code it may not give");
        if (!outcome.outputsOk)
            failCheck(op.name, "success with an output not as promised (unterminated or too long)");
        // Every exchange may meet kMaxBusyAnswers busy answers, each worth one
        // kBusyPauseMicroseconds pause, plus any wait the operation was granted. For a
        // three-second swipe read: 17 × kMaxBusyAnswers × pause + 3,000,000 microseconds.
        const unsigned long long allowedPause = op.exchanges * unsigned(corvanCard::kMaxBusyAnswers)
                                                    * corvanCard::kBusyPauseMicroseconds
                                                + gAllowedWaitMicroseconds;
        if (gPausedMicroseconds > allowedPause)
            failCheck(op.name, "waited longer than allowed");
        // More reports than the operation's exchanges could ever hold means it read past every
        // answer.
        if (sim::getReportCount() > op.exchanges * reportsPerExchange(op.largestAnswer))
            failCheck(op.name, "read more reports than any answer holds");
        // Closed inside the block, and the reader is destroyed at the block's end before the
        // handle and context counts are checked.
        reader.corvan_USB_Close();
    }
    // After the reader is destroyed, no simulated device handle or libusb context may remain.
    if (sim::openHandleCount() != 0 || sim::liveContextCount() != 0)
        failCheck(op.name, "reader handle or context left open");
    return 0;
}
