#pragma once

#include "video/canvas_records.h"

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

class GpuVideoFrame;

// One composed canvas picture with what the previews need to know about its layers.
// Copies share every member. The renderer fills `layout`, `image`, `frame`,
// `sourceSizes`, `sourceRotations`, `status` and `layerErrors`; the composer the clip
// tables. Tables are keyed by the layer key (`CanvasLayer::key`).
struct CanvasSnapshot {
    std::shared_ptr<const CanvasLayout> layout;
    QImage image;                          // set when the canvas was composed on the CPU
    std::shared_ptr<GpuVideoFrame> frame;  // set when it was composed on the GPU
    QHash<int, QSize> sourceSizes;
    QHash<int, int> sourceRotations;  // media layers: clockwise degrees of the clip picture
    QHash<int, long long> clipPositions;
    QHash<int, long long> clipDurations;  // 0 = unknown
    QHash<int, QString> clipErrors;       // only where not empty
    QHash<int, std::shared_ptr<const CanvasMedia>> clipMedia;
    QString status;
    // Layers left out because their settings cannot be drawn (a damaged settings
    // file): why, per layer key. The rest of the scene is drawn as usual.
    QHash<int, QString> layerErrors;
};
