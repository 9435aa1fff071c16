#pragma once

// The chroma key of one layer as the renderer passes it to a draw: the canvas layer's
// key with its colour already split into 0..1 components.
struct GpuChromaKey {
    bool enabled = false;
    float red = 0.0f;
    float green = 1.0f;
    float blue = 0.0f;
    int similarity = 400;
    int smoothness = 80;
    int spill = 100;
    int view = 0;  // 0 keyed result, 1 unkeyed picture, 2 key mask
};
