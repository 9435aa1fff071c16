#pragma once

#include "platform/media/camera_capture.h"
#include "sources/local_camera_profile.h"
#include "video/video_frame.h"

#include <QByteArray>
#include <QString>

class GpuCameraUploader;

// What capture does with the bytes a camera delivers: H.264 parameter sets and samples
// made Annex-B, and raw pictures described for the GPU upload. Every length is checked
// before use; an error comes back as a user-ready text.
namespace CameraMedia {

// The parameter sets of an H.264 type in Annex-B form, or empty (with no error when the
// type has none). `nalLengthSize` becomes 0 for Annex-B samples, else 1..4.
QByteArray h264Headers(const platform::media::CaptureType& type, int& nalLengthSize, QString& error);
// One sample as an Annex-B access unit, or empty.
QByteArray h264AnnexB(const QByteArray& bytes, int nalLengthSize, QString& error);
// The picture of a raw sample uploaded to the GPU; an empty frame with the error on failure.
VideoFrame uploadSample(platform::media::CaptureSample& sample, const platform::media::CaptureType& type,
                        const LocalCameraProfile& profile, GpuCameraUploader& uploader, QString& error);

}  // namespace CameraMedia
