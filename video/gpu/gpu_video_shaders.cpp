// The video program. The source text is what a GPU back end compiles; the kernels below
// are the same programs compiled into this executable for the CPU device.
#include "video/gpu/gpu_video_shaders.h"

#include "video/gpu/gpu_readback_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pg = platform::gpu;
using namespace gpu_parameters;

// The eight float4 constants match the gpu_parameters indices that the CPU kernels read as
// c[kSize], c[kRange] and so on. chroma.z selects the picture form. 0 is an RGBA image sampled as
// is. A negative value is a packed image with two pixels per texel: luma in r and b, chroma in g
// and a. A positive value is planar luma plus `uvPlane`, both scaled by chroma.z. vertexMain makes
// one triangle from vertex ids 0..2, with t at (0,0), (2,0) and (0,2), which covers the whole
// viewport.
const char* const gpuVideoShaders = R"HLSL(
cbuffer Parameters : register(b0) {
    float4 size; float4 range; float4 coefficients; float4 chroma;
    float4 transform; float4 keyColor; float4 keyParameters; float4 crop;
};
Texture2D<float4> image : register(t0);
Texture2D<float2> uvPlane : register(t1);
SamplerState linearClamp : register(s0);

struct VertexOut { float4 position : SV_Position; float2 t : TEXCOORD0; };

VertexOut vertexMain(uint i : SV_VertexID) {
    VertexOut o;
    o.t = float2(2.0 * (i & 1), (i & 2));
    o.position = float4(2.0 * o.t.x - 1.0, 1.0 - 2.0 * o.t.y, 0.0, 1.0);
    return o;
}

float packedY(int2 i) {
    i = clamp(i, int2(0, 0), int2(size.xy) - 1);
    float4 texel = image.Load(int3(i.x / 2, i.y, 0));
    return (i.x & 1) ? texel.b : texel.r;
}

float4 color(float2 p) {
    p = clamp(p, 0.0, size.xy - 1.0);
    float4 s = image.SampleLevel(linearClamp, (p + 0.5) / size.zw, 0);
    if (chroma.z == 0.0) return s;
    float y = s.r * chroma.z;
    float2 q = clamp((p + chroma.xy) / size.zw, 1.0 / size.zw, (2.0 * ceil(size.xy / 2.0) - 1.0) / size.zw);
    float2 uv;
    if (chroma.z < 0.0) {
        float2 f = floor(p); float2 w = p - f;
        float top = lerp(packedY(int2(f)), packedY(int2(f) + int2(1, 0)), w.x);
        float bottom = lerp(packedY(int2(f) + int2(0, 1)), packedY(int2(f) + int2(1, 1)), w.x);
        y = lerp(top, bottom, w.y);
        float4 c = image.SampleLevel(linearClamp,
            float2(clamp((p.x + chroma.x) / size.x, 1.0 / size.x, (size.x - 1.0) / size.x), (p.y + 0.5) / size.y), 0);
        uv = (c.ga - range.y) * range.w;
    } else {
        uv = (uvPlane.SampleLevel(linearClamp, q, 0) * chroma.z - range.y) * range.w;
    }
    y = (y - range.x) * range.z;
    float3 rgb = float3(y + coefficients.x * uv.y, y + coefficients.y * uv.x + coefficients.z * uv.y,
                        y + coefficients.w * uv.x);
    return float4(saturate(rgb), 1.0);
}

float chromaDistance(float3 c) {
    float cb = -0.100644 * c.r - 0.338572 * c.g + 0.439216 * c.b + 0.501961;
    float cr = 0.439216 * c.r - 0.398942 * c.g - 0.040274 * c.b + 0.501961;
    return distance(keyColor.yz, float2(cb, cr));
}

float4 straightColor(float2 p, float2 c0, float2 c1) {
    float4 r = color(clamp(p, c0, c1));
    if (transform.z != 0.0 && r.a > 0.0) r.rgb /= r.a;
    return r;
}

float4 previewMain(VertexOut v) : SV_Target {
    float2 t = v.t;
    if (transform.w != 0.0) t.x = 1.0 - t.x;
    if (transform.x == 90.0) t = float2(t.y, 1.0 - t.x);
    else if (transform.x == 180.0) t = 1.0 - t;
    else if (transform.x == 270.0) t = float2(1.0 - t.y, t.x);
    float2 c0 = crop.xy * size.xy;
    float2 c1 = max(c0, (crop.xy + crop.zw) * size.xy - 1.0);
    float2 p = clamp((crop.xy + t * crop.zw) * size.xy - 0.5, c0, c1);
    float4 r = color(p);
    if (transform.z != 0.0 && r.a > 0.0) r.rgb /= r.a;
    if (keyColor.x != 0.0 && keyParameters.z != 1.0) {
        float dist = (2.0 * (chromaDistance(straightColor(p + float2(1, 0.5), c0, c1).rgb)
                           + chromaDistance(straightColor(p - float2(1, 0.5), c0, c1).rgb)
                           + chromaDistance(straightColor(p + float2(0.5, -1), c0, c1).rgb)
                           + chromaDistance(straightColor(p - float2(0.5, -1), c0, c1).rgb))
                      + chromaDistance(r.rgb)) / 9.0 - keyColor.w;
        float mask = pow(saturate(dist / keyParameters.x), 1.5);
        float spill = pow(saturate(dist / keyParameters.y), 1.5);
        r.a *= mask;
        float gray = dot(r.rgb, float3(0.2126, 0.7152, 0.0722));
        r.rgb = gray + (r.rgb - gray) * spill;
        if (keyParameters.z == 2.0) r = float4(r.aaa, 1.0);
    }
    r.a *= transform.y;
    return r;
}

float4 cameraRgbMain(VertexOut v) : SV_Target {
    float4 c = color(float2(v.t.x, 1.0 - v.t.y) * size.xy - 0.5);
    return float4(c.b, c.g, c.r, 1.0);
}

float3 bytes(float2 p) { return floor(color(p).rgb * 255.0 + 0.5); }
float luma(float2 p) { float3 b = bytes(p); return floor((66.0 * b.r + 129.0 * b.g + 25.0 * b.b + 128.0) / 256.0) + 16.0; }
float2 uv(float2 p) {
    float3 m = floor((bytes(p) + bytes(p + float2(1, 0)) + bytes(p + float2(0, 1)) + bytes(p + float2(1, 1)) + 2.0) / 4.0);
    return float2(floor((-38.0 * m.r - 74.0 * m.g + 112.0 * m.b + 128.0) / 256.0) + 128.0,
                  floor((112.0 * m.r - 94.0 * m.g - 18.0 * m.b + 128.0) / 256.0) + 128.0);
}

float4 packMain(VertexOut v) : SV_Target {
    uint n = uint(floor(v.position.y)) * uint(chroma.w) + uint(floor(v.position.x));
    uint w4 = (uint(size.x) + 3) / 4;
    float x = (n % w4) * 4.0;
    float y = n / w4;
    float h2 = 2.0 * ceil(size.y / 2.0);
    if (y < h2) return float4(luma(float2(x, y)), luma(float2(x + 1, y)), luma(float2(x + 2, y)), luma(float2(x + 3, y))) / 255.0;
    float row = 2.0 * (y - h2);
    return float4(uv(float2(x, row)), uv(float2(x + 2, row))) / 255.0;
}
)HLSL";

namespace {

// The constants and the two views that the HLSL binds as t0 and t1.
struct Sampler {
    const float* c;
    const pg::ShaderResourceView* image;
    const pg::ShaderResourceView* uvPlane;
};

// Pixel x of a packed picture lies in texel x/2: even pixels in r, odd pixels in b. Coordinates
// are clamped to the visible size. Callers pass values already floored, so the truncating casts
// lose nothing.
float packedY(const Sampler& s, float ix, float iy)
{
    const int x = std::clamp(static_cast<int>(ix), 0, static_cast<int>(s.c[kSize]) - 1);
    const int y = std::clamp(static_cast<int>(iy), 0, static_cast<int>(s.c[kSize + 1]) - 1);
    float texel[4];
    s.image->load(x / 2, y, texel);
    return (x & 1) ? texel[2] : texel[0];
}

// CPU copy of the HLSL `color`. An integer px, py is a pixel centre, which is why 0.5 is added
// before dividing by the texture size. The result is RGBA in 0..1.
void color(const Sampler& s, float px, float py, float out[4])
{
    const float* c = s.c;
    const float sx = c[kSize], sy = c[kSize + 1], sz = c[kSize + 2], sw = c[kSize + 3];
    px = std::clamp(px, 0.0f, sx - 1.0f);
    py = std::clamp(py, 0.0f, sy - 1.0f);
    float sample[4];
    s.image->sample((px + 0.5f) / sz, (py + 0.5f) / sw, sample);
    const float mode = c[kChroma + 2];
    if (mode == 0.0f) {
        std::copy(sample, sample + 4, out);
        return;
    }
    float y = sample[0] * mode;
    float u, v;
    if (mode < 0.0f) {
        const float fx = std::floor(px), fy = std::floor(py);
        const float wx = px - fx, wy = py - fy;
        const float top = packedY(s, fx, fy) + (packedY(s, fx + 1, fy) - packedY(s, fx, fy)) * wx;
        const float bottom = packedY(s, fx, fy + 1) + (packedY(s, fx + 1, fy + 1) - packedY(s, fx, fy + 1)) * wx;
        y = top + (bottom - top) * wy;
        float pair[4];
        // In the packed case, chroma comes from g and a of the texel pair, clamped horizontally
        // inside the picture.
        s.image->sample(std::clamp((px + c[kChroma]) / sx, 1.0f / sx, (sx - 1.0f) / sx), (py + 0.5f) / sy, pair);
        u = (pair[1] - c[kRange + 1]) * c[kRange + 3];
        v = (pair[3] - c[kRange + 1]) * c[kRange + 3];
    } else {
        // The clamp keeps chroma reads on the picture's own chroma samples. With sx = sz = 1920
        // the range is 1/1920..1919/1920. In 960 chroma texels that is 0..959 after −0.5, so
        // padding beyond sx is never blended in.
        const float qx = std::clamp((px + c[kChroma]) / sz, 1.0f / sz, (2.0f * std::ceil(sx / 2.0f) - 1.0f) / sz);
        const float qy = std::clamp((py + c[kChroma + 1]) / sw, 1.0f / sw, (2.0f * std::ceil(sy / 2.0f) - 1.0f) / sw);
        float pair[4];
        s.uvPlane->sample(qx, qy, pair);
        u = (pair[0] * mode - c[kRange + 1]) * c[kRange + 3];
        v = (pair[1] * mode - c[kRange + 1]) * c[kRange + 3];
    }
    // The output always has alpha 1 in the YUV cases. Red takes only V and blue only U, following
    // the coefficient layout that GpuVideoProcessor writes.
    y = (y - c[kRange]) * c[kRange + 2];
    out[0] = std::clamp(y + c[kCoefficients] * v, 0.0f, 1.0f);
    out[1] = std::clamp(y + c[kCoefficients + 1] * u + c[kCoefficients + 2] * v, 0.0f, 1.0f);
    out[2] = std::clamp(y + c[kCoefficients + 3] * u, 0.0f, 1.0f);
    out[3] = 1.0f;
}

// One row of a planar picture read at whole-pixel positions: its luma row and, per target
// column, where `color` takes the chroma (columns i0/i1 of the vertically interpolated
// chroma row `uv`, U and V interleaved, with weight w; `w2` holds each weight twice).
struct PlanarRow {
    const uint8_t* luma = nullptr;
    bool wide = false;
    // Divides a raw 8- or 16-bit value as the device's UNORM read would.
    float sampleScale = 0;
    const int* i0 = nullptr;
    const int* i1 = nullptr;
    const float* w = nullptr;
    const float* w2 = nullptr;
    const float* uv = nullptr;
};

// Prepares row py for the columns x0 .. x0 + count - 1; false when the picture is not
// planar NV12/P010 read texel for texel.
bool planarRow(const Sampler& s, int py, int x0, int count, PlanarRow& out)
{
    const float* c = s.c;
    const float mode = c[kChroma + 2];
    const pg::ShaderResourceView* image = s.image;
    const pg::ShaderResourceView* uvPlane = s.uvPlane;
    const int sx = static_cast<int>(c[kSize]), sy = static_cast<int>(c[kSize + 1]);
    const float sz = c[kSize + 2], sw = c[kSize + 3];
    // The byte path covers only planar mode, with one- and two-channel 8/16-bit views.
    const bool planar = mode > 0.0f && image && uvPlane &&
                        (image->format == pg::Format::R8 || image->format == pg::Format::R16) &&
                        (uvPlane->format == pg::Format::R8G8 || uvPlane->format == pg::Format::R16G16);
    // The view must be exactly size.zw. Then the texture coordinates times the size land on whole
    // texels, and the direct byte reads match what the sampler would return.
    if (!planar || image->width() != static_cast<int>(sz) || image->height() != static_cast<int>(sw)) return false;
    const int y = std::clamp(py, 0, sy - 1);
    const pg::Texture& texture = *image->texture;
    out.luma = texture.plane(image->slice, image->plane) + static_cast<size_t>(y) * texture.rowPitch();
    out.wide = image->format == pg::Format::R16;
    out.sampleScale = out.wide ? 1.0f / 65535.0f : 1.0f / 255.0f;
    const pg::Texture& chromaTexture = *uvPlane->texture;
    const int cw = uvPlane->width(), ch = uvPlane->height();
    const float qy =
        std::clamp((static_cast<float>(y) + c[kChroma + 1]) / sw, 1.0f / sw, (2.0f * std::ceil(sy / 2.0f) - 1.0f) / sw);
    // Converts the chroma coordinate to texel units and splits it into two rows and a weight, as a
    // linear clamp sampler does.
    const float fy = qy * static_cast<float>(ch) - 0.5f;
    const float fy0 = std::floor(fy);
    const float wy = fy - fy0;
    const int iy0 = std::clamp(static_cast<int>(fy0), 0, ch - 1),
              iy1 = std::clamp(static_cast<int>(fy0) + 1, 0, ch - 1);
    const uint8_t* chroma = chromaTexture.plane(uvPlane->slice, uvPlane->plane);
    const uint8_t* top = chroma + static_cast<size_t>(iy0) * chromaTexture.rowPitch();
    const uint8_t* bottom = chroma + static_cast<size_t>(iy1) * chromaTexture.rowPitch();
    const bool wideChroma = uvPlane->format == pg::Format::R16G16;
    const float chromaScale = wideChroma ? 1.0f / 65535.0f : 1.0f / 255.0f;

    // Vertical interpolation of the chroma row once per column, then the horizontal
    // positions of each pixel from a table that every row of the draw shares.
    struct Columns {
        int sx = -1, cw = -1, x0 = 0, count = -1;
        float sz = 0, offset = 0;
        std::vector<int> i0, i1;
        std::vector<float> w, w2;
    };
    // The per-thread column table is reused across rows while the width, chroma width, span,
    // texture width and offset stay the same. The pointers put into `out` stay valid only until
    // the next planarRow call on this thread.
    thread_local Columns columns;
    thread_local std::vector<float> uv;
    if (columns.sx != sx || columns.cw != cw || columns.x0 != x0 || columns.count != count || columns.sz != sz ||
        columns.offset != c[kChroma]) {
        columns.sx = sx;
        columns.cw = cw;
        columns.x0 = x0;
        columns.count = count;
        columns.sz = sz;
        columns.offset = c[kChroma];
        columns.i0.resize(static_cast<size_t>(count));
        columns.i1.resize(static_cast<size_t>(count));
        columns.w.resize(static_cast<size_t>(count));
        // Each weight is stored twice, once for the U lane and once for the V lane, for the SIMD
        // path.
        columns.w2.resize(2 * static_cast<size_t>(count));
        const float qxMin = 1.0f / sz, qxMax = (2.0f * std::ceil(sx / 2.0f) - 1.0f) / sz;
        for (int i = 0; i < count; ++i) {
            const int px = std::clamp(x0 + i, 0, sx - 1);
            // The same clamp as in `color`, applied to whole-pixel positions.
            const float qx = std::clamp((static_cast<float>(px) + c[kChroma]) / sz, qxMin, qxMax);
            const float fx = qx * static_cast<float>(cw) - 0.5f;
            const float fx0 = std::floor(fx);
            columns.w[i] = columns.w2[2 * i] = columns.w2[2 * i + 1] = fx - fx0;
            columns.i0[i] = std::clamp(static_cast<int>(fx0), 0, cw - 1);
            columns.i1[i] = std::clamp(static_cast<int>(fx0) + 1, 0, cw - 1);
        }
    }
    // The chroma row is interpolated vertically over its whole width, once per picture row. Each
    // target column then picks two entries from it.
    uv.resize(2 * static_cast<size_t>(cw));
    if (wideChroma) {
        const auto* t = reinterpret_cast<const uint16_t*>(top);
        const auto* b = reinterpret_cast<const uint16_t*>(bottom);
        for (int j = 0; j < cw; ++j) {
            uv[2 * j] = (t[2 * j] + (b[2 * j] - t[2 * j]) * wy) * chromaScale;
            uv[2 * j + 1] = (t[2 * j + 1] + (b[2 * j + 1] - t[2 * j + 1]) * wy) * chromaScale;
        }
    } else {
        for (int j = 0; j < cw; ++j) {
            uv[2 * j] = (top[2 * j] + (bottom[2 * j] - top[2 * j]) * wy) * chromaScale;
            uv[2 * j + 1] = (top[2 * j + 1] + (bottom[2 * j + 1] - top[2 * j + 1]) * wy) * chromaScale;
        }
    }
    out.i0 = columns.i0.data();
    out.i1 = columns.i1.data();
    out.w = columns.w.data();
    out.w2 = columns.w2.data();
    out.uv = uv.data();
    return true;
}

// The chroma pair of target column i of a prepared row, after range and gain.
void planarChroma(const PlanarRow& r, const float* c, int i, float& u, float& v)
{
    // Horizontal interpolation over the already vertical one gives the bilinear value. Then the
    // mode scale, chroma midpoint and gain are applied in `color`'s order.
    const float mode = c[kChroma + 2], uvOffset = c[kRange + 1], uvGain = c[kRange + 3];
    const float* a = r.uv + 2 * r.i0[i];
    const float* b = r.uv + 2 * r.i1[i];
    u = ((a[0] + (b[0] - a[0]) * r.w[i]) * mode - uvOffset) * uvGain;
    v = ((a[1] + (b[1] - a[1]) * r.w[i]) * mode - uvOffset) * uvGain;
}

// `color` at the whole-pixel positions (x0 + i, py), a row at a time: the case of every
// draw whose viewport maps one target pixel onto one picture pixel (read-back, camera
// packing, previews at the picture's size). Same results as `color` there.
void colorRow(const Sampler& s, int py, int x0, int count, float* rgba)
{
    const float* c = s.c;
    const float mode = c[kChroma + 2];
    const pg::ShaderResourceView* image = s.image;
    const int sx = static_cast<int>(c[kSize]), sy = static_cast<int>(c[kSize + 1]);
    const float sz = c[kSize + 2], sw = c[kSize + 3];
    // An RGBA8 picture of exact size is read as bytes divided by 255.
    const bool rgbaPicture = mode == 0.0f && image->format == pg::Format::Rgba8 &&
                             image->width() == static_cast<int>(sz) && image->height() == static_cast<int>(sw);
    if (rgbaPicture) {
        const int y = std::clamp(py, 0, sy - 1);
        const pg::Texture& texture = *image->texture;
        const uint8_t* row = texture.plane(image->slice, image->plane) + static_cast<size_t>(y) * texture.rowPitch();
        constexpr float kScale = 1.0f / 255.0f;
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = row + 4 * std::clamp(x0 + i, 0, sx - 1);
            for (int k = 0; k < 4; ++k) rgba[4 * i + k] = p[k] * kScale;
        }
        return;
    }
    PlanarRow r;
    // Any picture the byte reader can't handle goes through `color` pixel by pixel.
    if (!planarRow(s, py, x0, count, r)) {
        for (int i = 0; i < count; ++i) color(s, static_cast<float>(x0 + i), static_cast<float>(py), rgba + 4 * i);
        return;
    }
    const float yOffset = c[kRange], yGain = c[kRange + 2];
    const float rv = c[kCoefficients], gu = c[kCoefficients + 1], gv = c[kCoefficients + 2], bu = c[kCoefficients + 3];
    // When the whole span lies inside the picture, the per-pixel clamp is skipped.
    const bool inside = x0 >= 0 && x0 + count <= sx;
    for (int i = 0; i < count; ++i, rgba += 4) {
        const int px = inside ? x0 + i : std::clamp(x0 + i, 0, sx - 1);
        const float luma = (r.wide ? reinterpret_cast<const uint16_t*>(r.luma)[px] : r.luma[px]) * r.sampleScale;
        float u, v;
        planarChroma(r, c, i, u, v);
        const float yy = (luma * mode - yOffset) * yGain;
        rgba[0] = std::min(std::max(yy + rv * v, 0.0f), 1.0f);
        rgba[1] = std::min(std::max(yy + gu * u + gv * v, 0.0f), 1.0f);
        rgba[2] = std::min(std::max(yy + bu * u, 0.0f), 1.0f);
        rgba[3] = 1.0f;
    }
}

// Mirrors the HLSL `chromaDistance`: the distance from keyColor.yz in the plane of the two chroma
// values computed from rgb.
float chromaDistance(const float* keyColor, const float rgb[3])
{
    const float cb = -0.100644f * rgb[0] - 0.338572f * rgb[1] + 0.439216f * rgb[2] + 0.501961f;
    const float cr = 0.439216f * rgb[0] - 0.398942f * rgb[1] - 0.040274f * rgb[2] + 0.501961f;
    return std::hypot(keyColor[1] - cb, keyColor[2] - cr);
}

void unpremultiply(const float* c, float r[4])
{
    // transform.z asks for un-premultiplying. The alpha > 0 test keeps a zero alpha from being
    // divided by.
    if (c[kTransform + 2] != 0.0f && r[3] > 0.0f)
        for (int i = 0; i < 3; ++i) r[i] /= r[3];
}

Sampler samplerOf(const pg::DrawInputs& in)
{
    return Sampler{in.constants, in.views[0], in.views[1]};
}

// Interpolated viewport coordinate of a target pixel centre.
void viewportCoordinate(const pg::DrawInputs& in, int32_t x, int32_t y, float& tx, float& ty)
{
    // Same t as the interpolated vertex output: 0..1 across the viewport at pixel centres. With
    // viewport x = 10 and width 100, pixel 10 gives 0.005.
    tx = (static_cast<float>(x) + 0.5f - in.viewport.x) / in.viewport.width;
    ty = (static_cast<float>(y) + 0.5f - in.viewport.y) / in.viewport.height;
}

void previewMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, float* rgba)
{
    const Sampler s = samplerOf(in);
    const float* c = in.constants;
    const float sx = c[kSize], sy = c[kSize + 1];
    // The crop rectangle in pixel coordinates. c1 is held at least at c0, so a crop narrower than
    // a pixel can't invert the clamp.
    const float c0x = c[kCrop] * sx, c0y = c[kCrop + 1] * sy;
    const float c1x = std::max(c0x, (c[kCrop] + c[kCrop + 2]) * sx - 1.0f);
    const float c1y = std::max(c0y, (c[kCrop + 1] + c[kCrop + 3]) * sy - 1.0f);
    const float rotation = c[kTransform];
    const bool keyed = c[kKeyColor] != 0.0f && c[kKeyParameters + 2] != 1.0f;
    int left, top;
    const bool turned = rotation == 90.0f || rotation == 180.0f || rotation == 270.0f;
    // Without key, rotation, mirror or crop, and when viewportOneToOne reports a one-to-one
    // viewport with its origin, a whole row is converted at once.
    if (!keyed && !turned && c[kTransform + 3] == 0.0f && c[kCrop] == 0.0f && c[kCrop + 1] == 0.0f &&
        c[kCrop + 2] == 1.0f && c[kCrop + 3] == 1.0f && viewportOneToOne(in, left, top)) {
        colorRow(s, y - top, x0 - left, count, rgba);
        for (int32_t i = 0; i < count; ++i, rgba += 4) {
            unpremultiply(c, rgba);
            rgba[3] *= c[kTransform + 1];
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i, rgba += 4) {
        float tx, ty;
        viewportCoordinate(in, x0 + i, y, tx, ty);
        // Mirroring comes before rotation, in the HLSL's order. At 90° the mapping is (tx, ty) →
        // (ty, 1 − tx).
        if (c[kTransform + 3] != 0.0f) tx = 1.0f - tx;
        if (rotation == 90.0f) {
            const float ox = tx;
            tx = ty;
            ty = 1.0f - ox;
        } else if (rotation == 180.0f) {
            tx = 1.0f - tx;
            ty = 1.0f - ty;
        } else if (rotation == 270.0f) {
            const float ox = tx;
            tx = 1.0f - ty;
            ty = ox;
        }
        // The −0.5 turns a 0..1 coordinate into a pixel-centre position. With a full crop, tx =
        // 0.5/width gives px = 0.
        const float px = std::clamp((c[kCrop] + tx * c[kCrop + 2]) * sx - 0.5f, c0x, c1x);
        const float py = std::clamp((c[kCrop + 1] + ty * c[kCrop + 3]) * sy - 0.5f, c0y, c1y);
        float r[4];
        color(s, px, py, r);
        unpremultiply(c, r);
        if (keyed) {
            // These are the HLSL's p ± (1, 0.5) and p ∓ (0.5, −1). Each neighbour is clamped to
            // the crop before sampling.
            const float offsets[4][2] = {{1.0f, 0.5f}, {-1.0f, -0.5f}, {0.5f, -1.0f}, {-0.5f, 1.0f}};
            float around = 0.0f;
            for (const auto& o : offsets) {
                float n[4];
                color(s, std::clamp(px + o[0], c0x, c1x), std::clamp(py + o[1], c0y, c1y), n);
                unpremultiply(c, n);
                around += chromaDistance(c + kKeyColor, n);
            }
            // Each neighbour has weight 2 and the centre weight 1, so the sum is divided by 9.
            // keyColor.w is then subtracted as a threshold.
            const float dist = (2.0f * around + chromaDistance(c + kKeyColor, r)) / 9.0f - c[kKeyColor + 3];
            // Ramps over the widths in keyParameters.x and .y. A distance of half the width gives
            // 0.5^1.5 ≈ 0.354.
            const float mask = std::pow(std::clamp(dist / c[kKeyParameters], 0.0f, 1.0f), 1.5f);
            const float spill = std::pow(std::clamp(dist / c[kKeyParameters + 1], 0.0f, 1.0f), 1.5f);
            r[3] *= mask;
            const float gray = 0.2126f * r[0] + 0.7152f * r[1] + 0.0722f * r[2];
            for (int k = 0; k < 3; ++k) r[k] = gray + (r[k] - gray) * spill;
            // Mode 2 outputs the matte as opaque grey. Mode 1 turns the key off entirely, as
            // `keyed` shows.
            if (c[kKeyParameters + 2] == 2.0f) r[0] = r[1] = r[2] = r[3], r[3] = 1.0f;
        }
        r[3] *= c[kTransform + 1];
        std::copy(r, r + 4, rgba);
    }
}

// Byte form of `previewMain` for planar pictures drawn one-to-one without blending, key,
// rotation, mirroring or crop (the read-back of decoded and camera frames): the float
// program's arithmetic in the same order, written straight into the target's bytes with
// the device's rounding, so the bytes equal those of the float program.
bool previewBytesMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, bool blend, uint8_t* target)
{
    // Returns false whenever the float program must run instead: blending, key, rotation, mirror,
    // crop, a viewport that is not one-to-one, or a picture that is not planar.
    const float* c = in.constants;
    const float rotation = c[kTransform];
    const bool turned = rotation == 90.0f || rotation == 180.0f || rotation == 270.0f;
    const bool keyed = c[kKeyColor] != 0.0f && c[kKeyParameters + 2] != 1.0f;
    int left, top;
    if (blend || keyed || turned || c[kTransform + 3] != 0.0f || c[kCrop] != 0.0f || c[kCrop + 1] != 0.0f ||
        c[kCrop + 2] != 1.0f || c[kCrop + 3] != 1.0f || !viewportOneToOne(in, left, top))
        return false;
    PlanarRow r;
    const int px0 = x0 - left;
    if (!planarRow(samplerOf(in), y - top, px0, count, r)) return false;

    const int sx = static_cast<int>(c[kSize]);
    const float mode = c[kChroma + 2], yOffset = c[kRange], yGain = c[kRange + 2];
    const float rv = c[kCoefficients], gu = c[kCoefficients + 1], gv = c[kCoefficients + 2], bu = c[kCoefficients + 3];
    // Alpha is 1 times the opacity, clamped and rounded as the device stores it.
    const uint8_t alpha = static_cast<uint8_t>(
        static_cast<int32_t>(std::min(std::max(1.0f * c[kTransform + 1], 0.0f), 1.0f) * 255.0f + 0.5f));
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at a time where the 8-bit luma row is read in place. Every lane does the
    // scalar lines' arithmetic in their order (min/max, truncation included), so both
    // write the same bytes.
    if (!r.wide && px0 >= 0 && px0 + count <= sx) {
        const uint8_t* luma = r.luma + px0;
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
                     half = _mm_set1_ps(0.5f);
        const __m128 vMode = _mm_set1_ps(mode), vOffset = _mm_set1_ps(yOffset), vGain = _mm_set1_ps(yGain);
        const __m128 vUvOffset = _mm_set1_ps(c[kRange + 1]), vUvGain = _mm_set1_ps(c[kRange + 3]);
        const __m128 vRv = _mm_set1_ps(rv), vGu = _mm_set1_ps(gu), vGv = _mm_set1_ps(gv), vBu = _mm_set1_ps(bu);
        const __m128 vSampleScale = _mm_set1_ps(r.sampleScale);
        const __m128i zeroBytes = _mm_setzero_si128();
        const __m128i vAlpha = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(alpha) << 24));
        // Loads one U, V float pair as a single 64-bit value.
        const auto pair = [](const float* uv, int column) {  // (U, V) of one chroma column in the low half
            return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(uv + 2 * column)));
        };
        // U, V of columns i and i + 1 as (u_i, v_i, u_i+1, v_i+1).
        const auto chroma2 = [&](int k) {
            const __m128 a = _mm_movelh_ps(pair(r.uv, r.i0[k]), pair(r.uv, r.i0[k + 1]));
            const __m128 b = _mm_movelh_ps(pair(r.uv, r.i1[k]), pair(r.uv, r.i1[k + 1]));
            // Holds (w_i, w_i, w_i+1, w_i+1), lining each weight up with its U and V.
            const __m128 w = _mm_loadu_ps(r.w2 + 2 * k);
            return _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), w)), vMode), vUvOffset),
                              vUvGain);
        };
        const auto toByte = [&](__m128 x) {
            // Truncation matches static_cast<int32_t>, because the clamped value plus 0.5 is never
            // negative.
            return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(x, zero), one), scale), half));
        };
        for (; i + 4 <= count; i += 4) {
            const __m128 lo = chroma2(i), hi = chroma2(i + 2);
            // Splits the U and V of four columns into separate vectors.
            const __m128 uu = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 vv = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
            int32_t four;
            // Reads four luma bytes without any alignment requirement.
            std::memcpy(&four, luma + i, 4);
            const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zeroBytes);
            const __m128 samples = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zeroBytes)), vSampleScale);
            const __m128 yy = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(samples, vMode), vOffset), vGain);
            const __m128i red = toByte(_mm_add_ps(yy, _mm_mul_ps(vRv, vv)));
            const __m128i green = toByte(_mm_add_ps(_mm_add_ps(yy, _mm_mul_ps(vGu, uu)), _mm_mul_ps(vGv, vv)));
            const __m128i blue = toByte(_mm_add_ps(yy, _mm_mul_ps(vBu, uu)));
            // Puts R, G, B and alpha into the bytes of each 32-bit lane from low to high. On the
            // little-endian hosts that have SSE2, that is the target's byte order.
            const __m128i pixels = _mm_or_si128(_mm_or_si128(red, _mm_slli_epi32(green, 8)),
                                                _mm_or_si128(_mm_slli_epi32(blue, 16), vAlpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * i), pixels);
        }
    }
#endif
    // Handles the rest of the row, and the whole row for 16-bit luma or a span that needs
    // clamping.
    for (; i < count; ++i) {
        const int px = std::clamp(px0 + i, 0, sx - 1);
        const float luma = (r.wide ? reinterpret_cast<const uint16_t*>(r.luma)[px] : r.luma[px]) * r.sampleScale;
        float u, v;
        planarChroma(r, c, i, u, v);
        const float yy = (luma * mode - yOffset) * yGain;
        const float red = std::min(std::max(yy + rv * v, 0.0f), 1.0f);
        const float green = std::min(std::max(yy + gu * u + gv * v, 0.0f), 1.0f);
        const float blue = std::min(std::max(yy + bu * u, 0.0f), 1.0f);
        target[4 * i] = static_cast<uint8_t>(static_cast<int32_t>(red * 255.0f + 0.5f));
        target[4 * i + 1] = static_cast<uint8_t>(static_cast<int32_t>(green * 255.0f + 0.5f));
        target[4 * i + 2] = static_cast<uint8_t>(static_cast<int32_t>(blue * 255.0f + 0.5f));
        target[4 * i + 3] = alpha;
    }
    return true;
}

void cameraRgbMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, float* rgba)
{
    const Sampler s = samplerOf(in);
    const float sx = in.constants[kSize], sy = in.constants[kSize + 1];
    int left, top;
    if (viewportOneToOne(in, left, top)) {
        // Target row 0 reads the picture's last row, so the output is flipped vertically. Red and
        // blue are then swapped, as in the HLSL.
        colorRow(s, static_cast<int>(sy) - 1 - (y - top), x0 - left, count, rgba);
        for (int32_t i = 0; i < count; ++i, rgba += 4) {
            std::swap(rgba[0], rgba[2]);
            rgba[3] = 1.0f;
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i, rgba += 4) {
        float tx, ty;
        viewportCoordinate(in, x0 + i, y, tx, ty);
        float c[4];
        color(s, tx * sx - 0.5f, (1.0f - ty) * sy - 0.5f, c);
        rgba[0] = c[2];
        rgba[1] = c[1];
        rgba[2] = c[0];
        rgba[3] = 1.0f;
    }
}

// The picture's rows as bytes (R, G, B per pixel), computed once per draw and row: the
// packing program reads every pixel of a row several times.
struct PictureRows {
    // Keys the cache to one draw so that a later draw never reuses its rows. There are two slots
    // because each chroma row of the packing needs a pair of picture rows.
    uint64_t drawId = 0;
    int row[2] = {-1, -1};
    std::vector<int> bytes[2];
    std::vector<float> colors;
    int next = 0;
};

const int* pictureRow(const pg::DrawInputs& in, const Sampler& s, int row, int width)
{
    // The per-thread cache is cleared when a new draw id arrives. On a miss, the slot named by
    // `next` is filled and `next` alternates between the two slots.
    thread_local PictureRows cache;
    if (cache.drawId != in.drawId) {
        cache.drawId = in.drawId;
        cache.row[0] = cache.row[1] = -1;
    }
    for (int k = 0; k < 2; ++k)
        if (cache.row[k] == row) return cache.bytes[k].data();
    const int k = cache.next;
    cache.next ^= 1;
    cache.colors.resize(static_cast<size_t>(width) * 4);
    cache.bytes[k].resize(static_cast<size_t>(width) * 3);
    colorRow(s, row, 0, width, cache.colors.data());
    for (int x = 0; x < width; ++x)
        for (int ch = 0; ch < 3; ++ch)
            cache.bytes[k][3 * x + ch] = static_cast<int>(std::floor(cache.colors[4 * x + ch] * 255.0f + 0.5f));
    cache.row[k] = row;
    return cache.bytes[k].data();
}

// floor division by 256 of a possibly negative sum
int floorDiv256(int value)
{
    // An arithmetic right shift by 8 rounds toward minus infinity, as the shader's floor does.
    return value >> 8;
}

int lumaByte(const int* b)
{
    // Integer form of the HLSL `luma`. For white (255, 255, 255): 220 × 255 + 128 = 56228, and
    // 56228 >> 8 = 219, plus 16 gives 235.
    return floorDiv256(66 * b[0] + 129 * b[1] + 25 * b[2] + 128) + 16;
}

void chromaBytes(const int* upper, const int* lower, int x, int& u, int& v)
{
    int m[3];
    for (int i = 0; i < 3; ++i)
        m[i] = (upper[3 * x + i] + upper[3 * x + 3 + i] + lower[3 * x + i] + lower[3 * x + 3 + i] + 2) >> 2;
    u = floorDiv256(-38 * m[0] - 74 * m[1] + 112 * m[2] + 128) + 128;
    v = floorDiv256(112 * m[0] - 94 * m[1] - 18 * m[2] + 128) + 128;
}

void packMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, float* rgba)
{
    const Sampler s = samplerOf(in);
    // chroma.w is the atlas width in texels. Target texels are numbered row by row as n = y ×
    // atlas + x.
    const int64_t atlas = static_cast<int64_t>(in.constants[kChroma + 3]);
    const int64_t w4 = (static_cast<int64_t>(in.constants[kSize]) + 3) / 4;
    // Each texel carries four pixels, w4 texels per picture row. The first h2 rows are luma, with
    // the height rounded up to even. Each row after that holds U, V for columns x and x + 2 from
    // two picture rows. For 1920×1080 and an atlas of 1024, texel (500, 1) gives n = 1524, row 3,
    // x = 336.
    const int64_t h2 = (static_cast<int64_t>(in.constants[kSize + 1]) + 1) / 2 * 2;
    // Rows are widened to a multiple of four. colorRow clamps the extra columns to the last pixel.
    const int width = static_cast<int>(w4 * 4);
    constexpr float kScale = 1.0f / 255.0f;
    for (int32_t i = 0; i < count; ++i, rgba += 4) {
        const int64_t n = static_cast<int64_t>(y) * atlas + x0 + i;
        const int x = static_cast<int>((n % w4) * 4);
        const int64_t row = n / w4;
        if (row < h2) {
            const int* bytes = pictureRow(in, s, static_cast<int>(row), width);
            for (int k = 0; k < 4; ++k) rgba[k] = lumaByte(bytes + 3 * (x + k)) * kScale;
        } else {
            const int top = static_cast<int>(2 * (row - h2));
            const int* upper = pictureRow(in, s, top, width);
            const int* lower = pictureRow(in, s, top + 1, width);
            int u0, v0, u1, v1;
            chromaBytes(upper, lower, x, u0, v0);
            chromaBytes(upper, lower, x + 2, u1, v1);
            rgba[0] = u0 * kScale;
            rgba[1] = v0 * kScale;
            rgba[2] = u1 * kScale;
            rgba[3] = v1 * kScale;
        }
    }
}

// Each entry lists the entry point, the profile, the float kernel and, where there is one, the
// byte kernel. The vertex program has no kernel.
constexpr pg::ShaderEntry kEntries[] = {
    {"vertexMain", "vs_4_0", nullptr},
    {"previewMain", "ps_4_0", previewMain, previewBytesMain},
    {"packMain", "ps_4_0", packMain, packBytesMain},
    {"cameraRgbMain", "ps_4_0", cameraRgbMain, cameraRgbBytesMain},
};

}  // namespace

const pg::ShaderSource& gpuVideoShaderSource()
{
    // Built once, on first use.
    static const pg::ShaderSource source{gpuVideoShaders, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
    return source;
}
