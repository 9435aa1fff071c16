/*
 * Fixed-point row kernels for drawing pictures on the CPU: mixing two byte lines into 16-bit fine
 * values, sampling luma, chroma or RGBA lines with two taps and a weight per target pixel, turning
 * luma and chroma into RGBA8 (written, or mixed under an opacity), blending RGBA8 texels, and
 * transposing texels. Each public kernel lets an AVX2 helper take the first pixels when the
 * processor reports AVX2, goes on with an SSE2 loop, and finishes in a scalar loop; each stage
 * resumes at the index the previous one returned. yuvCoefficients prepares a picture's Yuv
 * constants once. chromaRun, lumaWindows and chromaWindows analyse a row's tap arrays, so
 * lumaAlong and chromaAlong can use plain loads instead of per-pixel gathers.
 */
#include "video/gpu/canvas_fixed_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
// Set only where GCC-style target attributes exist; wideVectors asks at run time whether the
// processor can run them.
#define CANVAS_FIXED_WIDE 1
#endif

namespace canvas_fixed {

namespace {

// The colour sums carry 14 fractional bits; a blended colour keeps 5 of them (1/32 byte)
// until it is mixed with the target.
constexpr int kSumBits = 14;
// kBlendTop is a full channel in 1/32 byte units (8160), and kOne is 1.0 with 14 fractional bits
// (16384). kMixBits (19) is the shift after a 1/32-byte colour is multiplied by a 14-bit weight.
constexpr int kBlendBits = 5;
constexpr int32_t kBlendTop = 255 << kBlendBits;
constexpr int32_t kOne = 1 << kSumBits;
constexpr int kMixBits = kSumBits + kBlendBits;
// A full byte in the fine units of the mixed lines.
constexpr int16_t kFineTop = 255 << kFineBits;

inline int32_t clampTo(int32_t v, int32_t top)
{
    return std::min(std::max(v, 0), top);
}

// Rounds, then rejects values outside int16; the negated comparison also rejects NaN.
bool fixed16(double v, int16_t& out)
{
    const double r = std::round(v);
    if (!(r >= -32768.0 && r <= 32767.0)) return false;
    out = static_cast<int16_t>(r);
    return true;
}

// Offsets are limited to ±1e9, below the int32 range, so the products added to them keep headroom;
// NaN fails as in fixed16.
bool fixed32(double v, int32_t& out)
{
    const double r = std::round(v);
    if (!(r >= -1e9 && r <= 1e9)) return false;
    out = static_cast<int32_t>(r);
    return true;
}

// One pixel of `yuvRow`; also the pixels after the last group of eight.
inline void yuvPixel(const Yuv& k, int32_t toY, int32_t l, int32_t u, int32_t v, uint8_t* q)
{
    const int32_t r = l * toY + v * k.rv + k.r0;
    const int32_t g = l * toY + u * k.gu + v * k.gv + k.g0;
    const int32_t b = l * toY + u * k.bu + k.b0;
    if (!k.blend) {
        q[0] = static_cast<uint8_t>(clampTo(r >> kSumBits, 255));
        q[1] = static_cast<uint8_t>(clampTo(g >> kSumBits, 255));
        q[2] = static_cast<uint8_t>(clampTo(b >> kSumBits, 255));
        q[3] = k.alpha;
        return;
    }
    constexpr int kShift = kSumBits - kBlendBits;
    const int32_t p[4] = {clampTo(r >> kShift, kBlendTop), clampTo(g >> kShift, kBlendTop),
                          clampTo(b >> kShift, kBlendTop), kBlendTop};
    for (int c = 0; c < 4; ++c)
        q[c] = static_cast<uint8_t>(
            (p[c] * k.opacity14 + (q[c] << kBlendBits) * (kOne - k.opacity14) + (1 << (kMixBits - 1))) >> kMixBits);
}

#if defined(__SSE2__)
// Two 16-bit values as one 32-bit lane, `low` first: the layout _mm_madd_epi16 pairs up.
inline __m128i lanePair(int32_t low, int32_t high)
{
    return _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low)));
}

// Eight pixels as four 8-lane channels (values 0..255) to RGBA8.
inline void storeChannels(__m128i r, __m128i g, __m128i b, __m128i a, uint8_t* q)
{
    const __m128i rb = _mm_packus_epi16(r, b), ga = _mm_packus_epi16(g, a);
    const __m128i rg = _mm_unpacklo_epi8(rb, ga), ba = _mm_unpackhi_epi8(rb, ga);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), _mm_unpackhi_epi16(rg, ba));
}

// Eight luma values as 16-bit lanes.
inline __m128i lumaEight(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i lumaEight(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// The luma coefficient for luma bytes, or for luma in 1/16 byte units.
inline int16_t lumaCoefficient(const Yuv& k, const uint8_t*)
{
    return k.y;
}
inline int16_t lumaCoefficient(const Yuv& k, const int16_t*)
{
    return k.yFine;
}

#if defined(CANVAS_FIXED_WIDE)
// The same rows sixteen pixels at a time on processors with 256-bit integer vectors.
#define WIDE __attribute__((target("avx2")))

WIDE inline __m256i widePair(int32_t low, int32_t high)
{
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low)));
}

// Sixteen pixels as four channels (pixels 0..7 in the low half, 8..15 in the high) to RGBA8.
WIDE inline void wideStore(__m256i r, __m256i g, __m256i b, __m256i a, uint8_t* q)
{
    const __m256i rb = _mm256_packus_epi16(r, b), ga = _mm256_packus_epi16(g, a);
    const __m256i rg = _mm256_unpacklo_epi8(rb, ga), ba = _mm256_unpackhi_epi8(rb, ga);
    const __m256i lo = _mm256_unpacklo_epi16(rg, ba), hi = _mm256_unpackhi_epi16(rg, ba);  // 0..3 8..11, 4..7 12..15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Colour sums of one channel: luma terms plus the chroma pairs times `to`, shifted.
WIDE inline __m256i wideChannel(__m256i yLo, __m256i yHi, __m256i cLo, __m256i cHi, __m256i to, __m256i offset,
                                __m128i shift)
{
    const __m256i lo = _mm256_add_epi32(_mm256_add_epi32(yLo, offset), _mm256_madd_epi16(cLo, to));
    const __m256i hi = _mm256_add_epi32(_mm256_add_epi32(yHi, offset), _mm256_madd_epi16(cHi, to));
    return _mm256_packs_epi32(_mm256_sra_epi32(lo, shift), _mm256_sra_epi32(hi, shift));
}

// Channel `channel` of sixteen target pixels mixed under the picture's clamped colour p.
WIDE inline __m256i wideMixed(__m256i p, __m256i t0, __m256i t1, __m128i channel, __m256i mix)
{
    const __m256i low = _mm256_set1_epi32(0xff), half = _mm256_set1_epi32(1 << (kMixBits - 1));
    p = _mm256_min_epi16(_mm256_max_epi16(p, _mm256_setzero_si256()), _mm256_set1_epi16(kBlendTop));
    const __m256i c0 = _mm256_and_si256(_mm256_srl_epi32(t0, channel), low);
    const __m256i c1 = _mm256_and_si256(_mm256_srl_epi32(t1, channel), low);
    // Packing works per half: put pixels 0..7 back before 8..15.
    const __m256i old = _mm256_slli_epi16(_mm256_permute4x64_epi64(_mm256_packs_epi32(c0, c1), 0xd8), kBlendBits);
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(p, old), mix);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(p, old), mix);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, half), kMixBits),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, half), kMixBits));
}

WIDE inline __m256i wideLuma(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
WIDE inline __m256i wideLuma(const int16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Pixels of `yuvRow` in groups of sixteen; returns how many it wrote.
template <typename Luma>
WIDE int32_t yuvRowWide(const Yuv& k, const Luma* luma, const int16_t* uv, int32_t count, uint8_t* target)
{
    const __m256i zero = _mm256_setzero_si256(), toY = widePair(lumaCoefficient(k, luma), 0);
    const __m256i toR = widePair(0, k.rv), toG = widePair(k.gu, k.gv), toB = widePair(k.bu, 0);
    const __m256i r0 = _mm256_set1_epi32(k.r0), g0 = _mm256_set1_epi32(k.g0), b0 = _mm256_set1_epi32(k.b0);
    const __m128i shift = _mm_cvtsi32_si128(k.blend ? kSumBits - kBlendBits : kSumBits);
    const __m256i alpha = _mm256_set1_epi16(k.blend ? static_cast<int16_t>(kBlendTop) : k.alpha);
    const __m256i mix = widePair(k.opacity14, kOne - k.opacity14);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i l = wideLuma(luma + i);
        // Halves hold pixels 0..3 and 8..11 (lo), 4..7 and 12..15 (hi).
        const __m256i yLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(l, zero), toY);
        const __m256i yHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(l, zero), toY);
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 2 * i));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 2 * i + 16));
        // Reordered to match yLo and yHi: cLo gets the pairs of pixels 0..3 and 8..11, cHi those
        // of 4..7 and 12..15.
        const __m256i cLo = _mm256_permute2x128_si256(c0, c1, 0x20), cHi = _mm256_permute2x128_si256(c0, c1, 0x31);
        const __m256i r = wideChannel(yLo, yHi, cLo, cHi, toR, r0, shift);
        const __m256i g = wideChannel(yLo, yHi, cLo, cHi, toG, g0, shift);
        const __m256i b = wideChannel(yLo, yHi, cLo, cHi, toB, b0, shift);
        uint8_t* q = target + 4 * static_cast<size_t>(i);
        if (!k.blend) {
            wideStore(r, g, b, alpha, q);
            continue;
        }
        const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
        // Shifts 0, 8, 16 and 24 pick R, G, B and A out of each little-endian RGBA word.
        wideStore(wideMixed(r, t0, t1, _mm_cvtsi32_si128(0), mix), wideMixed(g, t0, t1, _mm_cvtsi32_si128(8), mix),
                  wideMixed(b, t0, t1, _mm_cvtsi32_si128(16), mix),
                  wideMixed(alpha, t0, t1, _mm_cvtsi32_si128(24), mix), q);
    }
    return i;
}
// Values of `linesMixed` in groups of sixteen; returns how many it wrote.
WIDE int32_t linesMixedWide(const uint8_t* first, const uint8_t* second, int32_t weight, int32_t n, int16_t* out)
{
    constexpr int kShift = kWeightBits - kFineBits;
    const __m256i w = widePair((1 << kWeightBits) - weight, weight), half = _mm256_set1_epi32(1 << (kShift - 1));
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + j)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second + j)));
        const __m256i lo =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w), half), kShift);
        const __m256i hi =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w), half), kShift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_packs_epi32(lo, hi));
    }
    return j;
}

// Chroma line values for `chromaAlong` at pair `at`, group n of eight pixels (sixteen
// pixels of a run use eight neighbouring texels per phase), in run order.
WIDE inline __m256i wideTexels(const int16_t* line, int32_t at, int32_t n, int32_t step)
{
    if (step > 0) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + at + 16 * n));
    const __m256i backwards = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + at - 16 * n - 14));
    return _mm256_permutevar8x32_epi32(backwards, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// Mixes both taps' texels for eight pixels of one phase with that phase's single weight, rounded
// and shifted by kWeightBits.
WIDE inline __m256i wideChromaMixed(const int16_t* line, int32_t at0, int32_t at1, int32_t weight, int32_t n,
                                    int32_t step)
{
    const __m256i w = widePair((1 << kWeightBits) - weight, weight);
    const __m256i round = _mm256_set1_epi32(1 << (kWeightBits - 1));
    const __m256i a = wideTexels(line, at0, n, step), c = wideTexels(line, at1, n, step);
    const __m256i lo =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, c), w), round), kWeightBits);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, c), w), round), kWeightBits);
    return _mm256_packs_epi32(lo, hi);
}

// Pixels of a chroma run in groups of sixteen from its start; returns how many it wrote.
WIDE int32_t chromaRunWide(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight,
                           const ChromaRun& run, int16_t* uv)
{
    const int32_t b = run.begin;
    int32_t done = 0;
    for (int32_t n = 0; b + done + 16 <= run.end; ++n, done += 16) {
        const __m256i even = wideChromaMixed(line, at0[b], at1[b], weight[b], n, run.step);
        const __m256i odd = wideChromaMixed(line, at0[b + 1], at1[b + 1], weight[b + 1], n, run.step);
        const __m256i lo = _mm256_unpacklo_epi32(even, odd),
                      hi = _mm256_unpackhi_epi32(even, odd);  // 0..3 8..11, 4..7 12..15
        int16_t* out = uv + 2 * static_cast<ptrdiff_t>(b + done);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return done;
}
// Per pixel, keep = 1 − weight and weight as one pair of 16-bit lanes, for eight pixels.
WIDE __m256i wideWeightPairs(const int16_t* weight)
{
    const __m256i w = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weight)));
    const __m256i keep = _mm256_sub_epi32(_mm256_set1_epi32(1 << kWeightBits), w);
    return _mm256_or_si256(keep, _mm256_slli_epi32(w, 16));
}

// `lumaAlong` for scaled pictures, sixteen pixels a step: the two texels of each pixel are
// gathered as 32-bit words (the second half of each word is not used, so the line needs one
// spare value after its last), paired and mixed in one multiply-add. Returns the pixels done.
// Eight pixels of `lumaAlongWide`, as 32-bit values.
WIDE __m256i lumaEight(const int* base, const int32_t* at0, const int32_t* at1, const int16_t* weight)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    // The gathers take byte offsets: scale 2 on the value index.
    const __m256i a = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at0)), 2);
    const __m256i b = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at1)), 2);
    // Little-endian, the low half of each gathered word is the value at the tap index; the second
    // tap's is moved to the high half to meet its weight.
    const __m256i pairs = _mm256_or_si256(_mm256_and_si256(a, low), _mm256_slli_epi32(b, 16));
    const __m256i round = _mm256_set1_epi32(1 << (kWeightBits - 1));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, wideWeightPairs(weight)), round), kWeightBits);
}

// Counts are relative to the pointers passed in; lumaAlong passes them already offset past the
// windowed pixels.
WIDE int32_t lumaAlongWide(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight,
                           int32_t count, int16_t* luma)
{
    const auto* base = reinterpret_cast<const int*>(line);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i packed = _mm256_packs_epi32(lumaEight(base, at0 + i, at1 + i, weight + i),
                                                  lumaEight(base, at0 + i + 8, at1 + i + 8, weight + i + 8));
        // packs works within 128-bit lanes (0..3 8..11, 4..7 12..15): put the quarters in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

// `chromaAlong` for pixels outside a regular run, eight pixels a step: each pixel's (u, v)
// pair is one gathered 32-bit word, and interleaving the two taps' words lines up u and v of
// both with the pixel's weight pair for one multiply-add, already in output order.
WIDE int32_t chromaAlongWide(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight,
                             int32_t from, int32_t to, int16_t* uv)
{
    const auto* base = reinterpret_cast<const int*>(line);
    const __m256i round = _mm256_set1_epi32(1 << (kWeightBits - 1));
    int32_t i = from;
    for (; i + 8 <= to; i += 8) {
        const __m256i a =
            _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at0 + i)), 2);
        const __m256i b =
            _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at1 + i)), 2);
        const __m256i w = wideWeightPairs(weight + i);
        // Per 128-bit lane: pixels 0, 1 (4, 5) from the low halves, 2, 3 (6, 7) from the high.
        const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), _mm256_unpacklo_epi32(w, w));
        const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), _mm256_unpackhi_epi32(w, w));
        const __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), kWeightBits),
                                                  _mm256_srai_epi32(_mm256_add_epi32(hi, round), kWeightBits));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + 2 * static_cast<ptrdiff_t>(i)), packed);
    }
    return i;
}
// Two groups of window taps (g and g + 1) in one vector: each 128-bit half is one group's
// eight line values reordered by its shuffle.
WIDE inline __m256i windowTaps(const int16_t* line, const TapWindows& windows, int32_t g)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + windows.base[g]));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + windows.base[g + 1]));
    const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(windows.shuffle.data() + 16 * g));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), order);
}

// Eight pixels of `lumaWindowsWide` from pixel i, as 32-bit values.
WIDE inline __m256i lumaWindowEight(const int16_t* line, const TapWindows& windows, const int16_t* weight, int32_t i)
{
    const __m256i mixed = _mm256_madd_epi16(windowTaps(line, windows, i / 4), wideWeightPairs(weight + i));
    return _mm256_srai_epi32(_mm256_add_epi32(mixed, _mm256_set1_epi32(1 << (kWeightBits - 1))), kWeightBits);
}

// `lumaAlong` through windows, sixteen pixels (four groups) a step; returns the pixels done.
WIDE int32_t lumaWindowsWide(const int16_t* line, const TapWindows& windows, const int16_t* weight, int32_t count,
                             int16_t* luma)
{
    const auto groups = static_cast<int32_t>(windows.base.size());
    int32_t i = 0;
    // A step reads up to group i/4 + 3, so (i + 16)/4 must not pass the group count. The pixels
    // left go to lumaAlongWide and then the scalar loop.
    for (; i + 16 <= count && (i + 16) / 4 <= groups; i += 16) {
        const __m256i packed = _mm256_packs_epi32(lumaWindowEight(line, windows, weight, i),
                                                  lumaWindowEight(line, windows, weight, i + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

// `chromaAlong` through windows from pixel 0, eight pixels (four groups) a step; returns the
// pixels done.
WIDE int32_t chromaWindowsWide(const int16_t* line, const TapWindows& windows, const int16_t* weight, int32_t count,
                               int16_t* uv)
{
    const __m256i round = _mm256_set1_epi32(1 << (kWeightBits - 1));
    // Each group holds two pixels, so a step reads groups i/2 to i/2 + 3. The cross-lane permutes
    // give the first vector the weight pairs of pixels 0, 0, 1, 1 | 2, 2, 3, 3 and the second
    // those of 4..7: one copy for u, one for v.
    const __m256i firstFour = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i lastFour = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const int32_t groups = static_cast<int32_t>(windows.base.size());
    int32_t i = 0;
    for (; i + 8 <= count && (i + 8) / 2 <= groups; i += 8) {
        // Each pixel's weight pair twice: once for u, once for v.
        const __m256i pairs = wideWeightPairs(weight + i);
        const __m256i first =
            _mm256_madd_epi16(windowTaps(line, windows, i / 2), _mm256_permutevar8x32_epi32(pairs, firstFour));
        const __m256i second =
            _mm256_madd_epi16(windowTaps(line, windows, i / 2 + 2), _mm256_permutevar8x32_epi32(pairs, lastFour));
        // The packs leave pixels 0, 1, 4, 5 | 2, 3, 6, 7 as 64-bit quarters; the permute puts them
        // in order.
        const __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(first, round), kWeightBits),
                                                  _mm256_srai_epi32(_mm256_add_epi32(second, round), kWeightBits));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + 2 * static_cast<ptrdiff_t>(i)),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}
#undef WIDE

// The processor is asked once, when the static is initialised on the first call.
bool wideVectors()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

}  // namespace

bool yuvCoefficients(float kY, float y0, float kUv, float uv0, float rv, float gu, float gv, float bu, float opacity,
                     bool blend, Yuv& out)
{
    const double one = kOne, fine = one / (1 << kFineBits);
    const double round = blend ? 1 << (kSumBits - kBlendBits - 1) : 1 << (kSumBits - 1);
    Yuv k;
    k.blend = blend;
    if (!(opacity >= 0.0f && opacity <= 1.0f)) return false;
    k.alpha = static_cast<uint8_t>(static_cast<int32_t>(255.0f * opacity + 0.5f));
    k.opacity14 = static_cast<int16_t>(std::lround(static_cast<double>(opacity) * one));
    const bool fits = fixed16(kY * one, k.y) && fixed16(kY * fine, k.yFine) && fixed16(rv * kUv * fine, k.rv) &&
                      fixed16(gu * kUv * fine, k.gu) && fixed16(gv * kUv * fine, k.gv) &&
                      fixed16(bu * kUv * fine, k.bu) && fixed32((y0 + rv * uv0) * one + round, k.r0) &&
                      fixed32((y0 + (gu + gv) * uv0) * one + round, k.g0) &&
                      fixed32((y0 + bu * uv0) * one + round, k.b0);
    // Sums of a byte luma and 12-bit chroma times these stay well inside 32 bits.
    if (!fits) return false;
    out = k;
    return true;
}

// Mixes two byte lines into fine values: first·(2^kWeightBits − weight) + second·weight, rounded
// and shifted right by kWeightBits − kFineBits. Weight 0 gives the first line raised to fine
// units.
void linesMixed(const uint8_t* first, const uint8_t* second, int32_t weight, int32_t n, int16_t* out)
{
    const int32_t keep = (1 << kWeightBits) - weight;
    constexpr int kShift = kWeightBits - kFineBits;
    int32_t j = 0;
#if defined(CANVAS_FIXED_WIDE)
    if (wideVectors()) j = linesMixedWide(first, second, weight, n, out);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), w = lanePair(keep, weight), half = _mm_set1_epi32(1 << (kShift - 1));
    for (; j + 8 <= n; j += 8) {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + j)), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + j)), zero);
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), half), kShift);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w), half), kShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(lo, hi));
    }
#endif
    for (; j < n; ++j)
        out[j] = static_cast<int16_t>((first[j] * keep + second[j] * weight + (1 << (kShift - 1))) >> kShift);
}

// Finds the stretch of the row where pixel i reads pixel i − 2's texels moved one (u, v) pair
// forward or back, with the same weight, so each of the two phases keeps one weight throughout.
// The step is measured at the middle: at0[mid] = 100 and at0[mid − 2] = 98 give step 1. Rows under
// sixteen pixels, other steps and stretches shorter than sixteen give the default ChromaRun.
ChromaRun chromaRun(const int32_t* at0, const int32_t* at1, const int16_t* weight, int32_t count)
{
    ChromaRun run;
    if (count < 16) return run;
    const int32_t mid = count / 2;
    const int32_t step = (at0[mid] - at0[mid - 2]) / 2;
    if (step != 1 && step != -1) return run;
    // Pixel i repeats pixel i − 2 one chroma texel (two line values) on.
    const auto follows = [&](int32_t i) {
        return at0[i] - at0[i - 2] == 2 * step && at1[i] - at1[i - 2] == 2 * step && weight[i] == weight[i - 2];
    };
    int32_t end = mid;
    while (end < count && follows(end)) ++end;
    int32_t begin = mid - 2;
    while (begin > 0 && follows(begin + 1)) --begin;
    if (end - begin >= 16) run = ChromaRun{begin, end, step};
    return run;
}

namespace {

// Windows over groups of `pixels` target pixels, each of which reads `values` neighbouring
// line values from each of its two taps (one luma value, or a u and a v).
TapWindows windowsOf(const int32_t* at0, const int32_t* at1, int32_t count, int32_t pixels, int32_t values)
{
    TapWindows windows;
    const int32_t groups = count / pixels;
    windows.base.resize(static_cast<size_t>(groups));
    windows.shuffle.resize(16 * static_cast<size_t>(groups));
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t first = g * pixels;
        int32_t low = at0[first], high = at0[first];
        for (int32_t i = first; i < first + pixels; ++i) {
            low = std::min({low, at0[i], at1[i]});
            high = std::max({high, at0[i], at1[i]});
        }
        if (high + values - 1 - low > 7) return TapWindows{};
        windows.base[static_cast<size_t>(g)] = low;
        // Per pixel and value: the first tap's value, then the second's, as the mixing pairs them.
        uint8_t* order = windows.shuffle.data() + 16 * static_cast<size_t>(g);
        for (int32_t i = first; i < first + pixels; ++i) {
            for (int32_t v = 0; v < values; ++v) {
                for (const int32_t at : {at0[i], at1[i]}) {
                    const auto byte = static_cast<uint8_t>(2 * (at + v - low));
                    *order++ = byte;
                    *order++ = static_cast<uint8_t>(byte + 1);
                }
            }
        }
    }
    return windows;
}

}  // namespace

// Four pixels of one value per tap fill a group's sixteen shuffle bytes.
TapWindows lumaWindows(const int32_t* at0, const int32_t* at1, int32_t count)
{
    return windowsOf(at0, at1, count, 4, 1);
}

// Two pixels with a u and a v per tap also fill sixteen shuffle bytes.
TapWindows chromaWindows(const int32_t* at0, const int32_t* at1, int32_t count)
{
    return windowsOf(at0, at1, count, 2, 2);
}

// Each pixel is line[at0]·(2^kWeightBits − w) + line[at1]·w, rounded and shifted by kWeightBits.
// On AVX2 the windows take the pixels they cover first, then lumaAlongWide continues from there
// with offset pointers; without AVX2 the windows are not used.
void lumaAlong(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight, int32_t count,
               int16_t* luma, const TapWindows* windows)
{
    constexpr int32_t half = 1 << (kWeightBits - 1);
    int32_t i = 0;
#if defined(CANVAS_FIXED_WIDE)
    if (wideVectors()) {
        if (windows && !windows->empty()) i = lumaWindowsWide(line, *windows, weight, count, luma);
        i += lumaAlongWide(line, at0 + i, at1 + i, weight + i, count - i, luma + i);
    }
#else
    (void)windows;
#endif
    for (; i < count; ++i) {
        const int32_t w = weight[i];
        luma[i] =
            static_cast<int16_t>((line[at0[i]] * ((1 << kWeightBits) - w) + line[at1[i]] * w + half) >> kWeightBits);
    }
}

// `line` holds (u, v) pairs, with the tap index pointing at u; uv receives one pair per pixel.
// Without a run but with windows, the windows start at pixel 0. With a run, the pixels before it
// go through `irregular`, the run itself goes sixteen and then eight pixels at a time with fixed
// per-phase weights, and the rest goes through `irregular` again.
void chromaAlong(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight, int32_t count,
                 const ChromaRun& run, int16_t* uv, const TapWindows* windows)
{
    constexpr int32_t half = 1 << (kWeightBits - 1);
    const auto one = [&](int32_t i) {
        const int32_t w = weight[i], keep = (1 << kWeightBits) - w;
        const int16_t* a = line + at0[i];
        const int16_t* b = line + at1[i];
        uv[2 * i] = static_cast<int16_t>((a[0] * keep + b[0] * w + half) >> kWeightBits);
        uv[2 * i + 1] = static_cast<int16_t>((a[1] * keep + b[1] * w + half) >> kWeightBits);
    };
    // Pixels outside the regular run, up to `to`.
    const auto irregular = [&](int32_t from, int32_t to) {
        int32_t i = from;
#if defined(CANVAS_FIXED_WIDE)
        if (wideVectors()) i = chromaAlongWide(line, at0, at1, weight, from, to, uv);
#endif
        for (; i < to; ++i) one(i);
    };
    int32_t i = 0;
#if defined(CANVAS_FIXED_WIDE)
    // A scaled picture has no regular run; its windows cover the row from the start.
    if (run.step == 0 && windows && !windows->empty() && wideVectors())
        i = chromaWindowsWide(line, *windows, weight, count, uv);
#else
    (void)windows;
#endif
#if defined(__SSE2__)
    if (run.step != 0) {
        irregular(0, run.begin);
        // The even and the odd pixels of eight each read four neighbouring chroma texels;
        // walking back, the four are loaded from below and turned round.
        const int32_t b = run.begin;
        // A run keeps each phase's weight, so the weights of its first two pixels serve for all of
        // it.
        const __m128i w0 = lanePair((1 << kWeightBits) - weight[b], weight[b]);
        const __m128i w1 = lanePair((1 << kWeightBits) - weight[b + 1], weight[b + 1]);
        const __m128i round = _mm_set1_epi32(half);
        const auto texels = [&](int32_t at, int32_t n) {
            if (run.step > 0) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at + 8 * n));
            // Backwards, the four texels ending at at + 1 are loaded and reversed as 32-bit pairs,
            // so the texel at `at` comes first.
            return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at - 8 * n - 6)), 0x1b);
        };
        const auto mixed = [&](int32_t pixel, __m128i w, int32_t n) {
            const __m128i a = texels(at0[pixel], n), c = texels(at1[pixel], n);
            const __m128i lo =
                _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, c), w), round), kWeightBits);
            const __m128i hi =
                _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, c), w), round), kWeightBits);
            return _mm_packs_epi32(lo, hi);
        };
        int32_t done = 0;
#if defined(CANVAS_FIXED_WIDE)
        if (wideVectors()) done = chromaRunWide(line, at0, at1, weight, run, uv);
#endif
        i = b + done;
        // n counts groups of eight pixels. After AVX2 has done `done` pixels, a multiple of
        // sixteen, the loop resumes at n = done / 8: done 32 gives n 4, a texel offset of 32
        // values, which is the sixteen texels the even pixels have passed.
        for (int32_t n = done / 8; b + 8 * n + 8 <= run.end; ++n, i += 8) {
            const __m128i even = mixed(b, w0, n), odd = mixed(b + 1, w1, n);
            // Interleaving even and odd pairs puts pixels i..i+3 in the first store and i+4..i+7
            // in the second.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * i), _mm_unpacklo_epi32(even, odd));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * i + 8), _mm_unpackhi_epi32(even, odd));
        }
    }
#endif
    // Finishes whatever is left after the run's whole groups, or the whole row when neither
    // windows nor a run applied.
    irregular(i, count);
}

namespace {

// The shared body of both yuvRow overloads: AVX2 from pixel 0, SSE2 eight pixels at a time from
// there, and yuvPixel for the rest, all with the same sums and clamps.
template <typename Luma>
void yuvRowOf(const Yuv& k, const Luma* luma, const int16_t* uv, int32_t count, uint8_t* target)
{
    const int16_t lumaTo = lumaCoefficient(k, luma);
    int32_t i = 0;
#if defined(CANVAS_FIXED_WIDE)
    if (wideVectors()) i = yuvRowWide(k, luma, uv, count, target);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), toY = lanePair(lumaTo, 0);
    const __m128i toR = lanePair(0, k.rv), toG = lanePair(k.gu, k.gv), toB = lanePair(k.bu, 0);
    const __m128i r0 = _mm_set1_epi32(k.r0), g0 = _mm_set1_epi32(k.g0), b0 = _mm_set1_epi32(k.b0);
    const __m128i shift = _mm_cvtsi32_si128(k.blend ? kSumBits - kBlendBits : kSumBits);
    const __m128i alpha = _mm_set1_epi16(k.blend ? static_cast<int16_t>(kBlendTop) : k.alpha);
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(kBlendTop)),
                  mix = lanePair(k.opacity14, kOne - k.opacity14);
    const __m128i mixHalf = _mm_set1_epi32(1 << (kMixBits - 1)), low = _mm_set1_epi32(0xff);
    // c0 holds the (u, v) pairs of pixels i..i+3 and c1 those of i+4..i+7, each pair one 32-bit
    // lane for the multiply-add.
    for (; i + 8 <= count; i += 8) {
        const __m128i l = lumaEight(luma + i);
        const __m128i yLo = _mm_madd_epi16(_mm_unpacklo_epi16(l, zero), toY);
        const __m128i yHi = _mm_madd_epi16(_mm_unpackhi_epi16(l, zero), toY);
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * i));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * i + 8));
        const auto channel = [&](__m128i to, __m128i offset) {
            const __m128i lo = _mm_add_epi32(_mm_add_epi32(yLo, offset), _mm_madd_epi16(c0, to));
            const __m128i hi = _mm_add_epi32(_mm_add_epi32(yHi, offset), _mm_madd_epi16(c1, to));
            return _mm_packs_epi32(_mm_sra_epi32(lo, shift), _mm_sra_epi32(hi, shift));
        };
        const __m128i r = channel(toR, r0), g = channel(toG, g0), b = channel(toB, b0);
        uint8_t* q = target + 4 * static_cast<size_t>(i);
        if (!k.blend) {
            storeChannels(r, g, b, alpha, q);
            continue;
        }
        const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
        // `channel` 0..3 selects the byte of each RGBA target word. The old byte is raised to 1/32
        // units before it is mixed with opacity14 and its complement.
        const auto mixed = [&](__m128i p, int channel) {
            p = _mm_min_epi16(_mm_max_epi16(p, zero), top);
            const __m128i c0 = _mm_and_si128(_mm_srli_epi32(t0, 8 * channel), low);
            const __m128i c1 = _mm_and_si128(_mm_srli_epi32(t1, 8 * channel), low);
            const __m128i old = _mm_slli_epi16(_mm_packs_epi32(c0, c1), kBlendBits);
            const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(p, old), mix);
            const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(p, old), mix);
            return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, mixHalf), kMixBits),
                                   _mm_srai_epi32(_mm_add_epi32(hi, mixHalf), kMixBits));
        };
        storeChannels(mixed(r, 0), mixed(g, 1), mixed(b, 2), mixed(alpha, 3), q);
    }
#endif
    for (; i < count; ++i) yuvPixel(k, lumaTo, luma[i], uv[2 * i], uv[2 * i + 1], target + 4 * static_cast<size_t>(i));
}

}  // namespace

void yuvRow(const Yuv& k, const uint8_t* luma, const int16_t* uv, int32_t count, uint8_t* target)
{
    yuvRowOf(k, luma, uv, count, target);
}

void yuvRow(const Yuv& k, const int16_t* luma, const int16_t* uv, int32_t count, uint8_t* target)
{
    yuvRowOf(k, luma, uv, count, target);
}

// Samples a line of RGBA texels in fine units (four values per texel, taps as texel indices) with
// two taps per pixel, then writes or blends the result into RGBA8. The coverage a14 =
// alpha·opacity·kOne/kFineTop is the high half of (alpha·16)·alphaScale. The colour factor is kOne
// without blending, opacity14 for premultiplied texels with alpha above 0 (0 otherwise), and a14
// for straight texels. The target gets kOne − a14, and alpha becomes kFineTop·a14 plus the old
// alpha's share.
void rgbaMixedRow(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight, int32_t count,
                  const RgbaDraw& draw, uint8_t* target)
{
    // Colour and alpha weights carry 14 bits: c = (colour·factor + target·(1 − a)) with the
    // picture's alpha a = A·opacity/255 worked out as a high product of A (1/16 units) times 16.
    constexpr int kShift = kSumBits + kFineBits;
    const int32_t opacity14 = static_cast<int32_t>(std::lround(static_cast<double>(draw.opacity) * kOne));
    const int32_t alphaScale =
        static_cast<int32_t>(std::lround(static_cast<double>(draw.opacity) * kOne / kFineTop * 65536.0 / 16.0));
    constexpr int32_t half = 1 << (kWeightBits - 1);
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi32(half), zero = _mm_setzero_si128();
    // Lanes 0–2 and 4–6 are the two pixels' colours. Lanes 3 and 7, their alphas, are masked out
    // here and replaced by kFineTop and a14.
    const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i alphaTop = _mm_set_epi16(kFineTop, 0, 0, 0, kFineTop, 0, 0, 0);
    const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(alphaScale)),
                  opacities = _mm_set1_epi16(static_cast<int16_t>(opacity14));
    const __m128i one = _mm_set1_epi16(kOne), mixHalf = _mm_set1_epi32(1 << (kShift - 1));
    const auto texel = [&](int32_t j) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + 4 * static_cast<ptrdiff_t>(at0[j])));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + 4 * static_cast<ptrdiff_t>(at1[j])));
        const __m128i w = lanePair((1 << kWeightBits) - weight[j], weight[j]);
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), round), kWeightBits);
    };
    for (; i + 2 <= count; i += 2) {
        const __m128i p = _mm_packs_epi32(texel(i), texel(i + 1));  // two pixels, four channels each
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xff), 0xff);
        // The unsigned high multiply matches the scalar ((alpha << 4)·alphaScale) >> 16; a
        // negative sampled alpha counts as 0.
        const __m128i a14 = _mm_mulhi_epu16(_mm_slli_epi16(_mm_max_epi16(alpha, zero), 4), scale);
        __m128i factor = !draw.blend          ? one
                         : draw.premultiplied ? _mm_and_si128(_mm_cmpgt_epi16(alpha, zero), opacities)
                                              : a14;
        factor = _mm_or_si128(_mm_and_si128(factor, colours), _mm_andnot_si128(colours, a14));
        const __m128i colour = _mm_or_si128(_mm_and_si128(p, colours), alphaTop);
        uint8_t* q = target + 4 * static_cast<size_t>(i);
        const __m128i old =
            draw.blend ? _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero),
                                        kFineBits)
                       : zero;
        const __m128i keep = _mm_sub_epi16(one, a14);
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(colour, old), _mm_unpacklo_epi16(factor, keep));
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(colour, old), _mm_unpackhi_epi16(factor, keep));
        const __m128i out = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, mixHalf), kShift),
                                            _mm_srai_epi32(_mm_add_epi32(hi, mixHalf), kShift));
        // The unsigned pack clamps to 0..255, as clampTo does in the scalar loop.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(out, out));
    }
#endif
    for (; i < count; ++i) {
        int32_t p[4];
        const int32_t w = weight[i];
        for (int c = 0; c < 4; ++c)
            p[c] = (line[4 * at0[i] + c] * ((1 << kWeightBits) - w) + line[4 * at1[i] + c] * w + half) >> kWeightBits;
        const int32_t alpha = std::max(p[3], 0);
        const int32_t a14 = ((alpha << 4) * alphaScale) >> 16;
        const int32_t factor = !draw.blend ? kOne : draw.premultiplied ? (alpha > 0 ? opacity14 : 0) : a14;
        uint8_t* q = target + 4 * static_cast<size_t>(i);
        for (int c = 0; c < 4; ++c) {
            const int32_t old = draw.blend ? q[c] << kFineBits : 0;
            const int32_t sum = (c == 3 ? kFineTop * a14 : p[c] * factor) + old * (kOne - a14);
            q[c] = static_cast<uint8_t>(clampTo((sum + (1 << (kShift - 1))) >> kShift, 255));
        }
    }
}

// Reads `count` RGBA8 texels, one every `stride` bytes, and writes them packed into `target`.
// Without blending they are copied. Otherwise each is mixed over the target with its straight
// alpha a: colour as c·a + t·(255 − a), alpha as 255·a + t·(255 − a), then 128 is added and the
// sum divided by 255 via (x + (x >> 8)) >> 8. For c 200, a 128, t 100: x = 38428, and (38428 +
// 150) >> 8 = 150.
void rgbaRow(const uint8_t* first, ptrdiff_t stride, int32_t count, bool blend, uint8_t* target)
{
    if (!blend) {
        if (stride == 4) {
            std::memcpy(target, first, 4 * static_cast<size_t>(count));
            return;
        }
        for (int32_t i = 0; i < count; ++i) std::memcpy(target + 4 * static_cast<size_t>(i), first + i * stride, 4);
        return;
    }
    int32_t i = 0;
#if defined(__SSE2__)
    // x = colour·a + target·(255 − a) (alpha: 255·a + target·(255 − a)) and x / 255 rounded,
    // exactly, in 16-bit lanes.
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
    const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1),
                  opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i alphas = _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
    const auto mix = [&](__m128i p, __m128i t) {
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xff), 0xff);
        p = _mm_or_si128(_mm_and_si128(p, colours), opaque);
        // The two weights add to 255, so x stays at most 255·255 + 128 and fits a 16-bit lane,
        // which the logical shifts treat as unsigned.
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(p, a), _mm_mullo_epi16(t, _mm_sub_epi16(full, a)));
        x = _mm_add_epi16(x, half);
        return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
    };
    for (; i + 4 <= count; i += 4) {
        __m128i p;
        if (stride == 4) {
            p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i * stride));
        } else {
            uint32_t w[4];
            for (int k = 0; k < 4; ++k) std::memcpy(&w[k], first + (i + k) * stride, 4);
            p = _mm_setr_epi32(static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]), static_cast<int32_t>(w[2]),
                               static_cast<int32_t>(w[3]));
        }
        uint8_t* q = target + 4 * static_cast<size_t>(i);
        // Opaque texels, the usual case, replace the target as they are.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(p, alphas), alphas)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), p);
            continue;
        }
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i lo = mix(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(t, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(t, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i) {
        const uint8_t* p = first + i * stride;
        uint8_t* q = target + 4 * static_cast<size_t>(i);
        const int32_t a = p[3];
        for (int c = 0; c < 4; ++c) {
            const int32_t x = (c == 3 ? 255 : p[c]) * a + q[c] * (255 - a) + 128;
            q[c] = static_cast<uint8_t>((x + (x >> 8)) >> 8);
        }
    }
}

void turnTexels(const uint8_t* first, ptrdiff_t stride, int32_t count, int32_t columns, uint32_t* out)
{
    const auto column = [&](int32_t i, int32_t k) {
        std::memcpy(out + static_cast<size_t>(k) * count + i, first + i * stride + 4 * k, 4);
    };
    int32_t i = 0;
#if defined(__SSE2__)
    // Four lines of four texels at a time, turned in registers.
    for (; i + 4 <= count; i += 4) {
        int32_t k = 0;
        for (; k + 4 <= columns; k += 4) {
            __m128i line[4];
            for (int j = 0; j < 4; ++j)
                line[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + (i + j) * stride + 4 * k));
            // Unpacking the 32-bit and then the 64-bit halves of four lines turns the block:
            // turned[j] holds column k + j of lines i..i+3.
            const __m128i t0 = _mm_unpacklo_epi32(line[0], line[1]), t1 = _mm_unpacklo_epi32(line[2], line[3]);
            const __m128i t2 = _mm_unpackhi_epi32(line[0], line[1]), t3 = _mm_unpackhi_epi32(line[2], line[3]);
            const __m128i turned[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                       _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
            for (int j = 0; j < 4; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(k + j) * count + i), turned[j]);
        }
        for (; k < columns; ++k)
            for (int j = 0; j < 4; ++j) column(i + j, k);
    }
#endif
    for (; i < count; ++i)
        for (int32_t k = 0; k < columns; ++k) column(i, k);
}

}  // namespace canvas_fixed
