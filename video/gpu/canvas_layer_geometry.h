#pragma once

#include "video/canvas_records.h"

#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

// Layer rules shared by the GPU and the CPU composition.

// The layer is drawn and counts as shown: visible and not fully transparent.
bool canvasLayerTakesPart(const CanvasLayer& layer);
// Only the GPU can draw it: a background clip, or a chroma key.
bool canvasLayerNeedsGpuEffects(const CanvasLayer& layer);
// Why the layer's settings cannot be drawn (values a damaged settings file may hold:
// NaN or infinite crop, positions, scales, rotations or channels out of range); empty
// when they can.
QString canvasLayerProblem(const CanvasLayer& layer);

// Why a canvas of this size cannot be composed (empty when it can): each side 1..4096.
QString canvasSizeProblem(const QSize& size);

// Where a layer lands on a canvas of `canvas` pixels for a source picture of `source`
// pixels turned clockwise by `rotation` degrees: the cropped source fitted into (or,
// with `fill`, covering) the canvas, scaled and centred on the layer's position. May
// extend beyond the canvas.
QRectF canvasLayerRect(const QSize& canvas, const QSizeF& source, const CanvasLayer& layer, int rotation);
