/*
 * Checks a binary property list before libplist parses it, refusing lists whose offsets, lengths
 * or references leave the body, whose graph loops or nests too deep, or whose shared objects copy
 * to more than a set budget. plist_guard_check reads the header and the 32-byte trailer, bounds
 * the offset table and every offset in it, then walks the graph from the root depth first with an
 * explicit stack, reading each object through read_item and read_count. It returns null when the
 * list passes and a short reason otherwise. plist_guard_parse runs the check, logs the reason on
 * refusal and only then hands the bytes to plist_from_bin.
 */
#include "airplay/plist_guard.h"

#include "airplay/logger.h"

#include <cstring>

namespace {

constexpr size_t HEADER_SIZE = 8;
constexpr size_t TRAILER_SIZE = 32;

// Reads size bytes as a big-endian number, so 0x01 0x02 gives 258; callers keep size at 8 or below
// so no byte is shifted out.
uint64_t read_be(const unsigned char* p, unsigned size)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = value << 8 | p[i];
    return value;
}

struct Layout {
    const unsigned char* data = nullptr;
    // Objects lie in [HEADER_SIZE, area_end); the offset table starts at area_end.
    uint64_t area_end = 0;
    const unsigned char* offsets = nullptr;
    unsigned offset_size = 0;
    unsigned ref_size = 0;
    uint64_t objects = 0;
};

// One object as libplist will read it: its bytes and, for a container, where its references
// start, how many there are and how many of them are dictionary keys.
struct Item {
    uint64_t bytes = 0;
    bool text = false;
    bool container = false;
    uint64_t refs_at = 0;
    uint64_t refs = 0;
    uint64_t keys = 0;
};

// The count of a data, text or container object: the marker's low nibble or, when that is
// 0xF, an integer object of at most 8 bytes that follows the marker.
bool read_count(const Layout& layout, unsigned nibble, uint64_t& at, uint64_t& count)
{
    if (nibble != 0xF) {
        count = nibble;
        return true;
    }
    if (at >= layout.area_end) return false;
    unsigned char marker = layout.data[at];
    // Only a 1, 2, 4 or 8-byte integer may follow; the at < area_end test above keeps area_end -
    // at - 1 from wrapping. Example: marker 0x5F, then 0x10 0x20, is ASCII text of 32 characters.
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return false;
    unsigned size = 1u << (marker & 0x0F);
    if (layout.area_end - at - 1 < size) return false;
    count = read_be(layout.data + at + 1, size);
    at += 1 + size;
    return true;
}

const char* read_item(const Layout& layout, uint64_t object, Item& item)
{
    // plist_guard_check has placed every offset inside the object area, so the marker byte read
    // below is in bounds.
    const uint64_t start = read_be(layout.offsets + object * layout.offset_size, layout.offset_size);
    uint64_t at = start + 1;
    const unsigned char marker = layout.data[start];
    const unsigned nibble = marker & 0x0F;
    // Every count is checked against the object area before it is multiplied, so no sum
    // below can wrap.
    uint64_t size = 0;
    uint64_t count = 0;
    item = {};
    // The high nibble is the type: 0 null and booleans, 1 integers, 2 reals, 3 the date, 4 data, 5
    // ASCII, 6 UTF-16 text, 8 UID, A array, C set, D dictionary.
    switch (marker >> 4) {
        case 0x0:
            if (marker != 0x00 && marker != 0x08 && marker != 0x09) return "an unknown object marker";
            break;
        case 0x1:
            if (nibble > 4) return "an integer wider than 16 bytes";
            size = 1u << nibble;
            break;
        case 0x2:
            if (nibble != 2 && nibble != 3) return "a real that is neither 4 nor 8 bytes";
            size = 1u << nibble;
            break;
        case 0x3:
            if (marker != 0x33) return "an unknown object marker";
            size = 8;
            break;
        case 0x4:
        case 0x5:
        case 0x6:
            if (!read_count(layout, nibble, at, count)) return "a bad length";
            // Bounding count by area_end, which is below the checked length, keeps the doubling
            // and the multiplication by a ref_size of at most 8 within 64 bits.
            if (count > layout.area_end) return "an object reaching past the object area";
            size = (marker >> 4) == 0x6 ? count * 2 : count;
            item.text = (marker >> 4) != 0x4;
            break;
        case 0x8:
            size = nibble + 1u;
            break;
        case 0xA:
        case 0xC:
        case 0xD:
            if (!read_count(layout, nibble, at, count)) return "a bad length";
            if (count > layout.area_end) return "an object reaching past the object area";
            item.container = true;
            // A dictionary of n entries holds n key references followed by n value references;
            // 0xD2 with 1-byte references gives 4 references in 4 bytes, the first 2 of them keys.
            item.keys = (marker >> 4) == 0xD ? count : 0;
            item.refs = count + item.keys;
            item.refs_at = at;
            size = item.refs * layout.ref_size;
            break;
        default:
            return "an unknown object marker";
    }
    // at cannot pass area_end here, since read_count checks its integer fits; item.bytes then
    // spans marker, count integer and body.
    if (size > layout.area_end - at) return "an object reaching past the object area";
    item.bytes = at + size - start;
    return nullptr;
}

// An open container of the walk: the object and the next of its references to follow.
struct Frame {
    uint64_t object;
    uint64_t refs_at;
    uint64_t refs;
    uint64_t keys;
    uint64_t next;
};

}  // namespace

const char* plist_guard_check(const unsigned char* data, size_t length)
{
    if (!data || length < HEADER_SIZE + TRAILER_SIZE) return "shorter than a header and a trailer";
    if (length > PLIST_GUARD_SIZE_MAX) return "larger than any sender's";
    if (std::memcmp(data, "bplist00", HEADER_SIZE) != 0) return "no binary property list header";

    const unsigned char* trailer = data + length - TRAILER_SIZE;
    Layout layout;
    layout.data = data;
    layout.offset_size = trailer[6];
    layout.ref_size = trailer[7];
    layout.objects = read_be(trailer + 8, 8);
    const uint64_t root = read_be(trailer + 16, 8);
    const uint64_t table = read_be(trailer + 24, 8);
    // Sizes of 1 to 8 bytes keep every read_be within one 64-bit value.
    if (layout.offset_size < 1 || layout.offset_size > 8 || layout.ref_size < 1 || layout.ref_size > 8)
        return "a trailer with a bad integer size";
    if (layout.objects == 0) return "no objects";
    if (layout.objects > PLIST_GUARD_OBJECTS_MAX) return "more objects than any sender's";
    if (root >= layout.objects) return "a root object outside the offset table";
    const uint64_t table_end = length - TRAILER_SIZE;
    // Dividing rather than multiplying objects by offset_size keeps this bound from overflowing.
    if (table < HEADER_SIZE || table > table_end || (table_end - table) / layout.offset_size < layout.objects)
        return "an offset table outside the body";
    layout.area_end = table;
    layout.offsets = data + table;
    // Each offset is checked once here, so read_item can use any of them later without checking
    // again.
    for (uint64_t i = 0; i < layout.objects; ++i) {
        uint64_t offset = read_be(layout.offsets + i * layout.offset_size, layout.offset_size);
        if (offset < HEADER_SIZE || offset >= table) return "an object offset outside the object area";
    }

    // Depth first from the root, once per reference, as libplist copies: the open containers
    // are the explicit stack, so a reference back to one of them is a cycle.
    Frame stack[PLIST_GUARD_DEPTH_MAX];
    int depth = 0;
    uint64_t visited = 0;
    uint64_t bytes = 0;
    // Every reference is followed, even to an object already seen, and bytes adds that object's
    // extent each time, so sharing may add at most PLIST_GUARD_SHARED_BYTES_MAX beyond the length;
    // an array of 10 references to one 100-byte object adds 1000 bytes.
    const uint64_t byte_budget = length + PLIST_GUARD_SHARED_BYTES_MAX;
    uint64_t object = root;
    bool is_key = false;
    for (;;) {
        // visited counts references followed, not distinct objects, so it also bounds the work of
        // the walk.
        if (++visited > PLIST_GUARD_OBJECTS_MAX) return "more objects than any sender's";
        Item item;
        if (const char* why = read_item(layout, object, item)) return why;
        // is_key was set when the reference came from a dictionary's key half.
        if (is_key && !item.text) return "a dictionary key that is no text";
        bytes += item.bytes;
        if (bytes > byte_budget) return "shared objects that copy to more than the body";
        if (item.container) {
            // Only containers still open on the stack are compared, so an object shared by
            // siblings passes while one reachable from itself is refused.
            for (int i = 0; i < depth; ++i) {
                if (stack[i].object == object) return "an object that contains itself";
            }
            if (depth == PLIST_GUARD_DEPTH_MAX) return "nesting deeper than any sender's";
            stack[depth++] = {object, item.refs_at, item.refs, item.keys, 0};
        }
        for (;;) {
            // Finished frames are popped here; emptying the stack, as at once for a root that is
            // no container, means the list passed.
            if (depth == 0) return nullptr;
            Frame& frame = stack[depth - 1];
            if (frame.next < frame.refs) {
                object = read_be(data + frame.refs_at + frame.next * layout.ref_size, layout.ref_size);
                is_key = frame.next < frame.keys;
                ++frame.next;
                // The reference is checked before it indexes the offset table in the next
                // read_item.
                if (object >= layout.objects) return "a reference outside the offset table";
                break;
            }
            --depth;
        }
    }
}

plist_t plist_guard_parse(logger_t* logger, const char* what, const char* data, size_t length)
{
    // A null or empty input returns null without logging.
    if (!data || length == 0) return nullptr;
    if (const char* why = plist_guard_check(reinterpret_cast<const unsigned char*>(data), length)) {
        logger_log(logger, LOGGER_ERR, "Refused the property list of %s: %s", what, why);
        return nullptr;
    }
    plist_t plist = nullptr;
    // The check has already bounded length by PLIST_GUARD_SIZE_MAX before this cast.
    plist_from_bin(data, static_cast<uint32_t>(length), &plist);
    return plist;
}
