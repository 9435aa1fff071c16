#include "airplay/pin_throttle.h"

#include <cstring>

namespace {

bool same_host(const pin_throttle_host_t& host, const unsigned char* address, int length)
{
    return host.length == length && std::memcmp(host.address, address, static_cast<size_t>(length)) == 0;
}

bool usable(const unsigned char* address, int length)
{
    return address && length > 0 && length <= PIN_THROTTLE_ADDRESS_MAX;
}

}  // namespace

bool pin_throttle_waiting(const pin_throttle_t* throttle, const unsigned char* address, int length, uint64_t now_ns)
{
    if (!usable(address, length)) return false;
    for (const pin_throttle_host_t& host : throttle->hosts) {
        if (same_host(host, address, length)) return now_ns < host.until_ns;
    }
    return false;
}

void pin_throttle_failed(pin_throttle_t* throttle, const unsigned char* address, int length, uint64_t now_ns)
{
    if (!usable(address, length)) return;
    pin_throttle_host_t* record = nullptr;
    for (pin_throttle_host_t& host : throttle->hosts) {
        if (same_host(host, address, length)) {
            record = &host;
            break;
        }
    }
    if (!record) {
        record = &throttle->hosts[0];
        for (pin_throttle_host_t& host : throttle->hosts) {
            if (host.length == 0) {
                record = &host;
                break;
            }
            if (host.until_ns < record->until_ns) record = &host;
        }
        *record = {};
        std::memcpy(record->address, address, static_cast<size_t>(length));
        record->length = length;
    }
    uint64_t wait = PIN_THROTTLE_FIRST_NS;
    for (uint32_t i = 0; i < record->failures && wait < PIN_THROTTLE_MAX_NS; ++i) wait *= 2;
    if (wait > PIN_THROTTLE_MAX_NS) wait = PIN_THROTTLE_MAX_NS;
    if (record->failures < UINT32_MAX) ++record->failures;
    record->until_ns = now_ns + wait;
}

void pin_throttle_passed(pin_throttle_t* throttle, const unsigned char* address, int length)
{
    if (!usable(address, length)) return;
    for (pin_throttle_host_t& host : throttle->hosts) {
        if (same_host(host, address, length)) host = {};
    }
}
