#pragma once
// The receiver's DNS-SD description: the "_raop._tcp" and "_airplay._tcp" services with
// their instance names and TXT records, advertised by the built-in mDNS responder.

#include <cstdint>

struct dnssd_t;

enum {
    DNSSD_ERROR_NOERROR = 0,
    DNSSD_ERROR_BADHWADDR = 1,
    DNSSD_ERROR_OUTOFMEM = 2,
    DNSSD_ERROR_NOFEATURES = 5,
    DNSSD_ERROR_BADNAME = 6,
};

dnssd_t* dnssd_init(const char* name, int name_len, const char* hw_addr, int hw_addr_len, int password_mode,
                    int* error);
void dnssd_destroy(dnssd_t* dnssd);
const char* dnssd_get_name(dnssd_t* dnssd, int* length);
const char* dnssd_get_hw_addr(dnssd_t* dnssd, int* length);
uint64_t dnssd_get_airplay_features(dnssd_t* dnssd);
const char* dnssd_get_pairing_id(dnssd_t* dnssd);
const char* dnssd_get_host_name(dnssd_t* dnssd);
void dnssd_set_pk(dnssd_t* dnssd, const char* pk);
void dnssd_set_airplay_features(dnssd_t* dnssd, int bit, int value);
int dnssd_register_raop(dnssd_t* dnssd, unsigned short port);
int dnssd_register_airplay(dnssd_t* dnssd, unsigned short port);
void dnssd_unregister_raop(dnssd_t* dnssd);
void dnssd_unregister_airplay(dnssd_t* dnssd);
void dnssd_set_available(dnssd_t* dnssd, bool available);
const char* dnssd_get_raop_txt(dnssd_t* dnssd, int* length);
const char* dnssd_get_airplay_txt(dnssd_t* dnssd, int* length);
bool dnssd_responder_running(dnssd_t* dnssd);
// Builds both TXT records from the current values, as registration does; 0 or -1.
int dnssd_build_txt_records(dnssd_t* dnssd);
void dnssd_error_text(int error);

// The advertised host name for a system host name: cut at the first ".", every character
// other than a letter, digit or "-" replaced by "-", then ".local".
void dnssd_host_name_from(const char* system_name, char* out, int out_size);
