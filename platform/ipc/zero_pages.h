#pragma once

#include <cstddef>
#include <sys/types.h>

// Memory that the shared memory guard puts in place of a view whose object lost its pages
// (mapping_access.h). It must be had without asking the system to commit memory for it:
// with strict overcommit (vm.overcommit_memory=2) a private writable mapping of a whole
// frame view is charged in full, MAP_NORESERVE is ignored there, and a refusal inside the
// bus error handler would leave the fault unhandled and end the process. A shared mapping
// of a sparse memory file is charged only for the pages that are touched, so the guard maps
// a memory file of its own in place of each view it replaces; one is made ahead for a
// replacement that can make none (the process is out of descriptors).

// Makes the memory file held ahead, unless one is held already: once before the guard's
// handler goes in, and again whenever a replaced view is shared again. False when the
// system gives none.
bool ipc_zero_pages_prepare();

// Maps pages that read as zeros (until written) in place of `length` bytes at `address`,
// which must lie on a page boundary; no other view ever shares them. Async-signal-safe.
// `again`: the range holds such pages already and faulted anyway (the system had no page to
// give for the memory file either), so private pages are taken instead; so they are when
// no memory file can be had at all.
bool ipc_zero_pages_map(void* address, size_t length, bool again);

// The call the guard maps memory with: mmap, unless a test puts in one that refuses what a
// system with strict overcommit refuses. Null restores mmap.
using IpcPageMapper = void* (*)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
void ipc_zero_pages_set_mapper(IpcPageMapper mapper);
