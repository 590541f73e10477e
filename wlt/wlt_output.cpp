// Image output: the three components become RGB, the background is painted,
// the outline is smoothed and the BMP file image is written.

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

constexpr double kCrToR = 1.402;
constexpr double kCbToG = 0.34414;
constexpr double kCrToG = 0.71414;
constexpr double kCbToB = 1.772;
constexpr double kChromaOffset = 128.0;

constexpr unsigned char kBmpHeader[kBmpHeaderSize] = {
    0x42, 0x4D, 0xCE, 0x97, 0x00, 0x00,  // "BM", file size 38862
    0x00, 0x00, 0x00, 0x00,              // reserved
    0x36, 0x00, 0x00, 0x00,              // pixel data at 54
    0x28, 0x00, 0x00, 0x00,              // info header size 40
    0x66, 0x00, 0x00, 0x00,              // width 102
    0x7E, 0x00, 0x00, 0x00,              // height 126, rows bottom-up
    0x01, 0x00, 0x18, 0x00,              // one plane, 24 bits per pixel
    // no compression, image size 0, resolution 0, colour counts 0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

unsigned char ToByte(double v) {
    const int32_t t = static_cast<int32_t>(v);  // toward zero; |v| stays below 600
    if (t < 0) return 0;
    if (t > 255) return 255;
    return static_cast<unsigned char>(t);
}

#if defined(__GNUC__)
#define WLT_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define WLT_ALWAYS_INLINE inline
#endif

// One pixel into B, G, R. Each product and its sum are rounded once (fused
// multiply-add). The result is the same whether the processor or the C
// library performs the fma; only the speed differs.
WLT_ALWAYS_INLINE void ConvertPixel(const TextureWork& w, int32_t row, int32_t col, unsigned char* px) {
    if (n[row][col] == 0) {
        px[0] = FixNum[2];
        px[1] = FixNum[1];
        px[2] = FixNum[0];
        return;
    }
    const double Y = w.ycc[0][row][col];
    const double cb = w.ycc[1][row][col] - kChromaOffset;
    const double cr = w.ycc[2][row][col] - kChromaOffset;
    px[0] = ToByte(std::fma(kCbToB, cb, Y));
    px[1] = ToByte(std::fma(-kCrToG, cr, std::fma(-kCbToG, cb, Y)));
    px[2] = ToByte(std::fma(kCrToR, cr, Y));
}

WLT_ALWAYS_INLINE void ConvertRow(TextureWork& w, int32_t row, int32_t firstCol) {
    unsigned char* dst = &w.bgr[row * kBmpRowSize];
    for (int32_t col = firstCol; col < kImageCols; ++col) ConvertPixel(w, row, col, dst + 3 * col);
}

#if defined(WLT_X86_DISPATCH)
// The same row with the fma instruction inline instead of a library call.
__attribute__((target("fma"))) void ConvertRowFma(TextureWork& w, int32_t row) { ConvertRow(w, row, 0); }

// Four bytes as four doubles.
__attribute__((target("avx2,fma"))) WLT_ALWAYS_INLINE __m256d Load4(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

// Four pixels at a time: the same fused products in the four lanes of the
// AVX registers, then truncated, clamped and laid out as B, G, R.
__attribute__((target("avx2,fma"))) void ConvertRowAvx2(TextureWork& w, int32_t row) {
    const __m256d offset = _mm256_set1_pd(kChromaOffset);
    const __m256d crToR = _mm256_set1_pd(kCrToR);
    const __m256d cbToG = _mm256_set1_pd(-kCbToG);
    const __m256d crToG = _mm256_set1_pd(-kCrToG);
    const __m256d cbToB = _mm256_set1_pd(kCbToB);
    // Lane bytes B0..B3 G0..G3 R0..R3 R0..R3 to B0 G0 R0 B1 G1 R1 ...
    const __m128i order = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    // Each lane's inside test spread over its pixel's three bytes.
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
    const __m128i background = _mm_setr_epi8(
        static_cast<char>(FixNum[2]), static_cast<char>(FixNum[1]), static_cast<char>(FixNum[0]),
        static_cast<char>(FixNum[2]), static_cast<char>(FixNum[1]), static_cast<char>(FixNum[0]),
        static_cast<char>(FixNum[2]), static_cast<char>(FixNum[1]), static_cast<char>(FixNum[0]),
        static_cast<char>(FixNum[2]), static_cast<char>(FixNum[1]), static_cast<char>(FixNum[0]), 0, 0, 0, 0);
    unsigned char* dst = &w.bgr[row * kBmpRowSize];
    // A 16-byte store per four pixels (12 bytes), each overwritten by the
    // next; the last group stops short of the row's end.
    constexpr int32_t kVectorCols = (kImageCols - 2) / 4 * 4;
    for (int32_t col = 0; col < kVectorCols; col += 4) {
        const __m256d Y = Load4(&w.ycc[0][row][col]);
        const __m256d cb = _mm256_sub_pd(Load4(&w.ycc[1][row][col]), offset);
        const __m256d cr = _mm256_sub_pd(Load4(&w.ycc[2][row][col]), offset);
        const __m128i R = _mm256_cvttpd_epi32(_mm256_fmadd_pd(crToR, cr, Y));
        const __m128i G = _mm256_cvttpd_epi32(_mm256_fmadd_pd(crToG, cr, _mm256_fmadd_pd(cbToG, cb, Y)));
        const __m128i B = _mm256_cvttpd_epi32(_mm256_fmadd_pd(cbToB, cb, Y));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(B, G), _mm_packs_epi32(R, R));
        const __m128i outside =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&n[row][col])), _mm_setzero_si128());
        const __m128i px = _mm_blendv_epi8(_mm_shuffle_epi8(bytes, order), background, _mm_shuffle_epi8(outside, spread));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * col), px);
    }
    ConvertRow(w, row, kVectorCols);
}
#endif

}  // namespace

void ConvertRowToRgb(TextureWork& w, int32_t row) {
#if defined(WLT_X86_DISPATCH)
    if (CpuHasAvx2Fma())
        ConvertRowAvx2(w, row);
    else if (CpuHasFma())
        ConvertRowFma(w, row);
    else
        ConvertRow(w, row, 0);
#else
    ConvertRow(w, row, 0);
#endif
    unsigned char* padding = &w.bgr[row * kBmpRowSize + 3 * kImageCols];
    padding[0] = 0;
    padding[1] = 0;
}

namespace {

// Bit col + 1 of bits: n[row][col] > 0 (bit 0 and the bits past the image
// stay clear, the margins of the 3 x 3 test).
LineBits InsideBits(int32_t row) {
    LineBits bits{{0, 0}};
    int32_t col = 0;
#if defined(__SSE2__)
    // Saturating packs keep n > 0 non-zero and n <= 0 zero; sixteen columns
    // at a time (n is zero in the grid columns past the image).
    static_assert(kGridCols % 16 == 0, "whole vectors per row");
    auto load = [row](int32_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&n[row][k])); };
    for (; col < kGridCols; col += 16) {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(load(col), load(col + 4)),
                                               _mm_packs_epi32(load(col + 8), load(col + 12)));
        const uint32_t zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
        const uint64_t inside = (~zero & 0xFFFFu);
        const int32_t bit = col + 1;
        bits.word[bit >> 6] |= inside << (bit & 63);
        if ((bit & 63) > 48) bits.word[(bit >> 6) + 1] |= inside >> (64 - (bit & 63));
    }
#endif
    for (; col < kImageCols; ++col)
        if (n[row][col] > 0) bits.word[(col + 1) >> 6] |= uint64_t{1} << ((col + 1) & 63);
    bits.word[1] &= (uint64_t{1} << (kImageCols + 1 - 64)) - 1;  // only the image's columns
    return bits;
}

// Bit col + 1: n > 0 at col - 1, col or col + 1.
LineBits Across(const LineBits& in) {
    LineBits out;
    out.word[0] = in.word[0] | in.word[0] << 1 | in.word[0] >> 1 | in.word[1] << 63;
    out.word[1] = in.word[1] | in.word[1] << 1 | in.word[1] >> 1 | in.word[0] >> 63;
    return out;
}

}  // namespace

void FillBackgroundRow(TextureWork& w, int32_t row) {
    unsigned char* dst = &w.bgr[row * kBmpRowSize];
    for (int32_t col = 0; col < kImageCols; ++col, dst += 3) {
        dst[0] = FixNum[2];
        dst[1] = FixNum[1];
        dst[2] = FixNum[0];
    }
    dst[0] = 0;
    dst[1] = 0;
}

void SmoothEdges(TextureWork& w) {
    // A pixel changes when it is outside (n = 0) and some pixel of its 3 x 3
    // neighbourhood is inside; the border rows and columns are left alone.
    static_assert(kImageCols + 2 <= 128, "a row and its margins fit in LineBits");
    LineBits inside[kImageRows];
    LineBits across[kImageRows];
    for (int32_t row = 0; row < kImageRows; ++row) {
        inside[row] = InsideBits(row);
        across[row] = Across(inside[row]);
    }
    // Bits 2 .. kImageCols - 1: columns 1 .. kImageCols - 2.
    const uint64_t interior[2] = {~uint64_t{0} << 2, (uint64_t{1} << (kImageCols - 64)) - 1};
    // In place and in raster order: a pixel sees the already smoothed values
    // of the pixels before it.
    for (int32_t row = 1; row < kImageRows - 1; ++row) {
        for (int k = 0; k < 2; ++k) {
            uint64_t touched = (across[row - 1].word[k] | across[row].word[k] | across[row + 1].word[k]) &
                               ~inside[row].word[k] & interior[k];
            while (touched != 0) {
                const int32_t col = 64 * k + LowestBit(touched) - 1;
                touched &= touched - 1;
                unsigned char* px = &w.bgr[row * kBmpRowSize + 3 * col];
                for (int ch = 0; ch < 3; ++ch) {
                    int32_t sum = 0;
                    for (int32_t i = -1; i <= 1; ++i) {
                        const unsigned char* p = px + i * kBmpRowSize + ch;
                        sum += p[-3] + p[0] + p[3];
                    }
                    px[ch] = static_cast<unsigned char>(sum / 9);
                }
            }
        }
    }
}

void WriteBmp(const TextureWork& w, unsigned char* out) {
    std::memcpy(out, kBmpHeader, kBmpHeaderSize);
    unsigned char* dst = out + kBmpHeaderSize;
    for (int32_t row = kImageRows - 1; row >= 0; --row, dst += kBmpRowSize)
        std::memcpy(dst, &w.bgr[row * kBmpRowSize], kBmpRowSize);
}

int DecodeTexture(TextureWork& w, const NR (&segments)[3], unsigned char* out) {
    PrepareTexture(w);
    ClearComponent(w);
    // The byte planes are written in the rows of the outline's box (every
    // column; zero outside the outline) and read nowhere else.
    const int32_t top = shapeBox.top;
    const int32_t bottom = shapeBox.bottom < kImageRows - 1 ? shapeBox.bottom : kImageRows - 1;
    for (int c = 0; c < 3; ++c) {
        if (c > 0) ClearReconstructedComponent(w);
        const int result = DecodeBitPlanes(w, segments[c]);
        if (result != kResultOk) return result;
        ReconstructComponent(w, w.ycc[c]);
    }
    for (int32_t row = 0; row < kImageRows; ++row) {
        if (row >= top && row <= bottom)
            ConvertRowToRgb(w, row);
        else
            FillBackgroundRow(w, row);
    }
    SmoothEdges(w);
    WriteBmp(w, out);
    return kResultOk;
}

}  // namespace wlt
