#pragma once
// A receiver started on a loopback port with a recording host, for tests.

#include "airplay/raop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct RecordingHost {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::atomic<bool> receiver_gone{false};
    std::atomic<int> late_calls{0};
    // The answer of the client-registration check.
    std::atomic<bool> client_known{true};
    // What slot 32 reports (duration -1: finishing), slot 33 answers and slot 34 gives.
    std::atomic<double> playback_duration{120.0};
    std::atomic<double> playback_position{30.0};
    std::atomic<double> resume_position{42.0};
    std::string playlist_filter;

    void record(const std::string& event);
    bool wait_for(const std::string& event, int wait_ms = 5000);
    int count(const std::string& event);
};

raop_host_callbacks_t recording_callbacks(RecordingHost* host);
const raop_advertisement_t* test_advertisement();

struct ReceiverOptions {
    int nohold = 0;
    bool fairplay = true;
    bool pin_mode = false;
    // Streaming mode on, with these language lists (audio, subtitles, system).
    bool hls = false;
    const char* languages[3] = {nullptr, nullptr, nullptr};
    raop_timeouts_t timeouts{60000000000ULL, 10000000000ULL, 60000000000ULL, 1005};
    // Replaces the recording host's callbacks (its host pointer included) when set.
    const raop_host_callbacks_t* callbacks = nullptr;
};

// Creates, configures and starts a receiver; null on failure.
raop_t* start_test_receiver(RecordingHost* host, const ReceiverOptions& options, unsigned short* port);
