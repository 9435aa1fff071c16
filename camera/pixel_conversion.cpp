/*
 * Converts frames into the camera's sample formats. RGBA canvases become NV12, I420, YUY2 or
 * bottom-up BGRA; NV12 frames become NV12, YUY2, I420 or a copy of their RGB area; and each format
 * has a black fill. The public entry points switch on the target format code and hand the rows to
 * internal helpers. The 4:2:0 path runs an AVX2 part sixteen columns at a time, then an SSE2 part
 * eight at a time, then a scalar tail. The vector parts use fixed-point weights with +128 rounding
 * and an 8-bit shift. haveAvx2 decides AVX2 use once at run time; SSE2 and the x86 code are chosen
 * at compile time.
 */
#include "camera/pixel_conversion.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "camera/camera_subtypes.h"

namespace camera {

namespace {

struct Rgb {
    int r, g, b;
};

// Widens the red, green and blue bytes of an RGBA pixel to ints and ignores alpha.
inline Rgb pixel(const uint8_t* p)
{
    return {p[0], p[1], p[2]};
}

// One row of RGBA as BGRA: red and blue trade places in each 32-bit pixel.
void swapRedBlue(const uint8_t* in, uint8_t* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        uint32_t p;
        std::memcpy(&p, in + 4 * x, 4);
        // Keeps the green and alpha bytes (mask 0xFF00FF00) and swaps the lowest and third bytes.
        // Example on little-endian: bytes 1,2,3,4 (value 0x04030201) become 0x04010203, that is
        // bytes 3,2,1,4.
        p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        std::memcpy(out + 4 * x, &p, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same exchange as one byte shuffle per eight pixels, where the processor has it.
__attribute__((target("avx2"))) void swapRedBlueAvx2(const uint8_t* in, uint8_t* out, int32_t width)
{
    // Each group of four indices takes bytes 2,1,0,3 of a pixel, which swaps red and blue. The
    // pattern repeats in the upper half because the byte shuffle works within each 128-bit lane.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                           10, 9, 8, 11, 14, 13, 12, 15);
    // Single pixels up to a 32-byte boundary of the target, so that no store splits a
    // cache line; four registers at a time then keep more loads in flight.
    int32_t x = 0;
    // Only a 4-byte-aligned target can reach a 32-byte boundary on whole pixels; any other target
    // skips this prologue and every store stays unaligned. Example: a target address ending in
    // 0x14 gives (32-20)%32/4 = 3 single pixels first. The min keeps short rows from overrunning.
    if (reinterpret_cast<uintptr_t>(out) % 4 == 0) {
        x = std::min<int32_t>(width, int32_t((32 - reinterpret_cast<uintptr_t>(out) % 32) % 32 / 4));
        swapRedBlue(in, out, x);
    }
    // While a full block remains, each step takes thirty-two pixels (128 bytes in four registers).
    // Eight-pixel steps follow, and single pixels handle whatever is left.
    for (; x + 32 <= width; x += 32) {
        const __m256i* from = reinterpret_cast<const __m256i*>(in + 4 * x);
        __m256i* to = reinterpret_cast<__m256i*>(out + 4 * x);
        const __m256i a = _mm256_loadu_si256(from), b = _mm256_loadu_si256(from + 1);
        const __m256i c = _mm256_loadu_si256(from + 2), d = _mm256_loadu_si256(from + 3);
        _mm256_storeu_si256(to, _mm256_shuffle_epi8(a, order));
        _mm256_storeu_si256(to + 1, _mm256_shuffle_epi8(b, order));
        _mm256_storeu_si256(to + 2, _mm256_shuffle_epi8(c, order));
        _mm256_storeu_si256(to + 3, _mm256_shuffle_epi8(d, order));
    }
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_shuffle_epi8(pixels, order));
    }
    swapRedBlue(in + 4 * x, out + 4 * x, width - x);
}

bool haveAvx2()
{
    // The function-local static runs the CPU query only once, on first use, and the language makes
    // its initialisation thread-safe.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// Rows of BGRA, bottom row first, from top-down RGBA.
void rgbaToBgraFlipped(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride)
{
#if defined(__x86_64__) || defined(__i386__)
    // The row routine is picked once per frame rather than once per row.
    const auto swapRow = haveAvx2() ? &swapRedBlueAvx2 : &swapRedBlue;
#else
    const auto swapRow = &swapRedBlue;
#endif
    // Output row r takes source row height-1-r, which gives the bottom-up order; for example,
    // height 3 writes source rows 2,1,0. The source advances by stride pixels and the output by
    // width pixels, so output rows are packed.
    for (int32_t r = 0; r < height; ++r)
        swapRow(src + static_cast<size_t>(height - 1 - r) * stride * 4, dst + static_cast<size_t>(r) * width * 4,
                width);
}

void rgbaToYuy2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride)
{
    // YUY2 rows hold an even number of pixels at two bytes each. Example: width 5 gives w=6 and
    // whole=4, so each row has 12 output bytes.
    const int32_t w = (width + 1) & ~1;
    const int32_t whole = width & ~1;  // pairs with both pixels inside the picture
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * stride * 4;
        uint8_t* out = dst + static_cast<size_t>(y) * w * 2;
        for (int32_t x = 0; x < whole; x += 2) {
            const uint8_t* a = in + 4 * x;
            const uint8_t* b = a + 4;
            // Each pair shares one U and one V, taken from the rounded mean of its two pixels,
            // while each pixel keeps its own Y. Example: red values 10 and 13 average to
            // (10+13+1)>>1 = 12.
            const int r = (a[0] + b[0] + 1) >> 1, g = (a[1] + b[1] + 1) >> 1, bl = (a[2] + b[2] + 1) >> 1;
            out[2 * x + 0] = rgb_to_y(a[0], a[1], a[2]);
            out[2 * x + 1] = rgb_to_u(r, g, bl);
            out[2 * x + 2] = rgb_to_y(b[0], b[1], b[2]);
            out[2 * x + 3] = rgb_to_v(r, g, bl);
        }
        if (whole < w) {  // odd width: the last pixel stands in for its missing neighbour
            const Rgb p = pixel(in + 4 * (width - 1));
            out[2 * whole + 0] = rgb_to_y(p.r, p.g, p.b);
            out[2 * whole + 1] = rgb_to_u(p.r, p.g, p.b);
            out[2 * whole + 2] = rgb_to_y(p.r, p.g, p.b);
            out[2 * whole + 3] = rgb_to_v(p.r, p.g, p.b);
        }
    }
}

// One 2x2 block: four luma samples and the chroma of their average.
inline void block(const uint8_t* p00, const uint8_t* p01, const uint8_t* p10, const uint8_t* p11, uint8_t* y0,
                  uint8_t* y1, uint8_t* u, uint8_t* v)
{
    y0[0] = rgb_to_y(p00[0], p00[1], p00[2]);
    y0[1] = rgb_to_y(p01[0], p01[1], p01[2]);
    y1[0] = rgb_to_y(p10[0], p10[1], p10[2]);
    y1[1] = rgb_to_y(p11[0], p11[1], p11[2]);
    // Adding 2 before the shift rounds the four-pixel sum to nearest. Example: 1+2+3+4=10 gives
    // (10+2)>>2=3.
    const int r = (p00[0] + p01[0] + p10[0] + p11[0] + 2) >> 2;
    const int g = (p00[1] + p01[1] + p10[1] + p11[1] + 2) >> 2;
    const int b = (p00[2] + p01[2] + p10[2] + p11[2] + 2) >> 2;
    *u = rgb_to_u(r, g, b);
    *v = rgb_to_v(r, g, b);
}

#if defined(__SSE2__)
// Eight columns of a row pair in 16-bit lanes: the same integer formulas as the
// scalar form, so both give identical bytes.
struct Sse2RowPair {
    // Luma of four RGBA pixels as 32-bit lanes.
    static __m128i luma4(__m128i pixels)
    {
        const __m128i zero = _mm_setzero_si128();
        // The luma weights for R, G and B; alpha is weighted zero. madd adds adjacent 16-bit
        // products, so each pixel leaves two partial 32-bit sums.
        const __m128i coefficients = _mm_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0);
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), coefficients);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), coefficients);
        return finish(pairSums(low, high), 16);
    }
    // Adds the two 32-bit halves of each pixel's products: lanes 0, 2 of each input.
    static __m128i pairSums(__m128i low, __m128i high)
    {
        // Shifting each 64-bit half right by 32 adds each pixel's second partial sum into its
        // first. The shuffles then gather lanes 0 and 2 of both inputs into four consecutive pixel
        // results.
        const __m128i a = _mm_add_epi32(low, _mm_srli_epi64(low, 32));
        const __m128i b = _mm_add_epi32(high, _mm_srli_epi64(high, 32));
        return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 2, 0)),
                                  _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 3, 2, 0)));
    }
    // ((sum + 128) >> 8) + offset, arithmetic shift.
    static __m128i finish(__m128i sums, int offset)
    {
        // Adding 128 before the arithmetic shift rounds the fixed-point sum. Example: a sum of
        // 16448 gives ((16448+128)>>8)+16 = 64+16 = 80.
        return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(128)), 8), _mm_set1_epi32(offset));
    }
    // Per-channel sums of the 2x2 blocks of two pixel columns pairs (16-bit lanes R, G, B, A
    // of block 0 then block 1), rounded to the average.
    static __m128i blockAverages(__m128i top, __m128i bottom)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
        const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
        // Within each half, shifting by 8 bytes adds the second pixel column onto the first.
        // 16-bit lanes 0-3 then hold one 2x2 block's R,G,B,A sums; block1 does the same for the
        // next two columns.
        const __m128i block0 = _mm_add_epi16(low, _mm_srli_si128(low, 8));
        const __m128i block1 = _mm_add_epi16(high, _mm_srli_si128(high, 8));
        const __m128i sums = _mm_unpacklo_epi64(block0, block1);
        // Sums reach at most 4*255=1020, so 16-bit lanes cannot overflow. Adding 2 and shifting by
        // 2 rounds to the average, as the scalar block does.
        return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
    }
    // U and V of four blocks (averages of blocks 0-1 and 2-3) as bytes in the low lanes.
    static void chroma4(__m128i averages01, __m128i averages23, __m128i* u, __m128i* v)
    {
        // The chroma weights carry signs, so they go through the signed 16-bit madd, and the
        // offset of 128 centres U and V.
        const __m128i uCoefficients = _mm_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0);
        const __m128i vCoefficients = _mm_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0);
        const __m128i u32 =
            finish(pairSums(_mm_madd_epi16(averages01, uCoefficients), _mm_madd_epi16(averages23, uCoefficients)), 128);
        const __m128i v32 =
            finish(pairSums(_mm_madd_epi16(averages01, vCoefficients), _mm_madd_epi16(averages23, vCoefficients)), 128);
        // packs and then packus saturate the 32-bit results to 0..255, and the low four bytes hold
        // the four blocks' values.
        const __m128i u16 = _mm_packs_epi32(u32, u32);
        const __m128i v16 = _mm_packs_epi32(v32, v32);
        *u = _mm_packus_epi16(u16, u16);
        *v = _mm_packus_epi16(v16, v16);
    }
    static __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store8(uint8_t* p, __m128i bytes) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes); }
    static void store4(uint8_t* p, __m128i bytes)
    {
        const int32_t word = _mm_cvtsi128_si32(bytes);
        std::memcpy(p, &word, 4);
    }

    // Columns [0, columns) of one row pair, columns a multiple of 8.
    static void run(const uint8_t* row0, const uint8_t* row1, uint8_t* luma0, uint8_t* luma1, uint8_t* u, uint8_t* v,
                    int32_t columns, bool planar)
    {
        // Each step reads 32 bytes (eight pixels) from each row and writes eight luma bytes per
        // row plus four U and four V values. That is why the column count must be a multiple of
        // eight.
        for (int32_t x = 0; x < columns; x += 8) {
            const __m128i a0 = load(row0 + 4 * x), a1 = load(row0 + 4 * x + 16);
            const __m128i b0 = load(row1 + 4 * x), b1 = load(row1 + 4 * x + 16);
            auto luma8 = [](__m128i first, __m128i second) {
                const __m128i words = _mm_packs_epi32(luma4(first), luma4(second));
                return _mm_packus_epi16(words, words);
            };
            store8(luma0 + x, luma8(a0, a1));
            store8(luma1 + x, luma8(b0, b1));
            __m128i uBytes, vBytes;
            chroma4(blockAverages(a0, b0), blockAverages(a1, b1), &uBytes, &vBytes);
            // I420 writes four bytes into each plane at x/2. NV12 interleaves U and V into eight
            // bytes at x.
            if (planar) {
                store4(u + x / 2, uBytes);
                store4(v + x / 2, vBytes);
            } else {
                store8(u + x, _mm_unpacklo_epi8(uBytes, vBytes));
            }
        }
    }
};
#endif

#if defined(__x86_64__) || defined(__i386__)
// Sixteen columns of a row pair: the SSE2 steps on 256-bit registers. The in-lane
// horizontal adds leave results in the order 0 1 4 5 8 9 12 13 | 2 3 6 7 10 11 14 15
// (luma) and 0 2 4 6 | 1 3 5 7 (chroma), put back in order when stored.
struct Avx2RowPair {
    __attribute__((target("avx2"))) static __m256i widen(const uint8_t* p)
    {
        // Zero-extends 16 bytes (four RGBA pixels) into sixteen 16-bit lanes. The low 128-bit lane
        // gets the first two pixels and the high lane the other two.
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    __attribute__((target("avx2"))) static __m256i finish(__m256i sums, int offset)
    {
        return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(128)), 8),
                                _mm256_set1_epi32(offset));
    }
    // The low eight bytes of both 128-bit lanes, interleaved two bytes or one byte at a time.
    __attribute__((target("avx2"))) static __m128i lanesInterleaved16(__m256i bytes)
    {
        // After packus each lane holds its eight results in its low eight bytes. Interleaving
        // 16-bit units of the two lanes turns 0 1 4 5 8 9 12 13 | 2 3 6 7 10 11 14 15 back into
        // 0..15.
        return _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    }
    __attribute__((target("avx2"))) static __m128i lanesInterleaved8(__m256i bytes)
    {
        // For chroma, interleaving single bytes turns 0 2 4 6 | 1 3 5 7 into 0..7 in the low eight
        // bytes.
        return _mm_unpacklo_epi8(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    }
    __attribute__((target("avx2"))) static __m128i luma16(const uint8_t* row)
    {
        const __m256i coefficients = _mm256_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0, 66, 129, 25, 0, 66, 129, 25, 0);
        const __m256i m0 = _mm256_madd_epi16(widen(row), coefficients);
        const __m256i m1 = _mm256_madd_epi16(widen(row + 16), coefficients);
        const __m256i m2 = _mm256_madd_epi16(widen(row + 32), coefficients);
        const __m256i m3 = _mm256_madd_epi16(widen(row + 48), coefficients);
        const __m256i y01 = finish(_mm256_hadd_epi32(m0, m1), 16);
        const __m256i y23 = finish(_mm256_hadd_epi32(m2, m3), 16);
        const __m256i words = _mm256_packs_epi32(y01, y23);
        return lanesInterleaved16(_mm256_packus_epi16(words, words));
    }
    // Block sums of four pixels of two rows: lane 0 holds the first block, lane 1 the second.
    __attribute__((target("avx2"))) static __m256i blockSums(const uint8_t* top, const uint8_t* bottom)
    {
        // Adds the top and bottom pixels column by column. The 8-byte shift within each lane then
        // adds the lane's second pixel onto its first, which leaves a block sum in the lane's low
        // four 16-bit slots.
        const __m256i column = _mm256_add_epi16(widen(top), widen(bottom));
        return _mm256_add_epi16(column, _mm256_srli_si256(column, 8));
    }
    __attribute__((target("avx2"))) static __m128i chroma8(__m256i averagesA, __m256i averagesB, __m256i coefficients)
    {
        const __m256i sums = finish(
            _mm256_hadd_epi32(_mm256_madd_epi16(averagesA, coefficients), _mm256_madd_epi16(averagesB, coefficients)),
            128);
        const __m256i words = _mm256_packs_epi32(sums, sums);
        return lanesInterleaved8(_mm256_packus_epi16(words, words));
    }

    __attribute__((target("avx2"))) static void run(const uint8_t* row0, const uint8_t* row1, uint8_t* luma0,
                                                    uint8_t* luma1, uint8_t* u, uint8_t* v, int32_t columns,
                                                    bool planar)
    {
        const __m256i uCoefficients =
            _mm256_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0, -38, -74, 112, 0, -38, -74, 112, 0);
        const __m256i vCoefficients =
            _mm256_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0, 112, -94, -18, 0, 112, -94, -18, 0);
        const __m256i two = _mm256_set1_epi16(2);
        // Each step reads 64 bytes (sixteen pixels) per row and produces sixteen luma bytes per
        // row and eight values per chroma plane, so columns must be a multiple of sixteen.
        for (int32_t x = 0; x < columns; x += 16) {
            const uint8_t* a = row0 + 4 * x;
            const uint8_t* b = row1 + 4 * x;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(luma0 + x), luma16(a));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(luma1 + x), luma16(b));
            // Blocks 0/1, 2/3, 4/5, 6/7 per register; pairs of registers give 0 2 | 1 3 and 4 6 | 5 7.
            const __m256i s01 = blockSums(a, b), s23 = blockSums(a + 16, b + 16);
            const __m256i s45 = blockSums(a + 32, b + 32), s67 = blockSums(a + 48, b + 48);
            // unpacklo_epi64 pairs blocks 0 and 2 in the low lane and blocks 1 and 3 in the high
            // lane. Adding 2 and shifting by 2 rounds to the average, as the SSE2 and scalar steps
            // do.
            const __m256i avgA = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(s01, s23), two), 2);
            const __m256i avgB = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(s45, s67), two), 2);
            const __m128i uBytes = chroma8(avgA, avgB, uCoefficients);
            const __m128i vBytes = chroma8(avgA, avgB, vCoefficients);
            if (planar) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uBytes);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), vBytes);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), _mm_unpacklo_epi8(uBytes, vBytes));
            }
        }
    }
};
#endif

// NV12 (interleaved chroma, step 2) or I420 (planar chroma, step 1).
void rgbaTo420(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t stride, bool planar,
               VectorLevel level)
{
    // The luma row length w comes from the subtype table's alignedWidth for this code. evenHeight
    // rounds an odd height up so that the last row pair exists.
    const uint32_t code = planar ? kCodeI420 : kCodeNv12;
    const int32_t w = CameraSubtypeTable::alignedWidth(code, width);
    const int32_t evenHeight = (height + 1) & ~1;
    uint8_t* lumaPlane = dst;
    // Chroma starts after w*evenHeight luma bytes. In I420 the V plane starts a quarter of the
    // luma size later. Example: w=640 and evenHeight=480 put chroma at 307200 and V at
    // 307200+76800.
    uint8_t* chromaPlane = dst + static_cast<size_t>(w) * evenHeight;
    const size_t planeV = static_cast<size_t>(w) * evenHeight / 4;
    const int32_t whole = width & ~1;
    // Example: width 1000 with AVX2 gives wide=992, narrow=8 and no scalar pairs. With SSE2 but no
    // AVX2, narrow is 1000. With VectorLevel::Plain both stay 0.
    int32_t wide = 0, narrow = 0;  // columns done sixteen and eight at a time
#if defined(__x86_64__) || defined(__i386__)
    if (level == VectorLevel::Avx2 && haveAvx2()) wide = width & ~15;
#endif
#if defined(__SSE2__)
    if (level != VectorLevel::Plain) narrow = (width & ~7) - wide;
#endif
    for (int32_t y = 0; y < evenHeight; y += 2) {
        const uint8_t* row0 = src + static_cast<size_t>(y) * stride * 4;
        // For an odd height the last pair uses the final source row as its bottom row as well, so
        // no read goes past the picture.
        const uint8_t* row1 = src + static_cast<size_t>(std::min(y + 1, height - 1)) * stride * 4;
        uint8_t* luma0 = lumaPlane + static_cast<size_t>(y) * w;
        uint8_t* luma1 = luma0 + w;
        // An I420 chroma row is w/2 bytes in each plane; an NV12 chroma row holds w bytes of
        // interleaved U,V pairs.
        uint8_t* chromaRow = chromaPlane + static_cast<size_t>(y / 2) * (planar ? w / 2 : w);
        uint8_t* u = chromaRow;
        uint8_t* v = planar ? chromaRow + planeV : chromaRow + 1;
        const int step = planar ? 1 : 2;
#if defined(__x86_64__) || defined(__i386__)
        if (wide) Avx2RowPair::run(row0, row1, luma0, luma1, u, v, wide, planar);
#endif
#if defined(__SSE2__)
        if (narrow) {
            // The SSE2 chroma output starts after the wide/2 blocks that AVX2 wrote, scaled by the
            // step between U values.
            const int32_t c = wide / 2 * step;
            Sse2RowPair::run(row0 + 4 * wide, row1 + 4 * wide, luma0 + wide, luma1 + wide, u + c, v + c, narrow,
                             planar);
        }
#endif
        // x starts at the first column that neither vector part wrote, and the chroma pointers
        // move to the matching entry. Example: NV12 with x=992 advances u and v by 992 bytes.
        int32_t x = wide + narrow;
        u += step * (x / 2);
        v += step * (x / 2);
        for (; x < whole; x += 2, u += step, v += step)
            block(row0 + 4 * x, row0 + 4 * x + 4, row1 + 4 * x, row1 + 4 * x + 4, luma0 + x, luma1 + x, u, v);
        // Columns from the last whole pair up to the padded row length clamp to the last picture
        // column. This repeats the edge pixels into the padding and covers an odd final column.
        for (; x < w; x += 2, u += step, v += step) {
            const int32_t c0 = std::min(x, width - 1) * 4, c1 = std::min(x + 1, width - 1) * 4;
            block(row0 + c0, row0 + c1, row1 + c0, row1 + c1, luma0 + x, luma1 + x, u, v);
        }
    }
}

void nv12ToYuy2(const uint8_t* src, uint8_t* dst, const CameraFrameLayout& l)
{
    // Two source rows share one chroma row (row y/2). For an odd width the last luma sample is
    // repeated in the final pair.
    const int32_t w = (l.width + 1) & ~1;
    const uint8_t* chroma = src + l.offset1;
    for (int32_t y = 0; y < l.height; ++y) {
        const uint8_t* luma = src + static_cast<size_t>(y) * l.stride0;
        const uint8_t* uv = chroma + static_cast<size_t>(y / 2) * l.stride1;
        uint8_t* out = dst + static_cast<size_t>(y) * w * 2;
        for (int32_t x = 0; x < w; x += 2) {
            out[2 * x + 0] = luma[x];
            out[2 * x + 1] = uv[x];
            out[2 * x + 2] = luma[std::min(x + 1, l.width - 1)];
            out[2 * x + 3] = uv[x + 1];
        }
    }
}

// Splits `pairs` interleaved chroma pairs into the U and V planes.
void splitChroma(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * i + 16));
        // Masking keeps each pair's low byte (U) and shifting right by 8 keeps its high byte (V).
        // packus then narrows two registers into 16 bytes per plane.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
#endif
    for (; i < pairs; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same split, thirty-two pairs per step, where the processor has 256-bit integers.
__attribute__((target("avx2"))) void splitChromaAvx2(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int32_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 2 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 2 * i + 32));
        // packus works within 128-bit lanes; the permute puts the quarters back in order.
        const __m256i us = _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
        const __m256i vs = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        // Mask 0xD8 picks the 64-bit quarters 0,2,1,3. This turns the lane-wise pack order (a low,
        // b low, a high, b high) back into a followed by b.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + i), _mm256_permute4x64_epi64(us, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), _mm256_permute4x64_epi64(vs, 0xD8));
    }
    // Pairs left after the 32-pair steps go through the SSE2 or scalar split.
    splitChroma(uv + 2 * i, u + i, v + i, pairs - i);
}
#endif

void nv12ToI420(const uint8_t* src, uint8_t* dst, const CameraFrameLayout& l)
{
    // Rows of the I420 output here are padded to a multiple of 8 luma bytes. Example: width 1278
    // gives w=1280 and half=640 chroma bytes per row.
    const int32_t w = (l.width + 7) & ~7;
    const int32_t evenHeight = (l.height + 1) & ~1;
#if defined(__x86_64__) || defined(__i386__)
    const auto split = haveAvx2() ? &splitChromaAvx2 : &splitChroma;
#else
    const auto split = &splitChroma;
#endif
    // A picture whose rows lie back to back, as the composer publishes them, moves its
    // luma in one copy.
    const bool contiguous = w == l.width && l.stride0 == l.width && l.height == evenHeight;
    if (contiguous) std::memcpy(dst, src, static_cast<size_t>(w) * evenHeight);
    for (int32_t y = 0; y < evenHeight && !contiguous; ++y) {
        const uint8_t* luma = src + static_cast<size_t>(y) * l.stride0;
        uint8_t* out = dst + static_cast<size_t>(y) * w;
        std::memcpy(out, luma, static_cast<size_t>(l.width));
        // Padding bytes repeat the row's last luma sample.
        std::memset(out + l.width, luma[l.width - 1], static_cast<size_t>(w - l.width));
    }
    uint8_t* planeU = dst + static_cast<size_t>(w) * evenHeight;
    uint8_t* planeV = planeU + static_cast<size_t>(w) * evenHeight / 4;
    const int32_t lastPair = (l.width - 1) & ~1;
    const int32_t half = w / 2;
    // Example: width 1278 splits 639 pairs per row and fills one padding pair from chroma bytes
    // 1276 and 1277, the last pair in the picture.
    const int32_t inside = (l.width + 1) / 2;  // pairs that lie in the picture
    for (int32_t j = 0; j < evenHeight / 2; ++j) {
        const uint8_t* uv = src + l.offset1 + static_cast<size_t>(j) * l.stride1;
        uint8_t* u = planeU + static_cast<size_t>(j) * half;
        uint8_t* v = planeV + static_cast<size_t>(j) * half;
        split(uv, u, v, inside);
        // Padding columns repeat the last pair of the picture.
        for (int32_t i = inside; i < half; ++i) {
            u[i] = uv[lastPair];
            v[i] = uv[lastPair + 1];
        }
    }
}

}  // namespace

// Any code other than NV12, I420 or YUY2 is written as bottom-up BGRA. The 4:2:0 paths always ask
// for AVX2, and rgbaTo420 drops to SSE2 or scalar code when haveAvx2 says no.
void convertRgbaFrame(uint32_t targetCode, const uint8_t* rgba, uint8_t* destination, int32_t width, int32_t height,
                      int32_t stridePixels)
{
    switch (targetCode) {
        case kCodeNv12:
            rgbaTo420(rgba, destination, width, height, stridePixels, false, VectorLevel::Avx2);
            break;
        case kCodeI420:
            rgbaTo420(rgba, destination, width, height, stridePixels, true, VectorLevel::Avx2);
            break;
        case kCodeYuy2:
            rgbaToYuy2(rgba, destination, width, height, stridePixels);
            break;
        default:
            rgbaToBgraFlipped(rgba, destination, width, height, stridePixels);
            break;
    }
}

void convertRgbaTo420With(VectorLevel level, uint32_t targetCode, const uint8_t* rgba, uint8_t* destination,
                          int32_t width, int32_t height, int32_t stridePixels)
{
    // Lets a caller choose the vector level. Any code other than I420 produces NV12.
    rgbaTo420(rgba, destination, width, height, stridePixels, targetCode == kCodeI420, level);
}

bool convertNv12Frame(uint32_t targetCode, const uint8_t* nv12, uint8_t* destination, const CameraFrameLayout& l)
{
    switch (targetCode) {
        case kCodeNv12:
            // An NV12 target copies the source as laid out: everything up to offset1 plus
            // ceil(height/2) chroma rows. Example: offset1 2073600, height 1080 and stride1 1920
            // copy 2073600+540*1920 = 3110400 bytes.
            std::memcpy(destination, nv12,
                        static_cast<size_t>(l.offset1) + static_cast<size_t>((l.height + 1) >> 1) * l.stride1);
            return true;
        case kCodeYuy2:
            nv12ToYuy2(nv12, destination, l);
            return true;
        case kCodeI420:
            nv12ToI420(nv12, destination, l);
            return true;
        default:
            // Other targets copy the RGB area at rgbOffset. A non-positive rgbStride returns false
            // with nothing written.
            if (l.rgbStride <= 0) return false;
            std::memcpy(destination, nv12 + l.rgbOffset, static_cast<size_t>(l.height) * l.rgbStride);
            return true;
    }
}

void fillBlackFrame(uint32_t targetCode, uint8_t* destination, uint64_t bytes, int32_t width, int32_t height)
{
    switch (targetCode) {
        case kCodeNv12:
        case kCodeI420: {
            // 4:2:0 black is luma 16 over the first width*height bytes and neutral chroma 128 for
            // the rest. The min keeps a buffer smaller than the luma area from being overrun.
            const uint64_t luma = std::min<uint64_t>(bytes, static_cast<uint64_t>(width) * height);
            std::memset(destination, 16, luma);
            std::memset(destination + luma, 128, bytes - luma);
            break;
        }
        case kCodeYuy2:
            // YUY2 black repeats the byte pair 16,128, and an odd trailing byte gets luma 16.
            for (uint64_t i = 0; i + 1 < bytes; i += 2) {
                destination[i] = 16;
                destination[i + 1] = 128;
            }
            if (bytes % 2) destination[bytes - 1] = 16;
            break;
        default:
            std::memset(destination, 0, bytes);
            // Other formats get zero colour with every fourth byte set to 255, so each four-byte
            // pixel is opaque black.
            for (uint64_t i = 3; i < bytes; i += 4) destination[i] = 255;
            break;
    }
}

}  // namespace camera
