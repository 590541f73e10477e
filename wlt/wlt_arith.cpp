// Constant tables and the adaptive binary arithmetic decoder (QM type).

#include "qmtable.h"
#include "wlt_internal.h"

#include <cstring>

namespace wlt {

ShiftRow ShiftTb[kShiftTbRows];
int32_t ChTb[8];
int32_t x[16];
int32_t y[16];

namespace {


constexpr int32_t kChainTurns[8] = {4, 3, 5, 2, 6, 1, 7, 0};
// Directions 0-7 (east, then clockwise on screen since rows grow downward);
// entries 9-11 place subbands 1-3.
constexpr int32_t kColumnSteps[16] = {1, 1, 0, -1, -1, -1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0};
constexpr int32_t kRowSteps[16] = {0, 1, 1, 1, 0, -1, -1, -1, 0, 1, 0, 1, 0, 0, 0, 0};

template <int Nodes>
void CopyTree(State& st, const int32_t (&tree)[Nodes][4]) {
    std::memcpy(st.tree, tree, sizeof tree);
}

}  // namespace

void InitData() {
    std::memset(ShiftTb, 0, sizeof ShiftTb);
    static_assert(kQmStates == kShiftTbStates, "the table holds every estimation state");
    for (int i = 0; i < kQmStates; ++i) {
        const QmEstimate& e = kQmEstimation[i];
        ShiftTb[i] = {e.Qe, e.nextLps, e.nextMps, e.switchMps};
    }
    std::memcpy(ChTb, kChainTurns, sizeof ChTb);
    std::memcpy(x, kColumnSteps, sizeof x);
    std::memcpy(y, kRowSteps, sizeof y);
}

void InitState(State& st, Tree tree) {
    for (int cx = 0; cx < kContexts; ++cx) {
        st.MPS[cx] = 0;
        st.index[cx] = 0;
        st.Qe[cx] = ShiftTb[0].Qe;
    }
    std::memset(st.tree, 0, sizeof st.tree);
    switch (tree) {
        case Tree::vl2: CopyTree(st, vl2); break;
        case Tree::vl3: CopyTree(st, vl3); break;
        case Tree::vl4: CopyTree(st, vl4); break;
        case Tree::vl8: CopyTree(st, vl8); break;
    }
}

void StartDecoder(Jg& jg, const NR& seg, int32_t firstPos) {
    jg.seg = &seg;
    jg.A = 0x10000;
    jg.CT = 0;
    jg.pos = firstPos;
    const uint32_t b0 = ReadSegmentByte(jg);
    const uint32_t b1 = ReadSegmentByte(jg);
    jg.Creg = (b0 << 24) | (b1 << 16);
}

int32_t DecodeBits(Jg& jg, State& st, int32_t k) {
    if (k < 1) return -1;
    uint32_t value = 0;
    for (int32_t i = 0; i < k; ++i) value = (value << 1) | static_cast<uint32_t>(DecodeSymbolWith<vl2>(jg, st));
    return static_cast<int32_t>(value);
}

}  // namespace wlt
