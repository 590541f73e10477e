// libFuzzer target: every reader operation of the driver against reader
// answers scripted into the simulator (truncated, oversized lengths, wrong
// flags, failure statuses, busy storms, failed transfers). The busy pause
// is replaced, so a storm costs no time; what is checked is that each
// operation ends, stays inside its buffers and returns a code it may give.
#include "corvancard.h"
#include "fuzzinput.h"
#include "simreader.h"

#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reports one scripted answer may hold: enough for the longest long answer.
constexpr unsigned kMaxScriptReports = 160;
constexpr unsigned kMaxFaults = 8;
// Output capacities the operations get, from 1 byte up.
constexpr unsigned kMaxCapacity = 9000;
// An operation makes a handful of exchanges; each may wait out its busy
// answers and read at most a long answer's reports.
constexpr unsigned kMaxExchanges = 8;
constexpr std::size_t kMaxGetReports = kMaxExchanges * (corvanCard::kMaxBusyAnswers + kMaxScriptReports);

unsigned gPauses = 0;

void failCheck(const char* operation, const char* what)
{
    std::fprintf(stderr, "answer_fuzz: %s: %s\n", operation, what);
    std::abort();
}

// A hex-text output of exactly capacity bytes, so a write past it is caught.
struct TextOut {
    explicit TextOut(FuzzInput& in) : buffer(1 + (in.byte() << 8 | in.byte()) % kMaxCapacity) {}
    char* data() { return buffer.data(); }
    int capacity() const { return int(buffer.size()); }
    bool terminated() const { return std::memchr(buffer.data(), 0, buffer.size()) != nullptr; }
    std::vector<char> buffer;
};

struct Outcome {
    int result;
    bool textOk;  // on success the text output is NUL-terminated in its buffer
};

// One row per reader operation. A card family adds its operations here.
struct Operation {
    const char* name;
    Outcome (*run)(corvanCard& reader, FuzzInput& in);
    // Whether positive results are the reader's own codes passed on.
    bool readerCodes;
};

int slotFrom(FuzzInput& in)
{
    static const int kSlots[] = {0x01, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x00, 0x7F};
    return kSlots[in.below(std::size(kSlots))];
}

Outcome resetWith(int (corvanCard::*op)(int, char*, int), corvanCard& r, FuzzInput& in)
{
    const int slot = slotFrom(in);
    TextOut atr(in);
    const int rc = (r.*op)(slot, atr.data(), atr.capacity());
    return {rc, rc != 0 || atr.terminated()};
}

const Operation kOperations[] = {
    // Reader control.
    {"beep", [](corvanCard& r, FuzzInput&) { return Outcome{r.corvan_USB_Beep(), true}; }, false},
    {"version",
     [](corvanCard& r, FuzzInput& in) {
         TextOut out(in);
         const int rc = r.corvan_USB_Version(reinterpret_cast<unsigned char*>(out.data()), out.capacity());
         return Outcome{rc, rc != 0 || out.terminated()};
     },
     false},
    // Contact CPU cards.
    {"cold power-on", [](corvanCard& r, FuzzInput& in) { return resetWith(&corvanCard::corvan_USB_ColdPowerOn, r, in); },
     false},
    {"warm power-on", [](corvanCard& r, FuzzInput& in) { return resetWith(&corvanCard::corvan_USB_HotPowerOn, r, in); },
     false},
    {"power-off", [](corvanCard& r, FuzzInput& in) { return Outcome{r.corvan_USB_PowerOff(slotFrom(in)), true}; },
     true},
    {"apdu",
     [](corvanCard& r, FuzzInput& in) {
         const int slot = slotFrom(in);
         const std::string apdu = in.bytes(in.byte() * 4u);
         static const char digits[] = "0123456789ABCDEF";
         std::string hex;
         for (unsigned char b : apdu) {
             hex += digits[b >> 4];
             hex += digits[b & 15];
         }
         TextOut out(in);
         const int rc = r.corvan_USB_APDU(slot, hex.c_str(), out.data(), out.capacity());
         return Outcome{rc, rc != 0 || out.terminated()};
     },
     false},
    // Contactless CPU cards and RF field.
    // Mifare Classic cards.
    // ISO 15693 cards.
    // 4442 and 4428 memory cards.
    // Magnetic-stripe reader.
    // Identity documents, bank card number, social-security card.
};

void scriptFaults(FuzzInput& in)
{
    static const int kTransferResults[] = {0, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_PIPE, LIBUSB_ERROR_NO_DEVICE,
                                           LIBUSB_ERROR_IO, 1, 31};
    for (unsigned f = in.below(kMaxFaults + 1); f > 0; --f) {
        switch (in.below(6)) {
        case 0: {
            std::vector<sim::Report> reports(1 + in.below(kMaxScriptReports));
            for (sim::Report& report : reports) {
                const std::string bytes = in.bytes(report.size());
                std::memcpy(report.data(), bytes.data(), bytes.size());
            }
            sim::scriptNextAnswer(std::move(reports));
            break;
        }
        case 1: sim::setBusy(in.byte() * 2); break;  // storms past the busy limit
        case 2: sim::malformNextAnswer(static_cast<sim::Malformation>(in.below(3))); break;
        case 3: sim::forceStatus(in.byte()); break;
        case 4:
            sim::failTransfers(static_cast<sim::Direction>(in.below(3)),
                               kTransferResults[in.below(std::size(kTransferResults))], 1 + in.below(3));
            break;
        default: sim::unplug(); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    corvanCard::busyPause = [](unsigned) { ++gPauses; };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const Operation& op = kOperations[in.below(std::size(kOperations))];
    sim::reset();
    {
        corvanCard reader;
        if (reader.corvan_USB_Open("USB") != 0)
            failCheck(op.name, "the simulated reader did not open");
        scriptFaults(in);
        sim::clearLog();
        gPauses = 0;
        const Outcome outcome = op.run(reader, in);
        if (outcome.result > 0 && (!op.readerCodes || outcome.result > 0xFF))
            failCheck(op.name, "positive result that is no reader code");
        if (!outcome.textOk)
            failCheck(op.name, "success without a terminated text in its buffer");
        if (gPauses > kMaxExchanges * unsigned(corvanCard::kMaxBusyAnswers))
            failCheck(op.name, "waited out more busy answers than allowed");
        if (sim::getReportCount() > kMaxGetReports)
            failCheck(op.name, "read more reports than any answer holds");
        reader.corvan_USB_Close();
    }
    if (sim::openHandleCount() != 0 || sim::liveContextCount() != 0)
        failCheck(op.name, "reader handle or context left open");
    return 0;
}
