#include "airplay/pin_draw_limit.h"

#include <cstring>

namespace {

bool same_host(const pin_draw_host_t& host, const unsigned char* address, int length)
{
    return host.length == length && std::memcmp(host.address, address, static_cast<size_t>(length)) == 0;
}

// Takes one draw from the allowance that is whole at `whole_at_ns`: up to the burst may be
// drawn at once, and each draw takes one interval to come back.
bool take(uint64_t* whole_at_ns, uint64_t now_ns)
{
    uint64_t from = *whole_at_ns > now_ns ? *whole_at_ns : now_ns;
    if (from - now_ns > (PIN_DRAW_BURST - 1) * PIN_DRAW_INTERVAL_NS) return false;
    *whole_at_ns = from + PIN_DRAW_INTERVAL_NS;
    return true;
}

}  // namespace

bool pin_draw_take(pin_draw_limit_t* limit, const unsigned char* address, int length, uint64_t now_ns)
{
    if (!address || length <= 0 || length > PIN_DRAW_ADDRESS_MAX) return take(&limit->overflow_whole_at_ns, now_ns);
    int free = -1;
    for (int i = 0; i < PIN_DRAW_HOSTS; ++i) {
        pin_draw_host_t& host = limit->hosts[i];
        if (same_host(host, address, length)) return take(&host.whole_at_ns, now_ns);
        if (free < 0 && (host.length == 0 || host.whole_at_ns <= now_ns)) free = i;
    }
    if (free < 0) return take(&limit->overflow_whole_at_ns, now_ns);
    pin_draw_host_t& host = limit->hosts[free];
    host = {};
    std::memcpy(host.address, address, static_cast<size_t>(length));
    host.length = length;
    host.whole_at_ns = now_ns;
    return take(&host.whole_at_ns, now_ns);
}
