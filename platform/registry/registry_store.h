#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Keys and typed values under three hives. Machine-wide keys live under
// $XDG_CONFIG_HOME/corvane/machine/registry, a folder that CORVANE_MACHINE_CONFIG_DIR
// can move (tests point it into their build folder), per-user keys under
// $XDG_CONFIG_HOME/corvane/registry, and the classes root is the
// machine-wide "SOFTWARE\Classes" key. Key and value names compare without regard to
// ASCII case and keep the case they were written with. Every change is saved through
// a temporary file and a rename under a lock that all processes share, so readers
// never see half a file and two writers never lose each other's values.
enum class RegistryHive { LocalMachine, CurrentUser, ClassesRoot };

inline constexpr uint32_t kRegistryOk = 0;
inline constexpr uint32_t kRegistryNotFound = 2;
inline constexpr uint32_t kRegistryInvalidName = 123;
inline constexpr uint32_t kRegistryWrongType = 1630;  // value exists with another type
inline constexpr uint32_t kRegistryIoFailed = 1016;

struct RegistryResult {
    uint32_t code = kRegistryOk;
    std::string message;  // ready to show or log; empty on success
    bool ok() const { return code == kRegistryOk; }
    explicit operator bool() const { return ok(); }
};

// The value types of the store, numbered as the registry numbers them.
enum class RegistryType : uint32_t { String = 1, Binary = 3, Dword = 4, MultiString = 7, Qword = 11 };

// One typed value; only the member of its type is meaningful.
struct RegistryValue {
    RegistryType type = RegistryType::String;
    std::u16string text;               // String
    uint64_t number = 0;               // Dword (below 2^32) and Qword
    std::vector<std::u16string> list;  // MultiString; any strings, empty ones too
    std::vector<uint8_t> bytes;        // Binary
    bool operator==(const RegistryValue&) const = default;
};

// A value below a key, for whole trees: `key` is the path of its key relative to the
// tree's key ("" for that key itself, components joined by '\').
struct RegistryTreeEntry {
    std::u16string key;
    std::u16string name;
    RegistryValue value;
    bool operator==(const RegistryTreeEntry&) const = default;
};

RegistryResult registry_read_string(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                    std::u16string* out);
RegistryResult registry_read_dword(RegistryHive hive, std::u16string_view key, std::u16string_view name, uint32_t* out);
// Writing a value creates its key (and the keys above it) as needed.
RegistryResult registry_write_string(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                     std::u16string_view data);
RegistryResult registry_write_dword(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                    uint32_t data);
RegistryResult registry_delete_value(RegistryHive hive, std::u16string_view key, std::u16string_view name);
RegistryResult registry_create_key(RegistryHive hive, std::u16string_view key);
// Deletes the key with all keys and values below it.
RegistryResult registry_delete_key_tree(RegistryHive hive, std::u16string_view key);
RegistryResult registry_enum_subkeys(RegistryHive hive, std::u16string_view key, std::vector<std::u16string>* out);
bool registry_key_exists(RegistryHive hive, std::u16string_view key);

// Any value with its type.
RegistryResult registry_read_value(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                   RegistryValue* out);
RegistryResult registry_write_value(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                    const RegistryValue& value);
// Every value below `key`, keys in name order (an absent key is an empty tree).
RegistryResult registry_read_tree(RegistryHive hive, std::u16string_view key, std::vector<RegistryTreeEntry>* out);
// Makes the tree below `key` hold exactly `entries`: values and keys not listed go, keys
// are created as needed, and key files whose values do not change are left alone. The
// whole change happens under the hive's lock, so other processes see the tree before
// or after it, never half of it. Of two entries whose key and name differ only in
// ASCII case, the later one is kept.
//
// Values already stored whose name `keep` accepts are not the caller's to change: they
// stay as they are, with the keys that hold them, unless an entry of their key names
// them. A caller whose names cannot spell every stored name passes the ones it cannot,
// so that its save loses nothing it was never shown.
using RegistryNameFilter = bool (*)(std::u16string_view name);
RegistryResult registry_replace_tree(RegistryHive hive, std::u16string_view key,
                                     const std::vector<RegistryTreeEntry>& entries, RegistryNameFilter keep = nullptr);

// The folder a hive keeps its files in (it moves with the same environment variables).
// Stores of our own that must live and move with the per-user hive go beside it.
std::filesystem::path registry_hive_folder(RegistryHive hive);
