// Texture: shape-adaptive wavelet coefficients of one colour component,
// decoded bit-plane by bit-plane (significance passes, refinement and
// reordering of the significant list).

#include "wlt_internal.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wlt {

int32_t fix;
int32_t fixM;
int32_t fixS;
int32_t fixL;

namespace {

int32_t SubbandRows(int32_t L) { return kGridRows >> L; }
int32_t SubbandCols(int32_t L) { return kGridCols >> L; }
int32_t SubbandRow0(int32_t L, int32_t b) { return x[8 + b] * SubbandRows(L); }
int32_t SubbandCol0(int32_t L, int32_t b) { return y[8 + b] * SubbandCols(L); }

void Append(G& list, int32_t row, int32_t col) {
    // One entry per grid position at most, so the list cannot fill up; the
    // test only guards the buffer.
    if (list.count < kGridSize) list.items[list.count++] = Entry{row, col};
}

void MakeSignificant(TextureWork& w, int32_t row, int32_t col, bool negative) {
    w.coef[row][col] = negative ? WrapNeg(fixM) : fixM;
    w.sig[row][col] = 1;
    Append(w.list, row, col);
}

}  // namespace

bool RefinementPass(TextureWork& w, Jg& decoder, State& S4) {
    Jg jg = decoder;  // in registers: the coefficient stores cannot touch it
    bool running = true;
    for (int32_t i = 0; i < w.list.count; ++i) {
        const Entry e = w.list.items[i];
        const int32_t c = w.coef[e.row][e.col];
        uint32_t v = Magnitude(c);
        if (DecodeSymbolWith<vl2>(jg, S4) == 1) v |= static_cast<uint32_t>(fixS);
        if (SegmentExhausted(jg)) {
            running = false;
            break;
        }
        w.coef[e.row][e.col] = c < 0 ? static_cast<int32_t>(0u - v) : static_cast<int32_t>(v);
    }
    decoder = jg;
    return running;
}

// Within every run of entries that agree on the bits already known (fix and
// above), entries that just gained the fixS bit move to the front, so the
// list stays ordered by decreasing magnitude.
int ReorderList(TextureWork& w) {
    const uint32_t mask = static_cast<uint32_t>(fixL) - static_cast<uint32_t>(fixM);
    const uint32_t bit = static_cast<uint32_t>(fixS);
    G& list = w.list;
    int32_t i = 0;
    while (i < list.count) {
        const uint32_t key = Magnitude(w.coef[list.items[i].row][list.items[i].col]) & mask;
        int32_t j = i + 1;
        while (j < list.count && (Magnitude(w.coef[list.items[j].row][list.items[j].col]) & mask) == key) ++j;
        // Entries already in front stay where they are.
        int32_t front = i;
        while (front < j && (Magnitude(w.coef[list.items[front].row][list.items[front].col]) & bit)) ++front;
        w.scratch.count = 0;
        for (int32_t k = front; k < j; ++k) {
            const Entry e = list.items[k];
            if (Magnitude(w.coef[e.row][e.col]) & bit) {
                list.items[front++] = e;
            } else {
                if (w.scratch.count >= kScratchLimit) return kResultReorderOverflow;
                w.scratch.items[w.scratch.count++] = e;
            }
        }
        if (front < j) std::memcpy(&list.items[front], w.scratch.items, sizeof(Entry) * w.scratch.count);
        i = j;
    }
    return kResultOk;
}

bool AncestorIsZeroTree(const BytePlane& pass, int32_t L, int32_t row, int32_t col) {
    if (L > 3) return false;
    for (int32_t level = L + 1; level <= kLevels; ++level) {
        row >>= 1;
        col >>= 1;
        const int32_t v = pass[row][col];
        if (v != kPassUnvisited) return v == kPassZeroTree || v == kPassOutsideRoot;
    }
    return false;
}

bool HasShapeDescendant(int32_t L, int32_t row, int32_t col) {
    if (L < 2) return false;
    int32_t size = 1;
    for (int32_t level = L; level >= 2; --level) {
        size *= 2;
        row *= 2;
        col *= 2;
        for (int32_t i = row; i < row + size; ++i)
            for (int32_t j = col; j < col + size; ++j)
                if (r[i][j] == 1) return true;
    }
    return false;
}

void PrepareTexture(TextureWork& w) {
    // desc: any descendant inside the shape. A position's descendants are its
    // 2 x 2 children one level finer and their descendants, so the plane is
    // built from level 2 upward.
    std::memset(w.desc, 0, sizeof w.desc);
    for (int32_t L = 2; L <= kLevels; ++L) {
        for (int32_t b = 1; b <= 3; ++b) {
            const int32_t row0 = SubbandRow0(L, b), col0 = SubbandCol0(L, b);
            for (int32_t row = row0; row < row0 + SubbandRows(L); ++row) {
                const int32_t* r0 = r[2 * row];
                const int32_t* r1 = r[2 * row + 1];
                const uint8_t* d0 = w.desc[2 * row];
                const uint8_t* d1 = w.desc[2 * row + 1];
                int32_t col = col0;
#if defined(__SSE2__)
                // Four positions: their eight children's columns in each row.
                const __m128i one = _mm_set1_epi32(1);
                for (; col + 4 <= col0 + SubbandCols(L); col += 4) {
                    const int32_t j = 2 * col;
                    auto inside = [one](const int32_t* p) {
                        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), one);
                    };
                    const __m128 a = _mm_castsi128_ps(_mm_or_si128(inside(r0 + j), inside(r1 + j)));
                    const __m128 b = _mm_castsi128_ps(_mm_or_si128(inside(r0 + j + 4), inside(r1 + j + 4)));
                    // Pairs of neighbouring columns: even and odd lanes.
                    const __m128i pairs = _mm_castps_si128(_mm_or_ps(_mm_shuffle_ps(a, b, 0x88), _mm_shuffle_ps(a, b, 0xDD)));
                    int64_t c0, c1;
                    std::memcpy(&c0, d0 + j, sizeof c0);
                    std::memcpy(&c1, d1 + j, sizeof c1);
                    const __m128i children = _mm_unpacklo_epi8(_mm_cvtsi64_si128(c0 | c1), _mm_setzero_si128());
                    // Each 32-bit lane holds two neighbouring children.
                    const __m128i described = _mm_cmpeq_epi32(children, _mm_setzero_si128());
                    const __m128i any = _mm_or_si128(pairs, _mm_xor_si128(described, _mm_set1_epi32(-1)));
                    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(_mm_and_si128(any, one), one), one);
                    const int32_t four = _mm_cvtsi128_si32(bytes);
                    std::memcpy(&w.desc[row][col], &four, sizeof four);
                }
#endif
                for (; col < col0 + SubbandCols(L); ++col) {
                    const int32_t j = 2 * col;
                    w.desc[row][col] = (r0[j] == 1) | (r0[j + 1] == 1) | (r1[j] == 1) | (r1[j + 1] == 1) |
                                       (d0[j] != 0) | (d0[j + 1] != 0) | (d1[j] != 0) | (d1[j + 1] != 0);
                }
            }
        }
    }
    // item: inside positions are coded at every level, outside positions
    // only above level 1 and only with an inside descendant. The low-low
    // band is no subband; its pass writes go into the ranges all the same.
    for (int32_t row = 0; row < kGridRows; ++row) {
        const int32_t levelOneCol = row >= kGridRows / 2 ? 0 : kGridCols / 2;  // first level-1 column
        const int32_t* rr = r[row];
        const uint8_t* d = w.desc[row];
        uint16_t* item = w.item[row];
        uint32_t coded[kGridCols / 32 + 1] = {};  // bit per column: inside or outside coded
        int32_t col = 0;
#if defined(__SSE2__)
        static_assert(kGridCols % 8 == 0 && (kGridCols / 2) % 8 == 0, "whole vectors per row and half row");
        const __m128i one = _mm_set1_epi32(1);
        const __m128i zero = _mm_setzero_si128();
        const __m128i inShape = _mm_set1_epi16(static_cast<int16_t>(kItemInShape));
        const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        for (; col < kGridCols; col += 8) {
            const __m128i inside = _mm_packs_epi32(
                _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rr + col)), one),
                _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rr + col + 4)), one));
            __m128i outside = zero;
            if (col < levelOneCol) {
                int64_t bytes;
                std::memcpy(&bytes, d + col, sizeof bytes);
                const __m128i desc = _mm_unpacklo_epi8(_mm_cvtsi64_si128(bytes), zero);
                outside = _mm_andnot_si128(inside, _mm_xor_si128(_mm_cmpeq_epi16(desc, zero), _mm_cmpeq_epi16(zero, zero)));
            }
            __m128i codedLanes = _mm_or_si128(inside, outside);
            if (row < kLowLowRows && col == 0) {
                // Columns 0 .. kLowLowCols - 1 are the low-low band.
                const __m128i lowLow = _mm_cmplt_epi16(lanes, _mm_set1_epi16(kLowLowCols));
                const int32_t m = _mm_movemask_epi8(_mm_packs_epi16(codedLanes, zero));
                coded[0] |= static_cast<uint32_t>(m);
                codedLanes = _mm_andnot_si128(lowLow, codedLanes);
            } else {
                coded[col / 32] |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(codedLanes, zero))) << (col % 32);
            }
            const __m128i packed = _mm_or_si128(_mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(row * kGridCols + col)), lanes),
                                                _mm_and_si128(inside, inShape));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(item + col), _mm_and_si128(codedLanes, packed));
        }
#endif
        for (; col < kGridCols; ++col) {
            const bool lowLow = row < kLowLowRows && col < kLowLowCols;
            const bool inside = rr[col] == 1;
            const bool outsideCoded = !inside && col < levelOneCol && d[col] != 0;
            item[col] = !lowLow && (inside || outsideCoded) ? PassItem(row, col, inside) : kItemNone;
            if (inside || outsideCoded) coded[col / 32] |= 1u << (col % 32);
        }
        int32_t first = kGridCols, last = -1;
        for (int32_t k = 0; k <= kGridCols / 32; ++k) {
            if (coded[k] == 0) continue;
            if (first == kGridCols) first = 32 * k + LowestBit(coded[k]);
            last = 32 * k + HighestBit(coded[k]);
        }
        w.passFirst[row] = static_cast<int16_t>(first);
        w.passLast[row] = static_cast<int16_t>(last);
    }
    std::memset(w.pass, kPassUnvisited, sizeof w.pass);
}

void GatherVisible(TextureWork& w, int32_t L, int32_t b) {
    // Each position is written to the list and counted only when coded
    // (a subband pass visits at most all its positions, so the write of an
    // uncounted one stays inside the list).
    uint16_t* const visible = w.visible;
    const uint16_t* const items = &w.item[0][0];  // by grid index
    int32_t count = 0;
    auto emit = [items, visible, &count](int32_t index) {
        const uint16_t item = items[index];
        visible[count] = item;
        count += item != kItemNone;
    };
    // Subband 1 is visited column by column, subbands 2 and 3 row by row.
    const bool byColumn = b == 1;
    if (L == kLevels) {
        const int32_t row0 = SubbandRow0(L, b), col0 = SubbandCol0(L, b);
        const int32_t rows = SubbandRows(L), cols = SubbandCols(L);
        if (byColumn) {
            for (int32_t col = col0; col < col0 + cols; ++col)
                for (int32_t row = row0; row < row0 + rows; ++row) emit(row * kGridCols + col);
        } else {
            for (int32_t row = row0; row < row0 + rows; ++row)
                for (int32_t col = col0; col < col0 + cols; ++col) emit(row * kGridCols + col);
        }
    } else {
        // The open parents are in their own visiting order; taking them a
        // parent row (column) at a time, their children come out in the
        // visiting order of this level.
        const uint16_t* parents = w.open[b];
        const int32_t n = w.openCount[b];
        int32_t i = 0;
        while (i < n) {
            const int32_t line = byColumn ? ItemCol(parents[i]) : ItemRow(parents[i]);
            int32_t j = i;
            while (j < n && (byColumn ? ItemCol(parents[j]) : ItemRow(parents[j])) == line) ++j;
            // The children of (row, col) start at (2 row, 2 col): twice its index.
            for (int32_t half = 0; half < 2; ++half) {
                for (int32_t k = i; k < j; ++k) {
                    const int32_t child = 2 * ItemIndex(parents[k]);
                    if (byColumn) {
                        emit(child + half);
                        emit(child + kGridCols + half);
                    } else {
                        emit(child + half * kGridCols);
                        emit(child + half * kGridCols + 1);
                    }
                }
            }
            i = j;
        }
    }
    w.visibleCount = count;
}

namespace {

// The decoding half of a subband pass; Inside is the tree of the inside
// context set (vl4 above level 1, vl3 at level 1).
template <const auto& Inside>
bool DecodeVisible(TextureWork& w, Jg& decoder, State& inside, State& S3, int32_t L, int32_t b) {
    Jg jg = decoder;  // in registers: the plane stores cannot touch it
    uint16_t* open = w.open[b];
    int32_t openCount = 0;
    uint8_t* const sig = &w.sig[0][0];  // by grid index
    uint8_t* const pass = &w.pass[0][0];
    for (int32_t k = 0; k < w.visibleCount; ++k) {
        const uint16_t item = w.visible[k];
        const int32_t index = ItemIndex(item);
        if (item & kItemInShape) {
            // Significant positions are not coded again; their children are.
            if (sig[index] == 0) {
                const int32_t s = DecodeSymbolWith<Inside>(jg, inside);
                if (SegmentExhausted(jg)) {
                    decoder = jg;
                    return false;
                }
                pass[index] = static_cast<uint8_t>(s);
                if (s == kPassPositive || s == kPassNegative)
                    MakeSignificant(w, index / kGridCols, index % kGridCols, s == kPassNegative);
                if (s == kPassZeroTree) continue;  // root of a zero tree
            }
        } else {
            const int32_t s = DecodeSymbolWith<vl2>(jg, S3);
            pass[index] = static_cast<uint8_t>(s == 1 ? kPassOutsideCoded : kPassOutsideRoot);
            if (s != 1) continue;  // outside zero-tree root
        }
        open[openCount++] = item;
    }
    w.openCount[b] = L > 1 ? openCount : 0;
    decoder = jg;
    return true;
}

}  // namespace

bool DecodeSubband(TextureWork& w, Jg& jg, State& S1, State& S2, State& S3, int32_t L, int32_t b) {
    GatherVisible(w, L, b);
    return L == 1 ? DecodeVisible<vl3>(w, jg, S2, S3, L, b) : DecodeVisible<vl4>(w, jg, S1, S3, L, b);
}

void ClearComponent(TextureWork& w) {
    std::memset(w.coef, 0, sizeof w.coef);
    std::memset(w.sig, 0, sizeof w.sig);
    w.list.count = 0;
}

void ClearReconstructedComponent(TextureWork& w) {
    // The synthesis leaves values only inside the outline (each line it
    // writes is zero outside its runs), and the significance plane is set
    // exactly at the list's entries.
    const ShapeBox& box = shapeBox;
    if (box.top <= box.bottom) {
        for (int32_t row = box.top; row <= box.bottom; ++row)
            std::memset(&w.coef[row][box.left], 0, sizeof(int32_t) * (box.right - box.left + 1));
    }
    for (int32_t i = 0; i < w.list.count; ++i) w.sig[w.list.items[i].row][w.list.items[i].col] = 0;
    w.list.count = 0;
}

int DecodeComponent(TextureWork& w, const NR& seg) {
    ClearComponent(w);
    return DecodeBitPlanes(w, seg);
}

int DecodeBitPlanes(TextureWork& w, const NR& seg) {
    State S0, S1, S2, S3, S4;
    InitState(S0, Tree::vl3);
    InitState(S1, Tree::vl4);
    InitState(S2, Tree::vl3);
    InitState(S3, Tree::vl2);
    InitState(S4, Tree::vl2);

    Jg jg;
    StartDecoder(jg, seg, 2);
    const int32_t top = seg.data[0];
    fix = top;
    fixL = Pow2(top + 1);

    // At most 256 bit-planes: fix starts at a byte value and only decreases.
    for (;;) {
        if (SegmentExhausted(jg)) break;
        fixM = Pow2(fix);
        for (int32_t row = 0; row < kGridRows; ++row)
            if (w.passFirst[row] <= w.passLast[row])
                std::memset(&w.pass[row][w.passFirst[row]], kPassUnvisited, w.passLast[row] - w.passFirst[row] + 1);

        bool finished = false;
        for (int32_t row = 0; row < kLowLowRows && !finished; ++row) {
            for (int32_t col = 0; col < kLowLowCols; ++col) {
                if (r[row][col] != 1 || w.sig[row][col] != 0) continue;
                const int32_t s = DecodeSymbolWith<vl3>(jg, S0);
                if (SegmentExhausted(jg)) {
                    finished = true;
                    break;
                }
                if (s == kPassPositive || s == kPassNegative) {
                    MakeSignificant(w, row, col, s == kPassNegative);
                    w.pass[row][col] = static_cast<uint8_t>(s);
                } else {
                    w.pass[row][col] = kPassZeroTree;
                    w.coef[row][col] = 0;
                }
            }
        }
        if (finished) break;

        bool running = true;
        for (int32_t L = kLevels; L >= 1 && running; --L)
            for (int32_t b = 1; b <= 3 && running; ++b) running = DecodeSubband(w, jg, S1, S2, S3, L, b);
        if (SegmentExhausted(jg)) break;

        if (fix > 0) {
            fixS = Pow2(fix - 1);
            if (w.list.count > 0) {
                RefinementPass(w, jg, S4);
                const int result = ReorderList(w);
                if (result != kResultOk) return result;
            }
        }
        fix -= 1;
        if (fix < 0) break;
    }
    return kResultOk;
}

}  // namespace wlt
