// The cards the simulated service (signpadlib-sim) starts with, so that
// "readBankNO" and "readSci" work from the console page: a contactless bank
// card in the field in place of the default contactless CPU card, and a
// version-3 social-security card with its SAM in the contact slots 0x0C and
// 0x0D. Linked into that program and the test of these cards only; other
// tests start from the fresh reader.
#include "bankcard.h"
#include "simreader.h"
#include "sscard.h"

#include <QCoreApplication>

namespace {

// Run when the application object is made: after every static object of the
// simulator (its slot table among them) is in place.
void putServiceCards()
{
    sim::removeTypeACard(sim::defaultContactlessCpuCard().uid);
    sim::putContactlessCard(sim::bank::contactlessCard());
    sim::ss::insertCard(sim::kSlotUser, sim::ss::version3Card());
    sim::ss::insertSam(sim::kSlotSam);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(putServiceCards)
