// What the simulated service's reader holds at start beyond a fresh reader's
// cards: one swipe waiting at the magnetic-stripe head, so that the first
// "scardRead" from a page has something to read.
#include "simreader.h"

namespace {

const bool kSwipeQueued = sim::queueSwipe(sim::sampleSwipe());

}  // namespace
