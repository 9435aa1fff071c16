// A capture program that looks at the picture: loads the camera library, connects in one
// format, runs the graph and every 200 ms prints the colours of the next sample at the
// given canvas points, until stdin closes (at most two minutes: a loaded machine may take
// long to show the whole scene, so the bound is time, not a number of looks).
//
//   canvas_capture_probe LIBRARY --format NV12|RGB32 --points X,Y[;X,Y...]
//
// Output: "connected FORMAT WxH", "running", then "probe R,G,B;R,G,B;..." per look (or
// "error ..." when no sample came), and "stopped".
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_subtypes.h"
#include "tests/camera/capture_graph.h"

using namespace capture;

namespace {

struct Point {
    int x = 0;
    int y = 0;
};

int clampByte(double v)
{
    return std::clamp(static_cast<int>(v + 0.5), 0, 255);
}

// BT.601 limited range, as the camera delivers NV12.
std::string nv12Colour(const std::vector<uint8_t>& bytes, int width, int height, Point p)
{
    const int stride = (width + 3) / 4 * 4;
    const int rows = (height + 1) / 2 * 2;
    const size_t yIndex = size_t(p.y) * stride + p.x;
    const size_t uvIndex = size_t(stride) * rows + size_t(p.y / 2) * stride + size_t(p.x / 2) * 2;
    if (uvIndex + 1 >= bytes.size()) return "-";
    const double y = 1.164 * (bytes[yIndex] - 16);
    const double u = bytes[uvIndex] - 128, v = bytes[uvIndex + 1] - 128;
    return std::to_string(clampByte(y + 1.596 * v)) + "," + std::to_string(clampByte(y - 0.392 * u - 0.813 * v)) + "," +
           std::to_string(clampByte(y + 2.017 * u));
}

// BGRA rows stored bottom-up.
std::string rgb32Colour(const std::vector<uint8_t>& bytes, int width, int height, Point p)
{
    const size_t index = (size_t(height - 1 - p.y) * width + p.x) * 4;
    if (index + 3 >= bytes.size()) return "-";
    return std::to_string(bytes[index + 2]) + "," + std::to_string(bytes[index + 1]) + "," +
           std::to_string(bytes[index]);
}

int fail(const std::string& message)
{
    std::printf("error %s\n", message.c_str());
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string library, format = "NV12";
    std::vector<Point> points;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--format" && i + 1 < argc) {
            format = argv[++i];
        } else if (a == "--points" && i + 1 < argc) {
            std::istringstream in(argv[++i]);
            std::string pair;
            while (std::getline(in, pair, ';')) {
                Point p;
                if (std::sscanf(pair.c_str(), "%d,%d", &p.x, &p.y) == 2) points.push_back(p);
            }
        } else {
            library = a;
        }
    }
    if (library.empty() || points.empty()) return fail("usage: LIBRARY --format NAME --points X,Y[;X,Y...]");

    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(std::string("dlopen: ") + dlerror());
    auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
    if (!getClassObject) return fail("no DllGetClassObject");

    int status = 0;
    {
        const GUID clsid = camera::camera_class_id(camera::kCanvasCameraIndex);
        ComPtr<IClassFactory> factory;
        if (FAILED(getClassObject(&clsid, &IID_IClassFactory, factory.put_void()))) return fail("class object");
        ComPtr<IBaseFilter> filter;
        if (FAILED(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()))) return fail("filter");
        ComPtr<CaptureSinkFilter> sink = ComPtr<CaptureSinkFilter>::adopt(CaptureSinkFilter::create());
        ComPtr<CaptureGraph> graph = ComPtr<CaptureGraph>::adopt(CaptureGraph::create());
        graph->add(filter.get(), sink.get(), true);

        ComPtr<IEnumMediaTypes> types;
        graph->sourcePin()->EnumMediaTypes(types.put());
        CMediaType chosen;
        bool found = false;
        for (;;) {
            AM_MEDIA_TYPE* type = nullptr;
            uint32_t fetched = 0;
            if (types->Next(1, &type, &fetched) != S_OK || fetched != 1) break;
            const uint32_t code = camera::CameraSubtypeTable::code(type->subtype);
            if (!found && format == camera::CameraSubtypeTable::name(code)) found = chosen.set(*type);
            media_type_delete(type);
        }
        if (!found) return fail("format not offered: " + format);
        sink->acceptSubtype(chosen.subtype);
        if (FAILED(graph->connect(&chosen))) return fail("connect");
        const VIDEOINFOHEADER* info = video_info(chosen);
        const int width = info->bmiHeader.biWidth, height = std::abs(info->bmiHeader.biHeight);
        std::printf("connected %s %dx%d\n", format.c_str(), width, height);
        if (FAILED(graph->run())) return fail("run");
        std::printf("running\n");
        std::fflush(stdout);

        // Bytes are kept only for the sample each look takes.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < giveUp) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, 1, 200) > 0) {
                char ignored[64];
                if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;  // the test is done
            }
            // Keep the bytes of the next sample that arrives; one that raced past the switch
            // is skipped.
            sink->keepBytes(true);
            size_t seen = sink->samples().size();
            std::vector<ReceivedSample> samples;
            auto kept = samples.end();
            for (int attempt = 0; attempt < 5 && kept == samples.end(); ++attempt) {
                if (!sink->waitForSamples(seen + 1, 5000)) break;
                samples = sink->samples();
                kept = std::find_if(samples.begin() + std::min(seen, samples.size()), samples.end(),
                                    [](const ReceivedSample& s) { return !s.bytes.empty(); });
                seen = samples.size();
            }
            sink->keepBytes(false);
            if (kept == samples.end()) {
                std::printf("error no sample\n");
                std::fflush(stdout);
                continue;
            }
            const std::vector<uint8_t>& bytes = kept->bytes;
            std::string text = "probe ";
            for (size_t i = 0; i < points.size(); ++i) {
                if (i) text += ";";
                text += format == "NV12" ? nv12Colour(bytes, width, height, points[i])
                                         : rgb32Colour(bytes, width, height, points[i]);
            }
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
        }
        if (FAILED(graph->stop())) status = fail("stop");
        graph->clear();
    }
    std::printf("stopped\n");
    std::fflush(stdout);
    dlclose(handle);
    return status;
}
