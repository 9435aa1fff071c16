#pragma once
// The one door through which a peer's property list reaches libplist. libplist reads a binary
// list recursively, copies an object once for every reference to it and spends time in the
// square of the nesting depth, so a small hostile body can overflow the server thread's stack,
// stall it for seconds or make it allocate gigabytes. The check below walks the list once,
// without recursion and with fixed bounds, before libplist sees a byte of it.

#include <cstddef>
#include <cstdint>
#include <plist/plist.h>

struct logger_t;

// Far above what senders send (nesting under 10, a few hundred objects, bodies of a few
// kilobytes; a streaming-mode playlist reply carries up to 4 MiB of data). The worst list
// within them parses in a few milliseconds.
constexpr int PLIST_GUARD_DEPTH_MAX = 64;
constexpr uint64_t PLIST_GUARD_OBJECTS_MAX = 16384;
constexpr size_t PLIST_GUARD_SIZE_MAX = 5 * 1024 * 1024;
// What libplist may copy beyond the list's own size when objects are referenced more than once
// (senders share equal keys and numbers).
constexpr size_t PLIST_GUARD_SHARED_BYTES_MAX = 64 * 1024;

// Null when libplist may read the binary property list, else why not (a fixed text): the
// header, the trailer, the offset table inside the body, the number of objects counted once
// per reference, the bytes libplist would copy, the nesting depth, references to an ancestor,
// unknown markers and objects reaching past the object area.
const char* plist_guard_check(const unsigned char* data, size_t length);

// The peer's binary property list, or null when it is absent, refused by the check (logged as
// an error naming `what`) or unreadable to libplist.
plist_t plist_guard_parse(logger_t* logger, const char* what, const char* data, size_t length);
