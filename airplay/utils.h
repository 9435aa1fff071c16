#pragma once
// Text, time and address helpers of the receiver library. Allocating functions return
// buffers from malloc that the caller frees; null means memory ran out or bad input.

#include <cstddef>
#include <cstdint>

uint64_t utils_monotonic_ns();
uint64_t utils_realtime_ns();

int utils_hwaddr_raop(char* dst, int dst_len, const char* hwaddr, int hwaddr_len);
int utils_hwaddr_airplay(char* dst, int dst_len, const char* hwaddr, int hwaddr_len);
char* utils_parse_hex(const char* str, int str_len, int* data_len);
char* utils_hex_to_string(const unsigned char* data, int len);
char* utils_data_to_string(const unsigned char* data, int len, int per_line);
char* utils_data_to_text(const char* data, int len);
int utils_ipaddress_to_string(int address_len, const unsigned char* address, unsigned int zone_id, char* dst,
                              int dst_len);
// Null when the text holds no data element or memory runs out; the caller then logs the text as it is.
char* utils_strip_data_from_plist_xml(const char* xml);
char* utils_strsep(char** stringp, const char* separator);
int utils_read_file(char** dst, const char* path);

void ntp_timestamp_to_time(uint64_t ns_since_1970, char* dst, size_t size);
void ntp_timestamp_to_seconds(uint64_t ns_since_1970, char* dst, size_t size);
// The current UTC time for a "Date" header; the text lives in a per-thread buffer.
const char* gmt_time_string();
// Decimal value of the whole string, or -1 when it is empty, negative, has trailing
// characters or does not fit an int.
int parse_int(const char* str);
// The message of a socket error; the text lives in a per-thread buffer.
const char* wsa_strerror(int code);
