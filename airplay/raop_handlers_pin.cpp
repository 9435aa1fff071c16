// The "/pair-pin-start" and "/pair-setup-pin" handlers: a PIN shown by the host, SRP-6a
// with it, then the sender's Ed25519 key under AES-GCM.

#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/pairing.h"
#include "airplay/raop_handlers_control.h"
#include "airplay/raop_internal.h"
#include "airplay/utils.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// PINs from 10000 up are fixed and survive attempts; lower ones are drawn on request and spent by
// one attempt. Both kinds are shown as their last four digits: 12345 shows "2345" and 42 shows
// "0042". The SRP proof is 20 bytes, and step three's key and GCM tag are 32 and 16 bytes.
constexpr uint16_t FIXED_PIN_MIN = 10000;
constexpr int PROOF_SIZE = 20;
constexpr int EPK_SIZE = 32;
constexpr int AUTH_TAG_SIZE = 16;

// Frees the parsed request plist on every return path of the handler.
struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder() { plist_free(node); }
};

// Every failed step ends the PIN display and answers 470 with a disconnect.
void fail(raop_conn_t* conn, http_response_t* response)
{
    raop_end_pin_display(conn);
    http_response_init(response, "RTSP/1.0", 470, "Client Authentication Failure");
    http_response_set_disconnect(response, 1);
}

// An item of the wrong type counts as absent, so a mistyped key sends the request to another step
// or to failure.
plist_t dict_item(plist_t dict, const char* key, plist_type type)
{
    plist_t item = plist_dict_get_item(dict, key);
    return item && plist_get_node_type(item) == type ? item : nullptr;
}

// The length is zeroed first, so the callers' size checks see zero when no data comes back.
const char* data_of(plist_t node, uint64_t* length)
{
    *length = 0;
    return plist_get_data_ptr(node, length);
}

// The hex dump is built only when the logger's level is above LOGGER_DEBUG, and the text is freed
// after it is logged.
void log_data(raop_t* raop, const char* format, const char* data, uint64_t length)
{
    if (logger_get_level(raop->logger) <= LOGGER_DEBUG) return;
    char* text = utils_data_to_string(reinterpret_cast<const unsigned char*>(data), static_cast<int>(length), 16);
    if (text) logger_log(raop->logger, LOGGER_DEBUG, format, text);
    std::free(text);
}

// Adds "Content-Type: application/x-apple-binary-plist" with the body.
void reply(plist_t dict, http_response_t* response, char** body, int* body_length)
{
    reply_with_plist(dict, response, body, body_length);
}

// Step one needs method "pin" and a user string. The current PIN becomes the SRP password, and the
// reply carries the server's public value B as "pk" together with the salt.
bool step_one(raop_conn_t* conn, plist_t method, plist_t user, http_response_t* response, char** body, int* body_length)
{
    raop_t* raop = conn->raop;
    char* method_text = plist_text_copy(method);
    char* user_text = plist_text_copy(user);
    bool ok = false;
    if (!method_text || !user_text) {
        logger_log(raop->logger, LOGGER_ERR, "error, required method is \"pin\", client requested \"%s\"",
                   method_text ? method_text : "");
    } else if (std::strcmp(method_text, "pin") != 0) {
        logger_log(raop->logger, LOGGER_ERR, "error, required method is \"pin\", client requested \"%s\"", method_text);
    } else if (raop->pin == 0) {
        // No PIN drawn, or the drawn one already spent: "0000" is never a password.
        logger_log(raop->logger, LOGGER_ERR, "pair-setup-pin refused: no PIN is being shown");
    } else {
        logger_log(raop->logger, LOGGER_INFO, "pair-setup-pin:  device_id = %s", user_text);
        char pin[5];
        std::snprintf(pin, sizeof pin, "%04u", static_cast<unsigned>(raop->pin % 10000));
        // A drawn PIN serves one attempt.
        if (raop->pin < FIXED_PIN_MIN) raop->pin = 0;
        const unsigned char* salt = nullptr;
        unsigned char* B = nullptr;
        int salt_length = 0, B_length = 0;
        // The drawn PIN was zeroed before this call, so the attempt is spent even if user creation
        // fails and step one is refused.
        int result = srp_new_user(conn->session, raop->pairing, user_text, pin, &salt, &salt_length, &B, &B_length);
        if (result < 0) {
            logger_log(raop->logger, LOGGER_ERR, "failed to create user, err = %d", result);
        } else {
            plist_t dict = plist_new_dict();
            plist_dict_set_item(dict, "pk", plist_new_data(reinterpret_cast<const char*>(B), B_length));
            plist_dict_set_item(dict, "salt", plist_new_data(reinterpret_cast<const char*>(salt), salt_length));
            reply(dict, response, body, body_length);
            plist_free(dict);
            ok = true;
        }
        std::free(B);
    }
    std::free(method_text);
    std::free(user_text);
    return ok;
}

// Step two takes the sender's SRP public value A, at most 256 bytes, and its 20-byte proof M. The
// proof is copied into buffer, which is handed to validation.
bool step_two(raop_conn_t* conn, plist_t pk, plist_t proof, http_response_t* response, char** body, int* body_length)
{
    raop_t* raop = conn->raop;
    uint64_t A_length = 0, proof_length = 0;
    const char* A = data_of(pk, &A_length);
    const char* client_proof = data_of(proof, &proof_length);
    log_data(raop, "client SRP6a proof <M> :\n%s", client_proof, proof_length);
    unsigned char buffer[PROOF_SIZE];
    if (proof_length != PROOF_SIZE || !A || A_length > 256 || !client_proof) {
        logger_log(raop->logger, LOGGER_ERR, "Client Authentication Failure (client proof not validated)");
        return false;
    }
    std::memcpy(buffer, client_proof, PROOF_SIZE);
    // A host still waiting after a failed guess is not checked, and answered as a wrong PIN.
    uint64_t now = raop->clock_ns ? raop->clock_ns() : utils_monotonic_ns();
    // The throttle is keyed on the remote address and the current clock. While a host must still
    // wait, its proof is neither validated nor reported to pin_throttle_failed.
    bool waiting = pin_throttle_waiting(&raop->pin_throttle, conn->remote, conn->remotelen, now);
    if (waiting || srp_validate_proof(conn->session, raop->pairing, reinterpret_cast<const unsigned char*>(A),
                                      static_cast<int>(A_length), buffer, PROOF_SIZE) != 0) {
        // Only a proof that was checked and found wrong is reported as a failure.
        if (!waiting) pin_throttle_failed(&raop->pin_throttle, conn->remote, conn->remotelen, now);
        logger_log(raop->logger, LOGGER_ERR, "Client Authentication Failure (client proof not validated)");
        return false;
    }
    // A valid proof is reported to the throttle for this address before the reply is built.
    pin_throttle_passed(&raop->pin_throttle, conn->remote, conn->remotelen);
    log_data(raop, "server SRP6a proof <M1> :\n%s", reinterpret_cast<const char*>(buffer), PROOF_SIZE);
    // The reply's "proof" is buffer as srp_validate_proof left it.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "proof", plist_new_data(reinterpret_cast<const char*>(buffer), PROOF_SIZE));
    reply(dict, response, body, body_length);
    plist_free(dict);
    return true;
}

// Step three passes the sender's encrypted key and GCM tag to srp_confirm_pair_setup, which must
// return 32 for success. The same two buffers, as that call left them, are returned as "epk" and
// "authTag". Success marks the session as set up, as plain pair-setup does.
bool step_three(raop_conn_t* conn, plist_t epk, plist_t tag, http_response_t* response, char** body, int* body_length)
{
    raop_t* raop = conn->raop;
    uint64_t epk_length = 0, tag_length = 0;
    const char* epk_data = data_of(epk, &epk_length);
    const char* tag_data = data_of(tag, &tag_length);
    if (logger_get_level(raop->logger) > LOGGER_DEBUG) {
        log_data(raop, "client_epk 32:\n%s\n", epk_data, epk_length);
        log_data(raop, "client_authtag  16:\n%s\n", tag_data, tag_length);
    }
    unsigned char key[EPK_SIZE], auth_tag[AUTH_TAG_SIZE];
    if (epk_length != EPK_SIZE || tag_length != AUTH_TAG_SIZE || !epk_data || !tag_data) {
        logger_log(raop->logger, LOGGER_ERR, "pair-pin-setup (step 3): client authentication failed\n");
        return false;
    }
    std::memcpy(key, epk_data, EPK_SIZE);
    std::memcpy(auth_tag, tag_data, AUTH_TAG_SIZE);
    if (srp_confirm_pair_setup(conn->session, raop->pairing, key, auth_tag) != EPK_SIZE) {
        logger_log(raop->logger, LOGGER_ERR, "pair-pin-setup (step 3): client authentication failed\n");
        return false;
    }
    logger_log(raop->logger, LOGGER_DEBUG, "pair-pin-setup success\n");
    pairing_session_set_setup_status(conn->session);
    raop_end_pin_display(conn);
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "epk", plist_new_data(reinterpret_cast<const char*>(key), EPK_SIZE));
    plist_dict_set_item(dict, "authTag", plist_new_data(reinterpret_cast<const char*>(auth_tag), AUTH_TAG_SIZE));
    reply(dict, response, body, body_length);
    plist_free(dict);
    return true;
}

}  // namespace

// Each request is first counted by pin_draw_take for the remote address at the current clock; the
// host is told of a PIN only when a draw is allowed.
void raop_handler_pairpinstart(raop_conn_t* conn, http_request_t*, http_response_t* response, char**, int*)
{
    raop_t* raop = conn->raop;
    logger_log(raop->logger, LOGGER_INFO, "client sent PAIR-PIN-START request");
    uint64_t now = raop->clock_ns ? raop->clock_ns() : utils_monotonic_ns();
    if (!pin_draw_take(&raop->pin_draws, conn->remote, conn->remotelen, now)) {
        // A host asking again and again draws no new PIN and sends nothing to the display: the
        // PIN on show stays theirs to enter, and with none on show the request is refused.
        if (raop->pin == 0) {
            logger_log(raop->logger, LOGGER_WARNING, "PAIR-PIN-START refused: the host asked for PINs too often");
            http_response_init(response, "RTSP/1.0", 503, "Service Unavailable");
            return;
        }
        // Marking the connection lets its later success or failure end the display of the PIN
        // already on show, through raop_end_pin_display.
        conn->pin_shown = 1;
        logger_log(raop->logger, LOGGER_DEBUG, "PAIR-PIN-START: the PIN on show stays");
        return;
    }
    // Only a missing or drawn PIN is replaced by a new draw; a fixed PIN is shown unchanged. A
    // negative result from random_pin answers 500 and disconnects.
    if (raop->pin < FIXED_PIN_MIN) {
        int pin = random_pin();
        if (pin < 0) {
            logger_log(raop->logger, LOGGER_ERR, "Failed to generate random pin");
            raop_end_pin_display(conn);
            http_response_init(response, "RTSP/1.0", 500, "Internal Server Error");
            http_response_set_disconnect(response, 1);
            return;
        }
        raop->pin = static_cast<uint16_t>(pin);
    }
    char text[5];
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(raop->pin % 10000));
    // The flag is set before the host is called, so this connection's end of pairing clears the
    // prompt it triggers.
    conn->pin_shown = 1;
    if (raop->callbacks.pin_display) raop->callbacks.pin_display(raop->callbacks.host, text);
    logger_log(raop->logger, LOGGER_INFO, "*** CLIENT MUST NOW ENTER PIN = \"%s\" AS AIRPLAY PASSWORD", text);
}

// Needs a non-empty body, and headers whose text contains "apple-binary-plist"; otherwise the
// request fails at once. The parsed dict picks the step by the keys it holds, checked in order:
// method and user, then pk and proof, then epk and authTag. A dict that matches none of these
// fails.
void raop_handler_pairsetup_pin(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                                int* body_length)
{
    raop_t* raop = conn->raop;
    int length = 0;
    http_request_get_data(request, &length);
    logger_log(raop->logger, LOGGER_INFO, "client requested pair-setup-pin, datalen = %d", length);
    char* headers = nullptr;
    http_request_get_header_string(request, &headers);
    bool binary = headers && std::strstr(headers, "apple-binary-plist");
    if (length <= 0 || !binary) {
        if (headers) logger_log(raop->logger, LOGGER_INFO, "request header: %s", headers);
        logger_log(raop->logger, LOGGER_INFO, "did not receive expected plist from client, request_datalen = %d",
                   length);
        std::free(headers);
        fail(conn, response);
        return;
    }
    std::free(headers);

    PlistHolder request_dict{request_plist(raop->logger, request)};
    plist_t dict =
        request_dict.node && plist_get_node_type(request_dict.node) == PLIST_DICT ? request_dict.node : nullptr;
    bool ok = false;
    if (dict) {
        plist_t method = dict_item(dict, "method", PLIST_STRING);
        plist_t user = dict_item(dict, "user", PLIST_STRING);
        plist_t pk = dict_item(dict, "pk", PLIST_DATA);
        plist_t proof = dict_item(dict, "proof", PLIST_DATA);
        plist_t epk = dict_item(dict, "epk", PLIST_DATA);
        plist_t tag = dict_item(dict, "authTag", PLIST_DATA);
        if (method && user)
            ok = step_one(conn, method, user, response, body, body_length);
        else if (pk && proof)
            ok = step_two(conn, pk, proof, response, body, body_length);
        else if (epk && tag)
            ok = step_three(conn, epk, tag, response, body, body_length);
    }
    // A failed step may already have set a body. It is freed and cleared so that the 470 answer
    // goes out without one.
    if (!ok) {
        std::free(*body);
        *body = nullptr;
        *body_length = 0;
        fail(conn, response);
    }
}
