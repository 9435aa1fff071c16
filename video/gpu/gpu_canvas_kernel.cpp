#include "video/gpu/gpu_canvas_kernel.h"

#include "video/gpu/canvas_fixed_rows.h"
#include "video/gpu/gpu_video_shaders.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace pg = platform::gpu;
using namespace gpu_parameters;

namespace {

// Two neighbouring texels of one axis and the weight of the second.
struct Tap {
    int32_t i0 = 0;
    int32_t i1 = 0;
    float w = 0;
};

// One picture axis as the preview program walks it: crop, clamps, then the texel grid of
// the picture (luma or RGBA) and of the chroma plane.
struct Axis {
    float cropStart = 0, cropLength = 1;
    float visible = 1;    // visible pixels
    float allocated = 1;  // allocated texture size the program normalises by
    float chromaOffset = 0;
    int32_t texels = 1;        // texels of the picture view
    int32_t chromaTexels = 1;  // texels of the chroma view

    static Tap tap(float f, int32_t count)
    {
        const float f0 = std::floor(f);
        Tap t;
        t.w = f - f0;
        t.i0 = std::clamp(static_cast<int32_t>(f0), 0, count - 1);
        t.i1 = std::clamp(static_cast<int32_t>(f0) + 1, 0, count - 1);
        return t;
    }

    // Taps for the normalised layer coordinate t along this axis.
    void taps(float t, Tap& picture, Tap& chroma) const
    {
        const float c0 = cropStart * visible;
        const float c1 = std::max(c0, (cropStart + cropLength) * visible - 1.0f);
        float p = std::clamp((cropStart + t * cropLength) * visible - 0.5f, c0, c1);
        p = std::clamp(p, 0.0f, visible - 1.0f);
        picture = tap((p + 0.5f) / allocated * static_cast<float>(texels) - 0.5f, texels);
        const float q = std::clamp((p + chromaOffset) / allocated, 1.0f / allocated,
                                   (2.0f * std::ceil(visible / 2.0f) - 1.0f) / allocated);
        chroma = tap(q * static_cast<float>(chromaTexels) - 0.5f, chromaTexels);
    }
};

// What one draw needs, built by each thread on its first row of the draw.
struct LayerDraw {
    uint64_t drawId = 0;
    int32_t x0 = 0, count = -1;
    bool columnsWalkY = false;  // a quarter turn: target columns run along the picture's y axis
    bool flipColumns = false, flipRows = false;
    Axis x, y;
    std::vector<Tap> columnPicture, columnChroma;  // relative to the spans below
    // The texels the columns reach along the column axis.
    int32_t pictureFrom = 0, pictureTo = 0, chromaFrom = 0, chromaTo = 0;
    // Column i shows picture texel `pictureFirst + pictureStep * i` of the line unfiltered
    // (pictureStep ±1), or pictureStep is 0: the common one-to-one layer needs no filtering.
    int32_t pictureFirst = 0, pictureStep = 0;
    // The chroma taps as separate arrays, offsets into the interleaved chroma line.
    std::vector<int32_t> chromaAt0, chromaAt1;
    std::vector<float> chromaWeight;
    // The same taps for the integer rows. A tap that shows one texel reads it first, with
    // weight 0, and the next line value pair second, so one-to-one pixels repeat in pairs.
    std::vector<int32_t> fixedAt0, fixedAt1;
    std::vector<int16_t> fixedWeights;
    std::vector<int32_t> pictureAt0, pictureAt1;  // the picture column taps, likewise
    std::vector<int16_t> pictureWeights;
    canvas_fixed::ChromaRun chromaRun;
    canvas_fixed::TapWindows pictureWindows, chromaWindows;
};

// A weight this close to 0 or 1 moves the result by less than 1/30 of a step; the
// coordinate arithmetic of a one-to-one layer leaves such weights.
constexpr float kUnfiltered = 1.0f / 8192.0f;

// The one texel a tap shows, or -1 when it mixes two.
int32_t texelOf(const Tap& t)
{
    return t.w < kUnfiltered ? t.i0 : t.w > 1.0f - kUnfiltered ? t.i1 : -1;
}

int32_t fixedWeight(float w)
{
    return static_cast<int32_t>(std::lround(w * (1 << canvas_fixed::kWeightBits)));
}

bool viewIs(const pg::ShaderResourceView* view, pg::Format format)
{
    return view && view->format == format;
}

// The draws the tables cover: plain RGBA or 8-bit planar pictures, without a key.
bool covered(const pg::DrawInputs& in)
{
    const float* c = in.constants;
    const float mode = c[kChroma + 2];
    const bool keyed = c[kKeyColor] != 0.0f && c[kKeyParameters + 2] != 1.0f;
    if (keyed || in.viewport.width <= 0.0f || in.viewport.height <= 0.0f) return false;
    if (mode == 0.0f) return viewIs(in.views[0], pg::Format::Rgba8);
    return mode > 0.0f && viewIs(in.views[0], pg::Format::R8) && viewIs(in.views[1], pg::Format::R8G8);
}

void prepare(const pg::DrawInputs& in, int32_t x0, int32_t count, LayerDraw& d)
{
    const float* c = in.constants;
    d.drawId = in.drawId;
    d.x0 = x0;
    d.count = count;
    const float rotation = c[kTransform];
    const bool mirror = c[kTransform + 3] != 0.0f;
    // After the mirror, turn (clockwise): 90 (tx, ty) → (ty, 1 − tx), 180 → (1 − tx, 1 − ty),
    // 270 → (1 − ty, tx); any other value leaves the coordinate as it is.
    const bool r90 = rotation == 90.0f, r180 = rotation == 180.0f, r270 = rotation == 270.0f;
    d.columnsWalkY = r90 || r270;
    d.flipColumns = mirror != (r90 || r180);
    d.flipRows = r180 || r270;

    const pg::ShaderResourceView* picture = in.views[0];
    const pg::ShaderResourceView* chroma = in.views[1];
    d.x = Axis{
        c[kCrop], c[kCrop + 2], c[kSize], c[kSize + 2], c[kChroma], picture->width(), chroma ? chroma->width() : 1};
    d.y = Axis{c[kCrop + 1],
               c[kCrop + 3],
               c[kSize + 1],
               c[kSize + 3],
               c[kChroma + 1],
               picture->height(),
               chroma ? chroma->height() : 1};

    const Axis& columnAxis = d.columnsWalkY ? d.y : d.x;
    d.columnPicture.resize(static_cast<size_t>(count));
    d.columnChroma.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        float t = (static_cast<float>(x0 + i) + 0.5f - in.viewport.x) / in.viewport.width;
        if (d.flipColumns) t = 1.0f - t;
        columnAxis.taps(t, d.columnPicture[i], d.columnChroma[i]);
    }
    const auto span = [](const std::vector<Tap>& taps, int32_t& from, int32_t& to) {
        from = to = taps.empty() ? 0 : taps.front().i0;
        for (const Tap& t : taps) {
            from = std::min({from, t.i0, t.i1});
            to = std::max({to, t.i0, t.i1});
        }
    };
    span(d.columnPicture, d.pictureFrom, d.pictureTo);
    span(d.columnChroma, d.chromaFrom, d.chromaTo);
    // Rows read the columns from lines that start at the first texel reached.
    for (Tap& t : d.columnPicture) t.i0 -= d.pictureFrom, t.i1 -= d.pictureFrom;
    for (Tap& t : d.columnChroma) t.i0 -= d.chromaFrom, t.i1 -= d.chromaFrom;
    d.chromaAt0.resize(static_cast<size_t>(count));
    d.chromaAt1.resize(static_cast<size_t>(count));
    d.chromaWeight.resize(static_cast<size_t>(count));
    d.fixedAt0.resize(static_cast<size_t>(count));
    d.fixedAt1.resize(static_cast<size_t>(count));
    d.fixedWeights.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        d.chromaAt0[i] = 2 * d.columnChroma[i].i0;
        d.chromaAt1[i] = 2 * d.columnChroma[i].i1;
        d.chromaWeight[i] = d.columnChroma[i].w;
        int32_t w = fixedWeight(d.columnChroma[i].w);
        d.fixedAt0[i] = w == (1 << canvas_fixed::kWeightBits) ? d.chromaAt1[i] : d.chromaAt0[i];
        if (w == (1 << canvas_fixed::kWeightBits)) w = 0;
        d.fixedAt1[i] = w == 0 ? d.fixedAt0[i] + 2 : d.chromaAt1[i];
        d.fixedWeights[i] = static_cast<int16_t>(w);
    }
    d.pictureAt0.resize(static_cast<size_t>(count));
    d.pictureAt1.resize(static_cast<size_t>(count));
    d.pictureWeights.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        d.pictureAt0[i] = d.columnPicture[i].i0;
        d.pictureAt1[i] = d.columnPicture[i].i1;
        d.pictureWeights[i] = static_cast<int16_t>(fixedWeight(d.columnPicture[i].w));
    }
    d.chromaRun = canvas_fixed::chromaRun(d.fixedAt0.data(), d.fixedAt1.data(), d.fixedWeights.data(), count);
    d.pictureWindows = canvas_fixed::lumaWindows(d.pictureAt0.data(), d.pictureAt1.data(), count);
    if (d.chromaRun.step == 0)
        d.chromaWindows = canvas_fixed::chromaWindows(d.fixedAt0.data(), d.fixedAt1.data(), count);
    d.pictureStep = 0;
    if (count > 1) {
        d.pictureFirst = texelOf(d.columnPicture[0]);
        const int32_t step = texelOf(d.columnPicture[1]) - d.pictureFirst;
        bool straight = d.pictureFirst >= 0 && (step == 1 || step == -1);
        for (int32_t i = 0; straight && i < count; ++i)
            straight = texelOf(d.columnPicture[i]) == d.pictureFirst + step * i;
        if (straight) d.pictureStep = step;
    }
}

inline float lerp(float a, float b, float w)
{
    return a + (b - a) * w;
}

inline const uint8_t* rowOf(const pg::ShaderResourceView& view, int32_t row)
{
    const pg::Texture& t = *view.texture;
    return t.plane(view.slice, view.plane) + static_cast<size_t>(row) * t.rowPitch();
}

// The texels of one view along the column axis, from texel `from` to `to` (index 0 is
// texel `from`), already interpolated across the row axis: with them each pixel of the
// row is one interpolation between two neighbours. N channels of one byte each.
template <int N>
const float* line(const pg::ShaderResourceView& view, bool columnsWalkY, const Tap& across, int32_t from, int32_t to,
                  std::vector<float>& storage, const std::vector<Tap>* reached = nullptr)
{
    storage.resize(static_cast<size_t>(to - from + 1) * N);
    float* out = storage.data();
    const uint8_t* const base = rowOf(view, 0);
    const size_t pitch = static_cast<size_t>(view.texture->rowPitch());
    // Along rows: two rows, one texel after the other. Along columns: a texel pair per row.
    const uint8_t* const r0 =
        base + (columnsWalkY ? static_cast<size_t>(from) * pitch + static_cast<size_t>(across.i0) * N
                             : static_cast<size_t>(across.i0) * pitch + static_cast<size_t>(from) * N);
    const uint8_t* const r1 =
        base + (columnsWalkY ? static_cast<size_t>(from) * pitch + static_cast<size_t>(across.i1) * N
                             : static_cast<size_t>(across.i1) * pitch + static_cast<size_t>(from) * N);
    const size_t step = columnsWalkY ? pitch : N;
    const float w = across.w;
    const auto texel = [&](int32_t j) {  // index j of the line, from the picture
        const uint8_t* a = r0 + static_cast<size_t>(j) * step;
        const uint8_t* b = r1 + static_cast<size_t>(j) * step;
        for (int k = 0; k < N; ++k) out[j * N + k] = lerp(a[k], b[k], w);
    };
    // A reduced picture reaches few of the texels between its first and last: only those
    // are worked out.
    if (reached && to - from + 1 > 2 * static_cast<int32_t>(reached->size())) {
        for (const Tap& t : *reached) texel(t.i0), texel(t.i1);
        return storage.data();
    }
    if (!columnsWalkY) {
        // Distinct buffers, said so the compiler makes vector code of it.
        float* __restrict dense = out;
        const uint8_t* __restrict a = r0;
        const uint8_t* __restrict b = r1;
        const int32_t n = (to - from + 1) * N;
        for (int32_t i = 0; i < n; ++i) dense[i] = lerp(a[i], b[i], w);
    } else {
        for (int32_t j = 0; j <= to - from; ++j) texel(j);
    }
    return storage.data();
}

void rgbaRow(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowTap, float* out)
{
    const float* c = in.constants;
    const bool premultiplied = c[kTransform + 2] != 0.0f;
    const float opacity = c[kTransform + 1];
    constexpr float kScale = 1.0f / 255.0f;
    thread_local std::vector<float> storage;
    const float* texels = line<4>(*in.views[0], d.columnsWalkY, rowTap, d.pictureFrom, d.pictureTo, storage);
    for (int32_t i = 0; i < d.count; ++i, out += 4) {
        const Tap& col = d.columnPicture[i];
        const float* a = texels + 4 * static_cast<ptrdiff_t>(col.i0);
        const float* b = texels + 4 * static_cast<ptrdiff_t>(col.i1);
        for (int k = 0; k < 4; ++k) out[k] = lerp(a[k], b[k], col.w) * kScale;
        if (premultiplied && out[3] > 0.0f)
            for (int k = 0; k < 3; ++k) out[k] /= out[3];
        out[3] *= opacity;
    }
}

void planarRow(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowPicture, const Tap& rowChroma, float* out)
{
    const float* c = in.constants;
    const float mode = c[kChroma + 2];
    const float yOffset = c[kRange], uvOffset = c[kRange + 1], yGain = c[kRange + 2], uvGain = c[kRange + 3];
    const float rv = c[kCoefficients], gu = c[kCoefficients + 1], gv = c[kCoefficients + 2], bu = c[kCoefficients + 3];
    const float opacity = c[kTransform + 1];
    constexpr float kScale = 1.0f / 255.0f;
    thread_local std::vector<float> lumaStorage, chromaStorage;
    const float* luma = line<1>(*in.views[0], d.columnsWalkY, rowPicture, d.pictureFrom, d.pictureTo, lumaStorage);
    const float* chroma = line<2>(*in.views[1], d.columnsWalkY, rowChroma, d.chromaFrom, d.chromaTo, chromaStorage);
    for (int32_t i = 0; i < d.count; ++i, out += 4) {
        const Tap& p = d.columnPicture[i];
        const Tap& q = d.columnChroma[i];
        const float yy = lerp(luma[p.i0], luma[p.i1], p.w) * kScale;
        const float su = lerp(chroma[2 * q.i0], chroma[2 * q.i1], q.w) * kScale;
        const float sv = lerp(chroma[2 * q.i0 + 1], chroma[2 * q.i1 + 1], q.w) * kScale;
        const float u = (su * mode - uvOffset) * uvGain;
        const float v = (sv * mode - uvOffset) * uvGain;
        const float y = (yy * mode - yOffset) * yGain;
        out[0] = std::clamp(y + rv * v, 0.0f, 1.0f);
        out[1] = std::clamp(y + gu * u + gv * v, 0.0f, 1.0f);
        out[2] = std::clamp(y + bu * u, 0.0f, 1.0f);
        out[3] = opacity;
    }
}

// ---- The byte form ----
// The same values as the float form, kept in byte units (0..255) and written to the target
// in one pass, four pixels at a time in vector registers; the pixels left at a row's end go
// one by one. Results differ from the float form by rounding only.

// Straight-alpha "over" of one pixel: `term` is what it adds to each colour channel (its
// colour, times its alpha when blending), `a` its alpha (0..1):
// c = term + target × (1 − a), alpha 255·a + target × (1 − a).
inline void mixPixel(const float term[3], float a, bool blend, uint8_t* out)
{
    const float keep = blend ? 1.0f - a : 0.0f;
    const auto byte = [](float v) {
        return static_cast<uint8_t>(static_cast<int32_t>(std::min(std::max(v, 0.0f), 255.0f) + 0.5f));
    };
    for (int k = 0; k < 3; ++k) out[k] = byte(term[k] + out[k] * keep);
    out[3] = byte(255.0f * a + out[3] * keep);
}

#if defined(__SSE2__)
// Four pixels of `mixPixel` at once: c holds their colour terms, a their alphas.
inline void mixFour(__m128 c0, __m128 c1, __m128 c2, __m128 a, bool blend, uint8_t* q)
{
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    __m128 c[4] = {c0, c1, c2, _mm_mul_ps(a, top)};
    if (blend) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i low = _mm_set1_epi32(0xff);
        const __m128 keep = _mm_sub_ps(_mm_set1_ps(1.0f), a);
        for (int k = 0; k < 4; ++k) {
            const __m128 d = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(old, 8 * k), low));
            c[k] = _mm_add_ps(c[k], _mm_mul_ps(d, keep));
        }
    }
    const auto bytes = [&](__m128 v) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(v, zero), top), half));
    };
    __m128i packed = bytes(c[0]);
    for (int k = 1; k < 4; ++k) packed = _mm_or_si128(packed, _mm_slli_epi32(bytes(c[k]), 8 * k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), packed);
}
#endif

// ---- Integer rows ----
// Upright layers at any scale, and layers drawn one-to-one (turned or mirrored or not),
// run in integers. Turned layers at other scales, and turned RGBA layers that are
// premultiplied or drawn at less than full opacity, keep the float work below.

// The texel of target pixel `i` along the column axis is `first + step·i`; `across` is the
// texel along the other axis. Returns its address and the bytes from one pixel's texel to
// the next.
const uint8_t* texelWalk(const pg::ShaderResourceView& view, const LayerDraw& d, int32_t across, int32_t bytesPerTexel,
                         ptrdiff_t& stride)
{
    const int32_t first = d.pictureFrom + d.pictureFirst;
    const auto pitch = static_cast<ptrdiff_t>(view.texture->rowPitch());
    stride = (d.columnsWalkY ? pitch : bytesPerTexel) * d.pictureStep;
    return d.columnsWalkY ? rowOf(view, first) + static_cast<ptrdiff_t>(across) * bytesPerTexel
                          : rowOf(view, across) + static_cast<ptrdiff_t>(first) * bytesPerTexel;
}

bool rgbaRowOneToOne(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowTap, bool blend, uint8_t* target)
{
    const float* c = in.constants;
    // Straight alpha at full opacity: the blend is exact in integers.
    if (d.pictureStep == 0 || c[kTransform + 2] != 0.0f || c[kTransform + 1] != 1.0f) return false;
    const int32_t across = texelOf(rowTap);
    if (across < 0) return false;
    const pg::ShaderResourceView& view = *in.views[0];
    if (!d.columnsWalkY) {
        ptrdiff_t stride = 0;
        const uint8_t* first = texelWalk(view, d, across, 4, stride);
        canvas_fixed::rgbaRow(first, stride, d.count, blend, target);
        return true;
    }
    // A turned picture's row is a picture column: reading one texel from each of its lines
    // touches as many cache lines and pages as the row has pixels. Neighbouring rows read
    // neighbouring columns, so a band of columns is turned once and read in order.
    constexpr int32_t kBand = 16;
    struct Band {
        uint64_t drawId = 0;
        int32_t x0 = 0, count = -1, from = -1;
        std::vector<uint32_t> texels;
    };
    thread_local Band band;
    const int32_t from = across - across % kBand;
    if (band.drawId != in.drawId || band.x0 != d.x0 || band.count != d.count || band.from != from) {
        band = Band{in.drawId, d.x0, d.count, -1, std::move(band.texels)};
        const int32_t columns = std::min(kBand, view.width() - from);
        ptrdiff_t stride = 0;
        const uint8_t* first = texelWalk(view, d, from, 4, stride);
        band.texels.resize(static_cast<size_t>(columns) * static_cast<size_t>(d.count));
        canvas_fixed::turnTexels(first, stride, d.count, columns, band.texels.data());
        band.from = from;
    }
    const uint32_t* texels = band.texels.data() + static_cast<size_t>(across - from) * static_cast<size_t>(d.count);
    canvas_fixed::rgbaRow(reinterpret_cast<const uint8_t*>(texels), 4, d.count, blend, target);
    return true;
}

// The row's chroma (u, v) pairs for the integer rows: the chroma line between the row's
// two chroma lines (or columns), then the columns' taps along it.
const int16_t* fixedChroma(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowChroma)
{
    thread_local std::vector<uint8_t> chromaBytes[2];
    thread_local std::vector<int16_t> chromaLine, uv;
    const pg::ShaderResourceView& chromaView = *in.views[1];
    const int32_t pairs = d.chromaTo - d.chromaFrom + 1;
    const uint8_t *first, *second;
    if (!d.columnsWalkY) {
        first = rowOf(chromaView, rowChroma.i0) + 2 * static_cast<ptrdiff_t>(d.chromaFrom);
        second = rowOf(chromaView, rowChroma.i1) + 2 * static_cast<ptrdiff_t>(d.chromaFrom);
    } else {
        for (std::vector<uint8_t>& bytes : chromaBytes) bytes.resize(2 * static_cast<size_t>(pairs));
        for (int32_t j = 0; j < pairs; ++j) {
            const uint8_t* line = rowOf(chromaView, d.chromaFrom + j);
            std::memcpy(&chromaBytes[0][2 * static_cast<size_t>(j)], line + 2 * static_cast<ptrdiff_t>(rowChroma.i0),
                        2);
            std::memcpy(&chromaBytes[1][2 * static_cast<size_t>(j)], line + 2 * static_cast<ptrdiff_t>(rowChroma.i1),
                        2);
        }
        first = chromaBytes[0].data();
        second = chromaBytes[1].data();
    }
    // A spare pair after the line: taps showing the last texel read it with weight 0; and
    // room for the windows read from the last taps.
    chromaLine.assign(2 * static_cast<size_t>(pairs) + 2 + canvas_fixed::kWindowSpare, 0);
    canvas_fixed::linesMixed(first, second, fixedWeight(rowChroma.w), 2 * pairs, chromaLine.data());
    uv.resize(2 * static_cast<size_t>(d.count));
    canvas_fixed::chromaAlong(chromaLine.data(), d.fixedAt0.data(), d.fixedAt1.data(), d.fixedWeights.data(), d.count,
                              d.chromaRun, uv.data(), &d.chromaWindows);
    return uv.data();
}

// An 8-bit planar row in integers: luma bytes read one-to-one, or (upright pictures at any
// scale) mixed from the texels around each pixel like the chroma.
bool planarRowFixed(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowPicture, const Tap& rowChroma,
                    const canvas_fixed::Yuv& k, uint8_t* target)
{
    const int32_t across = texelOf(rowPicture);
    const auto count = static_cast<size_t>(d.count);
    if (d.pictureStep != 0 && across >= 0) {
        thread_local std::vector<uint8_t> lumaBytes;
        ptrdiff_t stride = 0;
        const uint8_t* luma = texelWalk(*in.views[0], d, across, 1, stride);
        if (stride != 1) {
            lumaBytes.resize(count);
            for (size_t i = 0; i < count; ++i) lumaBytes[i] = luma[static_cast<ptrdiff_t>(i) * stride];
            luma = lumaBytes.data();
        }
        canvas_fixed::yuvRow(k, luma, fixedChroma(in, d, rowChroma), d.count, target);
        return true;
    }
    if (d.columnsWalkY) return false;
    thread_local std::vector<int16_t> lumaLine, luma;
    const pg::ShaderResourceView& lumaView = *in.views[0];
    const int32_t texels = d.pictureTo - d.pictureFrom + 1;
    // One spare value after the line: the luma walk reads each texel as part of a pair; and
    // room for the windows read from the last taps.
    lumaLine.resize(static_cast<size_t>(texels) + 1 + canvas_fixed::kWindowSpare);
    canvas_fixed::linesMixed(rowOf(lumaView, rowPicture.i0) + d.pictureFrom,
                             rowOf(lumaView, rowPicture.i1) + d.pictureFrom, fixedWeight(rowPicture.w), texels,
                             lumaLine.data());
    luma.resize(count);
    canvas_fixed::lumaAlong(lumaLine.data(), d.pictureAt0.data(), d.pictureAt1.data(), d.pictureWeights.data(), d.count,
                            luma.data(), &d.pictureWindows);
    canvas_fixed::yuvRow(k, luma.data(), fixedChroma(in, d, rowChroma), d.count, target);
    return true;
}

bool rgbaRowBytes(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowTap, bool blend, uint8_t* target)
{
    const float* c = in.constants;
    const bool premultiplied = c[kTransform + 2] != 0.0f;
    const float opacity = c[kTransform + 1];
    // Unpremultiplying for an opaque write divides per pixel: the float form does that.
    if (premultiplied && !blend) return false;
    if (rgbaRowOneToOne(in, d, rowTap, blend, target)) return true;
    if (!d.columnsWalkY) {
        // Upright at any scale: texels mixed in integers.
        thread_local std::vector<int16_t> mixedLine;
        const pg::ShaderResourceView& view = *in.views[0];
        const int32_t values = 4 * (d.pictureTo - d.pictureFrom + 1);
        mixedLine.resize(static_cast<size_t>(values));
        canvas_fixed::linesMixed(rowOf(view, rowTap.i0) + 4 * static_cast<ptrdiff_t>(d.pictureFrom),
                                 rowOf(view, rowTap.i1) + 4 * static_cast<ptrdiff_t>(d.pictureFrom),
                                 fixedWeight(rowTap.w), values, mixedLine.data());
        canvas_fixed::rgbaMixedRow(mixedLine.data(), d.pictureAt0.data(), d.pictureAt1.data(), d.pictureWeights.data(),
                                   d.count, canvas_fixed::RgbaDraw{blend, premultiplied, opacity}, target);
        return true;
    }
    thread_local std::vector<float> storage;
    const float* texels =
        line<4>(*in.views[0], d.columnsWalkY, rowTap, d.pictureFrom, d.pictureTo, storage, &d.columnPicture);
    const float alphaScale = opacity / 255.0f;
    // The texels of column i, and its weight (0 when it shows one texel).
    const auto taps = [&](int32_t i, const float*& a, const float*& b, float& w) {
        if (d.pictureStep != 0) {
            a = b = texels + 4 * static_cast<ptrdiff_t>(d.pictureFirst + d.pictureStep * i);
            w = 0.0f;
        } else {
            const Tap& col = d.columnPicture[i];
            a = texels + 4 * static_cast<ptrdiff_t>(col.i0);
            b = texels + 4 * static_cast<ptrdiff_t>(col.i1);
            w = col.w;
        }
    };
    int32_t i = 0;
#if defined(__SSE2__)
    {
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(alphaScale),
                     opacities = _mm_set1_ps(opacity);
        for (; i + 4 <= d.count; i += 4) {
            __m128 p[4];  // one pixel each, then one channel each
            for (int k = 0; k < 4; ++k) {
                const float *a, *b;
                float w;
                taps(i + k, a, b, w);
                const __m128 first = _mm_loadu_ps(a);
                p[k] = _mm_add_ps(first, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b), first), _mm_set1_ps(w)));
            }
            _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
            const __m128 alpha = _mm_min_ps(_mm_max_ps(_mm_mul_ps(p[3], scale), zero), one);
            const __m128 factor = !blend          ? one
                                  : premultiplied ? _mm_and_ps(_mm_cmpgt_ps(p[3], zero), opacities)
                                                  : alpha;
            mixFour(_mm_mul_ps(p[0], factor), _mm_mul_ps(p[1], factor), _mm_mul_ps(p[2], factor), alpha, blend,
                    target + 4 * static_cast<size_t>(i));
        }
    }
#endif
    for (int32_t j = i; j < d.count; ++j) {
        const float *a, *b;
        float w;
        taps(j, a, b, w);
        float p[4];
        for (int k = 0; k < 4; ++k) p[k] = lerp(a[k], b[k], w);
        const float alpha = std::min(std::max(p[3] * alphaScale, 0.0f), 1.0f);
        // A premultiplied colour already carries its alpha; one without alpha adds nothing.
        const float factor = !blend ? 1.0f : premultiplied ? (p[3] > 0.0f ? opacity : 0.0f) : alpha;
        const float term[3] = {p[0] * factor, p[1] * factor, p[2] * factor};
        mixPixel(term, alpha, blend, target + 4 * static_cast<size_t>(j));
    }
    return true;
}

bool planarRowBytes(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowPicture, const Tap& rowChroma,
                    bool blend, uint8_t* target)
{
    const float* c = in.constants;
    const float mode = c[kChroma + 2];
    const float yOffset = c[kRange], uvOffset = c[kRange + 1], yGain = c[kRange + 2], uvGain = c[kRange + 3];
    const float rv = c[kCoefficients], gu = c[kCoefficients + 1], gv = c[kCoefficients + 2], bu = c[kCoefficients + 3];
    // The float form's y, u and v times 255, from texels in byte units.
    const float kY = mode * yGain, y0 = -255.0f * yOffset * yGain;
    const float kUv = mode * uvGain, uv0 = -255.0f * uvOffset * uvGain;
    const float opacity = std::min(std::max(c[kTransform + 1], 0.0f), 1.0f);
    const float factor = blend ? opacity : 1.0f;
    canvas_fixed::Yuv fixed;
    if (canvas_fixed::yuvCoefficients(kY, y0, kUv, uv0, rv, gu, gv, bu, opacity, blend, fixed) &&
        planarRowFixed(in, d, rowPicture, rowChroma, fixed, target))
        return true;

    thread_local std::vector<float> lumaStorage, chromaStorage;
    // The row's luma, u and v, in byte units.
    thread_local std::vector<float> planes[3];
    for (std::vector<float>& plane : planes) plane.resize(static_cast<size_t>(d.count));
    const float* luma =
        line<1>(*in.views[0], d.columnsWalkY, rowPicture, d.pictureFrom, d.pictureTo, lumaStorage, &d.columnPicture);
    const float* chroma =
        line<2>(*in.views[1], d.columnsWalkY, rowChroma, d.chromaFrom, d.chromaTo, chromaStorage, &d.columnChroma);
    float* ys = planes[0].data();
    float* us = planes[1].data();
    float* vs = planes[2].data();
    if (d.pictureStep == 1) {
        std::copy(luma + d.pictureFirst, luma + d.pictureFirst + d.count, ys);
    } else if (d.pictureStep == -1) {
        for (int32_t i = 0; i < d.count; ++i) ys[i] = luma[d.pictureFirst - i];
    } else {
        for (int32_t i = 0; i < d.count; ++i) {
            const Tap& p = d.columnPicture[i];
            ys[i] = lerp(luma[p.i0], luma[p.i1], p.w);
        }
    }
    {
        const int32_t* __restrict at0 = d.chromaAt0.data();
        const int32_t* __restrict at1 = d.chromaAt1.data();
        const float* __restrict weights = d.chromaWeight.data();
        float* __restrict u = us;
        float* __restrict v = vs;
        int32_t i = 0;
#if defined(__SSE2__)
        // Each tap reads its (u, v) pair as one 8-byte load; four pixels are then
        // interpolated together and split into their u and v.
        const auto pair = [&](int32_t at) {
            return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(chroma + at)));
        };
        for (; i + 4 <= d.count; i += 4) {
            const __m128 a01 = _mm_movelh_ps(pair(at0[i]), pair(at0[i + 1]));
            const __m128 a23 = _mm_movelh_ps(pair(at0[i + 2]), pair(at0[i + 3]));
            const __m128 b01 = _mm_movelh_ps(pair(at1[i]), pair(at1[i + 1]));
            const __m128 b23 = _mm_movelh_ps(pair(at1[i + 2]), pair(at1[i + 3]));
            const __m128 w = _mm_loadu_ps(weights + i);
            const __m128 w01 = _mm_unpacklo_ps(w, w), w23 = _mm_unpackhi_ps(w, w);
            const __m128 m01 = _mm_add_ps(a01, _mm_mul_ps(_mm_sub_ps(b01, a01), w01));
            const __m128 m23 = _mm_add_ps(a23, _mm_mul_ps(_mm_sub_ps(b23, a23), w23));
            _mm_storeu_ps(u + i, _mm_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(v + i, _mm_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1)));
        }
#endif
        for (; i < d.count; ++i) {
            const float* a = chroma + at0[i];
            const float* b = chroma + at1[i];
            u[i] = lerp(a[0], b[0], weights[i]);
            v[i] = lerp(a[1], b[1], weights[i]);
        }
    }
    int32_t i = 0;
#if defined(__SSE2__)
    {
        const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), scale = _mm_set1_ps(factor);
        const __m128 lumaGain = _mm_set1_ps(kY), lumaBase = _mm_set1_ps(y0), chromaGain = _mm_set1_ps(kUv),
                     chromaBase = _mm_set1_ps(uv0), alphas = _mm_set1_ps(opacity);
        const __m128 toR = _mm_set1_ps(rv), toGu = _mm_set1_ps(gu), toGv = _mm_set1_ps(gv), toB = _mm_set1_ps(bu);
        const auto term = [&](__m128 v) { return _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, zero), top), scale); };
        for (; i + 4 <= d.count; i += 4) {
            const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(ys + i), lumaGain), lumaBase);
            const __m128 u = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(us + i), chromaGain), chromaBase);
            const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(vs + i), chromaGain), chromaBase);
            mixFour(term(_mm_add_ps(y, _mm_mul_ps(toR, v))),
                    term(_mm_add_ps(_mm_add_ps(y, _mm_mul_ps(toGu, u)), _mm_mul_ps(toGv, v))),
                    term(_mm_add_ps(y, _mm_mul_ps(toB, u))), alphas, blend, target + 4 * static_cast<size_t>(i));
        }
    }
#endif
    for (int32_t j = i; j < d.count; ++j) {
        const float y = ys[j] * kY + y0, u = us[j] * kUv + uv0, v = vs[j] * kUv + uv0;
        const float term[3] = {std::min(std::max(y + rv * v, 0.0f), 255.0f) * factor,
                               std::min(std::max(y + gu * u + gv * v, 0.0f), 255.0f) * factor,
                               std::min(std::max(y + bu * u, 0.0f), 255.0f) * factor};
        mixPixel(term, opacity, blend, target + 4 * static_cast<size_t>(j));
    }
    return true;
}

pg::RowKernel previewKernel()
{
    static const pg::RowKernel kernel = [] {
        const pg::ShaderSource& source = gpuVideoShaderSource();
        for (size_t i = 0; i < source.entryCount; ++i)
            if (std::strcmp(source.entries[i].name, "previewMain") == 0) return source.entries[i].kernel;
        return pg::RowKernel{nullptr};
    }();
    return kernel;
}

// The draw's tables for this thread, and the taps of row `y`.
const LayerDraw& layerDraw(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, Tap& rowPicture,
                           Tap& rowChroma)
{
    thread_local LayerDraw draw;
    if (draw.drawId != in.drawId || draw.x0 != x0 || draw.count != count) prepare(in, x0, count, draw);
    float t = (static_cast<float>(y) + 0.5f - in.viewport.y) / in.viewport.height;
    if (draw.flipRows) t = 1.0f - t;
    (draw.columnsWalkY ? draw.x : draw.y).taps(t, rowPicture, rowChroma);
    return draw;
}

void canvasLayerRows(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, float* rgba)
{
    if (!covered(in)) {
        if (const pg::RowKernel generic = previewKernel()) generic(in, y, x0, count, rgba);
        return;
    }
    Tap rowPicture, rowChroma;
    const LayerDraw& draw = layerDraw(in, y, x0, count, rowPicture, rowChroma);
    if (in.constants[kChroma + 2] == 0.0f)
        rgbaRow(in, draw, rowPicture, rgba);
    else
        planarRow(in, draw, rowPicture, rowChroma, rgba);
}

bool canvasLayerBytes(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, bool blend, uint8_t* target)
{
    const float opacity = in.constants[kTransform + 1];
    if (!covered(in) || !(opacity >= 0.0f && opacity <= 1.0f)) return false;
    Tap rowPicture, rowChroma;
    const LayerDraw& draw = layerDraw(in, y, x0, count, rowPicture, rowChroma);
    if (in.constants[kChroma + 2] == 0.0f) return rgbaRowBytes(in, draw, rowPicture, blend, target);
    return planarRowBytes(in, draw, rowPicture, rowChroma, blend, target);
}

}  // namespace

const pg::CompiledShader& tabledPreviewShader(const pg::CompiledShader& previewShader)
{
    static const pg::CompiledShader tabled{"previewMain", "ps_4_0", canvasLayerRows, canvasLayerBytes};
    return previewShader.kernel ? tabled : previewShader;
}
