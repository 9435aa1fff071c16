// A capture program in miniature: loads the camera library, creates the filter
// through its class factory, lists the pin's media types, connects in one of them,
// runs the graph, receives samples, stops and unloads. One line per event on stdout.
//
//   camera_capture_host LIBRARY [--list] [--format NV12|RGB32|ARGB32|I420|YUY2]
//       [--samples N] [--timeout-ms T] [--no-clock] [--hold] [--unload-running] [--keep BYTES]
//       [--save FILE] [--until-input] [--bus-error-after-unload]
//   camera_capture_host LIBRARY --register | --unregister
//
// --hold prints "running" once the samples have arrived and waits for a line on stdin
// before stopping; --unload-running releases the filter without stopping the graph;
// --keep keeps only the first bytes of each sample (long runs would hold gigabytes);
// --save writes the bytes of the last sample received to FILE, so that a test can look
// at the picture itself. --until-input says "running" once the graph runs and then takes
// orders from stdin, one a line: "wait N" waits for N more samples (up to the time-out)
// and says "have COUNT"; "stop" or the end of input describes every sample received.
// --bus-error-after-unload gives the program a bus error handler of its own before the
// library comes in and, once the library is unloaded, a bus error on memory of its own:
// the handler ends the program with status 86 when the fault reached it with its address.
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <iostream>
#include <string>

#include "camera/camera_exports.h"
#include "camera/camera_identity.h"
#include "camera/camera_subtypes.h"
#include "tests/camera/capture_graph.h"
#include "tests/camera/sample_check.h"

using namespace capture;

namespace {

struct Options {
    std::string library;
    std::string format = "NV12";
    std::string save;
    bool list = false;
    bool clock = true;
    bool hold = false;
    bool unloadRunning = false;
    bool untilInput = false;
    bool busErrorAfterUnload = false;
    const char* registration = nullptr;  // "DllRegisterServer" or "DllUnregisterServer"
    size_t samples = 60;
    size_t keep = SIZE_MAX;
    int64_t timeoutMs = 10000;
};

int fail(const std::string& message)
{
    std::printf("error %s\n", message.c_str());
    std::fflush(stdout);
    return 1;
}

bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--list")
            o->list = true;
        else if (a == "--no-clock")
            o->clock = false;
        else if (a == "--hold")
            o->hold = true;
        else if (a == "--unload-running")
            o->unloadRunning = true;
        else if (a == "--until-input")
            o->untilInput = true;
        else if (a == "--bus-error-after-unload")
            o->busErrorAfterUnload = true;
        else if (a == "--register")
            o->registration = "DllRegisterServer";
        else if (a == "--unregister")
            o->registration = "DllUnregisterServer";
        else if (a == "--format" && more)
            o->format = argv[++i];
        else if (a == "--samples" && more)
            o->samples = std::stoul(argv[++i]);
        else if (a == "--save" && more)
            o->save = argv[++i];
        else if (a == "--keep" && more)
            o->keep = std::stoul(argv[++i]);
        else if (a == "--timeout-ms" && more)
            o->timeoutMs = std::stoll(argv[++i]);
        else if (a.rfind("--", 0) == 0 || !o->library.empty())
            return false;
        else
            o->library = a;
    }
    return !o->library.empty();
}

constexpr int kOwnBusErrorHandled = 86;
void* volatile g_ownFaultAddress = nullptr;

void installOwnBusErrorHandler()
{
    struct sigaction action {};
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = [](int, siginfo_t* info, void*) {
        ::_exit(info->si_code > 0 && info->si_addr == g_ownFaultAddress ? kOwnBusErrorHandled : 87);
    };
    ::sigaction(SIGBUS, &action, nullptr);
}

// Touches a page of a memory file of this program's own whose file was cut to nothing.
void ownBusError()
{
    const int fd = ::memfd_create("own", MFD_CLOEXEC);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (fd < 0 || ::ftruncate(fd, page) != 0) return;
    void* view = ::mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED || ::ftruncate(fd, 0) != 0) return;
    g_ownFaultAddress = view;
    *static_cast<volatile char*>(view) = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s LIBRARY [--list] [--format NAME] [--samples N] [--timeout-ms T] "
                     "[--no-clock] [--hold] [--unload-running] [--keep BYTES] [--save FILE] [--until-input] "
                     "[--bus-error-after-unload]\n",
                     argv[0]);
        return 2;
    }
    if (options.busErrorAfterUnload) installOwnBusErrorHandler();
    void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail(std::string("dlopen: ") + dlerror());
    auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<DllPlainFunction>(dlsym(library, "DllCanUnloadNow"));
    if (!getClassObject || !canUnloadNow) return fail("the library lacks its entry points");
    if (options.registration) {
        auto call = reinterpret_cast<DllPlainFunction>(dlsym(library, options.registration));
        if (!call) return fail(std::string("no ") + options.registration);
        const HRESULT hr = call();
        std::printf("%s hr=%s\n", options.registration, hex(hr).c_str());
        dlclose(library);
        return FAILED(hr) ? 1 : 0;
    }

    int status = 0;
    {
        const GUID clsid = camera::camera_class_id(camera::kCanvasCameraIndex);
        ComPtr<IClassFactory> factory;
        HRESULT hr = getClassObject(&clsid, &IID_IClassFactory, factory.put_void());
        if (FAILED(hr)) return fail("DllGetClassObject " + hex(hr));
        ComPtr<IBaseFilter> filter;
        hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void());
        if (FAILED(hr)) return fail("CreateInstance " + hex(hr));

        ComPtr<CaptureSinkFilter> sink = ComPtr<CaptureSinkFilter>::adopt(CaptureSinkFilter::create());
        ComPtr<CaptureGraph> graph = ComPtr<CaptureGraph>::adopt(CaptureGraph::create());
        graph->add(filter.get(), sink.get(), options.clock);

        // The offered types, in order; the one of the wanted format is used as offered.
        ComPtr<IEnumMediaTypes> types;
        graph->sourcePin()->EnumMediaTypes(types.put());
        CMediaType chosen;
        bool found = false;
        for (int index = 0;; ++index) {
            AM_MEDIA_TYPE* type = nullptr;
            uint32_t fetched = 0;
            if (types->Next(1, &type, &fetched) != S_OK || fetched != 1) break;
            const VIDEOINFOHEADER* info = video_info(*type);
            const uint32_t code = camera::CameraSubtypeTable::code(type->subtype);
            const std::string name = camera::CameraSubtypeTable::name(code);
            std::printf("type %d %s %dx%d interval=%lld bytes=%u\n", index, name.c_str(), info->bmiHeader.biWidth,
                        info->bmiHeader.biHeight, static_cast<long long>(info->AvgTimePerFrame),
                        info->bmiHeader.biSizeImage);
            if (name == options.format && !found) found = chosen.set(*type);
            media_type_delete(type);
        }
        if (!options.list) {
            if (!found) return fail("format not offered: " + options.format);
            sink->acceptSubtype(chosen.subtype);
            hr = graph->connect(&chosen);
            if (FAILED(hr)) return fail("Connect " + hex(hr));
            const VIDEOINFOHEADER* info = video_info(chosen);
            std::printf("connected %s %dx%d\n", options.format.c_str(), info->bmiHeader.biWidth,
                        info->bmiHeader.biHeight);
            std::fflush(stdout);
            // Before the run: the first sample may arrive before graph->run() returns.
            sink->keepBytes(true, options.keep);
            hr = graph->run();
            if (FAILED(hr)) return fail("Run " + hex(hr));
            if (options.untilInput) {
                options.samples = SIZE_MAX;
                std::printf("running\n");
                std::fflush(stdout);
                for (std::string order; std::getline(std::cin, order) && order != "stop";) {
                    if (order.rfind("wait ", 0) != 0) continue;
                    const size_t more = std::stoul(order.substr(5));
                    sink->waitForSamples(sink->samples().size() + more, options.timeoutMs);
                    std::printf("have %zu\n", sink->samples().size());
                    std::fflush(stdout);
                }
            }
            const bool arrived = options.untilInput || sink->waitForSamples(options.samples, options.timeoutMs);
            const auto samples = sink->samples();
            for (size_t i = 0; i < samples.size() && i < options.samples; ++i)
                std::printf("%s\n", describe_sample(i, samples[i], camera::CameraSubtypeTable::code(chosen.subtype),
                                                    info->bmiHeader.biWidth, info->bmiHeader.biHeight)
                                        .c_str());
            if (!arrived) status = fail("only " + std::to_string(samples.size()) + " samples arrived");
            if (!options.save.empty() && !samples.empty()) {
                const std::vector<uint8_t>& bytes = samples[std::min(samples.size(), options.samples) - 1].bytes;
                std::ofstream file(options.save, std::ios::binary | std::ios::trunc);
                file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
                if (!file) status = fail("cannot write " + options.save);
            }
            if (options.hold) {
                std::printf("running\n");
                std::fflush(stdout);
                std::string line;
                std::getline(std::cin, line);
            }
            if (options.unloadRunning) {
                filter.reset();
                graph->releaseRunning();
            } else {
                hr = graph->stop();
                if (FAILED(hr)) status = fail("Stop " + hex(hr));
            }
        }
        graph->clear();
    }
    const bool canUnload = canUnloadNow() == S_OK;
    std::printf("stopped can_unload=%d\n", canUnload ? 1 : 0);
    std::fflush(stdout);
    dlclose(library);
    if (options.busErrorAfterUnload) ownBusError();
    return status;
}
