#pragma once

// What the harnesses of stored files share: a scratch config folder of their own (so the
// registry store and the settings built on it never touch the user's), and a way to
// turn fuzz bytes into the files of one registry key as another program or a damaged
// disk could leave them.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry_folder.h"
#include "platform/registry/registry_path.h"
#include "platform/registry/registry_store.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace fuzz_stored {

namespace fs = std::filesystem;

// A folder made once per process and removed at its end; both hives and the settings
// mark files go below it.
inline const fs::path& scratchRoot()
{
    static const FuzzScratch scratch("corvane-fuzz-stored");
    static const bool pointed = [] {
        ::setenv("XDG_CONFIG_HOME", (scratch.path() / "user").c_str(), 1);
        ::setenv("CORVANE_MACHINE_CONFIG_DIR", (scratch.path() / "machine").c_str(), 1);
        ::unsetenv("CORVANE_CAMERA_TEST");
        return true;
    }();
    (void)pointed;
    return scratch.path();
}

// Empties both hives, leaving the settings mark files alone. The store's own removal
// takes each name from its folder instead of walking every path from the root, which in
// these harnesses, removing every key of every input, is a sixth of an input's time.
inline void clearHives()
{
    for (const RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        const fs::path folder = registry_hive_folder(hive);
        RegistryFolder::open(folder.parent_path()).removeTree(folder.filename().string());
    }
}

using Bytes = FuzzBytes;

// Each byte one UTF-16 unit, so any byte reaches the decoders as is.
inline std::u16string units(const std::string& bytes)
{
    std::u16string out;
    for (unsigned char c : bytes) out.push_back(char16_t(c));
    return out;
}

// Pairs of bytes as UTF-16 units, so lone surrogates and any other unit can occur.
inline std::u16string wideUnits(const std::string& bytes)
{
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(char16_t(uint8_t(bytes[i]) | (uint16_t(uint8_t(bytes[i + 1])) << 8)));
    return out;
}

inline fs::path keyFolder(RegistryHive hive, std::u16string_view key)
{
    RegistryLocation at;
    if (!registry_locate(hive, key, &at)) std::abort();
    return at.keyDir;
}

// Records read from fuzz bytes and stored below one key, each: a kind byte, a name
// (length byte, then UTF-16 units as byte pairs; '/' separates subkeys, as the settings
// layer maps groups), a data length (two bytes) and the data. Kinds (low three bits):
// text, "@Variant(…)" text around the data's bytes, DWORD, QWORD, binary, multi-string
// (NUL-separated), a raw line appended to the key's value file as it is, raw bytes as a
// key's "#name". A name length byte of 0xC0 and above picks one of `names` instead, so a
// harness can lead the input to the names its reader asks for.
//
// The typed values are written together, as one tree, when `store` is called: the store
// makes the same files of them as it does value by value (a later value of a name takes
// the earlier one's place), with one write per key instead of one per value, which took
// most of each input's time. The raw lines and names go on the files after that, in
// their order.
class StoredRecords {
public:
    StoredRecords(RegistryHive hive, std::u16string key) : hive_(hive), key_(std::move(key)) {}

    // Reads up to `most` records for `branch`, a path below the key: empty for the key
    // itself, else starting with a backslash.
    void read(Bytes& in, const std::u16string& branch, int most = 48, const std::vector<std::u16string>& names = {})
    {
        for (int n = 0; n < most && !in.done(); ++n) {
            const uint8_t kind = in.byte() & 7;
            const uint8_t length = in.byte();
            std::u16string name = length >= 0xC0 && !names.empty() ? names[(length - 0xC0) % names.size()]
                                                                   : wideUnits(in.text(length % 64 * 2));
            std::u16string sub;
            if (const size_t slash = name.rfind(u'/'); slash != std::u16string::npos) {
                sub = name.substr(0, slash);
                for (char16_t& c : sub)
                    if (c == u'/') c = u'\\';
                name = name.substr(slash + 1);
            }
            const std::u16string at = sub.empty() ? branch : branch + u"\\" + sub;
            const std::string data = in.text(size_t(in.number(2)) % 4096);
            if (kind >= 6) {
                raw_.push_back({kind, at, data});
                continue;
            }
            RegistryValue value;
            switch (kind) {
                case 0:
                    value.text = wideUnits(data);
                    break;
                case 1:
                    value.text = u"@Variant(" + units(data) + u")";
                    break;
                case 2:
                    value.type = RegistryType::Dword;
                    value.number = Bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()).number(4);
                    break;
                case 3:
                    value.type = RegistryType::Qword;
                    value.number = Bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()).number(8);
                    break;
                case 4:
                    value.type = RegistryType::Binary;
                    value.bytes.assign(data.begin(), data.end());
                    break;
                case 5: {
                    value.type = RegistryType::MultiString;
                    size_t start = 0;
                    while (start <= data.size()) {
                        size_t end = data.find('\0', start);
                        if (end == std::string::npos) end = data.size();
                        value.list.push_back(units(data.substr(start, end - start)));
                        start = end + 1;
                    }
                    break;
                }
            }
            values_.push_back({at, std::move(name), std::move(value)});
        }
    }

    void store()
    {
        // A value below a key the store cannot name goes to the writer alone, which
        // refuses it (with a message that spells the name); it would fail the whole tree.
        std::vector<RegistryTreeEntry> tree;
        std::map<std::u16string, bool> named;  // by key, whether the store can name it
        for (RegistryTreeEntry& entry : values_) {
            auto [at, first] = named.try_emplace(entry.key);
            RegistryLocation location;
            if (first) at->second = registry_locate(hive_, key_ + entry.key, &location);
            if (at->second)
                tree.push_back(std::move(entry));
            else
                registry_write_value(hive_, key_ + entry.key, entry.name, entry.value);
        }
        if (!tree.empty()) registry_replace_tree(hive_, key_, tree);
        // Each key's files get what its records add in one write each: the lines in their
        // order, and the name the last of them gives.
        std::map<std::u16string, std::pair<std::string, std::optional<std::string>>> files;
        for (const Raw& raw : raw_) {
            auto& [lines, name] = files[raw.at];
            if (raw.kind == 6)
                lines += raw.data + '\n';
            else
                name = raw.data;
        }
        for (const auto& [at, file] : files) {
            if (!registry_create_key(hive_, key_ + at)) continue;
            const fs::path folder = keyFolder(hive_, key_ + at);
            if (!file.first.empty()) std::ofstream(folder / "#values", std::ios::app | std::ios::binary) << file.first;
            if (file.second) std::ofstream(folder / "#name", std::ios::trunc | std::ios::binary) << *file.second;
        }
        values_.clear();
        raw_.clear();
    }

private:
    struct Raw {
        uint8_t kind;
        std::u16string at;
        std::string data;
    };
    RegistryHive hive_;
    std::u16string key_;
    std::vector<RegistryTreeEntry> values_;
    std::vector<Raw> raw_;
};

// Stores up to `most` records (see StoredRecords) below `key`.
inline void storeRecords(Bytes& in, RegistryHive hive, const std::u16string& key, int most = 48,
                         const std::vector<std::u16string>& names = {})
{
    StoredRecords records(hive, key);
    records.read(in, u"", most, names);
    records.store();
}

}  // namespace fuzz_stored
