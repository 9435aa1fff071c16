#pragma once
// The channel decoder of the harnesses that decode: on the CPU, and in the harness's own
// thread. Every input starts a new stream, whose first key frame opens a new codec and a
// new picture converter; with worker threads each of them would start and stop a thread
// for every core the process may use, for nearly every input. Held to one, they start none
// and decode the same pictures.

#include "video/video_decoder.h"

#include <memory>
#include <utility>

inline std::unique_ptr<VideoDecoder> fuzz_channel_decoder(VideoDecoder::FrameCallback onFrame)
{
    auto decoder = std::make_unique<VideoDecoder>(std::move(onFrame), VideoAcceleration::CpuOnly);
    decoder->setWorkerThreads(1);
    return decoder;
}
