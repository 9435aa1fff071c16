/*
 * Sets up, configures and tears down the AirPlay receiver object. raop_init checks and copies the
 * host's callback table and makes the logger; raop_init2 then loads or creates the pairing key,
 * turns it into the hex text given to DNS-SD and builds the HTTP server whose connection handlers
 * receive the receiver through the opaque pointer. The setters may run before or after raop_init2;
 * timings reach the server when it exists. Streaming-mode video sessions sit in slots guarded by
 * airplay_video_lock, together with current_video, and are always freed outside that lock.
 * raop_destroy stops the server before freeing anything the connections use.
 */
#include "airplay/raop.h"

#include "airplay/airplay_video.h"
#include "airplay/dnssd.h"
#include "airplay/logger.h"
#include "airplay/netutils.h"
#include "airplay/pairing.h"
#include "airplay/raop_internal.h"
#include "airplay/raop_ntp.h"
#include "airplay/utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Slots that the library calls without a test; a table lacking one is refused.
bool has_required_slots(const raop_host_callbacks_t* cb)
{
    // These eight slots are the only ones tested here; the rest of the table is accepted as given.
    return cb->audio_output && cb->video_output && cb->mirror_paused && cb->mirror_resumed && cb->feedback_received &&
           cb->video_reset && cb->codec_report && cb->volume_query;
}

}  // namespace

raop_t* raop_init(const raop_host_callbacks_t* callbacks)
{
    // The table is checked before netutils_init, so a refused table leaves nothing to undo.
    if (!callbacks || !has_required_slots(callbacks)) return nullptr;
    // From here on, each failure calls netutils_cleanup, matching the call that raop_destroy makes
    // on the normal path.
    if (netutils_init() != 0) return nullptr;
    auto* raop = new (std::nothrow) raop_t();
    if (!raop) {
        netutils_cleanup();
        return nullptr;
    }
    raop->logger = logger_init();
    if (!raop->logger) {
        delete raop;
        netutils_cleanup();
        return nullptr;
    }
    // The table is copied, so the caller's table need not outlive this call.
    raop->callbacks = *callbacks;
    // fairplay is never left null; raop_set_fairplay_module puts this default back when given
    // null.
    raop->fairplay = fairplay_module_unavailable();
    return raop;
}

int raop_init2(raop_t* raop, int nohold, const char* device_id, const char* keyfile)
{
    // A non-null pairing means an earlier call succeeded, so a second call is refused. A failed
    // call leaves pairing null, so the call can be repeated.
    if (!raop || raop->pairing) return -1;
    if (!keyfile || !*keyfile) {
        logger_log(raop->logger, LOGGER_ERR,
                   "an identity key file path is required: a key derived from the device id is predictable");
        logger_log(raop->logger, LOGGER_ERR, "failed to create new public key for pairing");
        return -1;
    }
    int new_key = 0;
    // A null device id is passed as an empty string. new_key becomes non-zero when a fresh key was
    // created and stored in keyfile.
    raop->pairing = pairing_init_generate(device_id ? device_id : "", keyfile, &new_key);
    if (!raop->pairing) {
        logger_log(raop->logger, LOGGER_ERR, "failed to create new public key for pairing");
        return -1;
    }
    uint8_t public_key[ED25519_KEY_SIZE];
    pairing_get_public_key(raop->pairing, public_key);
    // Each key byte becomes two lowercase hex digits, so 0x0a gives "0a". Each snprintf writes a
    // terminator that the next byte overwrites, so pk_str needs 2 * ED25519_KEY_SIZE + 1 chars.
    for (int i = 0; i < ED25519_KEY_SIZE; ++i) std::snprintf(raop->pk_str + 2 * i, 3, "%02x", public_key[i]);
    if (new_key)
        logger_log(raop->logger, LOGGER_INFO, "*** A new Public Key has been created and stored in %s", keyfile);

    httpd_connection_callbacks_t callbacks;
    callbacks.opaque = raop;
    callbacks.conn_init = conn_init;
    callbacks.conn_request = conn_request;
    callbacks.conn_destroy = conn_destroy;
    callbacks.conn_expired = conn_expired;
    callbacks.conn_held = conn_held;
    raop->httpd = httpd_init(raop->logger, &callbacks, nohold);
    if (!raop->httpd) {
        logger_log(raop->logger, LOGGER_ERR, "failed to initialize http daemon");
        // The pairing is released and reset to null so that raop_init2 can be called again.
        pairing_destroy(raop->pairing);
        raop->pairing = nullptr;
        return -1;
    }
    // Timings set earlier through raop_set_timeouts are applied here, because the server did not
    // exist when they were set.
    httpd_set_timing(raop->httpd, &raop->server_timing);
    return 0;
}

void raop_set_log_level(raop_t* raop, int level)
{
    logger_set_level(raop->logger, level);
}

void raop_set_log_callback(raop_t* raop, raop_log_callback_t callback, void* host)
{
    logger_set_callback(raop->logger, callback, host);
}

// 0 when the value is stored as given, 1 when it is out of range, -1 for an unknown name. A
// too-wide value is usually still stored truncated: width 70000 is stored as 4464 and returns 1.
int raop_set_plist(raop_t* raop, const char* name, unsigned int value)
{
    if (!raop || !name) return -1;
    if (std::strcmp(name, "width") == 0) {
        raop->width = static_cast<uint16_t>(value);
        return value > 65535 ? 1 : 0;
    }
    if (std::strcmp(name, "height") == 0) {
        raop->height = static_cast<uint16_t>(value);
        return value > 65535 ? 1 : 0;
    }
    if (std::strcmp(name, "refreshRate") == 0) {
        raop->refresh_rate = static_cast<uint8_t>(value);
        return value > 255 ? 1 : 0;
    }
    if (std::strcmp(name, "maxFPS") == 0) {
        raop->max_fps = static_cast<uint8_t>(value);
        return value > 255 ? 1 : 0;
    }
    if (std::strcmp(name, "overscanned") == 0) {
        // Any non-zero value is stored as 1; values above 1 also return 1.
        raop->overscanned = value ? 1 : 0;
        return value > 1 ? 1 : 0;
    }
    if (std::strcmp(name, "clientFPSdata") == 0) {
        raop->client_fps_data = value ? 1 : 0;
        return value > 1 ? 1 : 0;
    }
    if (std::strcmp(name, "audio_delay_micros") == 0) {
        // An out-of-range delay returns 1 and keeps the previous value, unlike the truncating
        // fields above.
        if (value > 10000000) return 1;
        raop->audio_delay_micros = value;
        return 0;
    }
    if (std::strcmp(name, "pin") == 0) {
        // The pin is stored in 16 bits, the return is 0 for every value, and pin use is turned on.
        raop->pin = static_cast<uint16_t>(value);
        raop->use_pin = 1;
        return 0;
    }
    if (std::strcmp(name, "hls") == 0) {
        // The streaming handlers test every slot they call, so any host may turn it on.
        raop->hls_support = static_cast<int>(value) > 0 ? 1 : 0;
        return 0;
    }
    return -1;
}

void raop_set_port(raop_t* raop, unsigned short port)
{
    raop->port = port;
}

void raop_set_udp_ports(raop_t* raop, const unsigned short ports[3])
{
    // The order of the ports is timing, control, data.
    raop->timing_lport = ports[0];
    raop->control_lport = ports[1];
    raop->data_lport = ports[2];
}

void raop_set_tcp_ports(raop_t* raop, const unsigned short ports[2])
{
    raop->mirror_data_lport = ports[0];
    // ports[1] is the same field that raop_set_port writes, so whichever call comes last wins.
    raop->port = ports[1];
}

unsigned short raop_get_port(raop_t* raop)
{
    return raop->port;
}

void* raop_get_callback_cls(raop_t* raop)
{
    return raop->callbacks.host;
}

void raop_set_lang(raop_t* raop, const char* lang_a, const char* lang_b, void* data)
{
    // A null or empty language keeps the previous one; data is replaced every time.
    if (lang_a && *lang_a) raop->lang_a = lang_a;
    if (lang_b && *lang_b) raop->lang_b = lang_b;
    raop->lang_data = data;
}

void raop_set_advertisement(raop_t* raop, const raop_advertisement_t* advertisement)
{
    // Null stores an all-zero record and marks the advertisement absent.
    raop->has_advertisement = advertisement != nullptr;
    raop->advertisement = advertisement ? *advertisement : raop_advertisement_t{};
}

namespace {

// These adapters cast the context back to dnssd_t, so raop_advertisement_t needs no DNS-SD type.
const char* advertised_name(void* context, int* length)
{
    return dnssd_get_name(static_cast<dnssd_t*>(context), length);
}
const char* advertised_hw_addr(void* context, int* length)
{
    return dnssd_get_hw_addr(static_cast<dnssd_t*>(context), length);
}
uint64_t advertised_features(void* context)
{
    return dnssd_get_airplay_features(static_cast<dnssd_t*>(context));
}
const char* advertised_pairing_id(void* context)
{
    return dnssd_get_pairing_id(static_cast<dnssd_t*>(context));
}
const char* advertised_raop_txt(void* context, int* length)
{
    return dnssd_get_raop_txt(static_cast<dnssd_t*>(context), length);
}
const char* advertised_airplay_txt(void* context, int* length)
{
    return dnssd_get_airplay_txt(static_cast<dnssd_t*>(context), length);
}

}  // namespace

void raop_set_dnssd(raop_t* raop, dnssd_t* dnssd)
{
    if (!raop) return;
    if (!dnssd) {
        raop_set_advertisement(raop, nullptr);
        return;
    }
    // pk_str holds the hex key only after raop_init2 has succeeded, so call this afterwards.
    dnssd_set_pk(dnssd, raop->pk_str);
    raop_advertisement_t advertisement{dnssd,
                                       advertised_name,
                                       advertised_hw_addr,
                                       advertised_features,
                                       advertised_pairing_id,
                                       advertised_raop_txt,
                                       advertised_airplay_txt};
    raop_set_advertisement(raop, &advertisement);
}

void raop_set_fairplay_module(raop_t* raop, const fairplay_module_t* module)
{
    // Null restores the unavailable module.
    raop->fairplay = module ? module : fairplay_module_unavailable();
}

void raop_set_timeouts(raop_t* raop, const raop_timeouts_t* timeouts)
{
    if (!raop || !timeouts) return;
    // The values are kept even before raop_init2, which hands server_timing to the server once it
    // is built.
    raop->server_timing.idle_ns = timeouts->idle_ns;
    raop->server_timing.pending_ns = timeouts->pending_request_ns;
    raop->server_timing.poll_timeout_ms = timeouts->poll_timeout_ms;
    raop->connection_lifetime_ns = timeouts->connection_lifetime_ns;
    if (raop->httpd) httpd_set_timing(raop->httpd, &raop->server_timing);
}

int raop_start_httpd(raop_t* raop, unsigned short* port)
{
    // Returns -1 until raop_init2 has built the server.
    if (!raop || !raop->httpd || !port) return -1;
    return httpd_start(raop->httpd, port);
}

void raop_stop_httpd(raop_t* raop)
{
    if (raop && raop->httpd) httpd_stop(raop->httpd);
}

int raop_is_running(raop_t* raop)
{
    return raop && raop->httpd ? httpd_is_running(raop->httpd) : 0;
}

void raop_remove_known_connections(raop_t* raop)
{
    if (raop && raop->httpd) httpd_remove_known_connections(raop->httpd);
}

void raop_remove_hls_connections(raop_t* raop)
{
    if (!raop || !raop->httpd) return;
    // Three connection types are closed: HLS, the reverse channel (PTTH) that FCUP requests go out
    // on, and AIRPLAY.
    httpd_remove_connections_by_type(raop->httpd, CONNECTION_TYPE_HLS);
    httpd_remove_connections_by_type(raop->httpd, CONNECTION_TYPE_PTTH);
    httpd_remove_connections_by_type(raop->httpd, CONNECTION_TYPE_AIRPLAY);
}

namespace {

// Empties slot index (every slot for a negative one) into gone, which the caller frees
// after letting go of the lock. Called with airplay_video_lock held.
void take_airplay_video(raop_t* raop, int index, airplay_video_t* (&gone)[RAOP_MAX_AIRPLAY_VIDEO])
{
    // Pointers are moved into gone, so destruction can run after the lock is released. A negative
    // index takes all ten slots, and current_video is reset when its slot is emptied.
    for (int i = 0; i < RAOP_MAX_AIRPLAY_VIDEO; ++i) {
        if (index >= 0 && i != index) continue;
        gone[i] = raop->airplay_video[i];
        raop->airplay_video[i] = nullptr;
        if (i == raop->current_video) raop->current_video = -1;
    }
}

void free_airplay_video(airplay_video_t* const (&gone)[RAOP_MAX_AIRPLAY_VIDEO])
{
    for (airplay_video_t* airplay_video : gone) airplay_video_destroy(airplay_video);
}

}  // namespace

int raop_destroy_airplay_video(raop_t* raop, int index)
{
    // Any negative index is treated as -1, meaning every slot.
    if (!raop || index >= RAOP_MAX_AIRPLAY_VIDEO) return -1;
    airplay_video_t* gone[RAOP_MAX_AIRPLAY_VIDEO] = {};
    {
        std::lock_guard lock(raop->airplay_video_lock);
        take_airplay_video(raop, index < 0 ? -1 : index, gone);
    }
    free_airplay_video(gone);
    return 0;
}

void raop_handle_eos(raop_t* raop)
{
    if (!raop) return;
    airplay_video_t* gone[RAOP_MAX_AIRPLAY_VIDEO] = {};
    {
        std::lock_guard lock(raop->airplay_video_lock);
        // With current_video at 3 only slot 3 is emptied; at -1 the negative index empties every
        // slot.
        take_airplay_video(raop, raop->current_video, gone);
        // The current index ends at -1 in both cases.
        raop->current_video = -1;
    }
    free_airplay_video(gone);
    // Outside the lock: the host may call back into the receiver from this callback.
    raop->callbacks.video_reset(raop->callbacks.host, RESET_TYPE_HLS_EOS);
}

void raop_destroy(raop_t* raop)
{
    if (!raop) return;
    // Stopping joins the server thread, which closes every connection first.
    raop_stop_httpd(raop);
    raop_destroy_airplay_video(raop, -1);
    httpd_destroy(raop->httpd);
    pairing_destroy(raop->pairing);
    logger_destroy(raop->logger);
    std::free(raop->nonce);
    std::free(raop->random_pw);
    delete raop;
    netutils_cleanup();
}

const char* get_codec_string(unsigned int index)
{
    static const char* const names[] = {"AVC", "HEVC", "VP9", "AV1"};
    // Indexes 0 to 3 map to the names above; anything else gives null.
    return index < 4 ? names[index] : nullptr;
}

uint64_t get_local_time()
{
    return raop_ntp_get_local_time();
}

void raop_set_mirror_timeouts(raop_t* raop, const raop_mirror_timeouts_t* timeouts)
{
    // Copied as a whole; a null receiver or null timeouts leave everything as it was.
    if (raop && timeouts) raop->mirror_timeouts = *timeouts;
}
