/*
 * Gathers small helpers for the receiver: nanosecond clock readings, hardware and IP addresses as
 * text, conversion between bytes and hex, trimming of plist XML data blocks for logs, a string
 * splitter, whole-file reading, time strings and a strict integer parser. Each function stands
 * alone and keeps no state between calls, except the per-thread buffer behind gmt_time_string. The
 * strings and buffers these functions build come from malloc, and the caller frees them;
 * gmt_time_string's buffer is the one exception.
 */
#include "airplay/utils.h"

#include "platform/net/net_socket.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

// Seconds and nanoseconds are folded into one count. The monotonic clock does not move when the
// wall clock changes, so the difference of two readings measures elapsed time.
uint64_t utils_monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// Wall-clock nanoseconds since 1970, the form that ntp_timestamp_to_time and
// ntp_timestamp_to_seconds take.
uint64_t utils_realtime_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

int utils_hwaddr_raop(char* dst, int dst_len, const char* hwaddr, int hwaddr_len)
{
    // Two uppercase hex digits per byte with no separators. dst needs 2n+1 bytes for the
    // terminator, and the return value counts it. Example: 6 bytes need dst_len 13 and return 13.
    if (hwaddr_len < 0 || dst_len <= 2 * hwaddr_len) return -1;
    if (hwaddr_len == 0) {
        dst[0] = '\0';
        return 1;
    }
    // Each snprintf writes two digits and a NUL, and the next byte's digits overwrite that NUL,
    // leaving one terminator at the end.
    for (int i = 0; i < hwaddr_len; ++i) std::snprintf(dst + 2 * i, 3, "%02X", static_cast<unsigned char>(hwaddr[i]));
    return 2 * hwaddr_len + 1;
}

int utils_hwaddr_airplay(char* dst, int dst_len, const char* hwaddr, int hwaddr_len)
{
    // Lowercase bytes joined by colons: n bytes give 3n-1 characters plus the terminator, so
    // dst_len must reach 3n, which is also the return value. Example: 6 bytes need 18.
    if (hwaddr_len < 0 || dst_len < 3 * hwaddr_len || dst_len < 1) return -1;
    if (hwaddr_len == 0) {
        dst[0] = '\0';
        return 1;
    }
    // The last byte has no colon, so its terminator lands at offset 3n-1.
    for (int i = 0; i < hwaddr_len; ++i)
        std::snprintf(dst + 3 * i, 4, i + 1 < hwaddr_len ? "%02x:" : "%02x", static_cast<unsigned char>(hwaddr[i]));
    return 3 * hwaddr_len;
}

namespace {

// Returns -1 for any character that is not a hex digit; both cases of a to f are accepted.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns a malloc'd copy that includes the terminator, or null when memory runs out.
char* copy_string(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

char* utils_parse_hex(const char* str, int str_len, int* data_len)
{
    if (!str || str_len < 0 || !data_len) return nullptr;
    // Each pair of characters becomes one byte, and an odd trailing character is not read.
    // Example: "abc" with length 3 gives one byte, from "ab".
    int count = str_len / 2;
    // At least one byte is requested, so an empty input still yields a non-null buffer with
    // data_len 0.
    char* data = static_cast<char*>(std::malloc(count > 0 ? count : 1));
    if (!data) return nullptr;
    for (int i = 0; i < count; ++i) {
        int high = hex_value(str[2 * i]);
        int low = hex_value(str[2 * i + 1]);
        // Any non-hex character discards the whole result; data_len is set only on success.
        if (high < 0 || low < 0) {
            std::free(data);
            return nullptr;
        }
        data[i] = static_cast<char>(high * 16 + low);
    }
    *data_len = count;
    return data;
}

char* utils_hex_to_string(const unsigned char* data, int len)
{
    if (len < 0) return nullptr;
    char* text = static_cast<char*>(std::malloc(2 * static_cast<size_t>(len) + 1));
    if (!text) return nullptr;
    // Lowercase, two digits per byte. Each snprintf's NUL is overwritten by the next pair, and len
    // 0 gives an empty string.
    for (int i = 0; i < len; ++i) std::snprintf(text + 2 * i, 3, "%2.2x", data[i]);
    text[2 * len] = '\0';
    return text;
}

char* utils_data_to_string(const unsigned char* data, int len, int per_line)
{
    if (len < 0 || per_line <= 0) return nullptr;
    try {
        std::string text;
        // Capacity estimate: three characters per byte, one line feed per full line, and the final
        // line feed.
        text.reserve(3 * static_cast<size_t>(len) + static_cast<size_t>(len) / per_line + 2);
        char byte[4];
        for (int i = 0; i < len; ++i) {
            // A line feed goes before every per_line-th byte. Example: bytes 00 to 04 with
            // per_line 4 give "00 01 02 03 \n04 \n".
            if (i > 0 && i % per_line == 0) text += '\n';
            std::snprintf(byte, sizeof byte, "%2.2x ", data[i]);
            text += byte;
        }
        text += '\n';
        return copy_string(text);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

char* utils_data_to_text(const char* data, int len)
{
    if (!data || len < 0) return nullptr;
    // Copies up to len bytes but stops at the first NUL among them, and turns each carriage return
    // into a space.
    size_t n = strnlen(data, static_cast<size_t>(len));
    char* text = static_cast<char*>(std::malloc(n + 1));
    if (!text) return nullptr;
    for (size_t i = 0; i < n; ++i) text[i] = data[i] == '\r' ? ' ' : data[i];
    text[n] = '\0';
    return text;
}

int utils_ipaddress_to_string(int address_len, const unsigned char* address, unsigned int zone_id, char* dst,
                              int dst_len)
{
    // A return of 0 means nothing usable was written and dst holds an empty string; otherwise the
    // return is the length of the text.
    if (!dst || dst_len <= 0) return 0;
    dst[0] = '\0';
    int written = 0;
    if (address_len == 4) {
        written = std::snprintf(dst, dst_len, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    } else if (address_len == 16 && zone_id == 0) {
        // Full form without :: compression: sixteen bytes as eight groups of four lowercase hex
        // digits.
        written = std::snprintf(dst, dst_len, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                                address[0], address[1], address[2], address[3], address[4], address[5], address[6],
                                address[7], address[8], address[9], address[10], address[11], address[12], address[13],
                                address[14], address[15]);
    } else if (address_len == 16) {
        // A non-zero zone is printed only for addresses whose first eight bytes are fe80 followed
        // by zeros, as fe80:: plus the low eight bytes and %zone; any other prefix returns 0.
        static const unsigned char link_local[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
        if (std::memcmp(address, link_local, 8) != 0) return 0;
        written = std::snprintf(dst, dst_len, "fe80::%02x%02x:%02x%02x:%02x%02x:%02x%02x%%%u", address[8], address[9],
                                address[10], address[11], address[12], address[13], address[14], address[15], zone_id);
    } else {
        return 0;
    }
    // Truncated output is discarded rather than returned half-formed.
    if (written < 0 || written >= dst_len) {
        dst[0] = '\0';
        return 0;
    }
    return written;
}

namespace {

char* strip_data(const char* xml, const char* open)
{
    std::string out;
    const char* cursor = xml;
    // open points at the next <data>, and cursor marks how much of xml has already been copied to
    // out.
    while (open) {
        const char* line_end = std::strchr(open, '\n');
        if (!line_end) break;
        // Copies from cursor through the end of the line that holds <data>, which also brings the
        // text between blocks and the previous block's closing-tag line.
        out.append(cursor, line_end + 1);
        const char* close = std::strstr(line_end + 1, "</data>");
        if (!close) {
            cursor = line_end + 1;
            break;
        }
        // The closing tag's line starts after the last line feed before it.
        const char* close_line = close;
        while (close_line > line_end + 1 && close_line[-1] != '\n') --close_line;
        // Counts the line feeds strictly between the opening line and the closing tag's line.
        int lines = 0;
        for (const char* p = line_end + 1; p < close_line; ++p) lines += *p == '\n';
        // A body of at most one line is kept, and longer bodies collapse to a note. Example: five
        // body lines become "(5 lines data omitted, 64 chars/line)".
        if (lines < 2) {
            out.append(line_end + 1, close_line);
        } else {
            char note[64];
            std::snprintf(note, sizeof note, "        (%d lines data omitted, 64 chars/line)\n", lines);
            out += note;
        }
        // The closing tag's line is copied on the next pass or by the final append.
        cursor = close_line;
        open = std::strstr(close, "<data>");
    }
    // Whatever follows the last handled block is appended unchanged, as is everything after an
    // opening line with no close.
    out += cursor;
    return copy_string(out);
}

}  // namespace

char* utils_strip_data_from_plist_xml(const char* xml)
{
    if (!xml) return nullptr;
    const char* open = std::strstr(xml, "<data>");
    // Returns null when there is no <data> at all, as it does for null input or when memory runs
    // out.
    if (!open) return nullptr;
    // Memory that runs out leaves the caller with the text as it is, never ends the process.
    try {
        return strip_data(xml, open);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

char* utils_strsep(char** stringp, const char* separator)
{
    if (!stringp || !*stringp) return nullptr;
    char* start = *stringp;
    // Returns the current token and moves *stringp past the separator, which is matched as a whole
    // string rather than as a set of characters. A null or empty separator returns the remainder;
    // after the last token *stringp is null, and the next call returns null.
    char* found = separator && *separator ? std::strstr(start, separator) : nullptr;
    if (found) {
        *found = '\0';
        *stringp = found + std::strlen(separator);
    } else {
        *stringp = nullptr;
    }
    return start;
}

int utils_read_file(char** dst, const char* path)
{
    *dst = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) return -1;
    // Returns the size with a NUL-terminated malloc'd copy in *dst. It returns -1 when the file
    // cannot be opened, -2 when memory runs out, and -3 when the size cannot be read or fewer
    // bytes arrive; *dst stays null on every failure.
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (size < 0) {
        std::fclose(file);
        return -3;
    }
    // One extra byte holds the terminator, so the contents can be used as a C string.
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!buffer) {
        std::fclose(file);
        return -2;
    }
    size_t read = std::fread(buffer, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    if (read != static_cast<size_t>(size)) {
        std::free(buffer);
        return -3;
    }
    buffer[size] = '\0';
    *dst = buffer;
    return static_cast<int>(size);
}

namespace {

// The local time of ns in the strftime format, followed by the nanoseconds.
void format_local_ns(uint64_t ns_since_1970, const char* format, char* dst, size_t size)
{
    // Local time comes from localtime_r, which keeps no state shared between threads.
    time_t seconds = static_cast<time_t>(ns_since_1970 / 1000000000ULL);
    tm local{};
    localtime_r(&seconds, &local);
    // Room for the 19 characters of the full date format plus its terminator.
    char text[24];
    std::strftime(text, sizeof text, format, &local);
    // Nanoseconds are zero-padded to nine digits, so 5 ns shows as .000000005.
    std::snprintf(dst, size, "%s.%9.9llu", text, static_cast<unsigned long long>(ns_since_1970 % 1000000000ULL));
}

}  // namespace

void ntp_timestamp_to_time(uint64_t ns_since_1970, char* dst, size_t size)
{
    format_local_ns(ns_since_1970, "%Y-%m-%d %H:%M:%S", dst, size);
}

void ntp_timestamp_to_seconds(uint64_t ns_since_1970, char* dst, size_t size)
{
    format_local_ns(ns_since_1970, "%S", dst, size);
}

const char* gmt_time_string()
{
    // thread_local gives each thread its own buffer, and the text stays valid until that thread
    // calls again.
    thread_local char date[64];
    time_t now = time(nullptr);
    tm utc{};
    // A conversion failure leaves an empty string rather than stale text.
    if (!gmtime_r(&now, &utc) || std::strftime(date, sizeof date - 1, "%c GMT", &utc) == 0) date[0] = '\0';
    return date;
}

int parse_int(const char* str)
{
    // The first character must be a digit, which rules out the signs and leading spaces that
    // strtol would accept.
    if (!str || *str < '0' || *str > '9') return -1;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(str, &end, 10);
    // Trailing characters, overflow and values above INT_MAX all give -1. Example: "12a" gives -1,
    // while "007" gives 7.
    if (errno == ERANGE || *end != '\0' || value < 0 || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

const char* wsa_strerror(int code)
{
    // Forwards the code unchanged to net_error_string.
    return net_error_string(code);
}
