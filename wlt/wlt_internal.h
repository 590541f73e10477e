#ifndef WLT_INTERNAL_H
#define WLT_INTERNAL_H

// Internals of the WLT photo decoder, shared by its source files and by the
// unit tests. Nothing here is part of the public interface (libwlt.h).

#include <cstdint>

#include "qmtable.h"

namespace wlt {

// ---------------------------------------------------------------- geometry

constexpr int kGridRows = 128;   // transform grid rows
constexpr int kGridCols = 112;   // transform grid columns
constexpr int kGridSize = kGridRows * kGridCols;
constexpr int kImageRows = 126;  // visible image rows
constexpr int kImageCols = 102;  // visible image columns
constexpr int kLevels = 4;       // wavelet decomposition levels
constexpr int kLowLowRows = kGridRows >> kLevels;  // 8
constexpr int kLowLowCols = kGridCols >> kLevels;  // 7
constexpr int kMaxLine = kGridRows;                // longest synthesis line
static_assert(kMaxLine <= 128, "a line's bits fit in LineBits");

// ------------------------------------------------------- record container

constexpr int kMagicSize = 7;
constexpr int kPayloadOffset = 10;
constexpr unsigned kPayloadMask = 0xA7;
constexpr unsigned kSegmentMarker = 0x6F;
constexpr int kSegmentCapacity = 1032;   // data bytes one segment can hold
constexpr int kMaxChainDirections = 508;

// ------------------------------------------------------------ BMP output

constexpr int kBmpHeaderSize = 54;
constexpr int kBmpRowSize = 308;  // 102 pixels * 3 bytes + 2 padding bytes
constexpr int kBmpFileSize = kBmpHeaderSize + kImageRows * kBmpRowSize;  // 38862

// ---------------------------------------------------------- result codes

constexpr int kResultOk = 1;
constexpr int kResultBadMagic = 3;
constexpr int kResultShapeTruncated = 4;
constexpr int kResultShapeLength = 5;
constexpr int kResultShapeStartBit = 6;
constexpr int kResultShapeMode = 7;
constexpr int kResultChain = 8;
constexpr int kResultTextureTruncated = 9;
constexpr int kResultTextureMarker = 10;
constexpr int kResultReorderOverflow = 11;
constexpr int kResultNoMemory = 18;

// ---------------------------------------------------- processor features
//
// Some loops have a second build for wider vector registers, chosen at run
// time; every build gives the same bits.
// WLT_NO_VECTOR_DISPATCH builds the baseline loops only.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__) && \
    !defined(WLT_NO_VECTOR_DISPATCH)
#define WLT_X86_DISPATCH 1
inline bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
inline bool CpuHasFma() {
    static const bool has = __builtin_cpu_supports("fma") != 0;
    return has;
}
inline bool CpuHasAvx2Fma() {
    static const bool has = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return has;
}
#endif

// Lowest and highest set bit of a non-zero word.
inline int32_t LowestBit(uint64_t v) {
#if defined(__GNUC__)
    return __builtin_ctzll(v);
#else
    int32_t i = 0;
    while (!(v >> i & 1u)) ++i;
    return i;
#endif
}
inline int32_t HighestBit(uint64_t v) {
#if defined(__GNUC__)
    return 63 - __builtin_clzll(v);
#else
    int32_t i = 63;
    while (!(v >> i & 1u)) --i;
    return i;
#endif
}

// One bit per sample of a line (at most kMaxLine samples), and its runs of
// set bits.
struct LineBits {
    uint64_t word[2];
};

// Bit i set where line[i] == value, for i < count.
LineBits BitsEqual(const int32_t* line, int32_t count, int32_t value);

// The next run of set bits that starts at or after from: its first bit s and
// the bit e after its end. False when there is none.
inline bool NextRun(const LineBits& bits, int32_t from, int32_t& s, int32_t& e) {
    int32_t k = from >> 6;
    if (k > 1) return false;
    uint64_t v = bits.word[k] & (~uint64_t{0} << (from & 63));
    while (v == 0) {
        if (++k > 1) return false;
        v = bits.word[k];
    }
    s = 64 * k + LowestBit(v);
    v = ~bits.word[k] & (~uint64_t{0} << (s & 63));
    while (v == 0) {
        if (++k > 1) {
            e = 128;
            return true;
        }
        v = ~bits.word[k];
    }
    e = 64 * k + LowestBit(v);
    return true;
}

// ------------------------------------------------- 32-bit machine arithmetic
//
// The format was made on a 32-bit two's-complement machine. Hostile records
// can push the coefficient arithmetic past the int range; these helpers give
// the wrap-around such a machine produces instead of undefined behaviour.

inline int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t WrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// |a| as the machine's bit pattern: |INT_MIN| stays 0x80000000.
inline uint32_t Magnitude(int32_t a) { return a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a); }
// 1 << k with the shift count taken modulo 32, as the x86 shift instruction
// does; a top bit-plane byte of 31 or more relies on it.
inline int32_t Pow2(int32_t k) { return static_cast<int32_t>(1u << (static_cast<uint32_t>(k) & 31u)); }

// ------------------------------------------------------------- constant tables

constexpr int kShiftTbRows = 120;   // room in the table
constexpr int kShiftTbStates = 113; // rows actually used
struct ShiftRow {
    uint32_t Qe;
    int32_t nextLps;    // Next_Index_LPS
    int32_t nextMps;    // Next_Index_MPS
    int32_t switchMps;  // Switch_MPS
};
extern ShiftRow ShiftTb[kShiftTbRows];
extern int32_t ChTb[8];
// Direction table: x = column step, y = row step for directions 0-7; entries
// 9-11 hold the row block (x) and column block (y) of subbands 1-3.
extern int32_t x[16];
extern int32_t y[16];

// Builds ShiftTb, ChTb and the direction tables; run at the start of every decode.
void InitData();

// ----------------------------------------------------------------- segments

// One coded segment: byte count and data area.
struct NR {
    int32_t count;
    unsigned char data[kSegmentCapacity];
};

// ------------------------------------------------------ arithmetic decoder

// The decoder's inner loop: kept inline in the passes that call it.
#if defined(__GNUC__)
#define WLT_HOT_INLINE inline __attribute__((always_inline))
#else
#define WLT_HOT_INLINE inline
#endif

// Decoder registers, plus the segment they read from.
struct Jg {
    uint32_t A;     // interval, up to 0x10000
    uint32_t Creg;  // code register; the upper 16 bits are compared with A
    int32_t CT;     // bits left in the current byte
    int32_t pos;    // next byte to read
    const NR* seg;
};

constexpr int kContexts = 8;
constexpr int kTreeNodes = 8;

// Context set: per context MPS, state index and cached Qe, plus the decision
// tree. Node k is decoded with context k; each node holds (leaf flag, value)
// for decision 0 and for decision 1.
struct State {
    int32_t MPS[kContexts];
    int32_t index[kContexts];
    uint32_t Qe[kContexts];
    int32_t tree[kTreeNodes][4];
};

enum class Tree { vl2, vl3, vl4, vl8 };

void InitState(State& st, Tree tree);

// Starts the decoder on a segment: coded data begins at firstPos (1 for the
// shape segment, 2 for a texture segment).
void StartDecoder(Jg& jg, const NR& seg, int32_t firstPos);

// Next data byte for the decoder; 0 once the data is used up. The last byte
// of the segment is only ever read as the partner of a preceding 0xFF.
inline uint32_t ReadSegmentByte(Jg& jg) {
    const NR& seg = *jg.seg;
    if (jg.pos + 1 < seg.count) {
        const uint32_t b = seg.data[jg.pos];
        jg.pos += 1;
        if (b == 0xFF) {
            const uint32_t b2 = seg.data[jg.pos];
            jg.pos += 1;
            return b2 != 0 ? b2 : 0xFFu;
        }
        return b;
    }
    jg.pos += 1;
    return 0;
}

inline bool SegmentExhausted(const Jg& jg) { return jg.pos > jg.seg->count; }

inline void Renormalize(Jg& jg) {
    // A lies between 1 and 0x7FFF here (every Qe of the table is non-zero and
    // below 0x8000, and A exceeds 0x7FFF before each decision): it is doubled
    // until it exceeds 0x7FFF, up to the end of the current byte at a time.
#if defined(__GNUC__)
    int32_t shift = __builtin_clz(jg.A) - 16;
#else
    int32_t shift = 0;
    for (uint32_t a = jg.A; a <= 0x7FFF; a <<= 1) ++shift;
#endif
    while (shift > 0) {
        if (jg.CT == 0) {
            jg.Creg |= ReadSegmentByte(jg) << 8;
            jg.CT = 8;
        }
        const int32_t k = shift < jg.CT ? shift : jg.CT;
        jg.A <<= k;
        jg.Creg <<= k;
        jg.CT -= k;
        shift -= k;
    }
}

inline void MpsTransition(State& st, int cx) {
    const int32_t next = ShiftTb[st.index[cx]].nextMps;
    st.index[cx] = next;
    st.Qe[cx] = ShiftTb[next].Qe;
}

inline void LpsTransition(State& st, int cx) {
    const ShiftRow& row = ShiftTb[st.index[cx]];
    if (row.switchMps == 1) st.MPS[cx] = 1 - st.MPS[cx];
    st.index[cx] = row.nextLps;
    st.Qe[cx] = ShiftTb[row.nextLps].Qe;
}

WLT_HOT_INLINE int32_t DecodeDecision(Jg& jg, State& st, int cx) {
    const uint32_t qe = st.Qe[cx];
    jg.A -= qe;
    int32_t decision;
    if ((jg.Creg >> 16) >= jg.A) {
        // Lower part of the code value lies in the upper sub-interval.
        if (jg.A < qe) {
            decision = st.MPS[cx];
            MpsTransition(st, cx);
        } else {
            decision = 1 - st.MPS[cx];
            LpsTransition(st, cx);
        }
        jg.Creg = (((jg.Creg >> 16) - jg.A) << 16) | (jg.Creg & 0xFFFFu);
        jg.A = qe;
        Renormalize(jg);
        return decision;
    }
    if (jg.A > 0x7FFF) return st.MPS[cx];
    if (jg.A < qe) {
        decision = 1 - st.MPS[cx];
        LpsTransition(st, cx);
    } else {
        decision = st.MPS[cx];
        MpsTransition(st, cx);
    }
    Renormalize(jg);
    return decision;
}

WLT_HOT_INLINE int32_t DecodeSymbol(Jg& jg, State& st) {
    int32_t node = 0;
    // The trees are at most three decisions deep; the bound only guards the loop.
    for (int step = 0; step < kTreeNodes; ++step) {
        const int32_t d = DecodeDecision(jg, st, node);
        const int32_t* entry = st.tree[node];
        if (entry[2 * d] != 0) return entry[2 * d + 1];
        node = entry[2 * d + 1];
    }
    return 0;
}

// DecodeSymbol for a context set whose tree is known where it is decoded
// (Tree is the table InitState copied into st): the same walk, unrolled.
template <const auto& Tree, int Node = 0>
WLT_HOT_INLINE int32_t DecodeSymbolWith(Jg& jg, State& st) {
    if (DecodeDecision(jg, st, Node) == 0) {
        if constexpr (Tree[Node][0] != 0)
            return Tree[Node][1];
        else
            return DecodeSymbolWith<Tree, Tree[Node][1]>(jg, st);
    } else {
        if constexpr (Tree[Node][2] != 0)
            return Tree[Node][3];
        else
            return DecodeSymbolWith<Tree, Tree[Node][3]>(jg, st);
    }
}

// k symbols of the binary tree (st holds vl2), most significant first; -1
// for k < 1.
int32_t DecodeBits(Jg& jg, State& st, int32_t k);

// -------------------------------------------------------------- shape

using Plane = int32_t[kGridRows][kGridCols];

extern Plane n;              // shape mask: 1 inside the outline
extern Plane r;              // mask pyramid: 0, 1, 128 or 129
extern unsigned char FixNum[3];  // background colour R, G, B

// Rows and columns of n that hold inside pixels (empty: first > last).
struct ShapeBox {
    int32_t top, bottom, left, right;
};
extern ShapeBox shapeBox;

constexpr int32_t kMarkHorizontal = 128;  // lone sample moved by a row split
constexpr int32_t kMarkVertical = 129;    // lone sample moved by a column split
constexpr int kHorizontal = 0;            // synthesis directions
constexpr int kVertical = 1;

// One run of inside samples of a synthesis line (sample order).
struct Run {
    int16_t line;  // row or column the run belongs to
    int16_t s;     // first sample
    int16_t len;
    int16_t unused;
};

// Half of all the samples the four levels synthesise in both directions: a
// line of n samples has at most n/2 runs.
constexpr int kMaxRuns = 19040;

// The runs of every synthesis line, level by level. The synthesis rebuilds
// the mask exactly as the pyramid split it (the synthesis of a line sees
// the line as it was before its split), and it does so alike for all three
// components, so the runs are taken from the split once per decode; lines
// without runs hold only zeros and are skipped.
struct SynthesisPlan {
    int32_t begin[kLevels + 1][2];  // [L][direction]
    int32_t end[kLevels + 1][2];
    int32_t count;
    Run runs[kMaxRuns];
};
extern SynthesisPlan synthesisPlan;

// Column lines are handled kColumnBlock at a time: copying a block of
// neighbouring columns out of a plane row by row, and back, touches each
// cache line once instead of once per column.
constexpr int32_t kColumnBlock = 8;
using ColumnBlock = int32_t[kColumnBlock][kMaxLine];

// Copies columns col0 .. col0 + width - 1 of rows 0 .. rows - 1 of X into
// block (one column per line), and back.
void CopyColumnsOut(const Plane& X, int32_t rows, int32_t col0, int32_t width, ColumnBlock& block);
void CopyColumnsBack(const ColumnBlock& block, int32_t rows, int32_t col0, int32_t width, Plane& X);

// Decodes the shape header and chain code and fills n (not r). Returns 1 or
// a failure code (6, 7, 8).
int DecodeShape(const NR& seg);

// Fills n from an outline: start point and N directions. Returns false, with
// n untouched, when a point of the outline lies outside the image.
bool FillOutline(int32_t x0, int32_t y0, const int32_t* d, int32_t N);

// Splits a mask line into its low and high halves. When runs is given, the
// runs of inside samples of in are listed there as runs of the given line
// (they are the runs the synthesis of that line will find); returns their number.
int32_t SplitMaskLine(int32_t count, const int32_t* in, int32_t* out, int32_t mark, Run* runs = nullptr,
                      int32_t line = 0);
void SplitMaskLevel(int32_t L);
// Builds r from n, and with it synthesisPlan and shapeBox.
void BuildMaskPyramid();

// ------------------------------------------------------------ texture

struct Entry {
    int32_t row;
    int32_t col;
};

// Significant list (and its scratch twin for the reordering).
struct G {
    int32_t count;
    Entry items[kGridSize];
};

constexpr int32_t kPassUnvisited = 255;
constexpr int32_t kPassPositive = 0;
constexpr int32_t kPassNegative = 1;
constexpr int32_t kPassZeroTree = 2;
constexpr int32_t kPassIsolatedZero = 3;
constexpr int32_t kPassOutsideRoot = 4;
constexpr int32_t kPassOutsideCoded = 5;
constexpr int32_t kScratchLimit = 14335;

// Bit-plane variables.
extern int32_t fix;
extern int32_t fixM;
extern int32_t fixS;
extern int32_t fixL;

// Subband positions in a pass list pack the grid index row * kGridCols +
// col (bits 0-13); bit 15 marks a position inside the shape (r == 1). The
// passes address the planes by that index.
constexpr uint16_t kItemInShape = 0x8000;
constexpr uint16_t kItemIndexMask = 0x3FFF;
static_assert(kGridSize - 1 <= kItemIndexMask, "a grid index fits in an item");
inline uint16_t PassItem(int32_t row, int32_t col, bool inShape) {
    return static_cast<uint16_t>((row * kGridCols + col) | (inShape ? kItemInShape : 0));
}
inline int32_t ItemIndex(uint16_t item) { return item & kItemIndexMask; }
inline int32_t ItemRow(uint16_t item) { return ItemIndex(item) / kGridCols; }
inline int32_t ItemCol(uint16_t item) { return ItemIndex(item) % kGridCols; }

// What a subband pass does at a position is fixed per decode by r: it codes
// an inside position (r == 1) at every level, an outside one only above
// level 1 and only with an inside descendant. TextureWork::item holds the
// pass item of every position coded, 0 elsewhere (no subband position packs
// to 0: (0, 0) is in the low-low band).
constexpr uint16_t kItemNone = 0;

constexpr int kMaxSubband = (kGridRows / 2) * (kGridCols / 2);  // positions of a level-1 subband

using BytePlane = uint8_t[kGridRows][kGridCols];

// Work memory of one texture decode, allocated per call.
struct TextureWork {
    Plane coef;     // coefficient plane
    BytePlane sig;  // significance plane
    BytePlane pass; // pass-state plane
    G list;         // significant list
    G scratch;      // reordering scratch
    BytePlane desc;  // HasShapeDescendant of every subband position
    uint16_t item[kGridRows][kGridCols];  // PassItem where a pass codes, else kItemNone
    // The subband pass being decoded: positions not hidden by a zero tree,
    // in visiting order; and per subband the positions of the last level
    // whose descendants stay visible.
    uint16_t visible[kMaxSubband];
    int32_t visibleCount;
    uint16_t open[4][kMaxSubband];
    int32_t openCount[4];
    // Per row, the columns a bit-plane can write in pass (first > last: none);
    // the rest of pass stays kPassUnvisited from PrepareTexture on.
    int16_t passFirst[kGridRows];
    int16_t passLast[kGridRows];
    unsigned char ycc[3][kGridRows][kGridCols];       // Y, Cb, Cr bytes
    // The RGB image, top row first, each row laid out as the BMP file holds
    // it: B, G, R per pixel, then the two padding bytes.
    unsigned char bgr[kImageRows * kBmpRowSize];
};

// The rules of the subband passes, one position at a time. The passes use
// them in precomputed form: desc holds HasShapeDescendant for every
// position, and a pass visits only the children of positions that are
// neither hidden nor zero-tree roots, which is exactly where
// AncestorIsZeroTree is false (nothing below a zero-tree root is visited in
// the same bit-plane, so a visited ancestor is never below a root).
bool AncestorIsZeroTree(const BytePlane& pass, int32_t L, int32_t row, int32_t col);
bool HasShapeDescendant(int32_t L, int32_t row, int32_t col);

// Prepares desc, item and the pass ranges from r, and sets the whole pass
// plane to kPassUnvisited.
void PrepareTexture(TextureWork& w);

// The positions subband pass (L, b) visits, into w.visible: for level 4
// every position with something to code; below, the children of the
// positions of w.open[b] (AncestorIsZeroTree is false exactly for those).
void GatherVisible(TextureWork& w, int32_t L, int32_t b);

// One subband pass: gathers the visible positions, decodes them and leaves
// in w.open[b] those whose children are to be visited. False when the
// segment ran out (the passes stop).
bool DecodeSubband(TextureWork& w, Jg& jg, State& S1, State& S2, State& S3, int32_t L, int32_t b);

// Refines every list entry with the fixS bit; false when the segment ran
// out (the entry being refined is left as it was).
bool RefinementPass(TextureWork& w, Jg& jg, State& S4);
// Stable reordering of the list after a refinement pass. Returns 1 or 11.
int ReorderList(TextureWork& w);

// Decodes one component into w.coef. Returns 1 or 11.
int DecodeComponent(TextureWork& w, const NR& seg);
// The two halves of DecodeComponent: zeroing the coefficient and
// significance planes and the list, and decoding the bit-planes.
void ClearComponent(TextureWork& w);
int DecodeBitPlanes(TextureWork& w, const NR& seg);
// ClearComponent after ReconstructComponent, with the same result: only
// the values that can be non-zero then are zeroed.
void ClearReconstructedComponent(TextureWork& w);

// ---------------------------------------------------------- synthesis

int32_t d2i(int32_t v, double factor);
// Synthesises one run of the line: positions s .. s+len-1 of out, from the
// run's low-band coefficients (low) and high-band coefficients (high).
void SynthesizeSegment(int32_t len, int32_t s, const int32_t* low, const int32_t* high, int32_t* out);
// Mask side of a line: rebuilds m (sample order) from the band-order mask M
// and lists the runs of m = 1 as runs of the given line. Returns their number.
int32_t RebuildMaskLine(int direction, int32_t count, const int32_t* M, int32_t* m, int32_t line, Run* runs);
// Coefficient side of a line: X (band order) becomes the synthesised line.
void SynthesizeRuns(int32_t count, const Run* runs, int32_t nRuns, int32_t* X);
// Both sides: synthesises count samples X in place; M is the mask line,
// rebuilt in place.
void SynthesizeLine(int direction, int32_t count, int32_t* X, int32_t* M);
// One level of the inverse transform: columns, then rows.
void SynthesizeLevel(int32_t L, Plane& X, const SynthesisPlan& plan);
// Inverse transform of w.coef, in place, into the byte plane bytes (only
// where n > 0).
void ReconstructComponent(TextureWork& w, unsigned char (&bytes)[kGridRows][kGridCols]);

// -------------------------------------------------------------- output

// Colours one image row into w.bgr, padding included.
void ConvertRowToRgb(TextureWork& w, int32_t row);
// The same for a row without inside pixels: background only.
void FillBackgroundRow(TextureWork& w, int32_t row);
// Smooths, in w.bgr, the outside pixels next to the outline.
void SmoothEdges(TextureWork& w);
void WriteBmp(const TextureWork& w, unsigned char* out);

// Everything after the texture segments are cut: components, colour,
// smoothing, BMP. Returns 1 (out written) or 11.
int DecodeTexture(TextureWork& w, const NR (&segments)[3], unsigned char* out);

}  // namespace wlt

#endif  // WLT_INTERNAL_H
