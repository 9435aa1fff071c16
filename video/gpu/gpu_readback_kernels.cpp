/*
 * Computes a draw's output bytes straight from an RGBA8 picture, for draws where the programs read
 * the picture texel for texel. packBytesMain fills a packed layout in which each 4-byte target
 * pixel holds four luma bytes or two U, V pairs. Luma rows come first, then chroma rows, and
 * target rows are laid out at an atlas width taken from the constants. cameraRgbBytesMain copies a
 * picture row bottom-up as B, G, R with alpha forced opaque. Both return false and write nothing
 * when blending or when the picture fails the checks. SSE2 loops take groups of four target pixels
 * only while every picture column read is inside the picture; scalar loops clamp at the edges.
 */
#include "video/gpu/gpu_readback_kernels.h"

#include "video/gpu/gpu_video_shaders.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pg = platform::gpu;
using namespace gpu_parameters;

// left and top are always written with the truncated origin. The result is true only for an
// integral origin and a viewport size equal to the draw's size constants, so x = 10.5 gives left
// 10 and false.
bool viewportOneToOne(const pg::DrawInputs& in, int& left, int& top)
{
    const pg::Viewport& v = in.viewport;
    left = static_cast<int>(v.x);
    top = static_cast<int>(v.y);
    return v.width == in.constants[kSize] && v.height == in.constants[kSize + 1] && static_cast<float>(left) == v.x &&
           static_cast<float>(top) == v.y;
}

namespace {

// The draw's picture as RGBA bytes, rows and columns clamped to its edges as the
// programs' sampling does.
struct Picture {
    const uint8_t* first = nullptr;
    size_t pitch = 0;
    int width = 0;
    int height = 0;

    // Clamping repeats the edge texel: row(-1) is row 0, and pixel(row, width + 2) is the last
    // column.
    const uint8_t* row(int y) const { return first + static_cast<size_t>(std::clamp(y, 0, height - 1)) * pitch; }
    const uint8_t* pixel(const uint8_t* row, int x) const { return row + 4 * std::clamp(x, 0, width - 1); }
};

// True when the programs read the picture texel for texel from an RGBA8 view: only then
// are their colours the picture's bytes exactly.
bool rgbaPicture(const pg::DrawInputs& in, Picture& out)
{
    const float* c = in.constants;
    const pg::ShaderResourceView* image = in.views[0];
    if (!image || !image->texture || image->format != pg::Format::Rgba8 || c[kChroma + 2] != 0.0f) return false;
    const int w = static_cast<int>(c[kSize]), h = static_cast<int>(c[kSize + 1]);
    // The size constants must be whole numbers, the second size pair must equal the first, and the
    // view must have that size. A nonzero value at kChroma + 2 also rules the fast path out.
    if (w <= 0 || h <= 0 || static_cast<float>(w) != c[kSize] || static_cast<float>(h) != c[kSize + 1] ||
        c[kSize + 2] != c[kSize] || c[kSize + 3] != c[kSize + 1] || image->width() != w || image->height() != h)
        return false;
    const pg::Texture& texture = *image->texture;
    out.first = texture.plane(image->slice, image->plane);
    out.pitch = static_cast<size_t>(texture.rowPitch());
    out.width = w;
    out.height = h;
    return true;
}

// A weighted sum rounded with +128 >> 8 plus 16: white gives 56228 >> 8 = 219, then 235, and black
// gives 16.
uint8_t lumaOf(const uint8_t* p)
{
    return static_cast<uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
}

// U and V of the 2×2 block whose columns are a, b in the upper row and c, d in the lower.
void chromaOf(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t* uv)
{
    int m[3];
    for (int k = 0; k < 3; ++k) m[k] = (a[k] + b[k] + c[k] + d[k] + 2) >> 2;
    uv[0] = static_cast<uint8_t>(((-38 * m[0] - 74 * m[1] + 112 * m[2] + 128) >> 8) + 128);
    uv[1] = static_cast<uint8_t>(((112 * m[0] - 94 * m[1] - 18 * m[2] + 128) >> 8) + 128);
}

#if defined(__SSE2__)
// Adds neighbouring 32-bit lanes: {a0+a1, a2+a3, b0+b1, b2+b3}.
inline __m128i pairSums(__m128i a, __m128i b)
{
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of four RGBA pixels as 32-bit lanes.
inline __m128i lumaFour(const uint8_t* p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i sums = pairSums(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights),
                                  _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights));
    return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(128)), 8), _mm_set1_epi32(16));
}

// {U, V, U, V} of the two 2×2 blocks over four columns of two rows, as 32-bit lanes.
inline __m128i chromaFour(const uint8_t* upper, const uint8_t* lower)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower));
    const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    const __m128i blocks = _mm_unpacklo_epi64(_mm_add_epi16(left, _mm_srli_si128(left, 8)),
                                              _mm_add_epi16(right, _mm_srli_si128(right, 8)));
    const __m128i m = _mm_srli_epi16(_mm_add_epi16(blocks, _mm_set1_epi16(2)), 2);
    const __m128i u = _mm_madd_epi16(m, _mm_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0));
    const __m128i v = _mm_madd_epi16(m, _mm_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0));
    const __m128i sums = pairSums(u, v);  // U0, U1, V0, V1
    const __m128i bytes =
        _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(128)), 8), _mm_set1_epi32(128));
    return _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0));
}

// Saturating packs turn sixteen 32-bit lanes into sixteen bytes in the order a, b, c, d.
inline void storeFour(__m128i a, __m128i b, __m128i c, __m128i d, uint8_t* out)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
}
#endif

// `pixels` target pixels of luma: picture columns x .. x + 4 * pixels - 1 of one row.
void lumaRun(const Picture& picture, const uint8_t* row, int x, int pixels, uint8_t* out)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= pixels && x + 4 * i + 16 <= picture.width; i += 4) {
        const uint8_t* p = row + 4 * static_cast<size_t>(x + 4 * i);
        storeFour(lumaFour(p), lumaFour(p + 16), lumaFour(p + 32), lumaFour(p + 48), out + 4 * i);
    }
#endif
    for (; i < pixels; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = lumaOf(picture.pixel(row, x + 4 * i + k));
}

// `pixels` target pixels of chroma (U, V of two blocks each) from rows `upper`, `lower`.
void chromaRun(const Picture& picture, const uint8_t* upper, const uint8_t* lower, int x, int pixels, uint8_t* out)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= pixels && x + 4 * i + 16 <= picture.width; i += 4) {
        const size_t at = 4 * static_cast<size_t>(x + 4 * i);
        storeFour(chromaFour(upper + at, lower + at), chromaFour(upper + at + 16, lower + at + 16),
                  chromaFour(upper + at + 32, lower + at + 32), chromaFour(upper + at + 48, lower + at + 48),
                  out + 4 * i);
    }
#endif
    for (; i < pixels; ++i)
        for (int k = 0; k < 2; ++k) {
            const int column = x + 4 * i + 2 * k;
            chromaOf(picture.pixel(upper, column), picture.pixel(upper, column + 1), picture.pixel(lower, column),
                     picture.pixel(lower, column + 1), out + 4 * i + 2 * k);
        }
}

// RGBA words to bottom-up camera words: B, G, R, opaque.
inline uint32_t bgrOpaque(uint32_t rgba)
{
    // On a little-endian machine, the word 0x80332211 (bytes R 11, G 22, B 33) becomes 0xFF112233,
    // stored as bytes 33 22 11 FF.
    return (rgba >> 16 & 0xffu) | (rgba & 0xff00u) | (rgba & 0xffu) << 16 | 0xff000000u;
}

}  // namespace

// n is the linear target index y·atlas + x0. Each picture row takes w4 target pixels, and rows
// below h2 are luma while the rest are chroma from picture row pairs. For a 10×5 picture, w4 = 3
// and h2 = 6, so n = 20 gives row 6, column 2: chroma from picture rows 0 and 1, columns 8..11.
bool packBytesMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, bool blend, uint8_t* target)
{
    Picture picture;
    if (blend || !rgbaPicture(in, picture)) return false;
    const int64_t atlas = static_cast<int64_t>(in.constants[kChroma + 3]);
    const int64_t w4 = (static_cast<int64_t>(picture.width) + 3) / 4;
    const int64_t h2 = (static_cast<int64_t>(picture.height) + 1) / 2 * 2;
    int64_t n = static_cast<int64_t>(y) * atlas + x0;
    // A target row holds the packed pixels of one or more picture rows: one run per row.
    for (int32_t done = 0; done < count;) {
        const int64_t row = n / w4;
        const int64_t column = n % w4;
        // A run stops at the end of a packed row, so one call can span several picture rows.
        const int pixels = static_cast<int>(std::min<int64_t>(count - done, w4 - column));
        uint8_t* out = target + 4 * static_cast<size_t>(done);
        const int x = static_cast<int>(column * 4);
        if (row < h2) {
            lumaRun(picture, picture.row(static_cast<int>(row)), x, pixels, out);
        } else {
            // The upper row is capped at the height, and row() clamps both rows to the last
            // picture row.
            const int upper = static_cast<int>(std::min<int64_t>(2 * (row - h2), picture.height));
            chromaRun(picture, picture.row(upper), picture.row(upper + 1), x, pixels, out);
        }
        done += pixels;
        n += pixels;
    }
    return true;
}

// The picture is flipped vertically: target row `top` reads the last picture row. Target pixel i
// reads picture column x0 − left + i.
bool cameraRgbBytesMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, bool blend, uint8_t* target)
{
    Picture picture;
    int left, top;
    if (blend || !rgbaPicture(in, picture) || !viewportOneToOne(in, left, top)) return false;
    const uint8_t* row = picture.row(picture.height - 1 - (y - top));
    const int first = x0 - left;
    const auto one = [&](int32_t i) {
        uint32_t word;
        std::memcpy(&word, picture.pixel(row, first + i), 4);
        word = bgrOpaque(word);
        std::memcpy(target + 4 * static_cast<size_t>(i), &word, 4);
    };
    int32_t i = 0;
    // Columns left of the picture go through the clamping scalar path, so the SSE2 loop starts
    // only at column 0 or later.
    for (; i < count && first + i < 0; ++i) one(i);
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xff), middle = _mm_set1_epi32(0xff00);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; i + 4 <= count && first + i + 4 <= picture.width; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(first + i)));
        // Does what bgrOpaque does, on four pixels at once.
        const __m128i swapped =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_and_si128(v, middle)),
                         _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16), opaque));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * static_cast<size_t>(i)), swapped);
    }
#endif
    for (; i < count; ++i) one(i);
    return true;
}
