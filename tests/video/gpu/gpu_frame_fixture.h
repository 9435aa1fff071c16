/*
 * Test helper that opens a device on an adapter fixture, opens a GPU video pipeline on that
 * device's context, and turns draws back into QImages. rgba uploads a QImage into a new RGBA
 * frame. drawn renders a frame into a readback target while the context is locked. mapped copies
 * that target into its staging texture, maps it and copies the pixels out. Errors from open and
 * create are collected here but never checked, so a failed setup only shows up in the calling
 * test's own assertions.
 */
#pragma once

#include "platform/gpu/adapters.h"
#include "video/gpu/gpu_device.h"
#include "video/gpu/gpu_device_context.h"
#include "video/gpu/gpu_video_frame.h"

#include <QImage>

#include <memory>

// A pipeline on a device of its own, and helpers to look at what a draw produced.
struct GpuFrameFixture {
    explicit GpuFrameFixture(platform::gpu::AdapterFixture adapter = platform::gpu::softwareAdapter())
    {
        QString error;
        device.openAdapter(platform::gpu::Adapter(std::move(adapter)), error);
        pipeline = std::make_shared<GpuVideoPipeline>();
        pipeline->open(device.context, error);
    }

    std::shared_ptr<GpuVideoFrame> rgba(const QImage& image)
    {
        QString error;
        auto frame = GpuVideoFrame::createRgba(pipeline, image.size(), nullptr, error);
        frame->updateImage(image, false);
        return frame;
    }

    // Draws the frame with the preview program over a target of the frame's size.
    QImage drawn(const GpuVideoFrame& frame, const GpuChromaKey* key = nullptr, int rotation = 0, bool mirror = false,
                 float opacity = 1.0f, QRectF crop = QRectF(0, 0, 1, 1), QSize size = {})
    {
        if (size.isEmpty()) size = QSize(frame.width, frame.height);
        // The lock is taken before the target is created and is held until mapped returns, so
        // target creation, draw and readback all run under it on the same device context.
        GpuContextLock lock(pipeline->context);
        GpuReadback target;
        QString error;
        pipeline->target(size.width(), size.height(), target, error);
        pipeline->draw(frame, *target.outputView, 0, 0, size.width(), size.height(), *pipeline->previewShader, 0,
                       rotation, false, opacity, false, key, mirror, crop);
        return mapped(target);
    }

    QImage mapped(GpuReadback& target)
    {
        auto& context = *pipeline->context->deviceContext;
        context.copyResource(*target.staging, *target.output);
        platform::gpu::Mapped map;
        context.map(*target.staging, 0, map);
        const auto& desc = target.staging->desc();
        // copy() detaches the image from the mapped memory, which stops being valid after the
        // unmap below. rowPitch is passed as the line stride because it can be wider than width
        // times four bytes.
        QImage image = QImage(map.data, desc.width, desc.height, map.rowPitch, QImage::Format_RGBA8888).copy();
        context.unmap(*target.staging, 0);
        return image;
    }

    GpuDevice device;
    std::shared_ptr<GpuVideoPipeline> pipeline;
};
