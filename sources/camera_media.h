#pragma once

#include "platform/media/camera_device_source.h"
#include "sources/local_camera_profile.h"

#include <QString>

// What camera listing and capture share: native format records and failure texts.
namespace CameraMedia {

// The profile a native format stands for, with the reason when it cannot be captured.
LocalCameraProfile profile(const platform::media::NativeMediaType& type);

// "<step>：<detail> (HRESULT 0x<8 hex digits>)". `step` is the untranslated source
// text of the failed step.
QString error(const char* step, platform::media::MediaResult result);

}  // namespace CameraMedia
