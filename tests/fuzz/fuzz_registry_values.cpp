// The registry store's key files as any program of the user could leave them: either
// the whole input as one key's value file, or records that write typed values, raw
// lines and damaged key names into a small tree. The tree then reads, takes one more
// value without losing any it had, and survives being replaced by what was read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "tests/fuzz/fuzz_stored_values.h"

namespace {

const std::u16string kKey = u"Software\\Fuzz";
const std::u16string kAdded = u"fuzz added";

bool sameName(std::u16string_view a, std::u16string_view b)
{
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// What a replaced tree must read back as: one key per folder, and of two values whose
// names differ only in ASCII case the later one, in the place of the first.
using Normal = std::map<std::vector<std::string>, std::vector<std::pair<std::u16string, RegistryValue>>>;

Normal normalized(const std::vector<RegistryTreeEntry>& entries, bool* usable)
{
    Normal out;
    for (const RegistryTreeEntry& entry : entries) {
        std::vector<std::string> path;
        size_t start = 0;
        while (start <= entry.key.size()) {
            size_t end = entry.key.find(u'\\', start);
            if (end == std::u16string::npos) end = entry.key.size();
            if (end > start) path.push_back(registry_escape_component(entry.key.substr(start, end - start)));
            if (!path.empty() && path.back().size() > 255) *usable = false;
            start = end + 1;
        }
        auto& values = out[path];
        auto same =
            std::find_if(values.begin(), values.end(), [&](const auto& v) { return sameName(v.first, entry.name); });
        if (same != values.end())
            *same = {entry.name, entry.value};
        else
            values.emplace_back(entry.name, entry.value);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_stored::scratchRoot();
    fuzz_stored::clearHives();
    fuzz_stored::Bytes in(data, size);
    if (in.byte() & 1) {
        if (!registry_create_key(RegistryHive::CurrentUser, kKey)) std::abort();
        std::ofstream(fuzz_stored::keyFolder(RegistryHive::CurrentUser, kKey) / "#values", std::ios::binary)
            << in.text(size);
    } else {
        fuzz_stored::storeRecords(in, RegistryHive::CurrentUser, kKey);
    }

    std::vector<RegistryTreeEntry> before;
    if (!registry_read_tree(RegistryHive::CurrentUser, kKey, &before)) std::abort();
    std::vector<std::u16string> subkeys;
    registry_enum_subkeys(RegistryHive::CurrentUser, kKey, &subkeys);
    // Every value of the key itself reads alone as the first of its name in the tree.
    for (const RegistryTreeEntry& entry : before) {
        if (!entry.key.empty()) continue;
        RegistryValue alone;
        const auto first = std::find_if(before.begin(), before.end(), [&](const RegistryTreeEntry& e) {
            return e.key.empty() && sameName(e.name, entry.name);
        });
        if (!registry_read_value(RegistryHive::CurrentUser, kKey, entry.name, &alone) || !(alone == first->value))
            std::abort();
    }

    // One more value: all earlier ones stay as they were.
    const bool named = std::any_of(before.begin(), before.end(), [](const RegistryTreeEntry& e) {
        return e.key.empty() && sameName(e.name, kAdded);
    });
    if (!registry_write_dword(RegistryHive::CurrentUser, kKey, kAdded, 7)) std::abort();
    std::vector<RegistryTreeEntry> after;
    if (!registry_read_tree(RegistryHive::CurrentUser, kKey, &after)) std::abort();
    if (!named) {
        std::vector<RegistryTreeEntry> expected = before;
        const auto own =
            std::find_if(expected.begin(), expected.end(), [](const RegistryTreeEntry& e) { return !e.key.empty(); });
        RegistryValue seven;
        seven.type = RegistryType::Dword;
        seven.number = 7;
        expected.insert(own, RegistryTreeEntry{u"", kAdded, seven});
        if (after != expected) std::abort();
    }

    // The tree as read, written back whole, reads back the same.
    bool usable = true;
    const Normal wanted = normalized(after, &usable);
    if (usable && registry_replace_tree(RegistryHive::CurrentUser, kKey, after)) {
        std::vector<RegistryTreeEntry> again;
        if (!registry_read_tree(RegistryHive::CurrentUser, kKey, &again)) std::abort();
        bool ignored = true;
        Normal got = normalized(again, &ignored);
        // Keys without values exist in the folder tree but give no entries.
        for (auto it = got.begin(); it != got.end();) it = it->second.empty() ? got.erase(it) : std::next(it);
        Normal want = wanted;
        for (auto it = want.begin(); it != want.end();) it = it->second.empty() ? want.erase(it) : std::next(it);
        if (got != want) std::abort();
    }
    return 0;
}
