#pragma once
// Binary property lists written object by object, so that tests, benchmarks and fuzz seeds
// can say exactly what a hostile sender puts in the objects, the offset table and the trailer.

#include <cstdint>
#include <string>
#include <vector>

struct HostilePlist {
    // Each object's bytes, marker first; references inside them are `ref_size` bytes wide.
    std::vector<std::string> objects;
    uint64_t root = 0;
    unsigned ref_size = 4;
    unsigned offset_size = 4;
};

// The list with its header, the objects in order, the offset table and the trailer.
std::string hostile_plist_bytes(const HostilePlist& plist);

// Object makers. `refs` are object indices.
std::string hostile_plist_int(uint8_t value);
std::string hostile_plist_ascii(const std::string& text);
std::string hostile_plist_data(size_t size);
std::string hostile_plist_array(const std::vector<uint64_t>& refs, unsigned ref_size = 4);
std::string hostile_plist_dict(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values,
                               unsigned ref_size = 4);

// `depth` nested one-element arrays around the integer 1.
std::string hostile_plist_nested_arrays(int depth);

// Writes `value` big-endian into `size` bytes of `bytes` at `at`; a negative `at` counts from
// the end (the trailer's fields: offset size -26, reference size -25, object count -24, root
// -16, offset table -8).
void hostile_plist_put(std::string& bytes, long at, uint64_t value, unsigned size);
