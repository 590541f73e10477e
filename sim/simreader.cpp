// The control functions of simreader.h, over the one simulator object.
#include "simreader.h"

#include "contact.h"
#include "contactless.h"
#include "iso15693.h"
#include "mifare.h"
#include "control.h"
#include "device.h"
#include "magstripe.h"

namespace sim {

// Every control function below goes through this one reader and device pair; the local static
// pointer is set once, on the first call.
Simulator& simulator() {
    // Made on first use and never destroyed, so a driver that still closes
    // its handle while the process ends finds the simulator in place.
    static Simulator* const instance = new Simulator;
    return *instance;
}

namespace {
Reader& rd() { return simulator().reader; }
Device& dv() { return simulator().device; }
// These helpers dereference family<F>() without checking, so each one assumes the reader holds a
// family of that type.
ControlFamily& control() { return *rd().family<ControlFamily>(); }
ContactFamily& contact() { return *rd().family<ContactFamily>(); }
MagStripeFamily& stripe() { return *rd().family<MagStripeFamily>(); }
ContactlessFamily& field() { return *rd().family<ContactlessFamily>(); }
}  // namespace

Bytes Message::frameBytes() const {
    // Clamped to the bytes actually received: frameLength 10 in a 32-byte message gives 10 bytes,
    // and frameLength 40 gives all 32.
    const std::size_t n = std::min(frame.frameLength, bytes.size());
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

void reset() {
    // The device is reset before the reader, and the reader's reset also restores its families'
    // cards and clears its logs.
    dv().reset();
    rd().reset();
}

std::vector<Report> receivedReports() { return rd().receivedReports(); }
std::vector<Message> messages() { return rd().messages(); }
std::vector<Message> badCheckFrames() { return rd().badCheckFrames(); }
std::vector<Transfer> transfers() { return dv().transfers(); }
std::vector<Transfer> refusedTransfers() { return dv().refusedTransfers(); }
std::size_t getReportCount() { return rd().getReportCount(); }
std::size_t idleGetReports() { return rd().idleGetReports(); }
std::size_t droppedAnswerReports() { return rd().droppedAnswerReports(); }
std::size_t pendingAnswerReports() { return rd().pendingAnswerReports(); }
std::vector<std::string> misuse() { return dv().misuse(); }
std::vector<std::uint8_t> beeps() { return control().beeps(); }

// Clears only logs, counters and beeps, and leaves cards, faults and settings as they are.
void clearLog() {
    rd().clearLog();
    dv().clearLog();
    control().clearBeeps();
}

void unplug() { dv().setPresent(false); }
void plug() { dv().setPresent(true); }
void setDevicePresent(bool present) { dv().setPresent(present); }
bool devicePresent() { return dv().present(); }
void setClaimRefused(bool refused) { dv().setClaimRefused(refused); }
void setOpenDenied(bool denied) { dv().setOpenDenied(denied); }
void setKernelDriverActive(bool active) { dv().setKernelDriverActive(active); }
bool kernelDriverActive() { return dv().kernelDriverActive(); }
void failNextInit(int libusbError) { dv().failNextInit(libusbError); }
void failNextDeviceList(int libusbError) { dv().failNextDeviceList(libusbError); }
void failTransfers(Direction direction, int result, int count) {
    dv().failTransfers(direction, result, count);
}

void setBusy(int n) { rd().setBusy(n); }
void forceStatus(std::uint8_t status) { rd().forceStatus(status); }
void malformNextAnswer(Malformation kind) { rd().malformNextAnswer(kind); }
void scriptNextAnswer(std::vector<Report> reports) { rd().scriptNextAnswer(std::move(reports)); }

bool insertCard(std::uint8_t slotCode, const CardProfile& profile) {
    // The new card is unpowered; if put refuses the slot code, the unique_ptr destroys the card.
    return contact().put(slotCode, std::make_unique<CpuCard>(profile));
}

// Putting nullptr empties the slot, and the same false result marks a code that is not a contact
// slot.
bool removeCard(std::uint8_t slotCode) { return contact().put(slotCode, nullptr); }

// Null when the slot is empty or holds a memory card; memoryCard below is the same lookup for the
// other type.
CpuCard* card(std::uint8_t slotCode) { return dynamic_cast<CpuCard*>(contact().slot(slotCode)); }

bool insertMemoryCard(std::uint8_t slotCode, MemoryType type) {
    return contact().put(slotCode, std::make_unique<MemoryCard>(type));
}

MemoryCard* memoryCard(std::uint8_t slotCode) {
    return dynamic_cast<MemoryCard*>(contact().slot(slotCode));
}

std::array<std::uint8_t, 4> stripeSettings() { return stripe().settings(); }
bool queueSwipe(const Bytes& data) { return stripe().queueSwipe(data); }
void failNextSwipe() { stripe().failNextSwipe(); }
bool swipeWaiting() { return stripe().waiting(); }
std::size_t queuedSwipes() { return stripe().queuedSwipes(); }

const Bytes& sampleSwipe() {
    // Built once, so the returned reference stays valid for the rest of the process.
    static const std::string text = ";0000111122223333=991210100000000000?";
    static const Bytes data(text.begin(), text.end());
    return data;
}
bool fieldOn() { return field().fieldOn(); }
void setFieldOn(bool on) { field().setField(on); }
void putContactlessCard(const ContactlessCpuProfile& profile) {
    field().put(std::make_unique<ContactlessCpuCard>(profile));
}
// The card with that UID leaves the field; false when no card has it.
bool removeTypeACard(const Bytes& uid) { return field().remove(uid); }
void clearTypeACards() { field().clear(); }
ContactlessCpuCard* contactlessCard(const Bytes& uid) {
    // A DualInterfaceCard holds its CPU card as a member and does not derive from
    // ContactlessCpuCard, so this gives null for it.
    return dynamic_cast<ContactlessCpuCard*>(field().find(uid));
}

void putMifareCard(const Bytes& uid) { field().put(std::make_unique<MifareCard>(uid)); }
// DualInterfaceCard derives from MifareCard, so this also finds a dual-interface card and returns
// its Mifare side.
MifareCard* mifareCard(const Bytes& uid) { return dynamic_cast<MifareCard*>(field().find(uid)); }

void putDualInterfaceCard(const ContactlessCpuProfile& profile) {
    field().put(std::make_unique<DualInterfaceCard>(profile));
}

std::vector<std::string> typeACardLabels() {
    std::vector<std::string> labels;
    // Labels follow the field's card order, so a replaced or added card shows where the field
    // keeps it.
    for (const TypeACard* c : field().cards()) labels.push_back(c->label());
    return labels;
}

// Goes to the overload that takes the reader, which has two arguments, so this is not a recursive
// call.
void setIso15693TagPresent(bool present) { setIso15693TagPresent(rd(), present); }
Iso15693Tag* iso15693Tag() { return iso15693TagOf(rd()); }

void setVersionText(const std::string& text) { control().setVersionText(text); }
std::string versionText() { return control().versionText(); }

// Each count should drop to zero once the driver has closed everything it opened.
int openHandleCount() { return dv().openHandles(); }
int liveContextCount() { return dv().liveContexts(); }
int openDeviceListCount() { return dv().openLists(); }
int liveDeviceCount() { return dv().liveDevices(); }

}  // namespace sim
