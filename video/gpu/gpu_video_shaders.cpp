// The video program. The source text is what a GPU back end compiles; the kernels below
// are the same programs compiled into this executable for the CPU device.
#include "video/gpu/gpu_video_shaders.h"

#include <algorithm>
#include <cmath>

namespace pg = platform::gpu;
using namespace gpu_parameters;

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

struct Sampler {
    const float* c;
    const pg::ShaderResourceView* image;
    const pg::ShaderResourceView* uvPlane;
};

float packedY(const Sampler& s, float ix, float iy) {
    const int x = std::clamp(static_cast<int>(ix), 0, static_cast<int>(s.c[kSize]) - 1);
    const int y = std::clamp(static_cast<int>(iy), 0, static_cast<int>(s.c[kSize + 1]) - 1);
    float texel[4];
    s.image->load(x / 2, y, texel);
    return (x & 1) ? texel[2] : texel[0];
}

void color(const Sampler& s, float px, float py, float out[4]) {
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
        s.image->sample(std::clamp((px + c[kChroma]) / sx, 1.0f / sx, (sx - 1.0f) / sx), (py + 0.5f) / sy, pair);
        u = (pair[1] - c[kRange + 1]) * c[kRange + 3];
        v = (pair[3] - c[kRange + 1]) * c[kRange + 3];
    } else {
        const float qx = std::clamp((px + c[kChroma]) / sz, 1.0f / sz, (2.0f * std::ceil(sx / 2.0f) - 1.0f) / sz);
        const float qy = std::clamp((py + c[kChroma + 1]) / sw, 1.0f / sw, (2.0f * std::ceil(sy / 2.0f) - 1.0f) / sw);
        float pair[4];
        s.uvPlane->sample(qx, qy, pair);
        u = (pair[0] * mode - c[kRange + 1]) * c[kRange + 3];
        v = (pair[1] * mode - c[kRange + 1]) * c[kRange + 3];
    }
    y = (y - c[kRange]) * c[kRange + 2];
    out[0] = std::clamp(y + c[kCoefficients] * v, 0.0f, 1.0f);
    out[1] = std::clamp(y + c[kCoefficients + 1] * u + c[kCoefficients + 2] * v, 0.0f, 1.0f);
    out[2] = std::clamp(y + c[kCoefficients + 3] * u, 0.0f, 1.0f);
    out[3] = 1.0f;
}

float chromaDistance(const float* keyColor, const float rgb[3]) {
    const float cb = -0.100644f * rgb[0] - 0.338572f * rgb[1] + 0.439216f * rgb[2] + 0.501961f;
    const float cr = 0.439216f * rgb[0] - 0.398942f * rgb[1] - 0.040274f * rgb[2] + 0.501961f;
    return std::hypot(keyColor[1] - cb, keyColor[2] - cr);
}

void unpremultiply(const float* c, float r[4]) {
    if (c[kTransform + 2] != 0.0f && r[3] > 0.0f)
        for (int i = 0; i < 3; ++i) r[i] /= r[3];
}

Sampler samplerOf(const pg::DrawInputs& in) { return Sampler{in.constants, in.views[0], in.views[1]}; }

// Interpolated viewport coordinate of a target pixel centre.
void viewportCoordinate(const pg::DrawInputs& in, int32_t x, int32_t y, float& tx, float& ty) {
    tx = (static_cast<float>(x) + 0.5f - in.viewport.x) / in.viewport.width;
    ty = (static_cast<float>(y) + 0.5f - in.viewport.y) / in.viewport.height;
}

void previewMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, float* rgba) {
    const Sampler s = samplerOf(in);
    const float* c = in.constants;
    const float sx = c[kSize], sy = c[kSize + 1];
    const float c0x = c[kCrop] * sx, c0y = c[kCrop + 1] * sy;
    const float c1x = std::max(c0x, (c[kCrop] + c[kCrop + 2]) * sx - 1.0f);
    const float c1y = std::max(c0y, (c[kCrop + 1] + c[kCrop + 3]) * sy - 1.0f);
    const float rotation = c[kTransform];
    const bool keyed = c[kKeyColor] != 0.0f && c[kKeyParameters + 2] != 1.0f;
    for (int32_t i = 0; i < count; ++i, rgba += 4) {
        float tx, ty;
        viewportCoordinate(in, x0 + i, y, tx, ty);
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
        const float px = std::clamp((c[kCrop] + tx * c[kCrop + 2]) * sx - 0.5f, c0x, c1x);
        const float py = std::clamp((c[kCrop + 1] + ty * c[kCrop + 3]) * sy - 0.5f, c0y, c1y);
        float r[4];
        color(s, px, py, r);
        unpremultiply(c, r);
        if (keyed) {
            const float offsets[4][2] = {{1.0f, 0.5f}, {-1.0f, -0.5f}, {0.5f, -1.0f}, {-0.5f, 1.0f}};
            float around = 0.0f;
            for (const auto& o : offsets) {
                float n[4];
                color(s, std::clamp(px + o[0], c0x, c1x), std::clamp(py + o[1], c0y, c1y), n);
                unpremultiply(c, n);
                around += chromaDistance(c + kKeyColor, n);
            }
            const float dist = (2.0f * around + chromaDistance(c + kKeyColor, r)) / 9.0f - c[kKeyColor + 3];
            const float mask = std::pow(std::clamp(dist / c[kKeyParameters], 0.0f, 1.0f), 1.5f);
            const float spill = std::pow(std::clamp(dist / c[kKeyParameters + 1], 0.0f, 1.0f), 1.5f);
            r[3] *= mask;
            const float gray = 0.2126f * r[0] + 0.7152f * r[1] + 0.0722f * r[2];
            for (int k = 0; k < 3; ++k) r[k] = gray + (r[k] - gray) * spill;
            if (c[kKeyParameters + 2] == 2.0f) r[0] = r[1] = r[2] = r[3], r[3] = 1.0f;
        }
        r[3] *= c[kTransform + 1];
        std::copy(r, r + 4, rgba);
    }
}

void cameraRgbMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, float* rgba) {
    const Sampler s = samplerOf(in);
    const float sx = in.constants[kSize], sy = in.constants[kSize + 1];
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

void pixelBytes(const Sampler& s, float x, float y, int out[3]) {
    float c[4];
    color(s, x, y, c);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::floor(c[i] * 255.0f + 0.5f));
}

// floor division by 256 for possibly negative sums
int floorDiv256(int value) { return value >> 8; }

int lumaByte(const Sampler& s, float x, float y) {
    int b[3];
    pixelBytes(s, x, y, b);
    return floorDiv256(66 * b[0] + 129 * b[1] + 25 * b[2] + 128) + 16;
}

void chromaBytes(const Sampler& s, float x, float y, int& u, int& v) {
    int sum[3] = {2, 2, 2};
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& corner : corners) {
        int b[3];
        pixelBytes(s, x + corner[0], y + corner[1], b);
        for (int i = 0; i < 3; ++i) sum[i] += b[i];
    }
    const int r = sum[0] >> 2, g = sum[1] >> 2, b = sum[2] >> 2;
    u = floorDiv256(-38 * r - 74 * g + 112 * b + 128) + 128;
    v = floorDiv256(112 * r - 94 * g - 18 * b + 128) + 128;
}

void packMain(const pg::DrawInputs& in, int32_t y, int32_t x0, int32_t count, float* rgba) {
    const Sampler s = samplerOf(in);
    const int64_t atlas = static_cast<int64_t>(in.constants[kChroma + 3]);
    const int64_t w4 = (static_cast<int64_t>(in.constants[kSize]) + 3) / 4;
    const int64_t h2 = (static_cast<int64_t>(in.constants[kSize + 1]) + 1) / 2 * 2;
    constexpr float kScale = 1.0f / 255.0f;
    for (int32_t i = 0; i < count; ++i, rgba += 4) {
        const int64_t n = static_cast<int64_t>(y) * atlas + x0 + i;
        const float x = static_cast<float>((n % w4) * 4);
        const int64_t row = n / w4;
        if (row < h2) {
            const float fy = static_cast<float>(row);
            for (int k = 0; k < 4; ++k) rgba[k] = lumaByte(s, x + k, fy) * kScale;
        } else {
            const float fy = static_cast<float>(2 * (row - h2));
            int u0, v0, u1, v1;
            chromaBytes(s, x, fy, u0, v0);
            chromaBytes(s, x + 2, fy, u1, v1);
            rgba[0] = u0 * kScale;
            rgba[1] = v0 * kScale;
            rgba[2] = u1 * kScale;
            rgba[3] = v1 * kScale;
        }
    }
}

constexpr pg::ShaderEntry kEntries[] = {
    {"vertexMain", "vs_4_0", nullptr},
    {"previewMain", "ps_4_0", previewMain},
    {"packMain", "ps_4_0", packMain},
    {"cameraRgbMain", "ps_4_0", cameraRgbMain},
};

}  // namespace

const pg::ShaderSource& gpuVideoShaderSource() {
    static const pg::ShaderSource source{gpuVideoShaders, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
    return source;
}
