// End to end on a fixed number of cores (CORVANE_BENCH_CORES, 2 unless set; the capture
// programs share them): four capture programs run the virtual camera in NV12 while
//  - "Pipeline": H.264 access units of a 1080×1920 stream arrive at 60 a second and go
//    through a channel's decoder, the stream engine, the composer and the shared-memory
//    transport, as a phone's picture does;
//  - "SteadyPublisher": a publisher alone writes 1080×1920 NV12 frames at 60 a second.
// Every picture carries a grey marker in its top-left corner that survives decoding,
// composition and conversion, so each delivered sample is matched with the access unit
// (or publication) it shows. Figures are in frames of 1/60 s, over the first sample of
// each picture in each program: p50 and p99 from the access unit ("au_") and from the
// publication ("pub_"), "kept", the share of pictures all programs received together, and
// "kept_min", the share of the program that received the fewest. Each picture a program
// missed is put down to the stage that dropped it: "lost_decoder" (it never reached the
// channel's slot: the decoder held it back or replaced it within one push), "lost_composer"
// (it reached the slot but a newer picture replaced it before a composer tick took it) or
// "lost_publication" (it was published, but the next publication replaced it before the
// program read it); each is the share of all pictures over all programs. The stages of
// the way take "decode_p99_frames" (access unit to the channel's slot) and
// "compose_p50/p99_frames" (slot to publication, the wait for a tick included).
// The reference is the output period itself: a figure of 1 is one frame.
#include "platform/process/usable_cores.h"
#include "sources/channel_source.h"
#include "sources/stream_engine.h"
#include "tests/camera/camera_test_environment.h"
#include "tests/support/gui_event_loop.h"
#include "tests/video/canvas_layers.h"
#include "tests/video/test_streams.h"
#include "video/canvas_composer.h"
#include "video/video_decoder.h"
#include "video/transport/camera_clock.h"
#include "video/transport/shared_image_memory.h"

#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kPeriodNs = 16'666'666;
constexpr int kConsumers = 4;
constexpr int kWidth = 1080;
constexpr int kHeight = 1920;
constexpr int kMarker = 96;
constexpr int kPictures = 300;  // five seconds at 60 a second
constexpr int kWarmUp = 60;     // the first second is left out of the figures
constexpr size_t kSamples = kPictures + 150;

void sleepUntil(int64_t ns)
{
    timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
}

// Narrows the process to its first N allowed cores before any thread starts, so that the
// decoder, the composer, the camera programs (which inherit it) and the kernel's work for
// them all share the same few cores.
int pinToBenchCores()
{
    const char* value = std::getenv("CORVANE_BENCH_CORES");
    const int wanted = value ? std::max(1, std::atoi(value)) : 2;
    cpu_set_t allowed, pinned;
    CPU_ZERO(&pinned);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return static_cast<int>(process_usable_cores());
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < wanted; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++kept;
        }
    sched_setaffinity(0, sizeof(pinned), &pinned);
    return static_cast<int>(process_usable_cores());
}

// One delivered sample: when it arrived and which marker it showed.
struct Delivery {
    int64_t arrivedNs;
    int marker;
};

// "sample I arrived_ns=A ... first=XXXXXXXX ..." lines of a capture program.
std::vector<Delivery> parseSamples(const std::vector<std::string>& lines)
{
    std::vector<Delivery> out;
    for (const std::string& line : lines) {
        long long arrived = 0;
        unsigned first = 0;
        const size_t at = line.find("arrived_ns=");
        const size_t firstAt = line.find("first=");
        if (line.rfind("sample ", 0) != 0 || at == std::string::npos || firstAt == std::string::npos) continue;
        if (std::sscanf(line.c_str() + at, "arrived_ns=%lld", &arrived) != 1 ||
            std::sscanf(line.c_str() + firstAt, "first=%x", &first) != 1)
            continue;
        // NV12: the first bytes are the top-left luma, inside the marker square.
        out.push_back({arrived, testStreamMarkerIndex(static_cast<int>(first >> 24))});
    }
    return out;
}

struct Figures {
    std::vector<double> fromInput;        // frames, per picture and program
    std::vector<double> fromPublication;  // frames, per picture and program
    std::vector<double> decoding;         // frames from the access unit to the channel's slot, per picture
    std::vector<double> composing;        // frames from the channel's slot to the publication, per picture
    int kept = 0;
    int expected = 0;
    double keptMin = 1;
    int lostDecoder = 0;
    int lostComposer = 0;
    int lostPublication = 0;
};

// Matches each program's samples with the pictures handed over (`handedNs`, by picture
// index), the pictures that reached the channel's slot (`decodedNs`, 0 = never) and the
// publication of each picture (`publishedNs`, 0 = never seen published).
Figures measure(const std::vector<std::vector<Delivery>>& programs, const std::vector<int64_t>& handedNs,
                const std::vector<int64_t>& decodedNs, const std::vector<int64_t>& publishedNs)
{
    Figures f;
    for (int i = kWarmUp; i < static_cast<int>(handedNs.size()) - 10; ++i) {
        const auto at = static_cast<size_t>(i);
        if (decodedNs[at] == 0 || publishedNs[at] == 0 || decodedNs[at] == handedNs[at]) continue;
        f.decoding.push_back(static_cast<double>(decodedNs[at] - handedNs[at]) / kPeriodNs);
        f.composing.push_back(static_cast<double>(publishedNs[at] - decodedNs[at]) / kPeriodNs);
    }
    for (const auto& deliveries : programs) {
        int kept = 0;
        int expected = 0;
        std::map<int, int64_t> firstArrival;  // picture index → first sample showing it
        for (const Delivery& d : deliveries) {
            if (d.marker < 0) continue;
            // The latest picture with this marker handed over before the sample arrived:
            // markers repeat every kTestStreamMarkers pictures, far longer than any delay.
            int picture = -1;
            for (int i = static_cast<int>(handedNs.size()) - 1; i >= 0; --i)
                if (i % kTestStreamMarkers == d.marker && handedNs[i] != 0 && handedNs[i] <= d.arrivedNs) {
                    picture = i;
                    break;
                }
            if (picture >= 0 && !firstArrival.count(picture)) firstArrival[picture] = d.arrivedNs;
        }
        for (int i = kWarmUp; i < static_cast<int>(handedNs.size()) - 10; ++i) {
            ++expected;
            const auto found = firstArrival.find(i);
            if (found == firstArrival.end()) {
                if (decodedNs[static_cast<size_t>(i)] == 0)
                    ++f.lostDecoder;
                else if (publishedNs[static_cast<size_t>(i)] == 0)
                    ++f.lostComposer;
                else
                    ++f.lostPublication;
                continue;
            }
            ++kept;
            f.fromInput.push_back(static_cast<double>(found->second - handedNs[i]) / kPeriodNs);
            if (i < static_cast<int>(publishedNs.size()) && publishedNs[i] != 0)
                f.fromPublication.push_back(static_cast<double>(found->second - publishedNs[i]) / kPeriodNs);
        }
        f.kept += kept;
        f.expected += expected;
        if (expected > 0) f.keptMin = std::min(f.keptMin, static_cast<double>(kept) / expected);
    }
    if (f.expected == 0) f.keptMin = 0;
    return f;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void report(benchmark::State& state, const Figures& f, int cores)
{
    state.counters["cores"] = cores;
    state.counters["kept"] = f.expected ? static_cast<double>(f.kept) / f.expected : 0;
    state.counters["kept_min"] = f.keptMin;
    const double all = std::max(f.expected, 1);
    state.counters["lost_decoder"] = f.lostDecoder / all;
    state.counters["lost_composer"] = f.lostComposer / all;
    state.counters["lost_publication"] = f.lostPublication / all;
    if (!f.fromInput.empty()) {
        state.counters["au_p50_frames"] = percentile(f.fromInput, 0.50);
        state.counters["au_p99_frames"] = percentile(f.fromInput, 0.99);
    }
    if (!f.decoding.empty()) {  // the stages of the access unit's way, where the pipeline has them
        state.counters["decode_p99_frames"] = percentile(f.decoding, 0.99);
        state.counters["compose_p50_frames"] = percentile(f.composing, 0.50);
        state.counters["compose_p99_frames"] = percentile(f.composing, 0.99);
    }
    if (!f.fromPublication.empty()) {
        state.counters["pub_p50_frames"] = percentile(f.fromPublication, 0.50);
        state.counters["pub_p99_frames"] = percentile(f.fromPublication, 0.99);
    }
}

// Four capture programs in NV12, started and connected.
class Consumers {
public:
    bool start(std::string& error)
    {
        for (PeerProcess& program : programs_) {
            if (!program.start(CAMERA_CAPTURE_HOST,
                               {CAMERA_LIBRARY, "--format", "NV12", "--samples", std::to_string(kSamples),
                                "--timeout-ms", "120000", "--keep", "4"})) {
                error = "a capture program did not start";
                return false;
            }
        }
        for (PeerProcess& program : programs_) {
            std::string line;
            do line = program.readLine(60000);
            while (!line.empty() && line.rfind("connected", 0) != 0 && line.rfind("error", 0) != 0);
            if (line.rfind("connected", 0) != 0) {
                error = "a capture program did not connect: " + line;
                return false;
            }
        }
        return true;
    }
    // Reads every program's lines until each has stopped, running `idle` in between.
    std::vector<std::vector<Delivery>> collect(const std::function<void()>& idle)
    {
        std::vector<std::vector<std::string>> lines(kConsumers);
        std::vector<bool> done(kConsumers, false);
        const int64_t deadline = CameraClockNs() + 180'000'000'000;
        while (std::find(done.begin(), done.end(), false) != done.end() && CameraClockNs() < deadline) {
            for (int i = 0; i < kConsumers; ++i) {
                if (done[i]) continue;
                const std::string line = programs_[i].readLine(2);
                if (line.empty()) continue;
                if (line.rfind("stopped", 0) == 0) done[i] = true;
                lines[i].push_back(line);
            }
            idle();
        }
        std::vector<std::vector<Delivery>> out;
        for (int i = 0; i < kConsumers; ++i) {
            programs_[i].closeInput();
            programs_[i].wait();
            out.push_back(parseSamples(lines[i]));
        }
        return out;
    }

private:
    PeerProcess programs_[kConsumers];
};

// Hands the stream's access units to the run's decoder at 60 a second from a thread of its
// own, as a network receiver does, and notes when each was handed over and which picture
// the channel's slot holds after each push (the decoder works inside the push).
class FeedSource : public ChannelSource {
public:
    FeedSource(const TestStream& stream, const ChannelCallbacks& callbacks, const StreamEngine& engine,
               std::vector<int64_t>& handedNs, std::vector<int64_t>& decodedNs)
        : stream_(stream), callbacks_(callbacks), engine_(engine), handedNs_(handedNs), decodedNs_(decodedNs)
    {}
    ~FeedSource() override { stop(); }
    bool start(QString&) override
    {
        thread_ = std::thread([this] { run(); });
        return true;
    }
    bool finished() const override { return done_; }
    void stop() override
    {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run()
    {
        int64_t next = CameraClockNs();
        for (int i = 0; i < kPictures && !stopping_ && !callbacks_.shouldStop(); ++i, next += kPeriodNs) {
            sleepUntil(next);
            const TestStream::Unit& unit = stream_.units[static_cast<size_t>(i) % stream_.units.size()];
            const int64_t now = CameraClockNs();
            handedNs_[static_cast<size_t>(i)] = now;
            callbacks_.decoder->push(reinterpret_cast<const uint8_t*>(unit.data.constData()),
                                     static_cast<size_t>(unit.data.size()), false, now);
            const int64_t shown = engine_.latestVideoFrame().layout.timestampNs;
            for (int k = i; shown != 0 && k >= 0 && handedNs_[static_cast<size_t>(k)] >= shown; --k)
                if (handedNs_[static_cast<size_t>(k)] == shown && decodedNs_[static_cast<size_t>(k)] == 0)
                    decodedNs_[static_cast<size_t>(k)] = CameraClockNs();
        }
        done_ = true;
    }

    const TestStream& stream_;
    const ChannelCallbacks callbacks_;
    const StreamEngine& engine_;
    std::vector<int64_t>& handedNs_;
    std::vector<int64_t>& decodedNs_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
};

// The publication of each picture, read from the frame memory as the composer writes it:
// the header's publication time and the marker in the first luma byte of the payload.
// Polled once a millisecond, without the frame mutex (a look that overlaps a publication is
// dropped), so the programs' reads are not delayed.
class PublicationWatch {
public:
    explicit PublicationWatch(const std::vector<int64_t>& handedNs, std::vector<int64_t>& publishedNs)
        : handedNs_(handedNs), publishedNs_(publishedNs), thread_([this] { run(); })
    {}
    ~PublicationWatch()
    {
        stopping_ = true;
        thread_.join();
    }

private:
    void run()
    {
        IpcFileMapping mapping;
        std::u16string name;
        uint64_t last = 0;
        while (!stopping_) {
            sleepUntil(CameraClockNs() + 1'000'000);
            if (!mapping.isOpen() && (!CameraObjectNames::frameMapping(4, &name) ||
                                      !mapping.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes,
                                                    IpcOpenMode::OpenExisting, nullptr)))
                continue;
            const auto* base = static_cast<const volatile uint8_t*>(mapping.data());
            const auto* h = reinterpret_cast<const volatile SharedImageHeader*>(base);
            const uint64_t before = h->sequence;
            const int64_t published = h->publishedNs;
            const uint32_t format = h->layout.format;
            const uint32_t size = h->payloadSize;
            // NV12 starts with the top-left luma; RGBA (a canvas composed on the CPU) with its red.
            const uint8_t first = base[sizeof(SharedImageHeader)];
            if (before == last || h->sequence != before || size == 0) continue;  // nothing new, or being written
            last = before;
            const int luma = format == CameraFrameLayout::kFormatNv12 ? first : 16 + (219 * first + 127) / 255;
            const int marker = testStreamMarkerIndex(luma);
            for (int i = static_cast<int>(handedNs_.size()) - 1; marker >= 0 && i >= 0; --i)
                if (i % kTestStreamMarkers == marker && handedNs_[i] != 0 && handedNs_[i] <= published) {
                    if (publishedNs_[i] == 0) publishedNs_[i] = published;
                    break;
                }
        }
    }

    const std::vector<int64_t>& handedNs_;
    std::vector<int64_t>& publishedNs_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

const TestStream& markedStream()
{
    // 120 pictures (a multiple of the marker count), two key frames.
    static const TestStream stream =
        encodeTestStream({.width = kWidth, .height = kHeight, .frames = 120, .keyInterval = 60, .markerSize = kMarker});
    return stream;
}

void BM_LatencyPipeline(benchmark::State& state)
{
    const int cores = pinToBenchCores();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testGuiApplication();
    const TestStream& stream = markedStream();
    for (auto _ : state) {
        CameraTestEnvironment environment;
        std::vector<int64_t> handedNs(kPictures, 0), decodedNs(kPictures, 0), publishedNs(kPictures, 0);
        StreamEngine engine0(nullptr, 0, [&](const ChannelRun&, const ChannelCallbacks& callbacks) {
            return std::make_unique<FeedSource>(stream, callbacks, engine0, handedNs, decodedNs);
        });
        StreamEngine engine1(nullptr, 1), engine2(nullptr, 2), engine3(nullptr, 3);
        Figures figures;
        std::string error;
        bool ended = false;
        {
            CanvasComposer composer({&engine0, &engine1, &engine2, &engine3}, [](const QString&) {});
            CanvasLayout layout;
            layout.size = QSize(kWidth, kHeight);
            layout.layers = {canvas_layers::channel(0)};
            composer.configure(std::nullopt, layout);
            Consumers consumers;
            if (!consumers.start(error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            PublicationWatch watch(handedNs, publishedNs);
            QObject::connect(&engine0, &StreamEngine::ended, [&] { ended = true; });
            engine0.start(StreamEngine::AirPlay, QStringLiteral("Corvane"), QString(), QString(), PhoneDevice(),
                          VideoAcceleration::Automatic, QString(), LocalCameraConfig());
            const auto programs = consumers.collect([] { QCoreApplication::processEvents(); });
            figures = measure(programs, handedNs, decodedNs, publishedNs);
        }
        engine0.stop();
        pumpUntil([&] { return ended; }, 10000);
        QThreadPool::globalInstance()->waitForDone();
        report(state, figures, cores);
        if (figures.kept == 0) state.SkipWithError("no picture reached the capture programs");
    }
}

void BM_LatencySteadyPublisher(benchmark::State& state)
{
    const int cores = pinToBenchCores();
    for (auto _ : state) {
        CameraTestEnvironment environment;
        std::vector<int64_t> publishedNs(kPictures, 0);
        std::string error;
        Consumers consumers;
        if (!consumers.start(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::atomic<bool> publishing{true};
        std::thread publisher([&] {
            SharedImageMemory memory(4);
            const CameraFrameLayout layout = CameraFrameLayout::nv12(kWidth, kHeight, false);
            std::vector<uint8_t> frame(layout.payloadBytes(), 128);
            int64_t next = CameraClockNs();
            for (int i = 0; i < kPictures; ++i, next += kPeriodNs) {
                sleepUntil(next);
                const uint8_t luma = static_cast<uint8_t>(16 + (219 * testStreamMarkerGrey(i) + 127) / 255);
                for (int y = 0; y < kMarker; ++y)
                    std::fill_n(frame.data() + static_cast<size_t>(y) * kWidth, kMarker, luma);
                // Stamped before the call: a woken reader may receive the frame before it returns.
                const int64_t ready = CameraClockNs();
                if (memory.Publish(layout, frame.data(), ready, ready)) publishedNs[static_cast<size_t>(i)] = ready;
            }
            // Keeps the last frame fresh until the programs have all their samples.
            while (publishing) {
                memory.Heartbeat();
                sleepUntil(CameraClockNs() + 100'000'000);
            }
            memory.Clear();
        });
        const auto programs = consumers.collect([] {});
        publishing = false;
        publisher.join();
        // Here the publication is the input: both figures are from the publication.
        const Figures figures = measure(programs, publishedNs, publishedNs, publishedNs);
        report(state, figures, cores);
        if (figures.kept == 0) state.SkipWithError("no frame reached the capture programs");
    }
}

}  // namespace

BENCHMARK(BM_LatencySteadyPublisher)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LatencyPipeline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
