#pragma once

#include "platform/gpu/device.h"

// The preview program as the CPU device runs it for canvas layers, preview windows and
// image read-backs. These draws are scaled, turned and cropped pictures, so the
// program's coordinates are worked out once per draw for every target column and once
// per row, instead of per pixel; the results are those of the preview program. Draws it
// has no table for (keyed layers, packed or 10-bit pictures) run the preview program
// itself. A device whose programs carry no CPU kernel gets `previewShader` back unchanged.
const platform::gpu::CompiledShader& tabledPreviewShader(const platform::gpu::CompiledShader& previewShader);
