#pragma once

#include "video/annexb_parameter_sets.h"
#include "video/gpu/gpu_video_processor.h"
#include "video/video_acceleration.h"
#include "video/video_decode_state.h"
#include "video/video_frame.h"
#include "video/video_frame_converter.h"

#include <QElapsedTimer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
class GpuDevice;
class GpuDecodeSurfaces;

// Decodes the H.264/HEVC access units of one input channel (or the packets of one
// background clip) into VideoFrames, on the GPU where it can, else on the CPU.
//
// Every public call but construction and destruction holds the decoder's mutex for its
// whole length, and both callbacks run inside it: whatever they lock comes after it,
// and they must not call back into this decoder.
class VideoDecoder {
public:
    using FrameCallback = std::function<void(const VideoFrame&, int fps)>;
    using StateCallback = std::function<void(const VideoDecodeState&)>;

    VideoDecoder(FrameCallback frameCallback, VideoAcceleration acceleration, StateCallback stateCallback = {},
                 const QString& adapterLuid = {});
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;
    ~VideoDecoder();

    // One Annex-B access unit. True: decoded, or held back while waiting for parameter
    // sets and a key frame. False: refused or failed, with the reason in error().
    bool push(const uint8_t* data, size_t size, bool hevc, int64_t timestampNs);
    // Data was lost: wait for parameter sets and a key frame again.
    void discontinuity();
    // Back to the constructed state (callbacks, acceleration and adapter kept).
    void reset();
    // A GPU stage outside the decoder failed on this decoder's pictures.
    void gpuProcessingFailed(const QString& reason);
    // The threads the codec and the picture converter may use, each from its next opening:
    // 0 (the default) one for each core the process may use, up to 4 and 8; 1 keeps all
    // decoding and converting in the calling thread, which then starts no thread at all.
    void setWorkerThreads(int count);

    VideoDecodeState state() const;
    QString error() const;

    // Background clip packets (GPU decoding only).
    bool openMedia(const AVCodecParameters* parameters, int timeBaseNumerator, int timeBaseDenominator);
    bool pushMedia(const AVPacket* packet);
    void flushMedia();
    bool drain();

    // Send and receive without taking the lock.
    int submit(const AVPacket* packet);

private:
    bool open(const AVCodecParameters* parameters, int timeBaseNumerator, int timeBaseDenominator);
    int receive();
    int sendAndReceive(const AVPacket* packet);
    void notifyState();
    // Back to waiting for parameter sets and a key frame (flushing the codec when asked).
    void awaitKeyFrame(bool flush);
    void fallback(const QString& reason);
    void close();
    void clearFrameRate();
    void resetLocked();
    void updateFrameRate(const AVFrame* picture);
    QString codecName() const;

    FrameCallback frameCallback;
    StateCallback stateCallback;
    VideoAcceleration acceleration;
    QString requestedLuid;
    QString adapterLuid;
    QString adapterName;
    QString fallbackReason;
    std::shared_ptr<GpuDevice> device;
    bool adapterResolved = false;
    bool cpuOnly = false;
    bool hevc = false;
    bool waitingForKeyFrame = true;
    bool parameterSetsPending = true;
    int64_t ptsBase = 0;
    int64_t lastPts = 0;
    int32_t ptsCount = 0;
    int32_t fps = 0;
    int workerThreads = 0;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* hardwareFrame = nullptr;  // the picture as the device's decoder hands it out
    VideoFrameConverter converter;
    GpuVideoProcessor processor;
    // Stands in for the hardware decoder's output surfaces where FFmpeg has no D3D11VA.
    std::unique_ptr<GpuDecodeSurfaces> surfaces;
    AnnexBParameterSets parameterSets;
    VideoDecodeState state_;
    VideoDecodeState published;
    QElapsedTimer publishTimer;
    mutable std::mutex mutex;
    QString error_;
    bool media = false;
    bool hardwareCodec = false;  // the open codec decodes on `device`
};
