#pragma once

#include <QColor>
#include <QString>

#include <cmath>
#include <vector>

// Small MP4 clips written by the test itself with libx264 and the MOV muxer.
struct ClipFileOptions {
    int width = 64;
    int height = 64;
    int frames = 10;
    int fps = 10;
    int keyInterval = 10;
    // Frame i is filled with colours[i % size]; a moving gradient when empty.
    std::vector<QColor> colours;
    // Display matrix rotation (FFmpeg's counter-clockwise degrees); none when NaN.
    double displayRotation = NAN;
    // From this frame on the presentation times jump this many seconds ahead (-1: never).
    int jumpFrom = -1;
    int64_t jumpSeconds = 0;
    // Only the track header, no packets.
    bool noPackets = false;
};

// Writes the clip to `path`; an empty text on success, else what failed.
QString writeClipFile(const QString& path, const ClipFileOptions& options);
