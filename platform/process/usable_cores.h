#pragma once

// The number of cores this process may run on: its affinity mask where the system has one,
// else the machine's core count, never less than 1. Thread pools sized from the machine's
// count alone put several threads on each allowed core when a process is pinned, and they
// then take turns instead of working side by side.
unsigned process_usable_cores();
