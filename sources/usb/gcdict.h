#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A serialized dictionary of the screen-capture protocol: [length]['dict'] followed by
// 'keyv' atoms, each a 'strk' key and one value atom.
class gcdict {
public:
    gcdict();
    void add_item_bool(const std::string& key, bool value);
    void add_item_uint(const std::string& key, uint64_t value);
    void add_item_dict(const std::string& key, const gcdict& value);
    // Value atoms this system sends only in its audio description.
    void add_item_double(const std::string& key, double value);
    void add_item_int32(const std::string& key, int32_t value);
    void add_item_string(const std::string& key, const std::string& value);
    void add_item_data(const std::string& key, const std::vector<uint8_t>& value);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void add(const std::string& key, const std::vector<uint8_t>& valueAtom);
    std::vector<uint8_t> bytes_;
};
