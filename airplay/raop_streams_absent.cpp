// This build has no stream set-up yet: SETUP is refused (below), so no
// connection ever holds a timing, audio or mirror session and these are never reached with
// a session. The stream modules replace this file.

#include "airplay/http_response.h"
#include "airplay/logger.h"
#include "airplay/raop_internal.h"
#include "airplay/raop_streams.h"

bool raop_rtp_is_running(raop_rtp_t *) { return false; }
void raop_rtp_set_volume(raop_rtp_t *, float) {}
void raop_rtp_set_progress(raop_rtp_t *, unsigned int, unsigned int, unsigned int) {}
void raop_rtp_set_coverart(raop_rtp_t *, const char *, int) {}
void raop_rtp_set_metadata(raop_rtp_t *, const char *, int) {}
void raop_rtp_flush(raop_rtp_t *, int) {}
void raop_rtp_stop(raop_rtp_t *) {}
void raop_rtp_destroy(raop_rtp_t *) {}

bool raop_rtp_mirror_is_running(raop_rtp_mirror_t *) { return false; }
void raop_rtp_mirror_stop(raop_rtp_mirror_t *) {}
void raop_rtp_mirror_destroy(raop_rtp_mirror_t *) {}

void raop_ntp_stop(raop_ntp_t *) {}
void raop_ntp_destroy(raop_ntp_t *) {}

void raop_handler_setup(raop_conn_t *conn, http_request_t *, http_response_t *response, char **, int *)
{
    logger_log(conn->raop->logger, LOGGER_WARNING, "SETUP is not available in this build");
    http_response_init(response, "RTSP/1.0", 501, "Not Implemented");
}
