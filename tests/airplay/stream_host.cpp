/*
 * Records what the library reports through its host callbacks into a StreamHost's vectors under
 * its mutex and wakes waiters through changed. stream_callbacks fills the callback table with the
 * host as context, so each free function gets it back through as_host. Tests read the results with
 * wait, wait_event, count and frame_count, which take the same lock. LogLines works the same way
 * for log output, with add as the logger's sink.
 */
#include "tests/airplay/stream_host.h"

#include "airplay/raop_rtp.h"

#include <algorithm>
#include <chrono>

namespace {

StreamHost* as_host(void* host)
{
    return static_cast<StreamHost*>(host);
}

// Copies the packet bytes, so nothing refers to the library's buffer after the call.
void audio_output(void* h, raop_ntp_s*, audio_decode_struct* data)
{
    StreamHost* host = as_host(h);
    std::lock_guard guard(host->lock);
    host->audio.push_back({std::string(reinterpret_cast<char*>(data->data), static_cast<size_t>(data->data_len)),
                           data->seqnum, data->rtp_time, data->ntp_time_remote});
    host->changed.notify_all();
}

void video_output(void* h, raop_ntp_s*, video_decode_struct* data)
{
    StreamHost* host = as_host(h);
    // With on_frame set, the frame goes straight to it on the calling thread, without the lock,
    // without capture and without waking waiters.
    if (host->on_frame) {
        host->on_frame(*data);
        return;
    }
    // The copy is built before locking to keep the locked part short.
    CapturedFrame frame;
    frame.h265 = data->is_h265;
    frame.nal_count = data->nal_count;
    frame.data.assign(reinterpret_cast<char*>(data->data), static_cast<size_t>(data->data_len));
    frame.ntp_time_local = data->ntp_time_local;
    frame.ntp_time_remote = data->ntp_time_remote;
    frame.packet_start_ns = data->packet_start_ns;
    frame.packet_complete_ns = data->packet_complete_ns;
    frame.handover_ns = data->handover_ns;
    std::lock_guard guard(host->lock);
    host->frames.push_back(std::move(frame));
    host->changed.notify_all();
}

void paused(void* h)
{
    as_host(h)->record("paused");
}
void resumed(void* h)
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
// Records the first and last size pairs, for example "codec:1:1920x1080:1280x720", ignoring the
// middle pair. record locks by itself, so the lock is taken only afterwards, since std::mutex is
// not recursive.
int codec(void* h, video_codec_e codec, unsigned short sw, unsigned short sh, unsigned short, unsigned short,
          unsigned short w, unsigned short hh)
{
    StreamHost* host = as_host(h);
    host->record("codec:" + std::to_string(codec) + ":" + std::to_string(sw) + "x" + std::to_string(sh) + ":" +
                 std::to_string(w) + "x" + std::to_string(hh));
    std::lock_guard guard(host->lock);
    return host->codec_result;
}
// Always reports volume 0.
double volume(void*)
{
    return 0.0;
}
void mirror_running(void* h, bool running)
{
    as_host(h)->record(running ? "mirror_running" : "mirror_ended");
}
void bytes_received(void* h, uint32_t count)
{
    StreamHost* host = as_host(h);
    std::lock_guard guard(host->lock);
    host->bytes += count;
}
void volume_changed(void* h, float v)
{
    // The float is truncated toward zero: -12.7 is recorded as "volume:-12".
    as_host(h)->record("volume:" + std::to_string(static_cast<int>(v)));
}
void flush(void* h)
{
    as_host(h)->record("flush");
}

void admit_client(void* h, char* device_id, char*, char*, bool* admit)
{
    StreamHost* host = as_host(h);
    // Recorded before locking, as in codec, because record takes the lock itself.
    host->record(std::string("admit:") + device_id);
    std::lock_guard guard(host->lock);
    *admit = host->admit;
}
const char* password_query(void* h, int* length)
{
    StreamHost* host = as_host(h);
    std::lock_guard guard(host->lock);
    *length = host->password_length;
    // The pointer aims into host->password and holds only while that string is unchanged; a length
    // of zero or less returns null.
    return host->password_length > 0 ? host->password.c_str() : nullptr;
}
void pin_display(void* h, char* pin)
{
    as_host(h)->record(std::string("pin:") + pin);
}

}  // namespace

void StreamHost::record(const std::string& event)
{
    std::lock_guard guard(lock);
    events.push_back(event);
    changed.notify_all();
}

bool StreamHost::wait(const std::function<bool(StreamHost&)>& done, int wait_ms)
{
    std::unique_lock guard(lock);
    // True as soon as done holds under the lock, false when it still fails after wait_ms; wakeups
    // come from record and the capture callbacks.
    return changed.wait_for(guard, std::chrono::milliseconds(wait_ms), [&] { return done(*this); });
}

bool StreamHost::wait_event(const std::string& event, int wait_ms)
{
    return wait(
        [&](StreamHost& h) {
            // Matches any event recorded so far, not only those after the call.
            for (const auto& e : h.events) {
                if (e == event) return true;
            }
            return false;
        },
        wait_ms);
}

int StreamHost::count(const std::string& event)
{
    std::lock_guard guard(lock);
    int n = 0;
    // Counts exact matches only.
    for (const auto& e : events) n += e == event;
    return n;
}

size_t StreamHost::frame_count()
{
    std::lock_guard guard(lock);
    return frames.size();
}

// Callbacks not set here stay null from value-initialization.
raop_host_callbacks_t stream_callbacks(StreamHost* host)
{
    raop_host_callbacks_t cb{};
    cb.host = host;
    cb.audio_output = audio_output;
    cb.video_output = video_output;
    cb.mirror_paused = paused;
    cb.mirror_resumed = resumed;
    cb.feedback_received = feedback;
    cb.connection_reset = connection_reset;
    cb.video_reset = video_reset;
    cb.codec_report = codec;
    cb.volume_query = volume;
    cb.mirror_running = mirror_running;
    cb.bytes_received = bytes_received;
    cb.volume_changed = volume_changed;
    cb.audio_flush = flush;
    cb.admit_client = admit_client;
    cb.password_query = password_query;
    cb.pin_display = pin_display;
    return cb;
}

// context is the LogLines given to the logger; the message is copied and the level ignored.
void LogLines::add(void* context, int, const char* message)
{
    auto* log = static_cast<LogLines*>(context);
    std::lock_guard guard(log->lock);
    log->lines.emplace_back(message);
    log->added.notify_all();
}

bool LogLines::has(const std::string& line)
{
    std::lock_guard guard(lock);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string LogLines::starting_with(const std::string& prefix)
{
    std::lock_guard guard(lock);
    for (const auto& line : lines) {
        // rfind from position 0 finds prefix only when the line starts with it.
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return {};
}

bool LogLines::wait_containing(const std::string& text, int wait_ms)
{
    std::unique_lock guard(lock);
    // Unlike has, matches text anywhere inside a line.
    return added.wait_for(guard, std::chrono::milliseconds(wait_ms), [&] {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    });
}
