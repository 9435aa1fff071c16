#pragma once

// Integer rows of the canvas layer program: texels are read as bytes, mixed with 12-bit
// weights into 1/16 byte units, and the colour conversion and blending run in fixed point.
// Pictures shown one texel per target pixel skip the mixing. Results stay within rounding
// of the float program.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace canvas_fixed {

// Weights carry this many fractional bits, and so do mixed texel values (1/16 byte units).
inline constexpr int kWeightBits = 12;
inline constexpr int kFineBits = 4;

// YUV → RGB as R = (luma·y + v·rv + r0) >> shift, and so on, with luma a byte (or, with
// yFine, in 1/16 byte units) and u, v chroma in 1/16 byte units; r0, g0, b0 hold the offsets
// and the rounding of the shift.
struct Yuv {
    int16_t y = 0, yFine = 0, rv = 0, gu = 0, gv = 0, bu = 0;
    int32_t r0 = 0, g0 = 0, b0 = 0;
    bool blend = false;
    uint8_t alpha = 255;    // written alpha of an opaque draw
    int16_t opacity14 = 0;  // blend weight of the picture, 1 = 1 << 14
};

// The coefficients for the float program's (byte-unit) y = kY·luma + y0, u = kUv·cu + uv0,
// v = kUv·cv + uv0 and matrix rv, gu, gv, bu, drawn at `opacity` (0..1). False when a
// value does not fit the fixed-point ranges.
bool yuvCoefficients(float kY, float y0, float kUv, float uv0, float rv, float gu, float gv, float bu, float opacity,
                     bool blend, Yuv& out);

// `n` texel bytes of two picture lines mixed by `weight` (of 1 << kWeightBits), in 1/16
// byte units.
void linesMixed(const uint8_t* first, const uint8_t* second, int32_t weight, int32_t n, int16_t* out);

// The taps of a scaled picture's columns read as windows instead of one by one: every group
// of neighbouring target pixels (four for luma, two for chroma pairs) finds all its taps
// within the eight line values from base[g], and shuffle[g] (sixteen bytes) puts them in the
// order the mixing multiplies. Empty when some group reaches further (a picture shrunk to
// less than about half): then the taps are gathered one by one.
struct TapWindows {
    std::vector<int32_t> base;
    std::vector<uint8_t> shuffle;
    bool empty() const { return base.empty(); }
};
TapWindows lumaWindows(const int32_t* at0, const int32_t* at1, int32_t count);
TapWindows chromaWindows(const int32_t* at0, const int32_t* at1, int32_t count);
// Line values a row must hold beyond its highest tap when windows are read.
inline constexpr int32_t kWindowSpare = 8;

// Per target pixel i, line values at0[i] and at1[i] mixed by weight[i]. The line must hold one
// value more than the highest index (the texels are read in pairs), or kWindowSpare more with
// `windows`.
void lumaAlong(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight, int32_t count,
               int16_t* luma, const TapWindows* windows = nullptr);

// Target pixels [begin, end) whose chroma taps repeat every two pixels, one chroma texel
// further (step 1) or back (step −1): a one-to-one layer's pixels away from the picture's
// edges. Their chroma is mixed eight pixels at a time.
struct ChromaRun {
    int32_t begin = 0, end = 0, step = 0;
};
ChromaRun chromaRun(const int32_t* at0, const int32_t* at1, const int16_t* weight, int32_t count);

// Per target pixel i, its (u, v) pair: line values at0[i] (u) and at0[i] + 1 (v) mixed with
// those at at1[i] by weight[i] (of 1 << kWeightBits).
void chromaAlong(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight, int32_t count,
                 const ChromaRun& run, int16_t* uv, const TapWindows* windows = nullptr);

// Writes (or blends) `count` RGBA8 pixels from luma bytes and (u, v) pairs.
void yuvRow(const Yuv& k, const uint8_t* luma, const int16_t* uv, int32_t count, uint8_t* target);
void yuvRow(const Yuv& k, const int16_t* luma, const int16_t* uv, int32_t count, uint8_t* target);

// How a mixed RGBA picture is drawn: blended or written, with straight or premultiplied
// colour, at an opacity of 0..1.
struct RgbaDraw {
    bool blend = true;
    bool premultiplied = false;
    float opacity = 1.0f;
};

// Per target pixel i, the RGBA texel values (1/16 byte units, four per texel) at texels
// at0[i] and at1[i] of `line` mixed by weight[i], written or blended as `draw` says.
void rgbaMixedRow(const int16_t* line, const int32_t* at0, const int32_t* at1, const int16_t* weight, int32_t count,
                  const RgbaDraw& draw, uint8_t* target);

// Writes (or blends with straight alpha) `count` RGBA8 texels read `stride` bytes apart.
void rgbaRow(const uint8_t* first, ptrdiff_t stride, int32_t count, bool blend, uint8_t* target);

// Texels `columns` wide from `count` picture lines `stride` bytes apart, turned: column k
// of line i goes to out[k·count + i]. A turned picture's target rows then read them in order.
void turnTexels(const uint8_t* first, ptrdiff_t stride, int32_t count, int32_t columns, uint32_t* out);

}  // namespace canvas_fixed
