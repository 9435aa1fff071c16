#pragma once

// The table the tests install once per process: every member records into the TestHost
// given as user data, so each test has its own host.
#include "sources/usb/quick_time.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TestHost {
    std::mutex mutex;
    std::vector<std::string> logs;
    std::vector<std::string> statuses;  // "State" or "State:detail"
    std::vector<std::vector<uint8_t>> samples;
    std::vector<int64_t> sampleTimes;
    std::vector<std::vector<uint8_t>> slices;
    std::vector<std::vector<uint8_t>> parameterSets;  // SPS then PPS, per call
    std::vector<std::pair<unsigned, unsigned>> formats;
    std::vector<std::vector<int>> audioInits;
    std::vector<int> audioLengths;
    int connects = 0;
    int disconnects = 0;

    bool logged(const std::string& text)
    {
        std::lock_guard lock(mutex);
        for (const std::string& line : logs)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// Installs the recording table (the first table of the process stays).
void install_test_table();
const quick_time_callbacks_t& test_table();

class ManualQuickTimeClock;

// A capture object opened for streaming against the scripted phone (reset first), as the
// session leaves it once the phone has switched to its capture configuration; what is
// queued on scripted_phone() afterwards is what stream() reads. One thread uses it.
struct StreamingSession {
    StreamingSession();
    ~StreamingSession();
    StreamingSession(const StreamingSession&) = delete;
    StreamingSession& operator=(const StreamingSession&) = delete;

    // Runs the receive loop until the queued transfers run out or the stream fails, then
    // drains the capture; returns how the loop ended.
    orvenk::UsbTransportResult stream();

    TestHost host;
    std::shared_ptr<ManualQuickTimeClock> clock;
    std::unique_ptr<QuickTime> q;
    orvenk::UsbTransportResult opened = orvenk::UsbTransportResult::StreamFailed;  // OpenForStreaming's result
};
