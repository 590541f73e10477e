// Everything the simulated service (signpadlib-sim) holds when it starts, in
// one place, so that every command of the console page works from the first
// request. Linked into that program and the tests of its start-up state only;
// other tests start from the fresh reader of simreader.h.
//
// Where each card is (contact slot code, the page's "slotNo"):
//   0x0C  "1"   social-security card, version 3 (also the console's CPU card
//               for "cardClodPowerOn", "cardRun", ...)
//   0x0D  "11"  its SAM ("readSci" always takes the SAM from here)
//   0x0E  "12", 0x10 "14", 0x8D "21", 0x8F "23", 0x90 "24"  empty
//   0x0F  "13"  4442 memory card (PIN FFFFFF), found by "type":"4442"
//   0x8E  "22"  4428 memory card (PIN FFFF), found by "type":"4428"
// RF field, on:
//   Type A      ONE dual-interface UnionPay card, UID 62170019, SAK 28: the
//               payment applications "readBankNO" reads (number
//               6217001234567890123) for "mcardPowerOn"/"mcardRun", and a
//               Mifare Classic 1K area (keys A FFFFFFFFFFFF, B B0B1B2B3B4B5)
//               for the "cardm1" commands. With one Type A card the search
//               finds the same card every time.
//   ISO 15693   one tag for the "card15693" commands.
// Identity-document module: the resident identity card (with fingerprint).
// Magnetic-stripe head: one swipe of Track 2 queued for the first "scardRead".
// The control endpoint (127.0.0.1:18869) changes any of this at run time.
#include "bankcard.h"
#include "simreader.h"
#include "sscard.h"

#include <QCoreApplication>

namespace {

// Run when the application object is made: after every static object of the
// simulator (its slot table among them) is in place.
void putStartCards()
{
    sim::clearTypeACards();
    sim::putDualInterfaceCard(sim::bank::contactlessCard());
    sim::ss::insertCard(sim::kSlotUser, sim::ss::version3Card());
    sim::ss::insertSam(sim::kSlotSam);
    sim::queueSwipe(sim::sampleSwipe());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(putStartCards)
