#include "video/gpu/gpu_canvas_kernel.h"

#include "video/gpu/gpu_video_shaders.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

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

    static Tap tap(float f, int32_t count) {
        const float f0 = std::floor(f);
        Tap t;
        t.w = f - f0;
        t.i0 = std::clamp(static_cast<int32_t>(f0), 0, count - 1);
        t.i1 = std::clamp(static_cast<int32_t>(f0) + 1, 0, count - 1);
        return t;
    }

    // Taps for the normalised layer coordinate t along this axis.
    void taps(float t, Tap& picture, Tap& chroma) const {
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
};

bool viewIs(const pg::ShaderResourceView* view, pg::Format format) { return view && view->format == format; }

// The draws the tables cover: plain RGBA or 8-bit planar pictures, without a key.
bool covered(const pg::DrawInputs& in) {
    const float* c = in.constants;
    const float mode = c[kChroma + 2];
    const bool keyed = c[kKeyColor] != 0.0f && c[kKeyParameters + 2] != 1.0f;
    if (keyed || in.viewport.width <= 0.0f || in.viewport.height <= 0.0f) return false;
    if (mode == 0.0f) return viewIs(in.views[0], pg::Format::Rgba8);
    return mode > 0.0f && viewIs(in.views[0], pg::Format::R8) && viewIs(in.views[1], pg::Format::R8G8);
}

void prepare(const pg::DrawInputs& in, int32_t x0, int32_t count, LayerDraw& d) {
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
    d.x = Axis{c[kCrop], c[kCrop + 2], c[kSize], c[kSize + 2], c[kChroma], picture->width(),
               chroma ? chroma->width() : 1};
    d.y = Axis{c[kCrop + 1], c[kCrop + 3], c[kSize + 1], c[kSize + 3], c[kChroma + 1], picture->height(),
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
}

inline float lerp(float a, float b, float w) { return a + (b - a) * w; }

inline const uint8_t* rowOf(const pg::ShaderResourceView& view, int32_t row) {
    const pg::Texture& t = *view.texture;
    return t.plane(view.slice, view.plane) + static_cast<size_t>(row) * t.rowPitch();
}

// The texels of one view along the column axis, from texel `from` to `to` (index 0 is
// texel `from`), already interpolated across the row axis: with them each pixel of the
// row is one interpolation between two neighbours. N channels of one byte each.
template <int N>
const float* line(const pg::ShaderResourceView& view, bool columnsWalkY, const Tap& across, int32_t from,
                  int32_t to, std::vector<float>& storage) {
    storage.resize(static_cast<size_t>(to - from + 1) * N);
    float* out = storage.data();
    if (!columnsWalkY) {
        const uint8_t* r0 = rowOf(view, across.i0) + static_cast<size_t>(from) * N;
        const uint8_t* r1 = rowOf(view, across.i1) + static_cast<size_t>(from) * N;
        for (int32_t i = 0; i < (to - from + 1) * N; ++i) out[i] = lerp(r0[i], r1[i], across.w);
    } else {
        for (int32_t j = from; j <= to; ++j, out += N) {
            const uint8_t* row = rowOf(view, j);
            const uint8_t* a = row + static_cast<size_t>(across.i0) * N;
            const uint8_t* b = row + static_cast<size_t>(across.i1) * N;
            for (int k = 0; k < N; ++k) out[k] = lerp(a[k], b[k], across.w);
        }
    }
    return storage.data();
}

void rgbaRow(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowTap, float* out) {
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

void planarRow(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowPicture, const Tap& rowChroma,
               float* out) {
    const float* c = in.constants;
    const float mode = c[kChroma + 2];
    const float yOffset = c[kRange], uvOffset = c[kRange + 1], yGain = c[kRange + 2], uvGain = c[kRange + 3];
    const float rv = c[kCoefficients], gu = c[kCoefficients + 1], gv = c[kCoefficients + 2],
                bu = c[kCoefficients + 3];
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

pg::RowKernel previewKernel() {
    static const pg::RowKernel kernel = [] {
        const pg::ShaderSource& source = gpuVideoShaderSource();
        for (size_t i = 0; i < source.entryCount; ++i)
            if (std::strcmp(source.entries[i].name, "previewMain") == 0) return source.entries[i].kernel;
        return pg::RowKernel{nullptr};
    }();
    return kernel;
}

void canvasLayerRows(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, float* rgba) {
    if (!covered(in)) {
        if (const pg::RowKernel generic = previewKernel()) generic(in, y, x0, count, rgba);
        return;
    }
    thread_local LayerDraw draw;
    if (draw.drawId != in.drawId || draw.x0 != x0 || draw.count != count) prepare(in, x0, count, draw);
    float t = (static_cast<float>(y) + 0.5f - in.viewport.y) / in.viewport.height;
    if (draw.flipRows) t = 1.0f - t;
    Tap rowPicture, rowChroma;
    (draw.columnsWalkY ? draw.x : draw.y).taps(t, rowPicture, rowChroma);
    if (in.constants[kChroma + 2] == 0.0f)
        rgbaRow(in, draw, rowPicture, rgba);
    else
        planarRow(in, draw, rowPicture, rowChroma, rgba);
}

}  // namespace

const pg::CompiledShader& canvasLayerShader(const pg::CompiledShader& previewShader) {
    static const pg::CompiledShader tabled{"previewMain", "ps_4_0", canvasLayerRows};
    return previewShader.kernel ? tabled : previewShader;
}
