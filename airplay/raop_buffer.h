#pragma once
// The audio ring: 256 packets indexed by sequence number, decrypted on arrival, handed out
// in order, with the first gap reported for a resend request.

#include <cstdint>

struct logger_t;
struct raop_buffer_t;

constexpr int RAOP_PACKET_MIN = 12;
constexpr int RAOP_PACKET_MAX = 32768;
constexpr int RAOP_BUFFER_LENGTH = 256;

// The payload of an empty packet: silence, never decrypted, never handed to the host.
extern const unsigned char RAOP_SILENCE_MARKER[4];

using raop_resend_cb_t = int (*)(void* context, unsigned short seqnum, unsigned short count);

raop_buffer_t* raop_buffer_init(logger_t* logger, const unsigned char* aes_key, const unsigned char* aes_iv);
// -1 for a length outside 12..32768, 0 when not stored (header only, duplicate, or less
// than a ring behind the first), 1 when stored; a packet a ring or more away either way
// restarts the ring at it.
int raop_buffer_enqueue(raop_buffer_t* buffer, const unsigned char* data, unsigned short data_length, int use_seqnum);
// The next payload in order (caller frees), or null.
void* raop_buffer_dequeue(raop_buffer_t* buffer, unsigned int* length, uint32_t* rtp_timestamp, unsigned short* seqnum,
                          int no_resend);
void raop_buffer_handle_resends(raop_buffer_t* buffer, raop_resend_cb_t resend_cb, void* opaque);
void raop_buffer_flush(raop_buffer_t* buffer, int next_seq);
int raop_buffer_decrypt(raop_buffer_t* buffer, const unsigned char* data, unsigned char* output,
                        unsigned int payload_size, unsigned int* output_length);
void raop_buffer_destroy(raop_buffer_t* buffer);
