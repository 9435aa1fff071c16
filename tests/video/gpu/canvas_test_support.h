#pragma once

#include "tests/video/gpu/gpu_frame_fixture.h"
#include "video/gpu/gpu_canvas.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace canvas_test {

// A small portrait canvas: the default canvas shape at a tenth of its size.
inline const QSize kCanvas(108, 192);

inline const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kWhite(255, 255, 255), kBlack(0, 0, 0);

// A 192 × 108 landscape picture in four quadrants: red top left, green top right, blue
// bottom left, white bottom right, so every turn and mirror shows at a glance.
inline QImage quadrants(QSize size = QSize(192, 108))
{
    QImage image(size, QImage::Format_RGBA8888);
    const int w = size.width() / 2, h = size.height() / 2;
    QPainter painter(&image);
    painter.fillRect(0, 0, w, h, kRed);
    painter.fillRect(w, 0, size.width() - w, h, kGreen);
    painter.fillRect(0, h, w, size.height() - h, kBlue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, kWhite);
    return image;
}

inline QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

inline CanvasLayer channelLayer(int channel)
{
    CanvasLayer layer;
    layer.type = CanvasLayerType::Video;
    layer.channel = channel;
    layer.id = channel;
    return layer;
}

inline std::shared_ptr<const Assets::Asset> asset(const QImage& picture)
{
    auto record = std::make_shared<Assets::Asset>();
    record->image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return record;
}

inline CanvasLayer assetLayer(int id, std::shared_ptr<const Assets::Asset> card)
{
    CanvasLayer layer;
    layer.type = CanvasLayerType::Asset;
    layer.id = id;
    layer.asset = std::move(card);
    return layer;
}

inline CanvasLayer mediaLayer(int id, std::shared_ptr<const CanvasMedia> media)
{
    CanvasLayer layer;
    layer.type = CanvasLayerType::Media;
    layer.id = id;
    layer.media = std::move(media);
    return layer;
}

inline CanvasLayout layoutOf(std::vector<CanvasLayer> layers, QSize size = kCanvas)
{
    CanvasLayout layout;
    layout.size = size;
    layout.layers = std::move(layers);
    return layout;
}

// A channel frame as a decoder or camera hands it over: on the GPU.
inline VideoFrame gpuVideo(GpuFrameFixture& gpu, const QImage& picture, int rotation = 0)
{
    VideoFrame frame;
    frame.gpuFrame = gpu.rgba(picture);
    frame.layout.width = picture.width();
    frame.layout.height = picture.height();
    frame.rotation = rotation;
    return frame;
}

// A channel frame from CPU decoding or the test pattern.
inline VideoFrame cpuVideo(const QImage& picture)
{
    VideoFrame frame;
    frame.image = picture;
    frame.layout.width = picture.width();
    frame.layout.height = picture.height();
    return frame;
}

inline QImage readBack(const std::shared_ptr<GpuVideoFrame>& frame)
{
    QString error;
    QImage image = frame->readImage(error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return image;
}

// Colour equality within a few steps per channel (bilinear sampling, blending rounding).
inline ::testing::AssertionResult near(const QImage& image, QPoint at, QColor want, int alpha = 255, int tolerance = 3)
{
    const QColor got = QColor::fromRgba(image.pixel(at));
    const int diffs[] = {got.red() - want.red(), got.green() - want.green(), got.blue() - want.blue(),
                         got.alpha() - alpha};
    for (int d : diffs)
        if (d > tolerance || d < -tolerance)
            return ::testing::AssertionFailure()
                   << "pixel (" << at.x() << ", " << at.y() << ") is rgba(" << got.red() << ", " << got.green() << ", "
                   << got.blue() << ", " << got.alpha() << "), expected rgba(" << want.red() << ", " << want.green()
                   << ", " << want.blue() << ", " << alpha << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace canvas_test
