/*
 * Implements a graphics device whose textures, views, copies, clears and draws all work in CPU
 * memory, with video decoder queries answered from the adapter's fixture. A texture keeps its
 * array slices back to back. Each slice holds plane 0's rows and, for NV12 and P010, the
 * half-height chroma rows after them at the same pitch. Views read and filter texels from those
 * planes. The immediate context copies, clears and draws by rows, and hands large jobs to the
 * device's row workers. Device and texture creation, mapping and decoding check the fixture's
 * injected results and the device's removal state.
 */
#include "platform/gpu/device.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace platform::gpu {

// Bytes of one plane-0 texel; NV12 and P010 give the luma sample size. planeRowBytes uses this for
// both planes. Unknown gives 0, which createTexture2D rejects.
int bytesPerTexel(Format format)
{
    switch (format) {
        case Format::Rgba8:
        case Format::Bgra8:
        case Format::R16G16:
            return 4;
        case Format::R8G8:
        case Format::R16:
        case Format::P010:
            return 2;
        case Format::R8:
        case Format::Nv12:
            return 1;
        case Format::Unknown:
            break;
    }
    return 0;
}

bool isPlanar(Format format)
{
    return format == Format::Nv12 || format == Format::P010;
}

// ---- Texture ----

Texture::Texture(const TextureDesc& desc, int32_t pitchPadding) : desc_(desc)
{
    // The pitch is the packed row plus the padding, clamped to be non-negative. Example: a
    // 1920-wide Rgba8 texture with padding 64 has a pitch of 7680 + 64 = 7744.
    pitch = desc.width * bytesPerTexel(desc.format) + std::max(pitchPadding, 0);
    // Planar slices hold the luma rows, then the half-height chroma rows: a 1080-row NV12 slice
    // has 1080 + 540 = 1620 rows.
    const int32_t rows = planeRows(0) + (isPlanar(desc.format) ? planeRows(1) : 0);
    sliceSize = static_cast<size_t>(pitch) * static_cast<size_t>(rows);
    // Slices are zero-filled; an arraySize below 1 still gets one slice.
    storage.assign(sliceSize * static_cast<size_t>(std::max(desc.arraySize, 1)), 0);
}

int32_t Texture::planeRowBytes(int) const
{
    return desc_.width * bytesPerTexel(desc_.format);
}

// Chroma rows round up so an odd height keeps its last row: height 5 gives 3.
int32_t Texture::planeRows(int plane) const
{
    return plane == 0 ? desc_.height : (desc_.height + 1) / 2;
}

// Plane 1 starts right after plane 0's height rows within the slice. Callers must pass a slice
// below the allocated slice count.
uint8_t* Texture::plane(int slice, int plane)
{
    uint8_t* base = storage.data() + sliceSize * static_cast<size_t>(slice);
    return plane == 0 ? base : base + static_cast<size_t>(pitch) * static_cast<size_t>(desc_.height);
}

const uint8_t* Texture::plane(int slice, int plane) const
{
    // Reuses the non-const lookup, which only computes an address.
    return const_cast<Texture*>(this)->plane(slice, plane);
}

// ---- Views ----

namespace {

// Channels a view reads per texel; Rgba8, Bgra8 and every other format count as four.
int channels(Format format)
{
    switch (format) {
        case Format::R8:
        case Format::R16:
            return 1;
        case Format::R8G8:
        case Format::R16G16:
            return 2;
        default:
            return 4;
    }
}

// 16-bit channel formats, read as uint16 and normalised by 65535.
bool wide(Format format)
{
    return format == Format::R16 || format == Format::R16G16;
}

}  // namespace

int32_t ShaderResourceView::width() const
{
    const int32_t w = texture->desc().width;
    // The chroma plane of a planar texture is half as wide in texels, rounded up: width 7 gives 4.
    if (isPlanar(texture->desc().format) && plane == 1) return (w + 1) / 2;
    return w;
}

int32_t ShaderResourceView::height() const
{
    return texture->planeRows(plane);
}

// Clamping repeats the edge texel for out-of-range coordinates. Unread channels stay 0 and alpha
// stays 1, so an R8 view yields (r, 0, 0, 1).
void ShaderResourceView::load(int x, int y, float out[4]) const
{
    x = std::clamp(x, 0, width() - 1);
    y = std::clamp(y, 0, height() - 1);
    const uint8_t* row = texture->plane(slice, plane) + static_cast<size_t>(y) * texture->rowPitch();
    const int n = channels(format);
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (wide(format)) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + static_cast<size_t>(x) * n;
        for (int c = 0; c < n; ++c) out[c] = p[c] * (1.0f / 65535.0f);
    } else {
        const uint8_t* p = row + static_cast<size_t>(x) * n;
        for (int c = 0; c < n; ++c) out[c] = p[c] * (1.0f / 255.0f);
    }
}

// Texel centres sit at half-integer positions, so subtracting 0.5 maps u onto the texel grid, and
// the four neighbours are mixed by the fractions. Example: width 4, u 0.5 gives fx 1.5, x0 1, ax
// 0.5, an even mix of texels 1 and 2.
void ShaderResourceView::sample(float u, float v, float out[4]) const
{
    const float fx = u * static_cast<float>(width()) - 0.5f;
    const float fy = v * static_cast<float>(height()) - 0.5f;
    // Floor rather than truncation keeps positions left of the first centre right: fx -0.3 gives
    // x0 -1 (clamped by load) and ax 0.7.
    const float x0f = std::floor(fx);
    const float y0f = std::floor(fy);
    const float ax = fx - x0f;
    const float ay = fy - y0f;
    const int x0 = static_cast<int>(x0f);
    const int y0 = static_cast<int>(y0f);
    float a[4], b[4], c[4], d[4];
    load(x0, y0, a);
    load(x0 + 1, y0, b);
    load(x0, y0 + 1, c);
    load(x0 + 1, y0 + 1, d);
    for (int i = 0; i < 4; ++i) {
        const float top = a[i] + (b[i] - a[i]) * ax;
        const float bottom = c[i] + (d[i] - c[i]) * ax;
        out[i] = top + (bottom - top) * ay;
    }
}

// ---- Shader compiler ----

HResult compileShader(const ShaderSource& source, const char* sourceName, const char* entry, const char* target,
                      uint32_t, CompiledShader& out, std::string& message)
{
    // Entries are matched by name. A name match with the wrong target fails at once, and later
    // entries are not tried.
    for (size_t i = 0; i < source.entryCount; ++i) {
        const ShaderEntry& candidate = source.entries[i];
        if (std::strcmp(candidate.name, entry) != 0) continue;
        if (std::strcmp(candidate.target, target) != 0) {
            message = std::string(sourceName) + ": entry point '" + entry + "' cannot be compiled for " + target;
            return kFail;
        }
        // Only the names and the kernel pointers are kept; the source text is not read.
        out = CompiledShader{entry, target, candidate.kernel, candidate.byteKernel};
        return kOk;
    }
    message = std::string(sourceName) + ": entry point '" + entry + "' not found";
    return kFail;
}

// ---- Immediate context ----

namespace {

// Copies of fewer bytes than this run on the caller alone.
constexpr size_t kParallelCopyBytes = size_t{1} << 20;

}  // namespace

// Source rows lie rowPitch apart: plane 0 first, then, for planar formats, the chroma rows
// continuing in the same buffer. Only planeRowBytes of each row is copied, so the texture's
// padding bytes stay untouched.
void DeviceContext::updateSubresource(Texture& texture, int slice, const void* data, int32_t rowPitch)
{
    const uint8_t* source = static_cast<const uint8_t*>(data);
    const int planes = isPlanar(texture.desc().format) ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        uint8_t* destination = texture.plane(slice, p);
        const int32_t rowBytes = texture.planeRowBytes(p);
        for (int32_t row = 0; row < texture.planeRows(p); ++row) {
            std::memcpy(destination + static_cast<size_t>(row) * texture.rowPitch(), source,
                        static_cast<size_t>(rowBytes));
            source += rowPitch;
        }
    }
}

// Copies at most the buffer's size. A shorter input leaves the remaining bytes as they were.
void DeviceContext::updateBuffer(Buffer& buffer, const void* data, size_t size)
{
    std::memcpy(buffer.bytes.data(), data, std::min(size, buffer.bytes.size()));
}

// Formats must match and both slice indices must be in range. Sizes may differ: each plane copies
// only the overlapping rows and row bytes. Rows are independent, so the workers can take row
// ranges of a large copy.
HResult DeviceContext::copySubresourceRegion(Texture& destination, int destinationSlice, const Texture& source,
                                             int sourceSlice)
{
    const TextureDesc& d = destination.desc();
    const TextureDesc& s = source.desc();
    if (d.format != s.format || sourceSlice < 0 || sourceSlice >= s.arraySize || destinationSlice < 0 ||
        destinationSlice >= d.arraySize)
        return kInvalidArg;
    const int planes = isPlanar(d.format) ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        const int32_t rows = std::min(destination.planeRows(p), source.planeRows(p));
        const size_t bytes = static_cast<size_t>(std::min(destination.planeRowBytes(p), source.planeRowBytes(p)));
        const auto copy = [&](int32_t from, int32_t to) {
            for (int32_t row = from; row < to; ++row)
                std::memcpy(destination.plane(destinationSlice, p) + static_cast<size_t>(row) * destination.rowPitch(),
                            source.plane(sourceSlice, p) + static_cast<size_t>(row) * source.rowPitch(), bytes);
        };
        // A canvas-sized copy (a read-back's staging copy) is memory-bound: several cores
        // move it faster than one.
        if (bytes * static_cast<size_t>(rows) < kParallelCopyBytes)
            copy(0, rows);
        else
            device.workers.run(0, rows, copy);
    }
    return kOk;
}

HResult DeviceContext::copyResource(Texture& destination, const Texture& source)
{
    const TextureDesc& d = destination.desc();
    const TextureDesc& s = source.desc();
    // Width, height and slice count must match; copySubresourceRegion checks the format for each
    // slice. The copy stops at the first failing slice.
    if (d.width != s.width || d.height != s.height || d.arraySize != s.arraySize) return kInvalidArg;
    for (int slice = 0; slice < d.arraySize; ++slice) {
        const HResult hr = copySubresourceRegion(destination, slice, source, slice);
        if (failed(hr)) return hr;
    }
    return kOk;
}

HResult DeviceContext::map(Texture& texture, int slice, Mapped& out)
{
    // A removed device fails every map with its removal reason before the texture is examined.
    if (failed(device.removedReason())) return device.removedReason();
    // Only staging textures with CPU read access can be mapped.
    if (texture.desc().usage != Usage::Staging || !texture.desc().cpuRead) return kInvalidArg;
    // The pointer is plane 0 of the slice. Planar chroma rows follow at pitch × height, and
    // rowPitch includes any fixture padding, so readers must step by it.
    out.data = texture.plane(slice, 0);
    out.rowPitch = texture.rowPitch();
    return kOk;
}

// Mapping hands out the texture's own storage, so there is nothing to write back.
void DeviceContext::unmap(Texture&, int) {}

namespace {

// Draws and clears of fewer pixels than this run on the caller alone.
constexpr int64_t kParallelPixels = 1 << 15;

// Clamps to 0..1 and rounds to nearest: 0.5 gives 128.
uint8_t toByte(float value)
{
    return static_cast<uint8_t>(std::min(std::max(value, 0.0f), 1.0f) * 255.0f + 0.5f);
}

// The loops below are kept free of branches and calls so that the compiler turns them
// into vector code: they run once for every pixel a program computes in floats.

void storeRow(const float* in, int32_t count, uint8_t* out)
{
    // Same rounding as toByte, over count RGBA quadruples laid end to end.
    for (int32_t i = 0; i < count * 4; ++i)
        out[i] = static_cast<uint8_t>(static_cast<int32_t>(std::min(std::max(in[i], 0.0f), 1.0f) * 255.0f + 0.5f));
}

// Straight-alpha "over".
void blendRow(const float* in, int32_t count, uint8_t* out)
{
    // Colour is source × alpha + destination × (1 − alpha); alpha is a + d × (1 − a). Example: red
    // 1 at alpha 0.5 over red 0, alpha 255 gives red 128, alpha 255.
    for (int32_t i = 0; i < count; ++i) {
        const float* p = in + 4 * static_cast<size_t>(i);
        uint8_t* q = out + 4 * static_cast<size_t>(i);
        const float a = std::min(std::max(p[3], 0.0f), 1.0f);
        float mixed[4];
        for (int c = 0; c < 3; ++c) mixed[c] = p[c] * a + (q[c] / 255.0f) * (1.0f - a);
        mixed[3] = a + (q[3] / 255.0f) * (1.0f - a);
        for (int c = 0; c < 4; ++c)
            q[c] = static_cast<uint8_t>(static_cast<int32_t>(std::min(std::max(mixed[c], 0.0f), 1.0f) * 255.0f + 0.5f));
    }
}

}  // namespace

// Writes slice 0 only, four bytes per pixel, which createRenderTargetView ensures by admitting
// only Rgba8. The colour is clamped and rounded by toByte.
void DeviceContext::clearRenderTarget(const RenderTargetView& target, const float rgba[4])
{
    Texture& texture = *target.texture;
    const uint8_t pixel[4] = {toByte(rgba[0]), toByte(rgba[1]), toByte(rgba[2]), toByte(rgba[3])};
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    const int32_t width = texture.desc().width;
    // The first row is filled a word at a time, the others are copies of it.
    uint8_t* first = texture.plane(0, 0);
    for (int32_t x = 0; x < width; ++x) std::memcpy(first + 4 * static_cast<size_t>(x), &word, 4);
    // Row 0 is already filled, so the copies start at row 1. Copying from row 0 while workers fill
    // other rows is sound, because nothing writes row 0 again.
    const auto copies = [&](int32_t from, int32_t to) {
        for (int32_t y = from; y < to; ++y)
            std::memcpy(first + static_cast<size_t>(y) * texture.rowPitch(), first, 4 * static_cast<size_t>(width));
    };
    // A canvas-sized clear is memory-bound: several cores fill it faster than one.
    if (static_cast<int64_t>(width) * texture.desc().height < kParallelPixels)
        copies(1, texture.desc().height);
    else
        device.workers.run(1, texture.desc().height, copies);
}

// Each row first goes to the byte kernel. When that declines, the float kernel computes the row
// and it is stored or blended. Only slice 0 of the target is written.
void DeviceContext::draw(const CompiledShader& pixelShader, const float* constants, const ShaderResourceView* view0,
                         const ShaderResourceView* view1, const RenderTargetView& target, const Viewport& viewport,
                         bool blend)
{
    if (!pixelShader.kernel || !target.texture) return;
    Texture& texture = *target.texture;
    // Pixels whose centres fall inside the viewport, clipped to the target.
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::ceil(viewport.x - 0.5f)));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::ceil(viewport.y - 0.5f)));
    const int32_t x1 =
        std::min(texture.desc().width, static_cast<int32_t>(std::ceil(viewport.x + viewport.width - 0.5f)));
    const int32_t y1 =
        std::min(texture.desc().height, static_cast<int32_t>(std::ceil(viewport.y + viewport.height - 0.5f)));
    // An empty or fully clipped viewport draws nothing.
    if (x1 <= x0 || y1 <= y0) return;
    DrawInputs inputs;
    inputs.constants = constants;
    inputs.views[0] = view0;
    inputs.views[1] = view1;
    inputs.viewport = viewport;
    // A process-wide counter, so every draw gets a fresh drawId, across threads and devices alike.
    static std::atomic<uint64_t> draws{0};
    inputs.drawId = ++draws;
    const int32_t count = x1 - x0;
    auto rows = [&](int32_t from, int32_t to) {
        // Each row range has its own float buffer, so parallel ranges share no scratch memory.
        std::vector<float> row;
        for (int32_t y = from; y < to; ++y) {
            uint8_t* out =
                texture.plane(0, 0) + static_cast<size_t>(y) * texture.rowPitch() + static_cast<size_t>(x0) * 4;
            // A byte kernel that returns true has written the row itself; false falls through to
            // the float path.
            if (pixelShader.byteKernel && pixelShader.byteKernel(inputs, y, x0, count, blend, out)) continue;
            row.resize(static_cast<size_t>(count) * 4);
            pixelShader.kernel(inputs, y, x0, count, row.data());
            if (blend)
                blendRow(row.data(), count, out);
            else
                storeRow(row.data(), count, out);
        }
    };
    // Small draws run on the caller; large ones spread their rows over the device's workers.
    if (static_cast<int64_t>(count) * (y1 - y0) < kParallelPixels)
        rows(y0, y1);
    else
        device.workers.run(y0, y1, rows);
}

// ---- Video device ----

const DecodeProfileFixture* VideoDevice::find(DecodeProfile profile) const
{
    // Returns the first matching profile; later entries with the same profile are never consulted.
    for (const DecodeProfileFixture& p : adapter.decodeProfiles)
        if (p.profile == profile) return &p;
    return nullptr;
}

HResult VideoDevice::checkDecoderFormat(DecodeProfile profile, Format format, bool& supported) const
{
    // An unknown profile is reported as unsupported with success, not as an error.
    supported = false;
    const DecodeProfileFixture* p = find(profile);
    if (!p) return kOk;
    if (failed(p->checkFormatResult)) return p->checkFormatResult;
    // Each profile entry offers exactly one output format.
    supported = p->format == format;
    return kOk;
}

HResult VideoDevice::decoderConfigCount(const DecoderDesc& desc, uint32_t& count) const
{
    count = 0;
    const DecodeProfileFixture* p = find(desc.profile);
    // An unknown profile or a different output format is an invalid argument rather than zero
    // configs.
    if (!p || p->format != desc.outputFormat) return kInvalidArg;
    if (failed(p->configCountResult)) return p->configCountResult;
    // Oversized pictures yield zero configs with success: 4096 × 2160 fits the default limits,
    // 8192 × 4320 does not.
    if (desc.width <= p->maxWidth && desc.height <= p->maxHeight) count = static_cast<uint32_t>(p->configs.size());
    return kOk;
}

HResult VideoDevice::decoderConfig(const DecoderDesc& desc, uint32_t index, DecoderConfig& out) const
{
    const DecodeProfileFixture* p = find(desc.profile);
    // The index is checked against the configs before the injected config failure applies.
    if (!p || index >= p->configs.size()) return kInvalidArg;
    if (failed(p->getConfigResult)) return p->getConfigResult;
    out = p->configs[index];
    return kOk;
}

// No decoder object is kept; the result is the profile's fixture result, kOk by default.
HResult VideoDevice::createDecoder(const DecoderDesc& desc, const DecoderConfig&) const
{
    const DecodeProfileFixture* p = find(desc.profile);
    if (!p) return kInvalidArg;
    return p->createDecoderResult;
}

bool VideoDevice::decodes(bool hevc) const
{
    for (const DecodeProfileFixture& p : adapter.decodeProfiles) {
        // Any profile other than H264VldNoFgt counts as HEVC.
        const bool isHevc = p.profile != DecodeProfile::H264VldNoFgt;
        if (isHevc == hevc) return true;
    }
    return false;
}

// ---- Device ----

Device::Device(const AdapterFixture& adapter) : adapter_(adapter), context(*this), video(adapter_) {}

// A fixture failure is returned before any allocation. nothrow turns an allocation failure into
// kOutOfMemory. The device keeps its own copy of the fixture, which its video device reads.
HResult Device::create(const Adapter& adapter, uint32_t, std::shared_ptr<Device>& out)
{
    const AdapterFixture& f = adapter.fixture();
    if (failed(f.createDeviceResult)) return f.createDeviceResult;
    out.reset(new (std::nothrow) Device(f));
    return out ? kOk : kOutOfMemory;
}

HResult Device::setMultithreadProtected(bool on)
{
    // The fixture can refuse multithread protection; the flag then keeps its old value.
    if (failed(adapter_.multithreadResult)) return adapter_.multithreadResult;
    multithreadProtected = on;
    return kOk;
}

HResult Device::createTexture2D(const TextureDesc& desc, std::shared_ptr<Texture>& out)
{
    // A removed device refuses new textures with its removal reason.
    if (failed(removedReason())) return removedReason();
    // Each side must be 1..16384, there must be at least one slice, and the format must be known.
    if (desc.width <= 0 || desc.height <= 0 || desc.width > 16384 || desc.height > 16384 || desc.arraySize < 1 ||
        bytesPerTexel(desc.format) == 0)
        return kInvalidArg;
    // Only staging textures get the adapter's pitch padding, which map then exposes through
    // rowPitch.
    const int32_t padding = desc.usage == Usage::Staging ? adapter_.mapPitchPadding : 0;
    // Texture storage is allocated in the constructor, so a failed allocation arrives here as
    // bad_alloc.
    try {
        out = std::make_shared<Texture>(desc, padding);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return kOk;
}

HResult Device::createShaderResourceView(const std::shared_ptr<Texture>& texture, Format format, int plane,
                                         std::shared_ptr<ShaderResourceView>& out)
{
    // Views need shader-resource binding, and plane 1 exists only on planar formats. The view
    // format is taken as given, and the slice is 0.
    if (!texture || !(texture->desc().bind & kBindShaderResource)) return kInvalidArg;
    if (plane == 1 && !isPlanar(texture->desc().format)) return kInvalidArg;
    out = std::make_shared<ShaderResourceView>(ShaderResourceView{texture, format, plane, 0});
    return kOk;
}

HResult Device::createRenderTargetView(const std::shared_ptr<Texture>& texture, std::shared_ptr<RenderTargetView>& out)
{
    // Render targets must be Rgba8, since clear and draw write four bytes per pixel.
    if (!texture || !(texture->desc().bind & kBindRenderTarget) || texture->desc().format != Format::Rgba8)
        return kInvalidArg;
    out = std::make_shared<RenderTargetView>(RenderTargetView{texture});
    return kOk;
}

HResult Device::createBuffer(size_t size, std::shared_ptr<Buffer>& out)
{
    out = std::make_shared<Buffer>();
    out->bytes.assign(size, 0);
    return kOk;
}

HResult Device::createVertexShader(const CompiledShader& shader, std::shared_ptr<CompiledShader>& out)
{
    // A vertex program needs no kernel; only its target is checked.
    if (shader.target != "vs_4_0") return kInvalidArg;
    out = std::make_shared<CompiledShader>(shader);
    return kOk;
}

HResult Device::createPixelShader(const CompiledShader& shader, std::shared_ptr<CompiledShader>& out)
{
    // A pixel program must have a float kernel, because draw falls back to it whenever a byte
    // kernel declines.
    if (shader.target != "ps_4_0" || !shader.kernel) return kInvalidArg;
    out = std::make_shared<CompiledShader>(shader);
    return kOk;
}

HResult Device::createSamplerState(std::shared_ptr<SamplerState>& out)
{
    out = std::make_shared<SamplerState>();
    return kOk;
}

HResult Device::createBlendState(std::shared_ptr<BlendState>& out)
{
    out = std::make_shared<BlendState>();
    return kOk;
}

HResult Device::createQuery(std::shared_ptr<Query>& out)
{
    out = std::make_shared<Query>();
    return kOk;
}

bool Device::decodeFails()
{
    // A negative limit means decoding never fails. Otherwise every call counts: with
    // decodeFailureAfter 2, calls 1 and 2 pass and calls 3 onward fail.
    if (adapter_.decodeFailureAfter < 0) return false;
    return decodedPictures.fetch_add(1) >= adapter_.decodeFailureAfter;
}

}  // namespace platform::gpu
