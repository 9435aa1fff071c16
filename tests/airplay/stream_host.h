#pragma once
// A host for stream tests that keeps what the library hands over: access units, audio
// packets and notifications, with bounded waits on them.

#include "airplay/raop.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct CapturedFrame {
    bool h265 = false;
    int nal_count = 0;
    std::string data;
    uint64_t ntp_time_local = 0;
    uint64_t ntp_time_remote = 0;
    uint64_t packet_start_ns = 0, packet_complete_ns = 0, handover_ns = 0;
};

struct CapturedAudio {
    std::string data;
    unsigned short seqnum = 0;
    uint32_t rtp_time = 0;
    uint64_t ntp_time_remote = 0;
};

struct StreamHost {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CapturedFrame> frames;
    std::vector<CapturedAudio> audio;
    std::vector<std::string> events;
    int codec_result = 0;
    // Answers of the admission and password queries.
    bool admit = true;
    int password_length = 0;
    // The host password handed out with a positive length.
    std::string password;
    uint64_t bytes = 0;
    // Called on the mirror thread with each frame (benchmarks).
    std::function<void(const video_decode_struct&)> on_frame;

    void record(const std::string& event);
    // Waits until the predicate over this host holds (checked under the lock).
    bool wait(const std::function<bool(StreamHost&)>& done, int wait_ms = 5000);
    bool wait_event(const std::string& event, int wait_ms = 5000);
    int count(const std::string& event);
    size_t frame_count();
};

raop_host_callbacks_t stream_callbacks(StreamHost* host);

// What a stream logs, for the tests that look at its debug output; add is the logger's sink.
struct LogLines {
    std::mutex lock;
    std::condition_variable added;
    std::vector<std::string> lines;
    static void add(void* context, int level, const char* message);
    bool has(const std::string& line);
    // The first line that begins with the prefix, or empty.
    std::string starting_with(const std::string& prefix);
    // Whether a line holding the text is logged within the wait.
    bool wait_containing(const std::string& text, int wait_ms = 5000);
};
