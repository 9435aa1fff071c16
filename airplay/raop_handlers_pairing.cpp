// The "/pair-setup" and "/pair-verify" handlers of the control connection.

#include "airplay/http_request.h"
#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/pairing.h"
#include "airplay/raop_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// A pair-setup body must be exactly 32 bytes. A pair-verify body is a 4-byte header, whose byte 0
// picks the step, followed by two 32-byte fields, 68 bytes in all. The first-step reply is the
// session's X25519 public key followed by its Ed25519 signature.
constexpr int PAIR_SETUP_BODY_SIZE = 32;
constexpr int PAIR_VERIFY_BODY_SIZE = 68;
constexpr int PAIR_VERIFY_REPLY_SIZE = 96;

void end_pin_display(raop_conn_t* conn)
{
    raop_end_pin_display(conn);
}

void add_octet_stream(http_response_t* response)
{
    http_response_add_header(response, "Content-Type", "application/octet-stream");
}

// Every pair-verify failure ends the connection's PIN display and answers 470 with a disconnect,
// so a sender must open a new connection to try again.
void fail_verify(raop_conn_t* conn, http_response_t* response)
{
    end_pin_display(conn);
    http_response_init(response, "RTSP/1.0", 470, "Client Authentication Failure");
    http_response_set_disconnect(response, 1);
}

}  // namespace

// A PIN shown for this connection serves one attempt: it ends with the attempt.
void raop_end_pin_display(raop_conn_t* conn)
{
    raop_t* raop = conn->raop;
    // The PIN display is cleared only by the connection that showed it, so a second call, or a
    // call from another connection, does nothing. A drawn PIN (below 10000) is zeroed; a fixed PIN
    // of 10000 or more stays. The host's prompt is cleared by passing it an empty text.
    if (!conn->pin_shown) return;
    conn->pin_shown = 0;
    if (raop->pin < 10000) raop->pin = 0;
    if (raop->callbacks.pin_display) {
        char empty[] = "";
        raop->callbacks.pin_display(raop->callbacks.host, empty);
    }
}

void raop_handler_pairsetup(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                            int* body_length)
{
    raop_t* raop = conn->raop;
    int length = 0;
    http_request_get_data(request, &length);
    // Any other body length is refused with 400 and a disconnect. The body's bytes are never read
    // here, only its length.
    if (length != PAIR_SETUP_BODY_SIZE) {
        logger_log(raop->logger, LOGGER_ERR, "Invalid pair-setup data");
        end_pin_display(conn);
        http_response_init(response, "RTSP/1.0", 400, "Bad Request");
        http_response_set_disconnect(response, 1);
        return;
    }
    // The reply is the receiver's long-term Ed25519 public key as raw bytes, handed over as the
    // response body.
    auto* public_key = static_cast<uint8_t*>(std::malloc(ED25519_KEY_SIZE));
    if (public_key) {
        pairing_get_public_key(raop->pairing, public_key);
        *body = reinterpret_cast<char*>(public_key);
        *body_length = ED25519_KEY_SIZE;
    }
    pairing_session_set_setup_status(conn->session);
    end_pin_display(conn);
    add_octet_stream(response);
}

void raop_handler_pairverify(raop_conn_t* conn, http_request_t* request, http_response_t* response, char** body,
                             int* body_length)
{
    raop_t* raop = conn->raop;
    int length = 0;
    const char* data = http_request_get_data(request, &length);
    auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (length < 4) {
        logger_log(raop->logger, LOGGER_ERR, "Invalid pair-verify data");
        fail_verify(conn, response);
        return;
    }

    // First step: the two 32-byte fields at offsets 4 and 36 start the session's handshake, and
    // the reply carries the receiver's key and signature.
    if (bytes[0] == 1) {
        if (length != PAIR_VERIFY_BODY_SIZE) {
            logger_log(raop->logger, LOGGER_ERR, "Invalid pair-verify data");
            fail_verify(conn, response);
            return;
        }
        bool check_registration = false;
        // When the handshake status check gives -1, the session is marked as set up here instead.
        // With use_pin on, the sender's key must then pass the host's client_known check before
        // the reply is sent.
        if (pairing_session_check_handshake_status(conn->session) == -1) {
            pairing_session_set_setup_status(conn->session);
            check_registration = raop->use_pin != 0;
        }
        if (pairing_session_handshake(conn->session, bytes + 4, bytes + 36) != 0) {
            logger_log(raop->logger, LOGGER_ERR, "Error initializing pair-verify handshake");
            fail_verify(conn, response);
            return;
        }
        uint8_t reply[PAIR_VERIFY_REPLY_SIZE];
        if (pairing_session_get_public_key(conn->session, reply) != 0) {
            logger_log(raop->logger, LOGGER_ERR, "Error getting ECDH public key");
            fail_verify(conn, response);
            return;
        }
        if (pairing_session_get_signature(conn->session, reply + X25519_KEY_SIZE) != 0) {
            logger_log(raop->logger, LOGGER_ERR, "Error getting ED25519 signature");
            fail_verify(conn, response);
            return;
        }
        // If the client_known callback is missing, the check is skipped. A key that cannot be
        // encoded to base64 counts as unknown and fails the verify.
        if (check_registration && raop->callbacks.client_known) {
            char* client_pk = pairing_session_client_ed25519_base64(conn->session);
            bool known = client_pk && raop->callbacks.client_known(raop->callbacks.host, client_pk);
            std::free(client_pk);
            if (!known) {
                fail_verify(conn, response);
                return;
            }
        }
        // reply lives on the stack, so a heap copy becomes the body.
        char* copy = static_cast<char*>(std::malloc(PAIR_VERIFY_REPLY_SIZE));
        if (copy) {
            std::memcpy(copy, reply, PAIR_VERIFY_REPLY_SIZE);
            *body = copy;
            *body_length = PAIR_VERIFY_REPLY_SIZE;
        }
        add_octet_stream(response);
        return;
    }

    // Second step: the sender's data from offset 4 goes to pairing_session_finish. Only when it
    // succeeds is the PIN display ended and the connection reported as paired.
    if (bytes[0] == 0) {
        logger_log(raop->logger, LOGGER_DEBUG, "2nd pair-verify step: checking signature");
        if (length != PAIR_VERIFY_BODY_SIZE) {
            logger_log(raop->logger, LOGGER_ERR, "Invalid pair-verify data");
            fail_verify(conn, response);
            return;
        }
        if (pairing_session_finish(conn->session, bytes + 4) != 0) {
            logger_log(raop->logger, LOGGER_ERR, "Incorrect pair-verify signature");
            fail_verify(conn, response);
            return;
        }
        logger_log(raop->logger, LOGGER_DEBUG, "pair-verify: signature is verified");
        end_pin_display(conn);
        raop_report_paired(conn);
        add_octet_stream(response);
        return;
    }

    // Any other step byte fails the verify.
    fail_verify(conn, response);
}
