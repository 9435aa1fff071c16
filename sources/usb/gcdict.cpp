/*
 * Builds a dictionary's bytes in place. The constructor writes an 8-byte header, and each add
 * appends one keyv atom and rewrites the total length at offset 0. As a result, bytes() is a
 * complete atom after every call and can serve directly as another dictionary's value.
 */
#include "sources/usb/gcdict.h"

#include "sources/usb/qt_bytes.h"

using qt_bytes::put32;

namespace {

constexpr uint32_t kDict = 0x64696374, kKeyv = 0x6B657976, kStrk = 0x7374726B, kNmbv = 0x6E6D6276, kBulv = 0x62756C76,
                   kStrv = 0x73747276, kDatv = 0x64617476;

std::vector<uint8_t> atom(uint32_t code, const uint8_t* body, size_t length)
{
    std::vector<uint8_t> out;
    put32(out, uint32_t(8 + length));
    put32(out, code);
    out.insert(out.end(), body, body + length);
    return out;
}

}  // namespace

gcdict::gcdict()
{
    put32(bytes_, 8);
    put32(bytes_, kDict);
}

void gcdict::add(const std::string& key, const std::vector<uint8_t>& valueAtom)
{
    std::vector<uint8_t> keyAtom = atom(kStrk, reinterpret_cast<const uint8_t*>(key.data()), key.size());
    std::vector<uint8_t> body(keyAtom);
    body.insert(body.end(), valueAtom.begin(), valueAtom.end());
    std::vector<uint8_t> keyv = atom(kKeyv, body.data(), body.size());
    bytes_.insert(bytes_.end(), keyv.begin(), keyv.end());
    // Adding key "a" with a bool makes a 9-byte key atom and a 9-byte value atom inside a 26-byte
    // keyv atom, bringing the total to 34.
    qt_bytes::set32(bytes_, 0, uint32_t(bytes_.size()));
}

void gcdict::add_item_bool(const std::string& key, bool value)
{
    const uint8_t b = value ? 1 : 0;
    add(key, atom(kBulv, &b, 1));
}

void gcdict::add_item_uint(const std::string& key, uint64_t value)
{
    // The braces make a one-byte vector holding 6, written before the 8-byte double. Values above
    // 2^53 lose precision in the conversion.
    std::vector<uint8_t> body{6};
    qt_bytes::putDouble(body, double(value));
    add(key, atom(kNmbv, body.data(), body.size()));
}

void gcdict::add_item_double(const std::string& key, double value)
{
    std::vector<uint8_t> body{6};
    qt_bytes::putDouble(body, value);
    add(key, atom(kNmbv, body.data(), body.size()));
}

void gcdict::add_item_int32(const std::string& key, int32_t value)
{
    // Here the leading byte is 3, followed by four bytes of the value.
    std::vector<uint8_t> body{3};
    put32(body, uint32_t(value));
    add(key, atom(kNmbv, body.data(), body.size()));
}

void gcdict::add_item_string(const std::string& key, const std::string& value)
{
    add(key, atom(kStrv, reinterpret_cast<const uint8_t*>(value.data()), value.size()));
}

void gcdict::add_item_data(const std::string& key, const std::vector<uint8_t>& value)
{
    add(key, atom(kDatv, value.data(), value.size()));
}

void gcdict::add_item_dict(const std::string& key, const gcdict& value)
{
    add(key, value.bytes());
}
