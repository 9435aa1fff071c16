#pragma once

#include <cstdint>

// How a channel's decoder may use the GPU.
enum class VideoAcceleration : int32_t {
    Automatic = 0,       // GPU first, CPU for the rest of the run once the GPU fails
    CpuOnly = 1,         // never opens a GPU device
    NvidiaHardware = 2,  // one named NVIDIA adapter only; no CPU fallback
};
