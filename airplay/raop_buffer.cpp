/*
 * Holds incoming audio packets in a 256-entry ring indexed by sequence number modulo 256,
 * decrypting each payload as it is stored. first_seqnum is the next packet to hand out and
 * last_seqnum the highest stored; is_empty marks that nothing has arrived since creation or a
 * flush that gave no next number. Enqueue stores, dequeue hands out from first_seqnum in order,
 * and handle_resends asks the sender again for the run of missing packets at the head. Dequeued
 * payloads belong to the caller.
 */
#include "airplay/raop_buffer.h"

#include "airplay/byteutils.h"
#include "airplay/crypto.h"
#include "airplay/logger.h"

#include <cstdlib>
#include <cstring>
#include <new>

const unsigned char RAOP_SILENCE_MARKER[4] = {0x00, 0x68, 0x34, 0x00};

namespace {

struct raop_buffer_entry_t {
    // filled together with seqnum tells which of the sequence numbers that share a slot is stored.
    int filled = 0;
    uint16_t seqnum = 0;
    uint32_t rtp_timestamp = 0;
    int payload_size = 0;
    unsigned char* payload_bytes = nullptr;
};

int16_t seq_diff(uint16_t a, uint16_t b)
{
    // Subtracts with wrap-around in the range -32768 to 32767: seq_diff(2, 65534) is 4 and
    // seq_diff(65534, 2) is -4.
    return static_cast<int16_t>(static_cast<uint16_t>(a - b));
}

}  // namespace

struct raop_buffer_t {
    logger_t* logger = nullptr;
    aes_ctx_t* aes_ctx = nullptr;
    int is_empty = 1;
    uint16_t first_seqnum = 0;
    uint16_t last_seqnum = 0;
    raop_buffer_entry_t entries[RAOP_BUFFER_LENGTH];
};

namespace {

void clear_entry(raop_buffer_entry_t& entry)
{
    std::free(entry.payload_bytes);
    entry = raop_buffer_entry_t{};
}

// Decrypts the whole blocks of a payload, chain restarted from the IV; the tail stays clear.
bool decrypt_payload(raop_buffer_t* buffer, const unsigned char* payload, int size, unsigned char* out)
{
    // For a size of 1000, 992 bytes are decrypted and the last 8 are copied unchanged. The chain
    // is reset for each payload, so packets decrypt independently of arrival order.
    int whole = size / 16 * 16;
    if (whole > 0) {
        if (aes_cbc_reset(buffer->aes_ctx) != 0 || aes_cbc_decrypt(buffer->aes_ctx, payload, out, whole) < 0)
            return false;
    }
    std::memcpy(out + whole, payload + whole, static_cast<size_t>(size - whole));
    return true;
}

}  // namespace

raop_buffer_t* raop_buffer_init(logger_t* logger, const unsigned char* aes_key, const unsigned char* aes_iv)
{
    auto* buffer = new (std::nothrow) raop_buffer_t();
    if (!buffer) return nullptr;
    buffer->logger = logger;
    buffer->aes_ctx = aes_cbc_init(aes_key, aes_iv, 0);
    if (!buffer->aes_ctx) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

int raop_buffer_enqueue(raop_buffer_t* buffer, const unsigned char* data, unsigned short data_length, int use_seqnum)
{
    // A packet of exactly the header length is valid but carries nothing, so it returns 0.
    if (data_length < RAOP_PACKET_MIN || data_length > RAOP_PACKET_MAX) return -1;
    if (data_length == RAOP_PACKET_MIN) return 0;
    // The sequence number is big-endian at byte 2. Without use_seqnum, the packet goes to the head
    // slot.
    uint16_t seqnum = use_seqnum ? byteutils_get_short_be(data, 2) : buffer->first_seqnum;
    // Only a packet less than a ring behind is too late. One a ring or more away, either
    // way, restarts the ring: a single stray datagram far ahead must not make the sender's
    // own stream "too old" until its numbers catch up, minutes later.
    int ahead = seq_diff(seqnum, buffer->first_seqnum);
    // With first at 100, packet 90 (ahead -10) is dropped. Packet 400 (ahead 300) restarts the
    // ring. Packet 60000 gives ahead -5636, beyond -256, and also restarts it.
    if (!buffer->is_empty && ahead < 0 && ahead > -RAOP_BUFFER_LENGTH) return 0;
    if (!buffer->is_empty && (ahead < 0 || ahead >= RAOP_BUFFER_LENGTH)) {
        for (auto& entry : buffer->entries) clear_entry(entry);
        buffer->first_seqnum = seqnum;
        // last is set one behind seqnum so the ring is empty until the store below moves last to
        // seqnum.
        buffer->last_seqnum = static_cast<uint16_t>(seqnum - 1);
    }
    raop_buffer_entry_t& entry = buffer->entries[seqnum % RAOP_BUFFER_LENGTH];
    // A duplicate already held returns before any allocation or decryption.
    if (entry.filled && entry.seqnum == seqnum) return 0;
    int payload_size = data_length - RAOP_PACKET_MIN;
    const unsigned char* payload = data + RAOP_PACKET_MIN;
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(payload_size)));
    // A failed allocation is reported as not stored.
    if (!bytes) return 0;
    bool silence = payload_size == 4 && std::memcmp(payload, RAOP_SILENCE_MARKER, 4) == 0;
    if (silence) {
        std::memcpy(bytes, payload, 4);
    } else if (!decrypt_payload(buffer, payload, payload_size, bytes)) {
        std::free(bytes);
        return 0;
    }
    // Frees any older packet that shared this slot.
    clear_entry(entry);
    entry.filled = 1;
    entry.seqnum = seqnum;
    entry.rtp_timestamp = byteutils_get_int_be(data, 4);
    entry.payload_size = payload_size;
    entry.payload_bytes = bytes;
    if (buffer->is_empty) {
        buffer->first_seqnum = seqnum;
        buffer->last_seqnum = seqnum;
        buffer->is_empty = 0;
    } else if (seq_diff(seqnum, buffer->last_seqnum) > 0) {
        buffer->last_seqnum = seqnum;
    }
    return 1;
}

void* raop_buffer_dequeue(raop_buffer_t* buffer, unsigned int* length, uint32_t* rtp_timestamp, unsigned short* seqnum,
                          int no_resend)
{
    if (buffer->is_empty) return nullptr;
    // With first at 10 and last at 14, span is 5. Right after a restart or a flush, last is first
    // - 1, so span is 0.
    int span = seq_diff(buffer->last_seqnum, buffer->first_seqnum) + 1;
    if (span <= 0) return nullptr;
    raop_buffer_entry_t& entry = buffer->entries[buffer->first_seqnum % RAOP_BUFFER_LENGTH];
    // A missing head waits for a resend, unless no_resend is set or the ring spans all 256 slots,
    // in which case the gap is given up.
    if (!entry.filled && !no_resend && span < RAOP_BUFFER_LENGTH) return nullptr;
    buffer->first_seqnum = static_cast<uint16_t>(buffer->first_seqnum + 1);
    // A gap given up is stepped over and ends this call; the packets behind it follow.
    if (!entry.filled) return nullptr;
    void* payload = entry.payload_bytes;
    *length = static_cast<unsigned int>(entry.payload_size);
    *rtp_timestamp = entry.rtp_timestamp;
    *seqnum = entry.seqnum;
    // Clearing the pointer before clear_entry hands ownership to the caller instead of freeing it.
    entry.payload_bytes = nullptr;
    clear_entry(entry);
    return payload;
}

void raop_buffer_handle_resends(raop_buffer_t* buffer, raop_resend_cb_t resend_cb, void* opaque)
{
    if (buffer->is_empty || seq_diff(buffer->first_seqnum, buffer->last_seqnum) >= 0) return;
    logger_log(buffer->logger, LOGGER_DEBUG, "raop_buffer_handle_resends first_seqnum=%u last seqnum=%u",
               buffer->first_seqnum, buffer->last_seqnum);
    // Resends are asked for only when the head itself is missing.
    if (buffer->entries[buffer->first_seqnum % RAOP_BUFFER_LENGTH].filled) return;
    unsigned short count = 0;
    // With first at 20 and last at 25, where 20 to 22 are missing and 23 is present, count is 3
    // and resend_cb gets (20, 3).
    for (uint16_t seq = buffer->first_seqnum; seq_diff(seq, buffer->last_seqnum) < 0; ++seq) {
        const raop_buffer_entry_t& entry = buffer->entries[seq % RAOP_BUFFER_LENGTH];
        if (entry.filled) break;
        ++count;
    }
    if (count > 0) resend_cb(opaque, buffer->first_seqnum, count);
}

void raop_buffer_flush(raop_buffer_t* buffer, int next_seq)
{
    for (auto& entry : buffer->entries) clear_entry(entry);
    // A next_seq outside 0 to 65535, such as -1, marks the ring empty. Otherwise that number is
    // expected next, and is_empty stays as it was.
    if (next_seq < 0 || next_seq > 0xffff) {
        buffer->is_empty = 1;
    } else {
        buffer->first_seqnum = static_cast<uint16_t>(next_seq);
        buffer->last_seqnum = static_cast<uint16_t>(next_seq - 1);
    }
}

int raop_buffer_decrypt(raop_buffer_t* buffer, const unsigned char* data, unsigned char* output,
                        unsigned int payload_size, unsigned int* output_length)
{
    // The output is zeroed for the full payload size before decrypting. On failure 0 is returned
    // and output_length is left untouched.
    std::memset(output, 0, payload_size);
    if (!decrypt_payload(buffer, data + RAOP_PACKET_MIN, static_cast<int>(payload_size), output)) return 0;
    *output_length = payload_size;
    return 1;
}

void raop_buffer_destroy(raop_buffer_t* buffer)
{
    if (!buffer) return;
    for (auto& entry : buffer->entries) clear_entry(entry);
    aes_cbc_destroy(buffer->aes_ctx);
    delete buffer;
}
