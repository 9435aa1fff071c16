#include "video/gpu/gpu_canvas_kernel.h"

#include "video/gpu/gpu_video_shaders.h"

#include <algorithm>
#include <cmath>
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
    std::vector<Tap> columnPicture, columnChroma;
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
}

inline float lerp(float a, float b, float w) { return a + (b - a) * w; }

inline const uint8_t* rowOf(const pg::ShaderResourceView& view, int32_t row) {
    const pg::Texture& t = *view.texture;
    return t.plane(view.slice, view.plane) + static_cast<size_t>(row) * t.rowPitch();
}

void rgbaRow(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowTap, float* out) {
    const float* c = in.constants;
    const pg::ShaderResourceView& view = *in.views[0];
    const bool premultiplied = c[kTransform + 2] != 0.0f;
    const float opacity = c[kTransform + 1];
    constexpr float kScale = 1.0f / 255.0f;
    const uint8_t* rows[2] = {rowOf(view, rowTap.i0), rowOf(view, rowTap.i1)};
    const int32_t pitch = view.texture->rowPitch();
    const uint8_t* base = rowOf(view, 0);
    for (int32_t i = 0; i < d.count; ++i, out += 4) {
        const Tap& col = d.columnPicture[i];
        const uint8_t *a, *b, *e, *f;  // top-left, top-right, bottom-left, bottom-right
        float wx, wy;
        if (d.columnsWalkY) {
            a = base + static_cast<size_t>(col.i0) * pitch + 4 * rowTap.i0;
            b = base + static_cast<size_t>(col.i0) * pitch + 4 * rowTap.i1;
            e = base + static_cast<size_t>(col.i1) * pitch + 4 * rowTap.i0;
            f = base + static_cast<size_t>(col.i1) * pitch + 4 * rowTap.i1;
            wx = rowTap.w;
            wy = col.w;
        } else {
            a = rows[0] + 4 * col.i0;
            b = rows[0] + 4 * col.i1;
            e = rows[1] + 4 * col.i0;
            f = rows[1] + 4 * col.i1;
            wx = col.w;
            wy = rowTap.w;
        }
        for (int k = 0; k < 4; ++k) out[k] = lerp(lerp(a[k], b[k], wx), lerp(e[k], f[k], wx), wy) * kScale;
        if (premultiplied && out[3] > 0.0f)
            for (int k = 0; k < 3; ++k) out[k] /= out[3];
        out[3] *= opacity;
    }
}

void planarRow(const pg::DrawInputs& in, const LayerDraw& d, const Tap& rowPicture, const Tap& rowChroma,
               float* out) {
    const float* c = in.constants;
    const pg::ShaderResourceView& luma = *in.views[0];
    const pg::ShaderResourceView& chroma = *in.views[1];
    const float mode = c[kChroma + 2];
    const float yOffset = c[kRange], uvOffset = c[kRange + 1], yGain = c[kRange + 2], uvGain = c[kRange + 3];
    const float rv = c[kCoefficients], gu = c[kCoefficients + 1], gv = c[kCoefficients + 2],
                bu = c[kCoefficients + 3];
    const float opacity = c[kTransform + 1];
    constexpr float kScale = 1.0f / 255.0f;
    const int32_t lumaPitch = luma.texture->rowPitch(), chromaPitch = chroma.texture->rowPitch();
    const uint8_t* lumaBase = rowOf(luma, 0);
    const uint8_t* chromaBase = rowOf(chroma, 0);
    for (int32_t i = 0; i < d.count; ++i, out += 4) {
        const Tap& colPicture = d.columnPicture[i];
        const Tap& colChroma = d.columnChroma[i];
        // (x taps, y taps) of the picture and of the chroma plane
        const Tap& px = d.columnsWalkY ? rowPicture : colPicture;
        const Tap& py = d.columnsWalkY ? colPicture : rowPicture;
        const Tap& qx = d.columnsWalkY ? rowChroma : colChroma;
        const Tap& qy = d.columnsWalkY ? colChroma : rowChroma;
        const uint8_t* l0 = lumaBase + static_cast<size_t>(py.i0) * lumaPitch;
        const uint8_t* l1 = lumaBase + static_cast<size_t>(py.i1) * lumaPitch;
        const float yy = lerp(lerp(l0[px.i0], l0[px.i1], px.w), lerp(l1[px.i0], l1[px.i1], px.w), py.w) * kScale;
        const uint8_t* c0 = chromaBase + static_cast<size_t>(qy.i0) * chromaPitch;
        const uint8_t* c1 = chromaBase + static_cast<size_t>(qy.i1) * chromaPitch;
        const float su = lerp(lerp(c0[2 * qx.i0], c0[2 * qx.i1], qx.w), lerp(c1[2 * qx.i0], c1[2 * qx.i1], qx.w), qy.w) *
                         kScale;
        const float sv = lerp(lerp(c0[2 * qx.i0 + 1], c0[2 * qx.i1 + 1], qx.w),
                              lerp(c1[2 * qx.i0 + 1], c1[2 * qx.i1 + 1], qx.w), qy.w) *
                         kScale;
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
