#pragma once

#include <memory>
#include <vector>

class GpuVideoFrame;

// A producer's frames: one is rewritten only while the cache holds its only reference.
template <typename Match>
std::shared_ptr<GpuVideoFrame> gpuFrameCacheFind(const std::vector<std::shared_ptr<GpuVideoFrame>>& frames,
                                                 Match&& match)
{
    for (const std::shared_ptr<GpuVideoFrame>& frame : frames)
        if (frame.use_count() == 1 && match(*frame)) return frame;
    return nullptr;
}

// Adds a new frame, dropping the oldest once three are kept (it lives on with its holders).
inline void gpuFrameCacheAdd(std::vector<std::shared_ptr<GpuVideoFrame>>& frames, std::shared_ptr<GpuVideoFrame> frame)
{
    if (frames.size() >= 3) frames.erase(frames.begin());
    frames.push_back(std::move(frame));
}
