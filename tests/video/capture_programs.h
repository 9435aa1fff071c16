#pragma once

// Capture programs in other processes that connect to the camera and report the colours
// at given canvas points, for the end-to-end tests of the canvas output.
// CANVAS_CAPTURE_PROBE and CAMERA_LIBRARY name the probe program and the camera library.
#include "tests/video/shared_frame_peek.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/transport/shared_image_memory.h"

#include <QColor>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace capture_programs {

struct Probe {
    const char* what;
    int x, y;
    QColor colour;
};
using Probes = std::vector<Probe>;

inline std::string probeArgument(const Probes& probes)
{
    std::string points;
    for (const Probe& p : probes)
        points += (points.empty() ? "" : ";") + std::to_string(p.x) + "," + std::to_string(p.y);
    return points;
}

// "probe R,G,B;R,G,B;..." → colours; empty when the line is something else.
inline std::vector<QColor> parseProbe(const std::string& line)
{
    std::vector<QColor> colours;
    if (line.rfind("probe ", 0) != 0) return colours;
    std::istringstream in(line.substr(6));
    std::string item;
    while (std::getline(in, item, ';')) {
        int r = 0, g = 0, b = 0;
        if (std::sscanf(item.c_str(), "%d,%d,%d", &r, &g, &b) != 3) return {};
        colours.emplace_back(r, g, b);
    }
    return colours;
}

inline bool near(const QColor& a, const QColor& b)
{
    constexpr int kTolerance = 48;  // codec, chroma subsampling and two colour conversions
    return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance;
}

inline bool showsScene(const Probes& probes, const std::vector<QColor>& colours)
{
    if (colours.size() != probes.size()) return false;
    for (size_t i = 0; i < colours.size(); ++i)
        if (!near(colours[i], probes[i].colour)) return false;
    return true;
}

// Capture programs, one per format, connect to the camera and look at the given points
// until each shows the scene (or gives up); then they are let go and the composer must
// clear the frame of a camera nobody runs.
inline void expectCaptureProgramsSee(const Probes& probes, const std::vector<const char*>& formats)
{
    struct Watch {
        const char* name;
        PeerProcess probe;
        std::vector<std::string> lines;
        std::vector<QColor> last;
        bool done = false;
    };
    std::vector<std::unique_ptr<Watch>> watches;
    for (const char* format : formats) {
        auto watch = std::make_unique<Watch>();
        watch->name = format;
        ASSERT_TRUE(watch->probe.start(CANVAS_CAPTURE_PROBE,
                                       {CAMERA_LIBRARY, "--format", format, "--points", probeArgument(probes)}));
        watches.push_back(std::move(watch));
    }
    for (auto& w : watches) {
        // Loading the camera library under the sanitizers on a busy machine takes a while.
        EXPECT_EQ(w->probe.readLine(60000).rfind("connected", 0), 0u);
        EXPECT_EQ(w->probe.readLine(60000), "running");
    }
    // The probes are read side by side; each is let go (its input closed) once it shows
    // the scene, so that none keeps looking longer than needed.
    QElapsedTimer elapsed;
    elapsed.start();
    auto allDone = [&] {
        for (auto& w : watches)
            if (!w->done) return false;
        return true;
    };
    while (elapsed.elapsed() < 90000 && !allDone()) {
        for (auto& w : watches) {
            if (w->done) continue;
            const std::string line = w->probe.readLine(50);
            if (line.empty()) continue;
            w->lines.push_back(line);
            if (line == "stopped") w->done = true;  // it gave up: out of time
            if (const std::vector<QColor> colours = parseProbe(line); !colours.empty()) w->last = colours;
            if (showsScene(probes, w->last)) {
                w->done = true;
                w->probe.closeInput();
            }
        }
    }
    for (auto& w : watches) {
        SCOPED_TRACE(w->name);
        std::string tail;
        for (size_t i = w->lines.size() > 8 ? w->lines.size() - 8 : 0; i < w->lines.size(); ++i)
            tail += w->lines[i] + "\n";
        EXPECT_TRUE(showsScene(probes, w->last)) << "last lines:\n" << tail;
        for (size_t i = 0; i < w->last.size() && i < probes.size(); ++i)
            EXPECT_TRUE(near(w->last[i], probes[i].colour)) << probes[i].what << ": " << w->last[i].name().toStdString()
                                                            << " instead of " << probes[i].colour.name().toStdString();
    }
    for (auto& w : watches) {
        w->probe.closeInput();
        EXPECT_EQ(w->probe.wait(), 0);
    }

    // Every capture program is gone while the output still runs: the composer clears the
    // published frame (not merely lets it go stale) and publishes nothing more.
    SharedFramePeek frame;
    EXPECT_TRUE(frame.waitForCleared()) << "the frame of a camera nobody runs is cleared";
    SharedImageMemory reader(4);
    for (int look = 0; look < 5; ++look) {
        FrameReadTiming timing{};
        EXPECT_EQ(reader.Read([](const CameraFrameLayout&, const uint8_t*, void*) {}, nullptr, &timing, 0),
                  SharedImageMemory::kNoFrame)
            << "nothing is read back or published without a consumer";
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

}  // namespace capture_programs
