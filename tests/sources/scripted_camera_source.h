/*
 * Plays camera lists and native formats from a script, so code written against CameraDeviceSource
 * runs without hardware. listCameras hands back `list` as it was set. open looks the link up in
 * `cameras`: an unknown link gives kDeviceInvalidated, and a scripted failing openResult is
 * returned as is. Otherwise open hands out a Reader that holds its own copy of that camera's
 * script, so editing `cameras` afterwards does not reach readers already open. The reader walks
 * `types` by index, and one index can be scripted to fail.
 */
#pragma once

#include "platform/media/camera_device_source.h"

#include <map>
#include <string>
#include <vector>

// Cameras played from a script: a device list, and per device its native formats or
// the failure of opening it or of one format index.
class ScriptedCameraSource : public platform::media::CameraDeviceSource {
public:
    struct Camera {
        platform::media::MediaResult openResult = platform::media::kOk;
        std::vector<platform::media::NativeMediaType> types;
        // UINT32_MAX is the default, so no index fails unless a test sets one. Enumeration already
        // ends at types.size() with kNoMoreTypes.
        uint32_t failingIndex = UINT32_MAX;
        platform::media::MediaResult failure = platform::media::kOk;
    };

    platform::media::CameraList list;
    std::map<std::string, Camera> cameras;

    platform::media::CameraList listCameras() override { return list; }

    platform::media::MediaResult open(const std::string& link,
                                      std::unique_ptr<platform::media::CameraReader>& reader) override
    {
        auto it = cameras.find(link);
        if (it == cameras.end()) return platform::media::kDeviceInvalidated;
        if (platform::media::failed(it->second.openResult)) return it->second.openResult;
        reader = std::make_unique<Reader>(it->second);
        return platform::media::kOk;
    }

    // Builds a NativeMediaType from a fourcc, a size and a rate fraction. The interlace mode keeps
    // its default, unlike config_for in the camera test, which sets it to progressive.
    static platform::media::NativeMediaType type(uint32_t code, uint32_t width, uint32_t height, uint32_t numerator,
                                                 uint32_t denominator)
    {
        platform::media::NativeMediaType t;
        t.subtype = platform::media::media_subtype_from_fourcc(code);
        t.frameSize = platform::media::NativeMediaType::pack(width, height);
        t.frameRate = platform::media::NativeMediaType::pack(numerator, denominator);
        return t;
    }

private:
    class Reader : public platform::media::CameraReader {
    public:
        explicit Reader(const Camera& camera) : camera_(camera) {}
        platform::media::MediaResult nativeType(uint32_t index, platform::media::NativeMediaType& type) override
        {
            // The failing index is checked before the range, so a failure can be scripted at any
            // index, including one past the last type.
            if (index == camera_.failingIndex) return camera_.failure;
            if (index >= camera_.types.size()) return platform::media::kNoMoreTypes;
            type = camera_.types[index];
            return platform::media::kOk;
        }

    private:
        Camera camera_;
    };
};
