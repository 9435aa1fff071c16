#pragma once

#include "platform/gpu/device.h"

// True when target pixel (x, y) of the viewport shows picture pixel (x - left, y - top).
bool viewportOneToOne(const platform::gpu::DrawInputs& inputs, int& left, int& top);

// Byte forms of the read-back programs (`packMain`, `cameraRgbMain`) for RGBA8 pictures
// drawn without blending: they read the picture's bytes and write the target's bytes in
// 8-bit fixed point, with the programs' BT.601 limited-range sums and rounding, so their
// output equals that of the float programs byte for byte. Any other draw returns false
// and runs through the float program.
bool packBytesMain(const platform::gpu::DrawInputs& inputs, int32_t y, int32_t x0, int32_t count, bool blend,
                   uint8_t* target);
bool cameraRgbBytesMain(const platform::gpu::DrawInputs& inputs, int32_t y, int32_t x0, int32_t count, bool blend,
                        uint8_t* target);
