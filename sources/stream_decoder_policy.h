#pragma once

#include "video/gpu/gpu_report.h"
#include "video/video_acceleration.h"

#include <QString>

#include <functional>

// The acceleration and adapter a channel's decoder is built with.
struct StreamDecoderPolicy {
    VideoAcceleration acceleration = VideoAcceleration::Automatic;
    QString adapterLuid;
};

// A run asked to decode on the CPU still decodes on a ready NVIDIA adapter when the
// probe selects one (the test pattern decodes nothing and never probes). Any adapter
// that results makes the decoder NVIDIA-only on it.
StreamDecoderPolicy stream_decoder_policy(bool testPattern, VideoAcceleration acceleration, const QString& adapterLuid,
                                          const std::function<GpuReport()>& probe);
