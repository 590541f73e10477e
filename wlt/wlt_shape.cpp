// Shape of the subject: header, chain-coded outline, outline fill and the
// mask pyramid that tells the texture decoder which coefficients exist.

#include "wlt_internal.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wlt {

Plane n;
Plane r;
unsigned char FixNum[3];
SynthesisPlan synthesisPlan;
ShapeBox shapeBox;

namespace {

constexpr int32_t kModeValue = 1;
constexpr int kColourBits = 8;
constexpr int kModeBits = 8;
constexpr int kChainLengthBits = 16;
constexpr int kStartBits = 12;
constexpr uint8_t kInside = 255;  // fill cell state; 0 is outside

// Work grid of the outline fill, in image coordinates: the rows of the
// outline's box are used, each from its first column.
uint8_t fillGrid[kImageRows][kGridCols];

void Toggle(uint8_t* row, int32_t firstCell, int32_t lastCell) {
    for (int32_t c = firstCell; c <= lastCell; ++c) row[c] ^= kInside;
}

}  // namespace

bool FillOutline(int32_t x0, int32_t y0, const int32_t* d, int32_t N) {
    int32_t px[kMaxChainDirections + 1];
    int32_t py[kMaxChainDirections + 1];
    if (N < 0 || N > kMaxChainDirections) return false;
    px[0] = x0;
    py[0] = y0;
    for (int32_t k = 1; k <= N; ++k) {
        px[k] = px[k - 1] + x[d[k - 1]];
        py[k] = py[k - 1] + y[d[k - 1]];
    }
    int32_t minx = px[0], maxx = px[0], miny = py[0], maxy = py[0];
    for (int32_t k = 0; k <= N; ++k) {
        if (px[k] < 0 || px[k] >= kImageCols || py[k] < 0 || py[k] >= kImageRows) return false;
        minx = std::min(minx, px[k]);
        maxx = std::max(maxx, px[k]);
        miny = std::min(miny, py[k]);
        maxy = std::max(maxy, py[k]);
    }
    for (int32_t v = miny; v <= maxy; ++v) std::memset(fillGrid[v], 0, sizeof fillGrid[v]);

    // Each vertical step toggles the arrival row from the left edge of the box
    // up to the arrival column; at a vertical reversal the departure row is
    // toggled too, so that the turning row is filled between its two columns.
    int32_t prevDy = -1;
    for (int32_t k = 1; k <= N; ++k) {
        const int32_t dy = y[d[k - 1]];
        if (dy == 0) continue;
        if (dy == -prevDy) {
            Toggle(fillGrid[py[k - 1]], minx, px[k - 1]);
            Toggle(fillGrid[py[k]], minx, px[k]);
        } else {
            Toggle(fillGrid[py[k]], minx, px[k]);
        }
        prevDy = dy;
    }
    // The outline itself is always inside.
    for (int32_t k = 0; k <= N; ++k) fillGrid[py[k]][px[k]] = kInside;

    // Every cell holding kInside is inside (the cells outside the box stay
    // zero); n is written whole, row by row.
    for (int32_t row = 0; row < kGridRows; ++row) {
        int32_t* dst = n[row];
        if (row < miny || row > maxy) {
            std::memset(dst, 0, sizeof n[row]);
            continue;
        }
        const uint8_t* cells = fillGrid[row];
        for (int32_t col = 0; col < kGridCols; ++col) dst[col] = cells[col] == kInside;
    }
    return true;
}

int DecodeShape(const NR& seg) {
    Jg jg;
    StartDecoder(jg, seg, 1);
    State bits;
    InitState(bits, Tree::vl2);

    if (DecodeBits(jg, bits, 1) != 0) return kResultShapeStartBit;
    for (int i = 0; i < 3; ++i) FixNum[i] = static_cast<unsigned char>(DecodeBits(jg, bits, kColourBits));
    if (DecodeBits(jg, bits, kModeBits) != kModeValue) return kResultShapeMode;
    const int32_t N = DecodeBits(jg, bits, kChainLengthBits);
    const int32_t x0 = DecodeBits(jg, bits, kStartBits);
    const int32_t y0 = DecodeBits(jg, bits, kStartBits);
    // The chain buffer holds 508 directions; longer chains are refused
    // before anything is stored.
    if (N > kMaxChainDirections) return kResultChain;

    State turns;
    InitState(turns, Tree::vl8);
    int32_t d[kMaxChainDirections];
    d[0] = DecodeSymbolWith<vl8>(jg, turns);  // absolute, even when there are no steps
    for (int32_t k = 1; k < N; ++k) {
        const int32_t s = DecodeSymbolWith<vl8>(jg, turns);
        int32_t dir = d[k - 1] + ChTb[s] - 4;
        if (dir < 0) dir += 8;
        if (dir > 7) dir -= 8;
        d[k] = dir;
    }
    if (DecodeBits(jg, bits, 1) != 0) return kResultChain;

    if (!FillOutline(x0, y0, d, N)) return kResultChain;
    return kResultOk;
}

LineBits BitsEqual(const int32_t* line, int32_t count, int32_t value) {
    LineBits bits{{0, 0}};
    int32_t i = 0;
#if defined(__SSE2__)
    // Sixteen samples to sixteen bits; 16 divides 64, so a group never
    // straddles two words.
    const __m128i v = _mm_set1_epi32(value);
    auto eq = [&v, line](int32_t k) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k)), v);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(eq(i), eq(i + 4)), _mm_packs_epi32(eq(i + 8), eq(i + 12)));
        bits.word[i >> 6] |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes))) << (i & 63);
    }
#endif
    for (; i < count; ++i)
        if (line[i] == value) bits.word[i >> 6] |= uint64_t{1} << (i & 63);
    return bits;
}

int32_t SplitMaskLine(int32_t count, const int32_t* in, int32_t* out, int32_t mark, Run* runs, int32_t line) {
    const int32_t half = count / 2;
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= half; i += 4) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_castps_si128(_mm_shuffle_ps(a, b, 0x88)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + half + i), _mm_castps_si128(_mm_shuffle_ps(a, b, 0xDD)));
    }
#endif
    for (; i < half; ++i) {
        out[i] = in[2 * i];
        out[half + i] = in[2 * i + 1];
    }
    // A lone inside sample at an odd position would leave the low band
    // without a sample for it: move it down and mark the high position.
    const LineBits inside = BitsEqual(in, count, 1);
    int32_t nRuns = 0;
    int32_t s = 0, e = 0;
    while (NextRun(inside, e, s, e)) {
        if (e - s == 1) {
            const int32_t p = s / 2;
            if (out[p] == 0) {
                out[p] = 1;
                out[half + p] = mark;
            }
        }
        if (runs != nullptr)
            runs[nRuns] = Run{static_cast<int16_t>(line), static_cast<int16_t>(s), static_cast<int16_t>(e - s), 0};
        ++nRuns;
    }
    return nRuns;
}

namespace {

// The row half of SplitMaskLevel, from the rows of from (r itself, or n for
// the first level) into r.
void SplitRows(const Plane& from, int32_t L) {
    const int32_t rows = kGridRows >> (L - 1);
    const int32_t cols = kGridCols >> (L - 1);
    SynthesisPlan& plan = synthesisPlan;
    int32_t in[kMaxLine];
    // An all-zero line splits into zeros and has no runs: skip it.
    plan.begin[L][kHorizontal] = plan.count;
    for (int32_t row = 0; row < rows; ++row) {
        int32_t used = 0;
        for (int32_t col = 0; col < cols; ++col) used |= from[row][col];
        if (used == 0) {
            if (&from != &r) std::memset(r[row], 0, sizeof(int32_t) * cols);
            continue;
        }
        const int32_t* line = from[row];
        if (&from == &r) {
            std::memcpy(in, r[row], sizeof(int32_t) * cols);
            line = in;
        }
        plan.count += SplitMaskLine(cols, line, r[row], kMarkHorizontal, plan.runs + plan.count, row);
    }
    plan.end[L][kHorizontal] = plan.count;
}

// The column half of SplitMaskLevel, in r.
void SplitColumns(int32_t L) {
    const int32_t rows = kGridRows >> (L - 1);
    const int32_t cols = kGridCols >> (L - 1);
    SynthesisPlan& plan = synthesisPlan;
    int32_t in[kMaxLine];
    int32_t columnUsed[kGridCols] = {};
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t col = 0; col < cols; ++col) columnUsed[col] |= r[row][col];
    ColumnBlock block;
    plan.begin[L][kVertical] = plan.count;
    for (int32_t col0 = 0; col0 < cols; col0 += kColumnBlock) {
        const int32_t width = cols - col0 < kColumnBlock ? cols - col0 : kColumnBlock;
        int32_t anyUsed = 0;
        for (int32_t c = 0; c < width; ++c) anyUsed |= columnUsed[col0 + c];
        if (anyUsed == 0) continue;
        CopyColumnsOut(r, rows, col0, width, block);
        for (int32_t c = 0; c < width; ++c) {
            if (columnUsed[col0 + c] == 0) continue;
            std::memcpy(in, block[c], sizeof(int32_t) * rows);
            plan.count += SplitMaskLine(rows, in, block[c], kMarkVertical, plan.runs + plan.count, col0 + c);
        }
        CopyColumnsBack(block, rows, col0, width, r);
    }
    plan.end[L][kVertical] = plan.count;
}

}  // namespace

void SplitMaskLevel(int32_t L) {
    SplitRows(r, L);
    SplitColumns(L);
}

void BuildMaskPyramid() {
    ShapeBox box{kGridRows, -1, kGridCols, -1};
    int32_t columnUsed[kGridCols] = {};
    for (int32_t row = 0; row < kGridRows; ++row) {
        int32_t used = 0;
        for (int32_t col = 0; col < kGridCols; ++col) {
            used |= n[row][col];
            columnUsed[col] |= n[row][col];
        }
        if (used == 0) continue;
        if (box.top > row) box.top = row;
        box.bottom = row;
    }
    for (int32_t col = 0; col < kGridCols; ++col) {
        if (columnUsed[col] == 0) continue;
        if (box.left > col) box.left = col;
        box.right = col;
    }
    shapeBox = box;

    // r starts as a copy of n: the first split reads n and writes all of r.
    synthesisPlan.count = 0;
    SplitRows(n, 1);
    SplitColumns(1);
    for (int32_t L = 2; L <= kLevels; ++L) SplitMaskLevel(L);
}

}  // namespace wlt
