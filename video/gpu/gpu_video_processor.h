#pragma once

#include "video/video_frame.h"

#include <QString>

#include <memory>
#include <vector>

struct AVFrame;
class GpuVideoPipeline;
class GpuVideoFrame;

// Copies each hardware-decoded picture into a frame of its own and sets the stream's
// colour matrix, range and chroma siting on it. Recycles up to three frames that no
// consumer holds any longer.
class GpuVideoProcessor {
public:
    GpuVideoProcessor();
    GpuVideoProcessor(const GpuVideoProcessor&) = delete;
    GpuVideoProcessor& operator=(const GpuVideoProcessor&) = delete;
    ~GpuVideoProcessor();

    // `picture` is a hardware frame with its frames context; an empty VideoFrame and
    // `error` on failure.
    VideoFrame convert(const AVFrame* picture, QString& error);
    void reset();

    struct State {
        std::shared_ptr<GpuVideoPipeline> pipeline;
        std::vector<std::shared_ptr<GpuVideoFrame>> frames;
    };

private:
    std::unique_ptr<State> state;
};
