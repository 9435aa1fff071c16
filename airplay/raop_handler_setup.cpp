// The SETUP handler: admission, the optional password, the stream key, the timing session
// and the audio and mirror streams.

#include "airplay/crypto.h"
#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/pairing.h"
#include "airplay/raop_handlers_control.h"
#include "airplay/raop_internal.h"
#include "airplay/raop_streams.h"
#include "airplay/utils.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Handles an RTSP SETUP request whose body is a property list. A request carrying both eiv and
// ekey as data first runs first_setup. That step gates on pair-verify, runs the optional digest
// password step, asks the host to admit the client, recovers the stream key and replaces the
// connection's timing, audio and mirror sessions. Every request then gets its streams array set
// up: audio for type 96 and mirror for type 110. The PIN and the digest nonce live on the shared
// raop_t between requests, so a challenge and its answer arrive on separate SETUPs. A false return
// from any step means the response is already final and no body is sent.
constexpr int RANDOM_PW_SIZE = 23;
// Longest part of the client's device id kept after the PIN: 5 bytes of PIN and terminator, plus
// 17, plus one terminator, fill RANDOM_PW_SIZE of 23.
constexpr int DEVICE_ID_MAX = 17;
// send_challenge stores a 16-byte nonce in hex form, so a matching nonce in an Authorization
// header has 32 characters.
constexpr int NONCE_HEX_SIZE = 32;

// Returns null unless dict is a dictionary holding key with exactly the given node type, so
// callers need no separate type checks; a null dict is accepted.
plist_t dict_item(plist_t dict, const char* key, plist_type type)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    plist_t item = plist_dict_get_item(dict, key);
    return item && plist_get_node_type(item) == type ? item : nullptr;
}

// A string value (caller frees), or null.
char* dict_string(plist_t dict, const char* key)
{
    return plist_text_copy(dict_item(dict, key, PLIST_STRING));
}

// Leaves *value untouched when the key is missing or not an unsigned integer, which is why every
// caller presets its default.
bool dict_uint(plist_t dict, const char* key, uint64_t* value)
{
    plist_t item = dict_item(dict, key, PLIST_UINT);
    if (!item) return false;
    plist_get_uint_val(item, value);
    return true;
}

// A missing key, or one of another type, reads as false.
bool dict_bool(plist_t dict, const char* key)
{
    plist_t item = dict_item(dict, key, PLIST_BOOLEAN);
    uint8_t value = 0;
    if (item) plist_get_bool_val(item, &value);
    return value != 0;
}

// Data of an exact size, copied into out.
bool dict_data(plist_t dict, const char* key, unsigned char* out, uint64_t size, uint64_t* actual)
{
    plist_t item = dict_item(dict, key, PLIST_DATA);
    *actual = 0;
    if (!item) return false;
    char* data = nullptr;
    plist_get_data_val(item, &data, actual);
    // A size mismatch leaves out untouched but still reports the size found through *actual, which
    // first_setup logs; a missing key reports 0.
    bool ok = data && *actual == size;
    if (ok) std::memcpy(out, data, size);
    std::free(data);
    return ok;
}

// Skips the hex conversion entirely unless debug logging is on.
void log_hex(logger_t* logger, const char* format, const unsigned char* data, int length)
{
    if (logger_get_level(logger) < LOGGER_DEBUG) return;
    char* dump = utils_data_to_string(data, length, 16);
    if (dump) logger_log(logger, LOGGER_DEBUG, format, dump);
    std::free(dump);
}

// Only sets the status line; callers add any headers afterwards, as send_challenge does with
// WWW-Authenticate.
void refuse(http_response_t* response, int status, const char* reason)
{
    http_response_init(response, "RTSP/1.0", status, reason);
}

// The agent names the one client that sends its audio key unhashed.
bool uses_unhashed_key(const char* user_agent)
{
    // Substring match on the User-Agent header; a missing header counts as a client that hashes
    // its key.
    return user_agent && std::strstr(user_agent, "AirMyPC") != nullptr;
}

// Maps timingProtocol to the code handed to raop_ntp_init: NTP gives 0, an absent key 3, the exact
// text None 1, anything else 2. For example "NTPv4" has four characters but is not None, so it
// yields 2 and is logged as an error.
int timing_protocol_code(logger_t* logger, const char* protocol)
{
    if (!protocol) {
        logger_log(logger, LOGGER_DEBUG,
                   "Client did not specify timingProtocol, old protocol without offset will be used");
        return 3;
    }
    size_t length = std::strlen(protocol);
    if (length == 3 && std::strncmp(protocol, "NTP", 3) == 0) return 0;
    int code = length == 4 && std::strncmp(protocol, "None", 4) == 0 ? 1 : 2;
    logger_log(logger, LOGGER_ERR, "Client specified timingProtocol=%s, but timingProtocol= NTP is required here",
               protocol);
    return code;
}

// Freeing and clearing the PIN makes the next password step in PIN mode draw a fresh one.
void discard_random_password(raop_t* raop)
{
    std::free(raop->random_pw);
    raop->random_pw = nullptr;
}

// With no stored nonce, no Authorization header can pass the nonce check until send_challenge
// issues a new one.
void discard_nonce(raop_t* raop)
{
    std::free(raop->nonce);
    raop->nonce = nullptr;
}

// Draws a four-digit PIN for the device; false when no random source answered.
bool draw_random_password(raop_t* raop, const char* device_id)
{
    uint32_t value = 0;
    // Only a return of 1 counts as success; on failure nothing is allocated and random_pw stays as
    // it was.
    if (get_random_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value) != 1) {
        logger_log(raop->logger, LOGGER_ERR, "Failed to generate random pin");
        return false;
    }
    auto* pw = static_cast<char*>(std::calloc(RANDOM_PW_SIZE, 1));
    if (!pw) {
        logger_log(raop->logger, LOGGER_ERR, "Failed to allocate raop->random_pw");
        return false;
    }
    // Bytes 0-3 hold the PIN digits and byte 4 the terminator; the device id starts at byte 5,
    // where check_password compares it. For example a random value of 123456789 gives 123456789 %
    // 10000 = 6789, the PIN "6789".
    std::snprintf(pw, 5, "%04u", value % 10000);
    // The device id comes from the client: at most 17 characters of it are kept.
    std::snprintf(pw + 5, RANDOM_PW_SIZE - 5, "%.*s", DEVICE_ID_MAX, device_id ? device_id : "");
    raop->random_pw = pw;
    // The count of challenges shown starts over with each new PIN.
    raop->auth_fail_count = 0;
    return true;
}

// Derives the nonce from the current time and the request URL, stores its hex form on raop for
// check_password to match, and answers 401 with a Digest challenge in realm raop.
void send_challenge(raop_conn_t* conn, http_request_t* request, http_response_t* response)
{
    raop_t* raop = conn->raop;
    uint64_t now = utils_realtime_ns();
    unsigned char nonce[16];
    const char* url = http_request_get_url(request);
    // If the nonce cannot be made, the answer is 500 and the earlier stored nonce stays.
    if (pairing_session_make_nonce(conn->session, &now, url ? url : "", nonce, sizeof nonce) != 0) {
        refuse(response, 500, "Internal Server Error");
        return;
    }
    // The earlier nonce is released here, so only the latest challenge can be answered; if the hex
    // conversion then fails, no nonce is stored at all.
    discard_nonce(raop);
    raop->nonce = utils_hex_to_string(nonce, sizeof nonce);
    if (!raop->nonce) {
        refuse(response, 500, "Internal Server Error");
        return;
    }
    std::string header = std::string("Digest realm=\"raop\", nonce=\"") + raop->nonce + "\"";
    refuse(response, 401, "Unauthorized");
    http_response_add_header(response, "WWW-Authenticate", header.c_str());
}

// The nonce of an Authorization header, only when it has exactly 32 characters.
std::string header_nonce(const char* authorization)
{
    // For nonce="<32 characters>" the 32 characters are returned; a value that is shorter, longer
    // or has no closing quote yields an empty string.
    const char* start = std::strstr(authorization, "nonce=\"");
    if (!start) return {};
    // Skips the seven characters of nonce=" to reach the value.
    start += 7;
    const char* end = std::strchr(start, '"');
    if (!end || end - start != NONCE_HEX_SIZE) return {};
    return std::string(start, end);
}

// Runs the password step; true when set-up may go on, false when the response is final.
bool check_password(raop_conn_t* conn, http_request_t* request, http_response_t* response, const char* device_id)
{
    raop_t* raop = conn->raop;
    const char* authorization = http_request_get_header(request, "Authorization");
    // A fresh request (no Authorization) from a device other than the one the stored PIN was drawn
    // for drops that PIN, so each device is shown its own; only 17 characters are compared, as
    // many as draw_random_password kept.
    if (!authorization && raop->random_pw &&
        std::strncmp(raop->random_pw + 5, device_id ? device_id : "", DEVICE_ID_MAX) != 0)
        discard_random_password(raop);

    int length = 0;
    // The returned length picks the mode: 0 means no password is needed, -1 a random PIN, and any
    // other value a fixed password given by the return value.
    const char* password = raop->callbacks.password_query(raop->callbacks.host, &length);
    if (length == 0) return true;
    bool random_mode = length == -1;
    if (random_mode) {
        // In PIN mode auth_fail_count counts how often the current PIN was shown: draw sets 0,
        // three showings raise it to 3, and the request after that draws a new PIN.
        if (raop->random_pw && raop->auth_fail_count > 2) {
            logger_log(raop->logger, LOGGER_INFO, "Too many authentication failures: generate new random password");
            discard_random_password(raop);
        }
        if (!raop->random_pw && !draw_random_password(raop, device_id)) {
            // Without a random source there is no PIN to show; a fixed one would be guessable.
            refuse(response, 500, "Internal Server Error");
            return false;
        }
        if (!authorization) {
            if (raop->callbacks.pin_display) raop->callbacks.pin_display(raop->callbacks.host, raop->random_pw);
            logger_log(raop->logger, LOGGER_INFO, "*** CLIENT MUST NOW ENTER PIN = \"%s\" AS AIRPLAY PASSWORD",
                       raop->random_pw);
            ++raop->auth_fail_count;
            send_challenge(conn, request, response);
            return false;
        }
        // A challenge answered in PIN mode is checked against the stored PIN, not the callback's
        // return value.
        password = raop->random_pw;
    } else if (!authorization) {
        send_challenge(conn, request, response);
        return false;
    }
    if (!password) password = "";
    const char* method = http_request_get_method(request);
    // A correct digest still fails unless its nonce equals the one this receiver last issued, so
    // an answer to an older challenge is refused.
    bool passed = pairing_digest_verify(method ? method : "", authorization, password);
    std::string nonce = header_nonce(authorization);
    if (passed && (!raop->nonce || nonce != raop->nonce)) {
        logger_log(raop->logger, LOGGER_INFO, "authentication rejected (nonce mismatch) %s %s", nonce.c_str(),
                   raop->nonce ? raop->nonce : "");
        passed = false;
    }
    if (!passed) {
        // In PIN mode failures are not counted here, since the count tracks PIN showings; in
        // fixed-password mode every failed answer counts.
        if (!random_mode) ++raop->auth_fail_count;
        logger_log(raop->logger, LOGGER_INFO, "*** authentication failure: count = %u", raop->auth_fail_count);
        discard_nonce(raop);
        logger_log(raop->logger, LOGGER_INFO, "Client authentication %s", "failure");
        send_challenge(conn, request, response);
        return false;
    }
    // Success consumes both the PIN and the nonce, and marking the connection authenticated makes
    // later SETUPs skip this step.
    discard_random_password(raop);
    discard_nonce(raop);
    logger_log(raop->logger, LOGGER_INFO, "Client authentication %s", "success");
    conn->authenticated = 1;
    return true;
}

// Asks the host whether the client may connect; false when it was refused.
bool admit(raop_conn_t* conn, plist_t request, char* device_id)
{
    // The host callback receives empty strings for absent values and may clear admitted; with no
    // callback every client is admitted.
    raop_t* raop = conn->raop;
    char* model = dict_string(request, "model");
    char* name = dict_string(request, "name");
    char empty_id[] = "", empty_model[] = "", empty_name[] = "";
    bool admitted = true;
    if (raop->callbacks.admit_client)
        raop->callbacks.admit_client(raop->callbacks.host, device_id ? device_id : empty_id,
                                     model ? model : empty_model, name ? name : empty_name, &admitted);
    // After admission, a client whose pairing record names the same user as its deviceID is
    // reported to the host as registered, with its public key and name.
    if (admitted && device_id && name && raop->callbacks.client_registered) {
        char *user = nullptr, *pk = nullptr;
        get_pairing_session_client_data(conn->session, &user, &pk);
        if (pk && user && std::strcmp(user, device_id) == 0)
            raop->callbacks.client_registered(raop->callbacks.host, user, pk, name);
        std::free(pk);
    }
    std::free(model);
    std::free(name);
    return admitted;
}

// Recovers the stream key and binds it to the pair-verify secret; false when the binding
// itself fails. A key that cannot be recovered (no FairPlay module) does not stop the
// set-up: its status is only logged, and the key is then all zeros rather than whatever
// the buffer held, so that timing and the sessions still start.
bool stream_key(raop_conn_t* conn, http_request_t* request, const unsigned char* ekey, unsigned char key[16])
{
    raop_t* raop = conn->raop;
    std::memset(key, 0, 16);
    int status = conn->fairplay_module->decrypt(conn->fairplay, ekey, key);
    logger_log(raop->logger, LOGGER_DEBUG, "fairplay_decrypt ret = %d", status);
    if (status != 0) std::memset(key, 0, 16);
    log_hex(raop->logger, "16 byte aeskey (fairplay-decrypted from ekey):\n%s", key, 16);
    const char* agent = http_request_get_header(request, "User-Agent");
    if (agent) logger_log(raop->logger, LOGGER_INFO, "Client identified as User-Agent: %s", agent);
    // Clients matched by uses_unhashed_key keep the decrypted key as it is and skip the binding to
    // the pairing secret.
    if (uses_unhashed_key(agent)) {
        logger_log(raop->logger, LOGGER_INFO, "Client identifed as using old protocol (unhashed) AES audio key)");
        return true;
    }
    uint8_t secret[X25519_KEY_SIZE];
    // Without an ECDH secret in the pairing session the decrypted key is used as it is; with one,
    // the first 16 bytes of a SHA-512 digest over the key and the secret replace it.
    if (pairing_get_ecdh_secret_key(conn->session, secret)) {
        uint8_t digest[SHA512_DIGEST_SIZE];
        // Only a failing digest returns false, which first_setup answers with 400.
        if (sha512_digest(digest, key, 16, secret, sizeof secret) != 0) return false;
        std::memcpy(key, digest, 16);
        log_hex(raop->logger, "32 byte shared ecdh_secret:\n%s", secret, sizeof secret);
        log_hex(raop->logger, "16 byte aeskey after sha-256 hash with ecdh_secret:\n%s", key, 16);
    }
    return true;
}

// Replaces the connection's sessions; false (with the response set) when the request ends here.
bool first_setup(raop_conn_t* conn, http_request_t* request, http_response_t* response, plist_t req, plist_t reply)
{
    raop_t* raop = conn->raop;
    logger_t* logger = raop->logger;
    logger_log(logger, LOGGER_DEBUG, "SETUP 1");
    // device_id is owned here and freed on every path out of the checks below.
    char* device_id = dict_string(req, "deviceID");

    if (raop->use_pin && pairing_session_get_status(conn->session) != PAIRING_STATUS_FINISHED) {
        // PIN pairing is only a gate when SETUP cannot go around it.
        logger_log(logger, LOGGER_ERR, "SETUP refused: the client has not completed pair-verify");
        std::free(device_id);
        refuse(response, 401, "Unauthorized");
        return false;
    }
    // The password step runs only while the connection is unauthenticated and the host offers a
    // password query; when check_password returns false it has already set the response.
    if (!conn->authenticated && raop->callbacks.password_query && !check_password(conn, request, response, device_id)) {
        std::free(device_id);
        return false;
    }
    bool admitted = admit(conn, req, device_id);
    std::free(device_id);
    if (!admitted) {
        refuse(response, 401, "Unauthorized");
        return false;
    }

    unsigned char aesiv[16], ekey[FAIRPLAY_ENCRYPTED_KEY_SIZE];
    uint64_t iv_size = 0, ekey_size = 0;
    // Both fields are read before checking so the log can report both sizes; either one missing or
    // of the wrong size answers 400.
    bool iv_ok = dict_data(req, "eiv", aesiv, sizeof aesiv, &iv_size);
    bool ekey_ok = dict_data(req, "ekey", ekey, sizeof ekey, &ekey_size);
    if (!iv_ok || !ekey_ok) {
        logger_log(logger, LOGGER_ERR, "SETUP: eiv of %llu bytes (16 expected) or ekey of %llu bytes (72 expected)",
                   static_cast<unsigned long long>(iv_size), static_cast<unsigned long long>(ekey_size));
        refuse(response, 400, "Bad Request");
        return false;
    }
    log_hex(logger, "16 byte aesiv (needed for AES-CBC audio decryption iv):\n%s", aesiv, sizeof aesiv);
    log_hex(logger, "72 byte ekey:\n%s", ekey, sizeof ekey);
    unsigned char key[16];
    if (!stream_key(conn, request, ekey, key)) {
        logger_log(logger, LOGGER_ERR, "SETUP: the stream key could not be recovered");
        refuse(response, 400, "Bad Request");
        return false;
    }

    // A remote-control-only request is only logged; set-up goes on.
    if (dict_bool(req, "isRemoteControlOnly"))
        logger_log(logger, LOGGER_ERR,
                   "Client specified AirPlay2 \"Remote Control\" protocol\n Only AirPlay v1 protocol (using NTP and "
                   "timing port) is supported");
    char* protocol = dict_string(req, "timingProtocol");
    int time_protocol = timing_protocol_code(logger, protocol);
    std::free(protocol);
    uint64_t timing_rport = 0;
    dict_uint(req, "timingPort", &timing_rport);
    // A missing, zero or out-of-range timingPort becomes 0 and is still passed on; for example
    // 70000 exceeds 0xffff and becomes 0.
    if (timing_rport == 0 || timing_rport > 0xffff) {
        logger_log(logger, LOGGER_ERR,
                   "Client did not supply timing_rport, may be using unsupported AirPlay2 \"Remote Control\" protocol");
        timing_rport = 0;
    } else {
        logger_log(logger, LOGGER_DEBUG, "timing_rport = %llu", static_cast<unsigned long long>(timing_rport));
    }

    // A repeated first SETUP releases the earlier sessions before making new ones.
    raop_conn_destroy_audio(conn);
    raop_conn_destroy_mirror(conn);
    // The audio and mirror sessions were built with this timing session and are released before
    // it.
    raop_ntp_destroy(conn->raop_ntp);
    conn->raop_ntp = nullptr;
    // The new mirror session has not started: the connection must not count as ended.
    conn->mirror_setup = 0;

    char remote[40];
    // When the address cannot be printed, the failure and the raw address bytes are logged and
    // set-up still goes on.
    if (utils_ipaddress_to_string(conn->remotelen, conn->remote, conn->zone_id, remote, sizeof remote) <= 0) {
        char* dump = utils_data_to_string(conn->remote, conn->remotelen, 16);
        logger_log(logger, LOGGER_ERR,
                   "failed to extract valid client ip address:\n*** Vantrel will be unable to send communications to "
                   "client.\n*** address length %d, zone_id %u address data:\n%sparser returned \"%s\"\n",
                   conn->remotelen, conn->zone_id, dump ? dump : "", remote);
        std::free(dump);
    }
    // raop_ntp_start may change timing_lport through its pointer; whatever it leaves is the port
    // the reply announces.
    unsigned short timing_lport = raop->timing_lport;
    conn->raop_ntp = raop_ntp_init(logger, &raop->callbacks, remote, conn->remotelen,
                                   static_cast<unsigned short>(timing_rport), &time_protocol);
    // If the timing session could not be made, no audio or mirror session is created here.
    if (conn->raop_ntp) {
        raop_ntp_start(conn->raop_ntp, &timing_lport);
        conn->raop_rtp = raop_rtp_init(logger, &raop->callbacks, conn->raop_ntp, remote, conn->remotelen, key, aesiv);
        conn->raop_rtp_mirror =
            raop_rtp_mirror_init(logger, &raop->callbacks, conn->raop_ntp, remote, conn->remotelen, key);
        if (conn->raop_rtp_mirror) raop_rtp_mirror_set_timeouts(conn->raop_rtp_mirror, &raop->mirror_timeouts);
    }
    plist_dict_set_item(reply, "timingPort", plist_new_uint(timing_lport));
    // The event port is always announced as 0.
    plist_dict_set_item(reply, "eventPort", plist_new_uint(0));
    logger_log(logger, LOGGER_DEBUG, "eport = %d, tport = %d", 0, timing_lport);
    return true;
}

void setup_audio(raop_conn_t* conn, plist_t stream, plist_t element, http_response_t* response)
{
    raop_t* raop = conn->raop;
    // Ports start as the receiver's configured ones and are passed by pointer, so
    // raop_rtp_start_audio can replace them; the reply reports what they hold afterwards.
    unsigned short control_lport = raop->control_lport, data_lport = raop->data_lport;
    uint64_t value = 0;
    // A missing controlPort, or one above 0xffff, becomes 0.
    unsigned short control_rport =
        dict_uint(stream, "controlPort", &value) && value <= 0xffff ? static_cast<unsigned short>(value) : 0;
    value = 0;
    dict_uint(stream, "ct", &value);
    // ct is narrowed to a byte: 2 stays 2, while 258 would become 2 as well.
    unsigned char ct = static_cast<unsigned char>(value);
    // The host callback gets the stream's format fields by pointer and may change ct before the
    // audio session starts.
    if (raop->callbacks.audio_format) {
        value = 0;
        dict_uint(stream, "spf", &value);
        unsigned short spf = static_cast<unsigned short>(value);
        uint64_t format = 0;
        dict_uint(stream, "audioFormat", &format);
        bool is_media = dict_bool(stream, "isMedia");
        bool using_screen = dict_bool(stream, "usingScreen");
        raop->callbacks.audio_format(raop->callbacks.host, &ct, &spf, &using_screen, &is_media, &format);
    }
    // Without an audio session the reply still lists the ports, but the response asks for a
    // disconnect.
    if (conn->raop_rtp) {
        unsigned int sample_rate = 44100;
        raop_rtp_start_audio(conn->raop_rtp, &control_rport, &control_lport, &data_lport, &ct, &sample_rate);
        logger_log(raop->logger, LOGGER_DEBUG, "RAOP initialized success");
    } else {
        logger_log(raop->logger, LOGGER_ERR, "RAOP not initialized at SETUP, playing will fail!");
        http_response_set_disconnect(response, 1);
    }
    plist_dict_set_item(element, "dataPort", plist_new_uint(data_lport));
    plist_dict_set_item(element, "controlPort", plist_new_uint(control_lport));
    // Echoes the stream type the client asked for.
    plist_dict_set_item(element, "type", plist_new_uint(96));
}

void setup_mirror(raop_conn_t* conn, plist_t stream, plist_t element, http_response_t* response)
{
    raop_t* raop = conn->raop;
    // Mirroring replaces any streaming-mode playback.
    raop_destroy_airplay_video(raop, -1);
    unsigned short data_port = raop->mirror_data_lport;
    uint64_t connection_id = 0;
    // streamConnectionID stays 0 when absent and is handed to the mirror session's AES set-up.
    dict_uint(stream, "streamConnectionID", &connection_id);
    logger_log(raop->logger, LOGGER_DEBUG, "streamConnectionID (needed for AES-CTR video decryption key and iv): %llu",
               static_cast<unsigned long long>(connection_id));
    if (conn->raop_rtp_mirror) {
        raop_rtp_mirror_init_aes(conn->raop_rtp_mirror, &connection_id);
        raop_rtp_mirror_start(conn->raop_rtp_mirror, &data_port, raop->client_fps_data != 0);
        // mirror_setup makes conn_expired follow the mirror session instead of the connection's
        // age.
        conn->mirror_setup = 1;
        logger_log(raop->logger, LOGGER_DEBUG, "Mirroring initialized successfully");
    } else {
        logger_log(raop->logger, LOGGER_ERR, "Mirroring not initialized at SETUP, playing will fail!");
        http_response_set_disconnect(response, 1);
    }
    plist_dict_set_item(element, "dataPort", plist_new_uint(data_port));
    plist_dict_set_item(element, "type", plist_new_uint(110));
}

void setup_streams(raop_conn_t* conn, plist_t streams, plist_t reply, http_response_t* response)
{
    // Builds the reply's streams array in request order. Each stream of type 96 or 110 adds one
    // element; any other type adds none and marks the response to disconnect, but later streams
    // are still set up.
    plist_t out = plist_new_array();
    uint32_t count = plist_array_get_size(streams);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t stream = plist_array_get_item(streams, i);
        uint64_t type = 0;
        // A stream without a type reads as 0 and is rejected as unknown.
        dict_uint(stream, "type", &type);
        logger_log(conn->raop->logger, LOGGER_DEBUG, "type = %llu", static_cast<unsigned long long>(type));
        if (type != 96 && type != 110) {
            logger_log(conn->raop->logger, LOGGER_ERR, "SETUP tries to setup stream of unknown type %llu",
                       static_cast<unsigned long long>(type));
            http_response_set_disconnect(response, 1);
            continue;
        }
        plist_t element = plist_new_dict();
        if (type == 96)
            setup_audio(conn, stream, element, response);
        else
            setup_mirror(conn, stream, element, response);
        plist_array_append_item(out, element);
    }
    plist_dict_set_item(reply, "streams", out);
}

}  // namespace

// Request entry point; it always leaves a response, with a plist body only when set-up went on.
void raop_handler_setup(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                        int* body_length)
{
    raop_t* raop = conn->raop;
    // DACP-ID and Active-Remote are handed on only when both headers are present, and only to an
    // audio session a previous SETUP made.
    const char* dacp_id = http_request_get_header(request, "DACP-ID");
    const char* active_remote = http_request_get_header(request, "Active-Remote");
    if (dacp_id && active_remote) {
        logger_log(raop->logger, LOGGER_DEBUG, "DACP-ID: %s", dacp_id);
        logger_log(raop->logger, LOGGER_DEBUG, "Active-Remote: %s", active_remote);
        if (conn->raop_rtp) raop_rtp_remote_control_id(conn->raop_rtp, dacp_id, active_remote);
    }
    plist_t req = request_plist(raop->logger, request);
    // An unparsable body, or a plist that is not a dictionary, answers 400.
    if (!req || plist_get_node_type(req) != PLIST_DICT) {
        plist_free(req);
        refuse(response, 400, "Bad Request");
        return;
    }
    plist_t reply = plist_new_dict();
    bool go_on = true;
    // Only a request carrying both eiv and ekey as data runs the first set-up; a later SETUP with
    // only streams goes straight to the stream set-up on the sessions made before.
    if (dict_item(req, "eiv", PLIST_DATA) && dict_item(req, "ekey", PLIST_DATA))
        go_on = first_setup(conn, request, response, req, reply);
    // When first_setup ended the request, the response it set stands and no body is added.
    if (go_on) {
        plist_t streams = dict_item(req, "streams", PLIST_ARRAY);
        if (streams) setup_streams(conn, streams, reply, response);
        reply_with_plist(reply, response, body, body_length);
    }
    // reply and req are freed on every path past parsing.
    plist_free(reply);
    plist_free(req);
}
