#pragma once

#include <cstdint>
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
