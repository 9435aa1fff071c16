#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

// Status of one channel's decoding, shown by the main window as one text.
struct VideoDecodeState {
    enum Path : int32_t { None = 0, Cpu = 1, Gpu = 2, Raw = 3 };

    int32_t path = None;
    QString codec;  // "H.264", "HEVC", or the raw capture format
    QString adapterName;
    QString adapterLuid;
    QString pixelFormat;  // FFmpeg pixel format name
    QString reason;       // last hardware failure behind a fallback or restart
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    int32_t reorderFrames = 0;
    int32_t fpsNumerator = 0;
    int32_t fpsDenominator = 1;
    bool waitingForKeyFrame = false;
    bool forcedNvidia = false;

    bool operator==(const VideoDecodeState&) const = default;

    // The translated status text of the channel.
    QString description() const;
};

Q_DECLARE_METATYPE(VideoDecodeState)
