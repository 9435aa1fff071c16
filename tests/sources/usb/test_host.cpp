/*
 * Builds one process-wide callback table and a StreamingSession that wires a capture object to the
 * scripted phone. Each entry in the table casts its user pointer back to a TestHost and appends
 * what it receives to that host's records under the host's mutex. The table is built on the first
 * call to test_table and handed to QuickTime::Init. The session constructor resets the scripted
 * phone, shares one manual clock between phone and capture, and passes its own host as user data
 * before opening for streaming, so the callbacks land in that session's host. stream() then runs
 * the receive loop and drains.
 */
#include "tests/sources/usb/test_host.h"

#include "tests/sources/usb/quick_time_access.h"
#include "tests/sources/usb/scripted_phone.h"

namespace {

TestHost& host(void* user)
{
    // Every callback gets the pointer given to SetUserData; the cast holds only while that pointer
    // is a TestHost.
    return *static_cast<TestHost*>(user);
}

quick_time_callbacks_t make_table()
{
    quick_time_callbacks_t t{};
    t.audio_init = [](void* u, int bits, int channels, int rate, int one) {
        std::lock_guard lock(host(u).mutex);
        // The four arguments are stored as one vector, in the order bits, channels, rate, one.
        host(u).audioInits.push_back({bits, channels, rate, one});
    };
    t.audio_process = [](void* u, const uint8_t*, int length) {
        std::lock_guard lock(host(u).mutex);
        host(u).audioLengths.push_back(length);
    };
    t.video_connect = [](void* u) {
        std::lock_guard lock(host(u).mutex);
        ++host(u).connects;
    };
    t.video_disconnect = [](void* u) {
        std::lock_guard lock(host(u).mutex);
        ++host(u).disconnects;
    };
    t.video_format = [](void* u, unsigned w, unsigned h) {
        std::lock_guard lock(host(u).mutex);
        host(u).formats.emplace_back(w, h);
    };
    t.video_parameter_sets = [](void* u, const uint8_t* sps, unsigned spsLength, const uint8_t* pps,
                                unsigned ppsLength) {
        std::lock_guard lock(host(u).mutex);
        // Each call adds two entries, SPS then PPS, so the entries pair up by index.
        host(u).parameterSets.emplace_back(sps, sps + spsLength);
        host(u).parameterSets.emplace_back(pps, pps + ppsLength);
    };
    t.video_h264_sample = [](void* u, const uint8_t* bytes, unsigned length, int64_t pts) {
        std::lock_guard lock(host(u).mutex);
        host(u).samples.emplace_back(bytes, bytes + length);
        host(u).sampleTimes.push_back(pts);
    };
    t.video_h264_slice = [](void* u, const uint8_t* bytes, unsigned length) {
        std::lock_guard lock(host(u).mutex);
        host(u).slices.emplace_back(bytes, bytes + length);
    };
    t.message = [](void* u, const char* text) {
        std::lock_guard lock(host(u).mutex);
        host(u).logs.emplace_back(text);
    };
    // log shares the message lambda, so both kinds of text land in logs and logged() searches them
    // together.
    t.log = t.message;
    t.usb_status = [](void* u, const char* state, const char* detail) {
        std::lock_guard lock(host(u).mutex);
        std::string text = state;
        // An empty detail leaves only the state: ("Streaming", "") gives "Streaming" and
        // ("Failed", "x") gives "Failed:x". detail is dereferenced, so it must not be null.
        if (*detail) text += std::string(":") + detail;
        host(u).statuses.push_back(text);
    };
    return t;
}

}  // namespace

const quick_time_callbacks_t& test_table()
{
    // A function-local static is built once, so every call returns the same table object.
    static const quick_time_callbacks_t table = make_table();
    return table;
}

void install_test_table()
{
    QuickTime::Init(&test_table());
}

StreamingSession::StreamingSession() : clock(std::make_shared<ManualQuickTimeClock>())
{
    install_test_table();
    scripted_phone_reset();
    scripted_phone().clock = clock;
    scripted_phone().switched = true;
    QuickTimeEnvironment environment;
    environment.clock = clock;
    // The connected-phone list is always empty for this session.
    environment.connectedPhones = [] { return std::vector<PhoneDevice>(); };
    q = std::make_unique<QuickTime>(environment);
    q->SetUserData(&host);
    QuickTimeTestAccess::setSerial(*q, "00008030-001A2D3E0C00802E");
    QuickTimeTestAccess::setRunning(*q, 1);
    opened = q->OpenForStreaming();
}

StreamingSession::~StreamingSession()
{
    QuickTimeTestAccess::setRunning(*q, 0);
}

orvenk::UsbTransportResult StreamingSession::stream()
{
    const orvenk::UsbTransportResult result = q->Stream();
    // Drain runs whatever Stream returned, and the loop's result is returned after it.
    q->Drain();
    return result;
}
