// Control of the simulated card reader, for tests and for the simulated
// service. The library usbsim defines the libusb-1.0 functions the driver
// calls; behind them sits one reader (vendor 0x072F, product 0x90D5,
// interface 0) whose state these functions set and inspect. The driver
// itself never includes this header.
//
// Single-threaded: call these from the thread that drives libusb.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cpucard.h"
#include "frames.h"
#include "memorycard.h"

namespace sim {

constexpr std::uint16_t kVendorId = 0x072F;
constexpr std::uint16_t kProductId = 0x90D5;
constexpr int kInterface = 0;

// The two control transfers the reader accepts; anything else is refused
// (LIBUSB_ERROR_PIPE, as a device stalls an unknown request) and recorded.
constexpr std::uint8_t kSetReportType = 0x21;
constexpr std::uint8_t kSetReportRequest = 0x09;
constexpr std::uint16_t kSetReportValue = 0x0000;
constexpr std::uint8_t kGetReportType = 0xA1;
constexpr std::uint8_t kGetReportRequest = 0x01;
constexpr std::uint16_t kGetReportValue = 0x3000;

// Status byte (byte 2) of the reader's answers.
constexpr std::uint8_t kStatusOk = 0x00;
constexpr std::uint8_t kStatusBusy = 0x16;            // ask again later
constexpr std::uint8_t kStatusUnknownCommand = 0xA1;  // code not in the command set
constexpr std::uint8_t kStatusNoCard = 0xA2;          // slot empty
constexpr std::uint8_t kStatusCardNotPowered = 0xA3;  // APDU or warm reset before a cold reset
constexpr std::uint8_t kStatusBadSlot = 0xA4;         // slot code the reader does not have
constexpr std::uint8_t kStatusBadFrame = 0xA5;        // header not 08 00, or parameters missing
constexpr std::uint8_t kStatusCardMute = 0xA6;        // card gave no answer
constexpr std::uint8_t kStatusWrongState = 0xA7;      // command out of the card's order
constexpr std::uint8_t kStatusCardRefused = 0xA8;     // wrong key, block not authenticated,
                                                      // not a value block, item locked
// A failed power-off answer repeats its status in byte 3 as the error code.

// Command codes the reader knows so far.
constexpr std::uint8_t kCmdVersion = 0x10;
constexpr std::uint8_t kCmdContactApdu = 0x72;
constexpr std::uint8_t kCmdPowerOff = 0x73;
constexpr std::uint8_t kCmdColdReset = 0x74;
constexpr std::uint8_t kCmdWarmReset = 0x75;
constexpr std::uint8_t kCmdBeep = 0xB2;
// Contactless Type A and the RF field.
constexpr std::uint8_t kCmdRequest = 0x41;
constexpr std::uint8_t kCmdAnticoll = 0x42;
constexpr std::uint8_t kCmdSelect = 0x43;
constexpr std::uint8_t kCmdSwitchRF = 0x4E;
constexpr std::uint8_t kCmdActivate = 0x85;
constexpr std::uint8_t kCmdPiccApdu = 0x86;
constexpr std::uint8_t kCmdSetType = 0x87;
// Mifare Classic.
constexpr std::uint8_t kCmdM1Auth = 0x44;
constexpr std::uint8_t kCmdM1Read = 0x46;
constexpr std::uint8_t kCmdM1Write = 0x47;
constexpr std::uint8_t kCmdM1Increment = 0x48;
constexpr std::uint8_t kCmdM1Decrement = 0x49;
// ISO 15693.
constexpr std::uint8_t kCmd15693Find = 0x90;
constexpr std::uint8_t kCmd15693Read = 0x91;
constexpr std::uint8_t kCmd15693Write = 0x92;
constexpr std::uint8_t kCmd15693Afi = 0x93;
constexpr std::uint8_t kCmd15693Dsfid = 0x94;
constexpr std::uint8_t kCmd15693Lock = 0x95;
constexpr std::uint8_t kCmd15693Info = 0x96;

// Contact slot codes.
constexpr std::uint8_t kSlotUser = 0x0C;  // the user card, slot value 1
constexpr std::uint8_t kSlotSam = 0x0D;   // the SAM, slot value 0x11
const std::vector<std::uint8_t>& contactSlots();  // 0C-10, 8D-90

// Firmware version text of a fresh reader.
extern const char* const kDefaultVersionText;

// For counts that mean "until told otherwise".
constexpr int kAlways = std::numeric_limits<int>::max();

// ---- Lifecycle --------------------------------------------------------

// A fresh reader: present, plugged in, claimable, kernel driver attached to
// interface 0, not busy, no faults pending, logs empty, every card back in
// its default state (a contact CPU card in 0x0C, a SAM in 0x0D, a 4442
// memory card in 0x0F, a 4428 memory card in 0x8E, the other contact slots
// empty), default version text, default stripe settings and no swipe queued. Every context, device list
// and handle made before is forgotten: the driver must not use them again
// (a use is recorded in misuse()).
void reset();

// ---- Logs -------------------------------------------------------------

// One reassembled host message and how the reader read it.
struct Message {
    Bytes bytes;              // message bytes as carried: 32 for one report,
                              // 32 + 31 per continuation report
    std::size_t reports = 0;  // reports that carried it
    bool known = false;       // the command code is in the command set
    frames::Frame frame;      // parsed with the command's parameter rule

    // The frame's own bytes (header to check byte).
    Bytes frameBytes() const;
};

// One control transfer as the driver made it.
struct Transfer {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    unsigned int timeout = 0;
    int result = 0;        // what libusb_control_transfer returned
    bool refused = false;  // not one of the two transfers the reader accepts
    Report data{};         // bytes sent, or bytes handed back
};

std::vector<Report> receivedReports();  // every report taken in, in order
std::vector<Message> messages();        // every reassembled message
std::vector<Message> badCheckFrames();  // messages whose check byte is not
                                        // the XOR of byte 1 to the last parameter
std::vector<Transfer> transfers();      // every control transfer
std::vector<Transfer> refusedTransfers();
std::size_t getReportCount();           // GET_REPORT transfers that reached the reader
std::size_t idleGetReports();           // of those, read with nothing queued (all-zero report)
std::size_t droppedAnswerReports();     // unread answer reports a newer command discarded
std::size_t pendingAnswerReports();     // answer reports still waiting to be read
std::vector<std::string> misuse();      // unknown or stale handles, double close, ...
std::vector<std::uint8_t> beeps();      // the duration byte of every beep
void clearLog();                        // all of the above back to empty / zero

// ---- Device faults ----------------------------------------------------

// Absent or unplugged: open finds nothing, transfers and other calls on
// handles opened before fail with LIBUSB_ERROR_NO_DEVICE even after a
// re-plug. Plugging in again re-attaches the kernel driver.
void unplug();
void plug();
void setDevicePresent(bool present);  // false = unplug(), true = plug()
bool devicePresent();

// libusb_claim_interface fails with LIBUSB_ERROR_BUSY (held elsewhere).
void setClaimRefused(bool refused);

// The device node is not ours to open (no udev rule, wrong group): the
// reader is listed, but libusb_open fails with LIBUSB_ERROR_ACCESS and
// libusb_open_device_with_vid_pid finds nothing.
void setOpenDenied(bool denied);

// Whether the kernel's driver holds interface 0 (claim fails while it does,
// unless the handle asked for automatic detach).
void setKernelDriverActive(bool active);
bool kernelDriverActive();

// The next libusb_init / libusb_get_device_list fails with this libusb code.
void failNextInit(int libusbError);
void failNextDeviceList(int libusbError);

enum class Direction { Any, Set, Get };
// The next count well-formed transfers in that direction return result
// instead of moving their report (0: nothing moved; or a negative libusb
// code such as LIBUSB_ERROR_TIMEOUT). A SET_REPORT so failed never reaches
// the reader; a GET_REPORT so failed takes nothing from the answer queue
// and leaves the caller's buffer untouched.
void failTransfers(Direction direction, int result, int count = 1);

// ---- Reader faults ----------------------------------------------------

// The next n GET_REPORTs that would read the first report of an answer (or
// find nothing queued) read a busy report (02 02 16 00 00 ...) instead.
void setBusy(int n);

// The following apply to the next command, one command each: several calls
// affect the commands after it in order. The command is logged either way.

// Answered with this status and no data, and not carried out. Power-off
// puts the status in byte 3 as well.
void forceStatus(std::uint8_t status);

enum class Malformation {
    BadHeader,  // bytes 0 and 1 of the first report cleared
    BadFlag,    // byte 0 of the first report cleared
    Truncated,  // the last report of the answer left out
};
// Carried out, but its answer damaged.
void malformNextAnswer(Malformation kind = Malformation::BadHeader);

// Answered with exactly these reports, and not carried out.
void scriptNextAnswer(std::vector<Report> reports);

// ---- Cards ------------------------------------------------------------

// Puts a new, unpowered CPU card in a contact slot (replacing what is
// there) or empties it. False for a code that is not a contact slot.
bool insertCard(std::uint8_t slotCode, const CardProfile& profile);
bool removeCard(std::uint8_t slotCode);
// The CPU card in the slot, or null. Valid until the slot changes.
CpuCard* card(std::uint8_t slotCode);

// ---- Memory cards -----------------------------------------------------

// Where a fresh reader holds its memory cards. The memory-card frames name
// no slot: each type's commands go to the first contact slot (in the order
// of contactSlots()) that holds a card of that type.
constexpr std::uint8_t kSlot4442 = 0x0F;
constexpr std::uint8_t kSlot4428 = 0x8E;

// Puts a fresh, unpowered memory card (see memorycard.h) in a contact slot,
// replacing what is there; removeCard empties the slot. False for a code
// that is not a contact slot.
bool insertMemoryCard(std::uint8_t slotCode, MemoryType type);
// The memory card in the slot, or null. Valid until the slot changes.
MemoryCard* memoryCard(std::uint8_t slotCode);

// ---- Magnetic-stripe head ---------------------------------------------

// The four settings bytes as stored: output, tracks, output form, line break.
std::array<std::uint8_t, 4> stripeSettings();
// A swipe with these data (up to 65535 bytes) for the next swipe start, or
// for the one being waited for. False when 64 swipes are queued already.
bool queueSwipe(const Bytes& data);
// The next swipe fails (status 01) instead.
void failNextSwipe();
// A swipe has been started and neither answered nor ended.
bool swipeWaiting();
std::size_t queuedSwipes();
// Track 2 of a made-up card (37 bytes), as the simulated service offers it
// at start.
const Bytes& sampleSwipe();
// ---- RF field and contactless cards -----------------------------------

// A fresh reader has its field on and holds, in this order, the default
// contactless CPU card, a Mifare Classic 1K card and an ISO 15693 tag.
// With several Type A cards in the field the anticollision picks the one
// selected least recently, so repeated searches take turns; tests that want
// one card take the others away. Switching the field off resets every card
// (selection, activation, authentication) and nothing answers until it is on.
class ContactlessCpuCard;
bool fieldOn();
void setFieldOn(bool on);
// Type A cards: a card with the UID of one already there replaces it.
void putContactlessCard(const ContactlessCpuProfile& profile);
bool removeTypeACard(const Bytes& uid);
void clearTypeACards();
// The contactless CPU card with that UID, or null. Valid until the field changes.
ContactlessCpuCard* contactlessCard(const Bytes& uid);
// A fresh Mifare Classic 1K card (see mifare.h), and the one with that UID.
class MifareCard;
void putMifareCard(const Bytes& uid);
MifareCard* mifareCard(const Bytes& uid);
// A dual-interface card (see mifare.h): the profile's ISO 14443-4 CPU card
// and a fresh Mifare Classic 1K area under the profile's UID.
void putDualInterfaceCard(const ContactlessCpuProfile& profile);
// What each Type A card in the field is, in the order they came.
std::vector<std::string> typeACardLabels();
// The ISO 15693 tag (see iso15693.h): a fresh one put in, or taken away.
class Iso15693Tag;
void setIso15693TagPresent(bool present);
Iso15693Tag* iso15693Tag();

// ---- Firmware version -------------------------------------------------

void setVersionText(const std::string& text);  // up to 65535 bytes
std::string versionText();

// ---- Leak checks ------------------------------------------------------

int openHandleCount();       // handles opened and not closed
int liveContextCount();      // libusb_init without libusb_exit
int openDeviceListCount();   // lists not given back with libusb_free_device_list
int liveDeviceCount();       // libusb_device references not dropped

}  // namespace sim
