#pragma once
// The sessions that SETUP opens on a connection: timing, audio and mirror stream. The
// control handlers reach them only through these functions.

struct raop_ntp_t;
struct raop_rtp_t;
struct raop_rtp_mirror_t;

bool raop_rtp_is_running(raop_rtp_t *rtp);
void raop_rtp_set_volume(raop_rtp_t *rtp, float volume);
void raop_rtp_set_progress(raop_rtp_t *rtp, unsigned int start, unsigned int current, unsigned int end);
void raop_rtp_set_coverart(raop_rtp_t *rtp, const char *data, int length);
void raop_rtp_set_metadata(raop_rtp_t *rtp, const char *data, int length);
void raop_rtp_flush(raop_rtp_t *rtp, int next_seq);
void raop_rtp_stop(raop_rtp_t *rtp);
void raop_rtp_destroy(raop_rtp_t *rtp);

bool raop_rtp_mirror_is_running(raop_rtp_mirror_t *mirror);
void raop_rtp_mirror_stop(raop_rtp_mirror_t *mirror);
void raop_rtp_mirror_destroy(raop_rtp_mirror_t *mirror);

void raop_ntp_stop(raop_ntp_t *ntp);
void raop_ntp_destroy(raop_ntp_t *ntp);
