/*
 * Adapts a receiver's host callbacks to a RecordingHost: each callback turns its call into a text
 * event, appended under the host's lock, so tests can wait for and count what the receiver
 * reported. start_test_receiver builds the callback table and sends the receiver's log lines into
 * the same event list. It then sets the display, languages, advertisement and timeouts, and starts
 * the HTTP server on a free port, destroying the receiver if any step fails. The advertisement
 * callbacks return fixed identity values, which tests compare against /info.
 */
#include "tests/airplay/receiver_fixture.h"

#include "tests/airplay/fairplay_test_module.h"
#include "tests/airplay/test_files.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Every callback receives the cb.host pointer set by recording_callbacks, which is the
// RecordingHost.
RecordingHost* as_host(void* host)
{
    return static_cast<RecordingHost*>(host);
}

void audio_output(void* h, raop_ntp_s*, audio_decode_struct*)
{
    as_host(h)->record("audio");
}
void video_output(void* h, raop_ntp_s*, video_decode_struct*)
{
    as_host(h)->record("video");
}
void mirror_paused(void* h)
{
    as_host(h)->record("paused");
}
void mirror_resumed(void* h)
{
    as_host(h)->record("resumed");
}
void feedback(void* h)
{
    as_host(h)->record("feedback");
}
void connection_reset(void* h, int reason)
{
    as_host(h)->record("connection_reset:" + std::to_string(reason));
}
void video_reset(void* h, reset_type_e reason)
{
    as_host(h)->record("video_reset:" + std::to_string(reason));
}
int codec(void* h, video_codec_e, unsigned short, unsigned short, unsigned short, unsigned short, unsigned short,
          unsigned short)
{
    as_host(h)->record("codec");
    return 0;
}
void closed(void* h)
{
    as_host(h)->record("connection_closed");
}
void streams_destroyed(void* h)
{
    as_host(h)->record("streams_destroyed");
}
double volume(void* h)
{
    as_host(h)->record("volume_query");
    // This value comes back as initialVolume in /info and as "volume: -144.000000" for
    // GET_PARAMETER.
    return -144.0;
}
void volume_changed(void* h, float v)
{
    // A sender's volume reaches this slot unclamped; whole decibels are recorded while they fit an int.
    std::string text = !std::isfinite(v)     ? "not finite"
                       : std::fabs(v) < 1e9f ? std::to_string(static_cast<int>(v))
                                             : "out of range";
    as_host(h)->record("volume_changed:" + text);
}
void pin(void* h, char* text)
{
    as_host(h)->record(std::string("pin:") + text);
}
bool known(void* h, char* client_pk)
{
    // A null key is recorded as an empty text, so the event is still written and counted.
    as_host(h)->record(std::string("client_known:") + (client_pk ? client_pk : ""));
    // The answer comes from the atomic field, so a test can change it between requests without
    // taking the lock.
    return as_host(h)->client_known;
}
void state(void* h, bool connected)
{
    as_host(h)->record(connected ? "connected" : "disconnected");
}

void hls_play(void* h, const char* location, float position)
{
    char text[32];
    // %g drops trailing zeros, so position 30 is recorded as "30" and 1.5 as "1.5".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(position));
    as_host(h)->record(std::string("hls_play:") + location + "@" + text);
}
void hls_scrub(void* h, float position)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(position));
    as_host(h)->record(std::string("hls_scrub:") + text);
}
void hls_rate(void* h, float rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(rate));
    as_host(h)->record(std::string("hls_rate:") + text);
}
void hls_stop(void* h)
{
    as_host(h)->record("hls_stop");
}
void hls_playback_info(void* h, playback_info_s* info, void*, void*)
{
    RecordingHost* host = as_host(h);
    host->record("hls_playback_info");
    // Duration, position and seekable range come from the host's fields, while the rate and
    // readiness are fixed.
    info->duration = host->playback_duration;
    info->position = host->playback_position;
    info->rate = 1.0f;
    info->ready_to_play = true;
    info->seekable_time_range_start = 0.0;
    info->seekable_time_range_duration = host->playback_duration;
}
double hls_resume(void* h)
{
    as_host(h)->record("hls_resume_position");
    return as_host(h)->resume_position;
}
void hls_filter(void* h, char** filter)
{
    RecordingHost* host = as_host(h);
    // The lock guards playlist_filter against a test changing it while the receiver reads it.
    std::lock_guard guard(host->lock);
    // The host keeps its text, as a host returning a fixed string does.
    *filter = host->playlist_filter.empty() ? nullptr : host->playlist_filter.data();
}

const char* ad_name(void*, int* length)
{
    *length = 7;
    return "Corvane";
}
const char* ad_hw(void*, int* length)
{
    *length = 6;
    return "\x0a\x1b\x2c\x3d\x4e\x5f";
}
uint64_t ad_features(void*)
{
    // /info reports this same value under "features" as 4399564848870.
    return 0x4005A7FFEE6ULL;
}
const char* ad_pi(void*)
{
    return "2e388006-13ba-4041-9a67-0a1b2c3d4e5f";
}
const char* ad_raop_txt(void*, int* length)
{
    *length = 6;
    return "\x05"
           "tp=UDP";
}
const char* ad_airplay_txt(void*, int* length)
{
    *length = 8;
    return "\x07"
           "model=X";
}

// The first member is left null, and the rest are the functions above in the order the struct
// declares them.
const raop_advertisement_t advertisement = {nullptr, ad_name, ad_hw, ad_features, ad_pi, ad_raop_txt, ad_airplay_txt};

// Errors the receiver logs (the fixture's level is 3) become "log:" events of the host.
void log_sink(void* h, int, const char* message)
{
    // The level is ignored, because the receiver only passes lines at or below the level the
    // fixture sets.
    if (h) as_host(h)->record(std::string("log:") + message);
}

}  // namespace

// late_calls is counted before the lock is taken. Tests set receiver_gone once raop_destroy has
// returned, so any callback after that point shows up in late_calls.
void RecordingHost::record(const std::string& event)
{
    if (receiver_gone) ++late_calls;
    std::lock_guard guard(lock);
    events.push_back(event);
    // notify_all wakes every wait_for, and each one rescans the event list.
    changed.notify_all();
}

bool RecordingHost::wait_for(const std::string& event, int wait_ms)
{
    std::unique_lock guard(lock);
    // The predicate scans the whole list, so an event recorded before the call also counts. The
    // result is false only if the event is still absent after wait_ms milliseconds.
    return changed.wait_for(guard, std::chrono::milliseconds(wait_ms), [&] {
        for (const auto& e : events) {
            if (e == event) return true;
        }
        return false;
    });
}

int RecordingHost::count(const std::string& event)
{
    std::lock_guard guard(lock);
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
}

raop_host_callbacks_t recording_callbacks(RecordingHost* host)
{
    // The table is value-initialized, so every slot not assigned below stays null.
    raop_host_callbacks_t cb{};
    cb.host = host;
    cb.audio_output = audio_output;
    cb.video_output = video_output;
    cb.mirror_paused = mirror_paused;
    cb.mirror_resumed = mirror_resumed;
    cb.feedback_received = feedback;
    cb.connection_reset = connection_reset;
    cb.video_reset = video_reset;
    cb.codec_report = codec;
    cb.connection_closed = closed;
    cb.streams_destroyed = streams_destroyed;
    cb.volume_query = volume;
    cb.volume_changed = volume_changed;
    cb.pin_display = pin;
    cb.connection_state = state;
    cb.client_known = known;
    cb.hls_play = hls_play;
    cb.hls_scrub = hls_scrub;
    cb.hls_rate = hls_rate;
    cb.hls_stop = hls_stop;
    cb.hls_playback_info = hls_playback_info;
    cb.hls_resume_position = hls_resume;
    cb.hls_playlist_filter = hls_filter;
    return cb;
}

const raop_advertisement_t* test_advertisement()
{
    return &advertisement;
}

raop_t* start_test_receiver(RecordingHost* host, const ReceiverOptions& options, unsigned short* port)
{
    // A table given in options replaces all of these slots, including the host pointer. The log
    // sink below still records into host.
    raop_host_callbacks_t cb = options.callbacks ? *options.callbacks : recording_callbacks(host);
    raop_t* raop = raop_init(&cb);
    if (!raop) return nullptr;
    raop_set_log_level(raop, 3);
    raop_set_log_callback(raop, log_sink, host);
    // The key file lives in the scratch area; on failure the half-built receiver is destroyed so
    // nothing leaks.
    if (raop_init2(raop, options.nohold, "0A:1B:2C:3D:4E:5F", test_scratch_file("airplay.key").c_str()) != 0) {
        raop_destroy(raop);
        return nullptr;
    }
    // These are the display values that /info reports: width 3840, height 2160, maxFPS 120, and
    // refreshRate 120 shown as 1/120 = 0.008333.
    raop_set_plist(raop, "maxFPS", 120);
    raop_set_plist(raop, "refreshRate", 120);
    raop_set_plist(raop, "width", 3840);
    raop_set_plist(raop, "height", 2160);
    if (options.pin_mode) raop_set_plist(raop, "pin", 1234);
    if (options.hls) raop_set_plist(raop, "hls", 1);
    raop_set_lang(raop, options.languages[0], options.languages[1], const_cast<char*>(options.languages[2]));
    raop_set_advertisement(raop, test_advertisement());
    if (options.fairplay) raop_set_fairplay_module(raop, fairplay_test_module());
    raop_set_timeouts(raop, &options.timeouts);
    *port = 0;
    // raop_start_httpd reports success as 1; any other result counts as a failure.
    if (raop_start_httpd(raop, port) != 1) {
        raop_destroy(raop);
        return nullptr;
    }
    raop_set_port(raop, *port);
    return raop;
}
