#pragma once

// The product side of run_all.sh's probe harness: two functions the probe names in its
// list of what it must reach, in a library built as the product's are.

#include <cstddef>
#include <cstdint>

// The input's letters, digits and other bytes, each counted. The probe calls it.
int probe_reached(const uint8_t* data, size_t size);

// Never called by the probe, which has a helper of the same name in its own file.
int probe_shadowed(const uint8_t* data, size_t size);
