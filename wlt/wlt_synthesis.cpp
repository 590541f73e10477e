// Shape-adaptive inverse wavelet transform: every run of inside samples of
// a line is synthesised on its own with the reversible 5/3 lifting.

#include "wlt_internal.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(WLT_X86_DISPATCH)
#include <immintrin.h>
#endif

namespace wlt {

namespace {

constexpr double kLowScale = 0.7071;
constexpr double kHighScale = 1.4142;
constexpr int kMaxRunsPerLine = kMaxLine / 2;
constexpr int kMaxBand = kMaxLine / 2;  // coefficients of one band of a run
// Band arrays: the extension slots and up to three lanes past the band.
constexpr int kVectorSlack = 8;

#if defined(WLT_X86_DISPATCH)
// Four at a time with the AVX registers, the last group read with a mask:
// out needs room for three more values.
__attribute__((target("avx2"))) inline void ScaleBandAvx2(const int32_t* in, int32_t n, double factor, int32_t* out) {
    const __m256d f = _mm256_set1_pd(factor);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d sign = _mm256_set1_pd(-0.0);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k))), f);
        const __m256d rounded = _mm256_add_pd(t, _mm256_or_pd(_mm256_and_pd(t, sign), half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_cvttpd_epi32(rounded));
    }
    if (k < n) {
        const __m128i lanes = _mm_cmpgt_epi32(_mm_set1_epi32(n - k), _mm_setr_epi32(0, 1, 2, 3));
        const __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_maskload_epi32(in + k, lanes)), f);
        const __m256d rounded = _mm256_add_pd(t, _mm256_or_pd(_mm256_and_pd(t, sign), half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_cvttpd_epi32(rounded));
    }
}
#endif

// d2i over n coefficients; out needs room for three more values.
void ScaleBand(const int32_t* in, int32_t n, double factor, int32_t* out) {
    int32_t k = 0;
#if defined(__SSE2__)
    // Two at a time; the truncating conversion answers 0x80000000 out of
    // range, as d2i does.
    const __m128d f = _mm_set1_pd(factor);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d sign = _mm_set1_pd(-0.0);
    for (; k + 2 <= n; k += 2) {
        const __m128d t = _mm_mul_pd(_mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k))), f);
        const __m128d rounded = _mm_add_pd(t, _mm_or_pd(_mm_and_pd(t, sign), half));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_cvttpd_epi32(rounded));
    }
#endif
    for (; k < n; ++k) out[k] = d2i(in[k], factor);
}

// Transposes a 4 x 4 block: row i of src becomes column i of dst.
inline void Transpose4x4(const int32_t* src, int32_t srcStride, int32_t* dst, int32_t dstStride) {
#if defined(__SSE2__)
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + srcStride));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * srcStride));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * srcStride));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(t0, t1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + dstStride), _mm_unpackhi_epi64(t0, t1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * dstStride), _mm_unpacklo_epi64(t2, t3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * dstStride), _mm_unpackhi_epi64(t2, t3));
#else
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j) dst[j * dstStride + i] = src[i * srcStride + j];
#endif
}

#if defined(WLT_X86_DISPATCH)
// Transposes an 8 x 8 block: row i of src becomes column i of dst. Both
// strides are multiples of 8 (kGridCols and kMaxLine).
static_assert(kGridCols % 8 == 0 && kMaxLine % 8 == 0, "strides of whole 8-value vectors");
__attribute__((target("avx2"))) inline void Transpose8x8(const int32_t* src, int32_t srcStride, int32_t* dst,
                                                        int32_t dstStride) {
    const __m256i* in = reinterpret_cast<const __m256i*>(src);
    const __m256i r0 = _mm256_loadu_si256(in), r1 = _mm256_loadu_si256(in + srcStride / 8);
    const __m256i r2 = _mm256_loadu_si256(in + 2 * srcStride / 8), r3 = _mm256_loadu_si256(in + 3 * srcStride / 8);
    const __m256i r4 = _mm256_loadu_si256(in + 4 * srcStride / 8), r5 = _mm256_loadu_si256(in + 5 * srcStride / 8);
    const __m256i r6 = _mm256_loadu_si256(in + 6 * srcStride / 8), r7 = _mm256_loadu_si256(in + 7 * srcStride / 8);
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
    const __m256i t4 = _mm256_unpacklo_epi32(r4, r5), t5 = _mm256_unpackhi_epi32(r4, r5);
    const __m256i t6 = _mm256_unpacklo_epi32(r6, r7), t7 = _mm256_unpackhi_epi32(r6, r7);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    __m256i* out = reinterpret_cast<__m256i*>(dst);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(u0, u4, 0x20));
    _mm256_storeu_si256(out + dstStride / 8, _mm256_permute2x128_si256(u1, u5, 0x20));
    _mm256_storeu_si256(out + 2 * dstStride / 8, _mm256_permute2x128_si256(u2, u6, 0x20));
    _mm256_storeu_si256(out + 3 * dstStride / 8, _mm256_permute2x128_si256(u3, u7, 0x20));
    _mm256_storeu_si256(out + 4 * dstStride / 8, _mm256_permute2x128_si256(u0, u4, 0x31));
    _mm256_storeu_si256(out + 5 * dstStride / 8, _mm256_permute2x128_si256(u1, u5, 0x31));
    _mm256_storeu_si256(out + 6 * dstStride / 8, _mm256_permute2x128_si256(u2, u6, 0x31));
    _mm256_storeu_si256(out + 7 * dstStride / 8, _mm256_permute2x128_si256(u3, u7, 0x31));
}

__attribute__((target("avx2"))) void CopyColumnsOutAvx2(const Plane& X, int32_t rows, int32_t col0, ColumnBlock& block) {
    for (int32_t row = 0; row < rows; row += 8) Transpose8x8(&X[row][col0], kGridCols, &block[0][row], kMaxLine);
}

__attribute__((target("avx2"))) void CopyColumnsBackAvx2(const ColumnBlock& block, int32_t rows, int32_t col0, Plane& X) {
    for (int32_t row = 0; row < rows; row += 8) Transpose8x8(&block[0][row], kMaxLine, &X[row][col0], kGridCols);
}
#endif

// Both bands of a run: d2i(low, 0.7071) into L, d2i(high, 1.4142) into H.
void ScaleBands(const int32_t* low, int32_t ne, const int32_t* high, int32_t no, int32_t* L, int32_t* H) {
#if defined(WLT_X86_DISPATCH)
    if (CpuHasAvx2()) {
        ScaleBandAvx2(low, ne, kLowScale, L);
        ScaleBandAvx2(high, no, kHighScale, H);
        return;
    }
#endif
    ScaleBand(low, ne, kLowScale, L);
    ScaleBand(high, no, kHighScale, H);
}

}  // namespace

// Four by four where the block is whole (the row counts of all levels are
// multiples of 4), one by one at the edges.
void CopyColumnsOut(const Plane& X, int32_t rows, int32_t col0, int32_t width, ColumnBlock& block) {
#if defined(WLT_X86_DISPATCH)
    static_assert(kColumnBlock == 8, "eight columns a block");
    if (width == kColumnBlock && rows % 8 == 0 && CpuHasAvx2()) {
        CopyColumnsOutAvx2(X, rows, col0, block);
        return;
    }
#endif
    const int32_t rows4 = rows & ~3, width4 = width & ~3;
    for (int32_t c = 0; c < width4; c += 4)
        for (int32_t row = 0; row < rows4; row += 4) Transpose4x4(&X[row][col0 + c], kGridCols, &block[c][row], kMaxLine);
    if (width4 == width && rows4 == rows) return;
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t c = row < rows4 ? width4 : 0; c < width; ++c) block[c][row] = X[row][col0 + c];
}

void CopyColumnsBack(const ColumnBlock& block, int32_t rows, int32_t col0, int32_t width, Plane& X) {
#if defined(WLT_X86_DISPATCH)
    if (width == kColumnBlock && rows % 8 == 0 && CpuHasAvx2()) {
        CopyColumnsBackAvx2(block, rows, col0, X);
        return;
    }
#endif
    const int32_t rows4 = rows & ~3, width4 = width & ~3;
    for (int32_t c = 0; c < width4; c += 4)
        for (int32_t row = 0; row < rows4; row += 4) Transpose4x4(&block[c][row], kMaxLine, &X[row][col0 + c], kGridCols);
    if (width4 == width && rows4 == rows) return;
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t c = row < rows4 ? width4 : 0; c < width; ++c) X[row][col0 + c] = block[c][row];
}

int32_t d2i(int32_t v, double factor) {
    const double t = static_cast<double>(v) * factor;
    // t + 0.5 for t >= 0, t - 0.5 below (t is never -0 here: v = 0 gives +0).
    const double rounded = t + std::copysign(0.5, t);
    // Out of the int range the conversion instruction answers 0x80000000;
    // only hostile records get there.
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(rounded));
#else
    if (!(rounded > -2147483649.0 && rounded < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(rounded);
#endif
}

void SynthesizeSegment(int32_t len, int32_t s, const int32_t* low, const int32_t* high, int32_t* out) {
    if (len == 1) {
        out[s] = d2i(low[0], kLowScale);
        return;
    }
    // The run's even positions hold its low coefficients, its odd positions
    // its high coefficients, in order.
    const bool oddStart = (s & 1) != 0;
    const int32_t ne = (len + (oddStart ? 0 : 1)) / 2;  // even positions
    const int32_t no = len - ne;                        // odd positions
    if (ne < 1 || no < 1 || ne > kMaxBand || no > kMaxBand) return;  // not for runs of 2 to 128
    // Each band with one extra slot at either end holding the neighbour on
    // the other side (whole-sample symmetric extension), and room behind
    // for the vector loops, whose lanes past the band are never used.
    int32_t lo[kMaxBand + kVectorSlack];
    int32_t hi[kMaxBand + kVectorSlack];
    int32_t* L = lo + 1;
    int32_t* H = hi + 1;
    if (len >= 3) {
        ScaleBands(low, ne, high, no, L, H);
    } else {
        L[0] = low[0];  // two samples: no rescaling
        H[0] = high[0];
    }
    H[-1] = H[0];
    H[no] = H[no - 1];
    // Even position k has its odd neighbours at H[k - 1], H[k] when the run
    // starts even, at H[k], H[k + 1] when it starts odd; odd position k has
    // its even neighbours at Y[k], Y[k + 1], or Y[k - 1], Y[k].
    int32_t ye[kMaxBand + kVectorSlack];
    int32_t yo[kMaxBand + kVectorSlack];
    int32_t* Y = ye + 1;
    const int32_t a = oddStart ? 0 : -1;
    int32_t k = 0;
#if defined(__SSE2__)
    const __m128i two = _mm_set1_epi32(2);
    for (; k < ne; k += 4) {
        const __m128i h0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(H + k + a));
        const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(H + k + a + 1));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(L + k));
        const __m128i sum = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(h0, h1), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + k), _mm_sub_epi32(l, sum));
    }
#endif
    for (; k < ne; ++k) Y[k] = WrapSub(L[k], WrapAdd(WrapAdd(H[k + a], H[k + a + 1]), 2) >> 2);
    Y[-1] = Y[0];
    Y[ne] = Y[ne - 1];
    const int32_t b = oddStart ? -1 : 0;
    int32_t* O = yo;
    k = 0;
#if defined(__SSE2__)
    for (; k < no; k += 4) {
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + k + b));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + k + b + 1));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(H + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(O + k), _mm_add_epi32(h, _mm_srai_epi32(_mm_add_epi32(y0, y1), 1)));
    }
#endif
    for (; k < no; ++k) O[k] = WrapAdd(H[k], WrapAdd(Y[k + b], Y[k + b + 1]) >> 1);
    // Interleaved into the run: first and second sample of each pair.
    const int32_t* first = oddStart ? O : Y;
    const int32_t* second = oddStart ? Y : O;
    int32_t* dst = out + s;
    k = 0;  // pairs
#if defined(__SSE2__)
    for (; 2 * k + 8 <= len; k += 4) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k), _mm_unpacklo_epi32(f, g));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k + 4), _mm_unpackhi_epi32(f, g));
    }
#endif
    for (; 2 * k + 1 < len; ++k) {
        dst[2 * k] = first[k];
        dst[2 * k + 1] = second[k];
    }
    if (2 * k < len) dst[2 * k] = first[k];
}

int32_t RebuildMaskLine(int direction, int32_t count, const int32_t* M, int32_t* m, int32_t line, Run* runs) {
    const int32_t mark = direction == kHorizontal ? kMarkHorizontal : kMarkVertical;
    const int32_t half = count / 2;
    for (int32_t i = 0; i < half; ++i) {
        if (M[half + i] == mark) {
            // The lone sample of an odd position was carried in the low band.
            m[2 * i] = 0;
            m[2 * i + 1] = 1;
        } else {
            m[2 * i] = M[i];
            m[2 * i + 1] = M[half + i];
        }
    }
    int32_t nRuns = 0;
    int32_t s = 0;
    while (s < count) {
        if (m[s] != 1) {
            ++s;
            continue;
        }
        int32_t e = s;
        while (e < count && m[e] == 1) ++e;
        runs[nRuns++] = Run{static_cast<int16_t>(line), static_cast<int16_t>(s), static_cast<int16_t>(e - s), 0};
        s = e;
    }
    return nRuns;
}

void SynthesizeRuns(int32_t count, const Run* runs, int32_t nRuns, int32_t* X) {
    const int32_t half = count / 2;
    int32_t out[kMaxLine];
    std::memset(out, 0, sizeof(int32_t) * count);
    for (int32_t k = 0; k < nRuns; ++k) {
        const int32_t s = runs[k].s, len = runs[k].len;
        // A lone sample at an odd position was carried at s/2 of the low band.
        const int32_t lowStart = len == 1 ? s / 2 : (s + 1) / 2;
        SynthesizeSegment(len, s, X + lowStart, X + half + s / 2, out);
    }
    std::memcpy(X, out, sizeof(int32_t) * count);
}

void SynthesizeLine(int direction, int32_t count, int32_t* X, int32_t* M) {
    int32_t m[kMaxLine];
    Run runs[kMaxRunsPerLine];
    const int32_t nRuns = RebuildMaskLine(direction, count, M, m, 0, runs);
    SynthesizeRuns(count, runs, nRuns, X);
    std::memcpy(M, m, sizeof(int32_t) * count);
}

void SynthesizeLevel(int32_t L, Plane& X, const SynthesisPlan& plan) {
    // A line without runs holds no coefficient (every non-zero value sits
    // where the mask is 1) and synthesises to zeros: it is skipped.
    const int32_t rows = kGridRows >> (L - 1);
    const int32_t cols = kGridCols >> (L - 1);

    ColumnBlock block;
    int32_t k = plan.begin[L][kVertical];
    const int32_t end = plan.end[L][kVertical];
    while (k < end) {
        const int32_t col0 = plan.runs[k].line / kColumnBlock * kColumnBlock;
        const int32_t width = cols - col0 < kColumnBlock ? cols - col0 : kColumnBlock;
        CopyColumnsOut(X, rows, col0, width, block);
        while (k < end && plan.runs[k].line < col0 + width) {
            const int32_t col = plan.runs[k].line;
            int32_t last = k;
            while (last < end && plan.runs[last].line == col) ++last;
            SynthesizeRuns(rows, plan.runs + k, last - k, block[col - col0]);
            k = last;
        }
        CopyColumnsBack(block, rows, col0, width, X);
    }

    k = plan.begin[L][kHorizontal];
    while (k < plan.end[L][kHorizontal]) {
        const int32_t row = plan.runs[k].line;
        int32_t last = k;
        while (last < plan.end[L][kHorizontal] && plan.runs[last].line == row) ++last;
        SynthesizeRuns(cols, plan.runs + k, last - k, X[row]);
        k = last;
    }
}

void ReconstructComponent(TextureWork& w, unsigned char (&bytes)[kGridRows][kGridCols]) {
    // The synthesis starts from the coefficients where the mask pyramid is
    // above 0. Coefficients are only ever set where it is 1 (the passes code
    // nothing else), so the coefficient plane is that already and is
    // synthesised in place.
    for (int32_t L = kLevels; L >= 1; --L) SynthesizeLevel(L, w.coef, synthesisPlan);
    // Clamped into the byte plane inside the outline (n is zero outside the
    // image); the plane stays zero elsewhere.
    const ShapeBox& box = shapeBox;
    const int32_t lastRow = box.bottom < kImageRows - 1 ? box.bottom : kImageRows - 1;
    for (int32_t row = box.top; row <= lastRow; ++row) {
        const int32_t* value = w.coef[row];
        const int32_t* inside = n[row];
        unsigned char* dst = bytes[row];
        int32_t col = 0;
#if defined(__SSE2__)
        // Saturating packs clamp to 0..255 exactly: int32 to int16, then to
        // unsigned bytes.
        static_assert(kGridCols % 16 == 0, "whole vectors per row");
        auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        for (; col < kGridCols; col += 16) {
            const __m128i v = _mm_packus_epi16(_mm_packs_epi32(load(value + col), load(value + col + 4)),
                                               _mm_packs_epi32(load(value + col + 8), load(value + col + 12)));
            const __m128i in = _mm_packus_epi16(_mm_packs_epi32(load(inside + col), load(inside + col + 4)),
                                                _mm_packs_epi32(load(inside + col + 8), load(inside + col + 12)));
            const __m128i outside = _mm_cmpeq_epi8(in, _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + col), _mm_andnot_si128(outside, v));
        }
#endif
        for (; col < kGridCols; ++col) {
            const int32_t v = value[col] < 0 ? 0 : (value[col] > 255 ? 255 : value[col]);
            dst[col] = inside[col] > 0 ? static_cast<unsigned char>(v) : 0;
        }
    }
}

}  // namespace wlt
