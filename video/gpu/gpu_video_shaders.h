#pragma once

#include "platform/gpu/device.h"

// The video program: its source text and the compiled form of each entry point.
extern const char* const gpuVideoShaders;
const platform::gpu::ShaderSource& gpuVideoShaderSource();

// Offsets of the parameter block entries (float4 each, in this order).
namespace gpu_parameters {
inline constexpr int kSize = 0;
inline constexpr int kRange = 4;
inline constexpr int kCoefficients = 8;
inline constexpr int kChroma = 12;
inline constexpr int kTransform = 16;
inline constexpr int kKeyColor = 20;
inline constexpr int kKeyParameters = 24;
inline constexpr int kCrop = 28;
inline constexpr int kFloats = 32;
}  // namespace gpu_parameters
