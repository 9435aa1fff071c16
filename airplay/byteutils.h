#pragma once
// Reading and writing integers and NTP timestamps in byte buffers.

#include <cstdint>

int16_t byteutils_get_short(const unsigned char* b, int offset);
uint16_t byteutils_get_short_be(const unsigned char* b, int offset);
uint32_t byteutils_get_int(const unsigned char* b, int offset);
uint32_t byteutils_get_int_be(const unsigned char* b, int offset);
uint64_t byteutils_get_long(const unsigned char* b, int offset);
uint64_t byteutils_get_long_be(const unsigned char* b, int offset);
float byteutils_get_float(const unsigned char* b, int offset);
void byteutils_put_long_be(unsigned char* b, int offset, uint64_t value);

// An NTP timestamp (seconds since 1900, 32-bit fraction) as nanoseconds since 1970, and back.
uint64_t byteutils_get_ntp_timestamp(const unsigned char* b, int offset);
void byteutils_put_ntp_timestamp(unsigned char* b, int offset, uint64_t ns_since_1970);
