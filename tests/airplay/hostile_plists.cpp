/*
 * Builds binary property list bytes piece by piece. Each object maker returns one object's bytes,
 * marker first. hostile_plist_bytes joins them after the "bplist00" header, records each object's
 * offset, writes the offset table and then the 32-byte trailer. Nothing checks that counts,
 * references, sizes or the root agree with the objects, so callers can describe any layout they
 * like. hostile_plist_put then patches single fields in finished bytes.
 */
#include "tests/airplay/hostile_plists.h"

namespace {

// Puts the least significant byte last and drops bytes that do not fit, so 0x1234 with size 1
// gives 0x34.
std::string big_endian(uint64_t value, unsigned size)
{
    std::string out(size, '\0');
    for (unsigned i = 0; i < size; ++i) out[size - 1 - i] = static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

// A marker with its count: in the low nibble when it fits, else in a following integer object.
std::string marker_with_count(uint8_t type, uint64_t count)
{
    // Nibble 0xF is the escape for a larger count, so only 0 to 14 fit inline; 20 becomes 0xF plus
    // the type nibble, then 0x13 (an integer of 8 bytes), then 20 in eight big-endian bytes.
    if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
    return std::string(1, static_cast<char>(type << 4 | 0xF)) + "\x13" + big_endian(count, 8);
}

}  // namespace

std::string hostile_plist_bytes(const HostilePlist& plist)
{
    // Offsets count from the start of the file, header included, so the first object sits at
    // offset 8.
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& object : plist.objects) {
        offsets.push_back(out.size());
        out += object;
    }
    uint64_t table = out.size();
    // An offset_size narrower than an offset truncates it through big_endian rather than failing.
    for (uint64_t offset : offsets) out += big_endian(offset, plist.offset_size);
    // Trailer: six zero bytes, the two widths, then object count, root index and offset table
    // position, each eight bytes.
    out += std::string(6, '\0');
    out += static_cast<char>(plist.offset_size);
    out += static_cast<char>(plist.ref_size);
    out += big_endian(plist.objects.size(), 8);
    out += big_endian(plist.root, 8);
    out += big_endian(table, 8);
    return out;
}

std::string hostile_plist_int(uint8_t value)
{
    return std::string("\x10", 1) + static_cast<char>(value);
}

std::string hostile_plist_ascii(const std::string& text)
{
    return marker_with_count(0x5, text.size()) + text;
}

std::string hostile_plist_data(size_t size)
{
    // The payload really has `size` bytes, so large sizes make large strings.
    return marker_with_count(0x4, size) + std::string(size, 'd');
}

std::string hostile_plist_array(const std::vector<uint64_t>& refs, unsigned ref_size)
{
    std::string out = marker_with_count(0xA, refs.size());
    for (uint64_t ref : refs) out += big_endian(ref, ref_size);
    return out;
}

std::string hostile_plist_dict(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values,
                               unsigned ref_size)
{
    // The count comes from `keys` alone; `values` is written after the keys unchecked, so a
    // mismatched dictionary can be built.
    std::string out = marker_with_count(0xD, keys.size());
    for (uint64_t ref : keys) out += big_endian(ref, ref_size);
    for (uint64_t ref : values) out += big_endian(ref, ref_size);
    return out;
}

std::string hostile_plist_nested_arrays(int depth)
{
    HostilePlist plist;
    // Object i refers to object i + 1, so object 0 (the default root) is outermost and the integer
    // ends up at index `depth`; depth 0 yields only the integer.
    for (int i = 0; i < depth; ++i) plist.objects.push_back(hostile_plist_array({static_cast<uint64_t>(i + 1)}));
    plist.objects.push_back(hostile_plist_int(1));
    return hostile_plist_bytes(plist);
}

void hostile_plist_put(std::string& bytes, long at, uint64_t value, unsigned size)
{
    // -8 starts eight bytes before the end; replace swaps exactly `size` bytes, so the length
    // stays the same.
    size_t start = at < 0 ? bytes.size() - static_cast<size_t>(-at) : static_cast<size_t>(at);
    bytes.replace(start, size, big_endian(value, size));
}
