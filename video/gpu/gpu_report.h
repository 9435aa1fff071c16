#pragma once

#include "video/gpu/gpu_adapter.h"

#include <QJsonObject>
#include <QString>

#include <vector>

// What the program's FFmpeg build and the machine's adapters offer for video decoding.
struct GpuReport {
    QString ffmpegVersion;
    QString avformatVersion;
    QString selectedLuid;
    QString error;
    bool d3d11va = false;
    bool h264D3d11 = false;
    bool hevcD3d11 = false;
    bool fileMedia = false;
    std::vector<GpuAdapter> adapters;

    bool buildReady() const { return d3d11va && h264D3d11 && hevcD3d11; }
    // Readable text, lines joined by line feeds, in the current interface language.
    QString description() const;
    QJsonObject json() const;
};
