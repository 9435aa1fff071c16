#pragma once

#include "camera/camera_com.h"

namespace camera {

// Camera class identifiers: {8FE84A64-D837-4E03-9227-B1D92A5400xx}, where xx is 0x10
// for index 0 and 0x11 + index for indexes 1 to 4 in the 64-bit library (0x20 and
// 0x21 + index in the 32-bit one). Index 4 is the canvas camera, the only one served.
constexpr int kCanvasCameraIndex = 4;
constexpr int kCameraClassCount = 5;
constexpr int kLibraryBits = sizeof(void*) * 8;

constexpr GUID camera_class_id(int index, int bits = kLibraryBits)
{
    const uint8_t base = bits == 32 ? 0x20 : 0x10;
    const uint8_t last = static_cast<uint8_t>(index == 0 ? base : base + 1 + index);
    return GUID{0x8FE84A64, 0xD837, 0x4E03, {0x92, 0x27, 0xB1, 0xD9, 0x2A, 0x54, 0x00, last}};
}

constexpr GUID CLSID_CanvasCamera = camera_class_id(kCanvasCameraIndex);

// The filter's marker interface, which has only the IUnknown calls.
constexpr GUID IID_ICanvasCameraMarker{0xDD20E647, 0xF3E5, 0x4156, {0xB3, 0x7B, 0x54, 0x6F, 0xCF, 0x88, 0xEC, 0x50}};

// Value names and data the main program reads to recognise the installed camera.
constexpr char16_t kDevicePath[] = u"corvane:canvas:camera";
constexpr uint32_t kCorvaneProtocol = 8;
constexpr char16_t kDefaultCameraName[] = u"Corvane Camera";

// Compile date and time of the library ("build=%s %s"), taken in one source file so
// that every record gives the same moment.
extern const char kBuildDate[];
extern const char kBuildTime[];

}  // namespace camera
