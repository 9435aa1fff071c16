#pragma once

#include <cstdint>

// Result codes, formats and descriptions of the graphics layer. The numeric values are
// those the rest of the program prints and compares ("HRESULT 0x887a0005").
namespace platform::gpu {

using HResult = int32_t;

inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kNotFound = static_cast<HResult>(0x887A0002u);
inline constexpr HResult kUnsupported = static_cast<HResult>(0x887A0004u);
inline constexpr HResult kDeviceRemoved = static_cast<HResult>(0x887A0005u);

inline constexpr bool failed(HResult hr)
{
    return hr < 0;
}

// Texture formats, numbered as the graphics API numbers them.
enum class Format : uint32_t {
    Unknown = 0,
    R16G16 = 35,
    Rgba8 = 28,
    R8G8 = 49,
    R16 = 56,
    R8 = 61,
    Bgra8 = 87,
    Nv12 = 103,
    P010 = 104,
};

enum class Usage { Default, Staging };

enum BindFlag : uint32_t {
    kBindShaderResource = 0x8,
    kBindRenderTarget = 0x20,
    kBindDecoder = 0x200,
};

struct TextureDesc {
    int32_t width = 0;
    int32_t height = 0;
    Format format = Format::Unknown;
    int32_t arraySize = 1;
    Usage usage = Usage::Default;
    uint32_t bind = 0;
    bool cpuRead = false;
};

// Bytes of one texel (of the luma plane for the planar formats).
int bytesPerTexel(Format format);
bool isPlanar(Format format);

// Decode profiles the video device may be asked about.
enum class DecodeProfile { H264VldNoFgt, HevcVldMain, HevcVldMain10 };

struct DecoderDesc {
    DecodeProfile profile = DecodeProfile::H264VldNoFgt;
    int32_t width = 0;
    int32_t height = 0;
    Format outputFormat = Format::Nv12;
};

struct DecoderConfig {
    bool encrypted = false;    // bitstream encryption other than "none"
    int32_t bitstreamRaw = 1;  // 1 raw slices, 2 short slice format (H.264 only in practice)
};

}  // namespace platform::gpu
