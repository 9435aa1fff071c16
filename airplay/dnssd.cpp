/*
 * Holds the receiver's advertised identity (name, hardware address, pairing id, feature bits,
 * password mode and public key) and turns it into the instance names and TXT records of the raop
 * and airplay services. Each setter rebuilds both TXT records. Registration rebuilds the record of
 * its own service, marks the service active, hands both services to the mDNS responder, starts it
 * and announces. Unregistering sends a goodbye for the service and stops the responder once the
 * other service is inactive too. dnssd_init must succeed first: the getters read straight from the
 * dnssd_t without a null check.
 */
#include "airplay/dnssd.h"

#include "airplay/mdnsd.h"
#include "airplay/utils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Only 6-byte hardware addresses are accepted; the pairing id and device id buffers are sized from
// this.
constexpr int HW_ADDR_SIZE = 6;
constexpr uint32_t DEFAULT_FEATURES_LOW = 0x5A7FFEE6;
constexpr char PAIRING_ID_PREFIX[] = "2e388006-13ba-4041-9a67-";
constexpr char DEFAULT_HOST[] = "Vantrel";

}  // namespace

struct dnssd_t {
    char* name = nullptr;
    int name_len = 0;
    char* hw_addr = nullptr;
    int hw_addr_len = 0;
    // The 24-character prefix plus 12 hex digits and a terminator take 37 of the 40 bytes.
    char pairing_id[40] = {};
    uint32_t features_low = DEFAULT_FEATURES_LOW;
    uint32_t features_high = 0;
    int password_mode = 0;

    mdnsd_service_t raop{};
    mdnsd_service_t airplay{};
    char host_name[MDNS_NAME_MAX] = {};
    mdnsd_t* responder = nullptr;
    // Stored as given, not copied: the text must outlive every rebuild of the records, since each
    // setter and each registration reads it again.
    const char* pk = nullptr;
};

namespace {

void features_text(const dnssd_t* d, char out[32])
{
    std::snprintf(out, 32, "0x%X,0x%X", d->features_low, d->features_high);
}

// A TXT record as built from the current values; ok false when an entry does not fit.
struct built_txt_t {
    unsigned char txt[MDNS_TXT_MAX];
    int length;
    bool ok;
};

// The record of `entries` (key, value) in their order.
template <size_t N>
built_txt_t txt_of(const char* const (&entries)[N][2])
{
    // Entries are added in order; the first that does not fit clears ok and the rest are skipped.
    built_txt_t built{{}, 0, true};
    for (const auto& entry : entries) {
        if (mdnsd_txt_add(built.txt, &built.length, entry[0], entry[1]) != 0) {
            built.ok = false;
            break;
        }
    }
    return built;
}

built_txt_t build_raop_txt(const dnssd_t* d)
{
    char features[32];
    features_text(d, features);
    // Only the low byte of password_mode counts: 0x102 gives mode 2, so pw "true" and sf "0x84";
    // mode 0 or 4 gives "false" and "0x4".
    int mode = d->password_mode & 0xff;
    const char* pw = mode == 1 || mode == 2 || mode == 3 ? "true" : "false";
    const char* sf = mode == 1 ? "0x8c" : mode == 2 || mode == 3 ? "0x84" : "0x4";
    const char* entries[][2] = {
        {"ch", "2"},      {"cn", "0,1,2,3"},    {"da", "true"},  {"et", "0,3,5"},    {"vv", "2"},
        {"ft", features}, {"am", "AppleTV3,2"}, {"md", "0,1,2"}, {"rhd", "5.6.0.0"}, {"pw", pw},
        {"sr", "44100"},  {"ss", "16"},         {"sv", "false"}, {"tp", "UDP"},      {"txtvers", "1"},
        {"sf", sf},       {"vs", "220.68"},     {"vn", "65537"}, {"pk", d->pk},
    };
    return txt_of(entries);
}

built_txt_t build_airplay_txt(const dnssd_t* d)
{
    char features[32];
    features_text(d, features);
    char device_id[3 * HW_ADDR_SIZE + 1] = {};
    utils_hwaddr_airplay(device_id, sizeof device_id, d->hw_addr, d->hw_addr_len);
    const char* entries[][2] = {
        {"deviceid", device_id}, {"features", features},  {"pw", (d->password_mode & 0xff) ? "true" : "false"},
        {"flags", "0x4"},        {"model", "AppleTV3,2"}, {"pk", d->pk},
        {"pi", d->pairing_id},   {"srcvers", "220.68"},   {"vv", "2"},
    };
    return txt_of(entries);
}

// Stores a rebuilt record only when its bytes differ: the receiver's server thread reads
// the records for "/info" while the host registers the services, and an unchanged record
// must not be rewritten under it. The host sets the key and features before it starts the
// server, and each of those rebuilds the records, so registration finds them current.
int update_txt(mdnsd_service_t& service, const built_txt_t& built)
{
    // A record that could not be built leaves the stored one unchanged.
    if (!built.ok) return -1;
    if (service.txt_length != built.length ||
        std::memcmp(service.txt, built.txt, static_cast<size_t>(built.length)) != 0) {
        std::memcpy(service.txt, built.txt, static_cast<size_t>(built.length));
        service.txt_length = built.length;
    }
    return 0;
}

int update_txt_records(dnssd_t* d)
{
    // Both records are rebuilt even when the first fails, so one oversized record does not leave
    // the other stale.
    int raop = update_txt(d->raop, build_raop_txt(d));
    int airplay = update_txt(d->airplay, build_airplay_txt(d));
    return raop == 0 && airplay == 0 ? 0 : -1;
}

int register_service(dnssd_t* d, mdnsd_service_t& service, built_txt_t (*build)(const dnssd_t*), unsigned short port)
{
    // Building the record first means a failure leaves the service inactive and the responder
    // untouched.
    if (update_txt(service, build(d)) != 0) return -1;
    service.port = port;
    service.active = 1;
    // The responder is always handed both services, active or not.
    mdnsd_set_services(d->responder, &d->airplay, &d->raop);
    int result = mdnsd_start(d->responder);
    if (result != 0) return result;
    mdnsd_announce(d->responder, static_cast<int>(MDNS_TTL));
    return 0;
}

void unregister_service(dnssd_t* d, mdnsd_service_t& service, const mdnsd_service_t& other)
{
    if (service.active) {
        mdnsd_goodbye(d->responder, &service);
        service.active = 0;
        mdnsd_set_services(d->responder, &d->airplay, &d->raop);
    }
    // The responder keeps running while the other service is still active and is stopped
    // otherwise, even when this service was never registered.
    if (!other.active) mdnsd_stop(d->responder);
}

}  // namespace

void dnssd_host_name_from(const char* system_name, char* out, int out_size)
{
    // Example: "my box.example.org" is cut to "my box", becomes "my-box" and yields
    // "my-box.local"; a null, empty or dot-first name yields DEFAULT_HOST plus ".local". Names
    // beyond 127 characters are truncated.
    char name[128] = {};
    std::snprintf(name, sizeof name, "%s", system_name && *system_name ? system_name : DEFAULT_HOST);
    char* dot = std::strchr(name, '.');
    if (dot) *dot = '\0';
    if (!name[0]) std::snprintf(name, sizeof name, "%s", DEFAULT_HOST);
    for (char* c = name; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-') *c = '-';
    }
    std::snprintf(out, static_cast<size_t>(out_size), "%s.local", name);
}

dnssd_t* dnssd_init(const char* name, int name_len, const char* hw_addr, int hw_addr_len, int password_mode, int* error)
{
    auto fail = [error](int code) -> dnssd_t* {
        if (error) *error = code;
        return nullptr;
    };
    if (error) *error = DNSSD_ERROR_NOERROR;
    if (!hw_addr || hw_addr_len != HW_ADDR_SIZE) return fail(DNSSD_ERROR_BADHWADDR);
    // name must be exactly name_len characters with its terminator at name_len; the bare ".local"
    // is refused.
    if (!name || name_len < 0 || name[name_len] != '\0' || static_cast<int>(std::strlen(name)) != name_len ||
        std::strcmp(name, ".local") == 0)
        return fail(DNSSD_ERROR_BADNAME);
    // Everything from the first ".local" on is dropped: "Living Room.local" keeps the 11
    // characters "Living Room".
    const char* local = std::strstr(name, ".local");
    int kept = local ? static_cast<int>(local - name) : name_len;

    auto* d = new (std::nothrow) dnssd_t();
    if (!d) return fail(DNSSD_ERROR_OUTOFMEM);
    d->name = static_cast<char*>(std::malloc(static_cast<size_t>(kept) + 1));
    d->hw_addr = static_cast<char*>(std::malloc(HW_ADDR_SIZE));
    if (!d->name || !d->hw_addr) {
        dnssd_destroy(d);
        return fail(DNSSD_ERROR_OUTOFMEM);
    }
    std::memcpy(d->name, name, static_cast<size_t>(kept));
    d->name[kept] = '\0';
    d->name_len = kept;
    std::memcpy(d->hw_addr, hw_addr, HW_ADDR_SIZE);
    d->hw_addr_len = HW_ADDR_SIZE;
    d->password_mode = password_mode;
    // The fixed prefix followed by the six address bytes as lowercase hex: bytes 0a 1b 2c 3d 4e 5f
    // end the id with "0a1b2c3d4e5f".
    int used = std::snprintf(d->pairing_id, sizeof d->pairing_id, "%s", PAIRING_ID_PREFIX);
    for (int i = 0; i < HW_ADDR_SIZE; ++i)
        used += std::snprintf(d->pairing_id + used, sizeof d->pairing_id - static_cast<size_t>(used), "%02x",
                              static_cast<unsigned char>(hw_addr[i]));

    char hex[2 * HW_ADDR_SIZE + 1];
    utils_hwaddr_raop(hex, sizeof hex, hw_addr, HW_ADDR_SIZE);
    int raop_length = std::snprintf(d->raop.instance, sizeof d->raop.instance, "%s@%s._raop._tcp.local", hex, d->name);
    int airplay_length =
        std::snprintf(d->airplay.instance, sizeof d->airplay.instance, "%s._airplay._tcp.local", d->name);
    // A name that makes either instance name too long for MDNS_NAME_MAX is reported with
    // DNSSD_ERROR_BADHWADDR.
    if (raop_length >= MDNS_NAME_MAX || airplay_length >= MDNS_NAME_MAX) {
        dnssd_destroy(d);
        return fail(DNSSD_ERROR_BADHWADDR);
    }
    std::snprintf(d->raop.type, sizeof d->raop.type, "_raop._tcp.local");
    std::snprintf(d->airplay.type, sizeof d->airplay.type, "_airplay._tcp.local");

    char system_name[128] = {};
    // One byte is held back so the buffer stays terminated even if gethostname truncates; a
    // failure falls back to the default host.
    if (gethostname(system_name, sizeof system_name - 1) != 0) system_name[0] = '\0';
    dnssd_host_name_from(system_name, d->host_name, sizeof d->host_name);
    d->responder = mdnsd_init(d->host_name);
    if (!d->responder) {
        dnssd_destroy(d);
        return fail(DNSSD_ERROR_OUTOFMEM);
    }
    return d;
}

void dnssd_destroy(dnssd_t* d)
{
    if (!d) return;
    mdnsd_destroy(d->responder);
    std::free(d->name);
    std::free(d->hw_addr);
    delete d;
}

const char* dnssd_get_name(dnssd_t* d, int* length)
{
    *length = d->name_len;
    return d->name;
}

const char* dnssd_get_hw_addr(dnssd_t* d, int* length)
{
    *length = d->hw_addr_len;
    return d->hw_addr;
}

uint64_t dnssd_get_airplay_features(dnssd_t* d)
{
    return (static_cast<uint64_t>(d->features_high) << 32) | d->features_low;
}

const char* dnssd_get_pairing_id(dnssd_t* d)
{
    return d->pairing_id;
}

const char* dnssd_get_host_name(dnssd_t* d)
{
    return d->host_name;
}

void dnssd_set_pk(dnssd_t* d, const char* pk)
{
    d->pk = pk;
    // A record that cannot be built is reported when the service is registered.
    update_txt_records(d);
}

void dnssd_set_airplay_features(dnssd_t* d, int bit, int value)
{
    // Out-of-range bits or values are ignored without a rebuild. Example: bit 35, value 1 sets bit
    // 3 of features_high, and both records then carry the new value.
    if (bit < 0 || bit > 63 || value < 0 || value > 1) return;
    uint32_t& word = bit < 32 ? d->features_low : d->features_high;
    uint32_t mask = 1U << (bit % 32);
    word = value ? (word | mask) : (word & ~mask);
    update_txt_records(d);
}

int dnssd_register_raop(dnssd_t* d, unsigned short port)
{
    return register_service(d, d->raop, build_raop_txt, port);
}

int dnssd_register_airplay(dnssd_t* d, unsigned short port)
{
    return register_service(d, d->airplay, build_airplay_txt, port);
}

void dnssd_unregister_raop(dnssd_t* d)
{
    unregister_service(d, d->raop, d->airplay);
}

void dnssd_unregister_airplay(dnssd_t* d)
{
    unregister_service(d, d->airplay, d->raop);
}

void dnssd_set_available(dnssd_t* d, bool available)
{
    // Unlike the other calls, this one accepts a null d.
    if (d) mdnsd_set_available(d->responder, available);
}

// The pointer is into the record buffer itself, whose bytes change in place on the next rebuild.
const char* dnssd_get_raop_txt(dnssd_t* d, int* length)
{
    *length = d->raop.txt_length;
    return reinterpret_cast<const char*>(d->raop.txt);
}

const char* dnssd_get_airplay_txt(dnssd_t* d, int* length)
{
    *length = d->airplay.txt_length;
    return reinterpret_cast<const char*>(d->airplay.txt);
}

bool dnssd_responder_running(dnssd_t* d)
{
    return mdnsd_is_running(d->responder);
}

int dnssd_build_txt_records(dnssd_t* d)
{
    return update_txt_records(d);
}

void dnssd_error_text(int error)
{
    // An error of -1 prints no socket line; other values are taken as a negated socket error code.
    std::printf("*** dnssd_implementation: internal, mdnsd\n");
    std::printf(
        "setup or start of self-contained mDNSResponder (lib/mdnsd) failed; check UDP port 5353 and multicast "
        "access");
    if (error != -1) std::printf("Socket error %d: %s\n", -error, wsa_strerror(-error));
}
