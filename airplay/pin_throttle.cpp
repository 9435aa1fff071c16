/*
 * Tracks PIN proof failures per host address in a fixed table, each record holding a failure count
 * and a time before which the host's proofs are not checked. A host is found by its own record,
 * then by a reusable one, and otherwise falls back to the shared overflow record;
 * pin_throttle_waiting and pin_throttle_failed follow that same order, so a host without a record
 * waits on the overflow only when it would also count its failures there. Null, empty or over-long
 * addresses are never waiting and never counted.
 */
#include "airplay/pin_throttle.h"

#include <cstring>

namespace {

// Lengths are compared first, so memcmp reads only within the stored length; free records, of
// length 0, never match a usable address.
bool same_host(const pin_throttle_host_t& host, const unsigned char* address, int length)
{
    return host.length == length && std::memcmp(host.address, address, static_cast<size_t>(length)) == 0;
}

bool usable(const unsigned char* address, int length)
{
    return address && length > 0 && length <= PIN_THROTTLE_ADDRESS_MAX;
}

int own_record(const pin_throttle_t* throttle, const unsigned char* address, int length)
{
    for (int i = 0; i < PIN_THROTTLE_HOSTS; ++i) {
        if (same_host(throttle->hosts[i], address, length)) return i;
    }
    return -1;
}

// A record a new host may take: a free one, or one whose host stayed away for the longest
// wait after its own wait ended (its failures are old news by then); -1 for none.
int free_record(const pin_throttle_t* throttle, uint64_t now_ns)
{
    for (int i = 0; i < PIN_THROTTLE_HOSTS; ++i) {
        const pin_throttle_host_t& host = throttle->hosts[i];
        // now_ns >= until_ns is tested first so the unsigned subtraction cannot wrap.
        if (host.length == 0 || (now_ns >= host.until_ns && now_ns - host.until_ns >= PIN_THROTTLE_MAX_NS)) return i;
    }
    return -1;
}

void note_failure(pin_throttle_host_t* record, uint64_t now_ns)
{
    uint64_t wait = PIN_THROTTLE_FIRST_NS;
    // The wait is the first wait doubled once per earlier failure, stopping at the cap so it
    // cannot overflow: 0 failures give 1 s, 3 give 8 s, 9 give 512 s, capped to 300 s.
    for (uint32_t i = 0; i < record->failures && wait < PIN_THROTTLE_MAX_NS; ++i) wait *= 2;
    if (wait > PIN_THROTTLE_MAX_NS) wait = PIN_THROTTLE_MAX_NS;
    // The count saturates instead of wrapping back to zero.
    if (record->failures < UINT32_MAX) ++record->failures;
    record->until_ns = now_ns + wait;
}

}  // namespace

bool pin_throttle_waiting(const pin_throttle_t* throttle, const unsigned char* address, int length, uint64_t now_ns)
{
    if (!usable(address, length)) return false;
    int own = own_record(throttle, address, length);
    if (own >= 0) return now_ns < throttle->hosts[own].until_ns;
    return free_record(throttle, now_ns) < 0 && now_ns < throttle->overflow.until_ns;
}

void pin_throttle_failed(pin_throttle_t* throttle, const unsigned char* address, int length, uint64_t now_ns)
{
    if (!usable(address, length)) return;
    int index = own_record(throttle, address, length);
    if (index < 0 && (index = free_record(throttle, now_ns)) >= 0) {
        pin_throttle_host_t& record = throttle->hosts[index];
        // A taken record is reset so a former host's failures and wait do not carry over.
        record = {};
        std::memcpy(record.address, address, static_cast<size_t>(length));
        record.length = length;
    }
    note_failure(index >= 0 ? &throttle->hosts[index] : &throttle->overflow, now_ns);
}

void pin_throttle_passed(pin_throttle_t* throttle, const unsigned char* address, int length)
{
    if (!usable(address, length)) return;
    // A pass by a host without its own record clears the shared overflow record.
    int own = own_record(throttle, address, length);
    (own >= 0 ? throttle->hosts[own] : throttle->overflow) = {};
}
