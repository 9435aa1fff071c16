#pragma once

#include "platform/gpu/adapters.h"
#include "platform/gpu/gpu_types.h"
#include "platform/gpu/row_workers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A graphics device kept in CPU memory. Its shape follows the GPU interface the video
// path is written against (devices, textures, views, an immediate context, staging
// read-back, video decoder queries), so a real back end can replace it behind the
// same calls.
namespace platform::gpu {

class Texture {
public:
    explicit Texture(const TextureDesc& desc, int32_t pitchPadding);
    const TextureDesc& desc() const { return desc_; }

    // Plane 0 is the whole picture, or the luma plane of NV12/P010; plane 1 their
    // interleaved chroma plane.
    int32_t planeRowBytes(int plane) const;
    int32_t planeRows(int plane) const;
    int32_t rowPitch() const { return pitch; }
    uint8_t* plane(int slice, int plane);
    const uint8_t* plane(int slice, int plane) const;
    size_t sliceBytes() const { return sliceSize; }

private:
    TextureDesc desc_;
    int32_t pitch = 0;
    size_t sliceSize = 0;
    std::vector<uint8_t> storage;
};

// A typed window on one plane of a texture, as a shader reads it.
struct ShaderResourceView {
    std::shared_ptr<Texture> texture;
    Format format = Format::Unknown;  // R8, R8G8, R16, R16G16 or Rgba8
    int plane = 0;
    int slice = 0;

    // Bilinear sample at normalised (u, v), clamped to the edge; components beyond the
    // view's channel count are 0 (alpha 1).
    void sample(float u, float v, float out[4]) const;
    // One texel without filtering, clamped to the plane.
    void load(int x, int y, float out[4]) const;
    int32_t width() const;
    int32_t height() const;
};

struct RenderTargetView {
    std::shared_ptr<Texture> texture;  // Rgba8
};

struct Viewport {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct DrawInputs;
// One pixel-shader program: fills `count` straight RGBA pixels (floats 0..1) of one
// target row starting at column `x0`.
using RowKernel = void (*)(const DrawInputs& inputs, int32_t y, int32_t x0, int32_t count, float* rgba);
// The same program writing target bytes itself: fills (or, with `blend`, blends over) the
// `count` RGBA8 pixels at `target`, column `x0` of row `y`. Returns false when it has no
// such form for this draw; the row then runs through the RowKernel.
using ByteRowKernel = bool (*)(const DrawInputs& inputs, int32_t y, int32_t x0, int32_t count, bool blend,
                               uint8_t* target);

struct DrawInputs {
    const float* constants = nullptr;  // the program's parameter block
    const ShaderResourceView* views[2] = {nullptr, nullptr};
    Viewport viewport;
    uint64_t drawId = 0;  // unique per draw: what a kernel computed for one draw is valid only in it
};

// A program entry as the shader compiler resolves it from the program's source.
struct ShaderEntry {
    const char* name;
    const char* target;                  // "vs_4_0" or "ps_4_0"
    RowKernel kernel;                    // null for vertex programs
    ByteRowKernel byteKernel = nullptr;  // optional faster form of `kernel`
};

struct ShaderSource {
    const char* text;
    const ShaderEntry* entries;
    size_t entryCount;
};

struct CompiledShader {
    std::string entry;
    std::string target;
    RowKernel kernel = nullptr;
    ByteRowKernel byteKernel = nullptr;  // optional faster form of `kernel`
};

// Compiles one entry point of a program; on failure `message` holds the compiler's text.
HResult compileShader(const ShaderSource& source, const char* sourceName, const char* entry, const char* target,
                      uint32_t flags, CompiledShader& out, std::string& message);

struct Buffer {
    std::vector<uint8_t> bytes;
};
struct SamplerState {};
struct BlendState {};
struct Query {
    bool ended = false;
    // The device side, for tests: reads that still find the work unfinished after it
    // ended, and a failure every read reports.
    mutable int32_t unfinishedReads = 0;
    HResult failure = kOk;
};

struct Mapped {
    uint8_t* data = nullptr;
    int32_t rowPitch = 0;
};

class Device;

// The immediate context: every call here is made under the device context lock.
class DeviceContext {
public:
    explicit DeviceContext(Device& device) : device(device) {}

    void updateSubresource(Texture& texture, int slice, const void* data, int32_t rowPitch);
    void updateBuffer(Buffer& buffer, const void* data, size_t size);
    HResult copyResource(Texture& destination, const Texture& source);
    HResult copySubresourceRegion(Texture& destination, int destinationSlice, const Texture& source, int sourceSlice);
    HResult map(Texture& texture, int slice, Mapped& out);
    void unmap(Texture& texture, int slice);
    void clearRenderTarget(const RenderTargetView& target, const float rgba[4]);
    // Runs `kernel` over the viewport (clipped to the target) and writes or blends
    // (straight-alpha "over") the result into the target.
    void draw(const CompiledShader& pixelShader, const float* constants, const ShaderResourceView* view0,
              const ShaderResourceView* view1, const RenderTargetView& target, const Viewport& viewport, bool blend);
    void end(Query& query) { query.ended = true; }
    HResult getData(const Query& query) const
    {
        if (failed(query.failure)) return query.failure;
        if (!query.ended) return kFalse;
        if (query.unfinishedReads > 0) return --query.unfinishedReads, kFalse;
        return kOk;
    }
    void flush() {}

private:
    Device& device;
};

// Decoder objects and capability queries of one device.
class VideoDevice {
public:
    explicit VideoDevice(const AdapterFixture& adapter) : adapter(adapter) {}
    HResult checkDecoderFormat(DecodeProfile profile, Format format, bool& supported) const;
    HResult decoderConfigCount(const DecoderDesc& desc, uint32_t& count) const;
    HResult decoderConfig(const DecoderDesc& desc, uint32_t index, DecoderConfig& out) const;
    HResult createDecoder(const DecoderDesc& desc, const DecoderConfig& config) const;
    // Any profile this device decodes for this codec.
    bool decodes(bool hevc) const;

private:
    const DecodeProfileFixture* find(DecodeProfile profile) const;
    const AdapterFixture& adapter;
};

class Device {
public:
    // Creates a device on the adapter; fails as the adapter's fixture says.
    static HResult create(const Adapter& adapter, uint32_t flags, std::shared_ptr<Device>& out);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    HResult setMultithreadProtected(bool on);
    HResult createTexture2D(const TextureDesc& desc, std::shared_ptr<Texture>& out);
    HResult createShaderResourceView(const std::shared_ptr<Texture>& texture, Format format, int plane,
                                     std::shared_ptr<ShaderResourceView>& out);
    HResult createRenderTargetView(const std::shared_ptr<Texture>& texture, std::shared_ptr<RenderTargetView>& out);
    HResult createBuffer(size_t size, std::shared_ptr<Buffer>& out);
    HResult createVertexShader(const CompiledShader& shader, std::shared_ptr<CompiledShader>& out);
    HResult createPixelShader(const CompiledShader& shader, std::shared_ptr<CompiledShader>& out);
    HResult createSamplerState(std::shared_ptr<SamplerState>& out);
    HResult createBlendState(std::shared_ptr<BlendState>& out);
    HResult createQuery(std::shared_ptr<Query>& out);

    // kOk while the device works; the removal reason once it is gone.
    HResult removedReason() const { return removed.load(); }
    // Tests: the device is lost with this reason.
    void markRemoved(HResult reason) { removed.store(reason); }

    DeviceContext& immediateContext() { return context; }
    VideoDevice& videoDevice() { return video; }
    const AdapterFixture& adapter() const { return adapter_; }

    // Hardware decoding fault injection: true when the next picture must fail.
    bool decodeFails();

private:
    explicit Device(const AdapterFixture& adapter);
    friend class DeviceContext;
    AdapterFixture adapter_;
    RowWorkers workers;
    DeviceContext context;
    VideoDevice video;
    std::atomic<HResult> removed{kOk};
    std::atomic<int32_t> decodedPictures{0};
    bool multithreadProtected = false;
};

inline constexpr uint32_t kCreateBgraSupport = 0x20;
inline constexpr uint32_t kCreateVideoSupport = 0x800;

}  // namespace platform::gpu
