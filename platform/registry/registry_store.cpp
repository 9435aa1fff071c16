#include "platform/registry/registry_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "platform/registry/registry_path.h"
#include "platform/text/text_encoding.h"

namespace fs = std::filesystem;

namespace {

// File names inside a key folder start with '#', which escaped key names never do.
constexpr const char* kValuesFile = "#values";
constexpr const char* kNameFile = "#name";
constexpr const char* kLockFile = "#lock";

struct Value {
    std::u16string name;
    bool isDword = false;
    std::u16string text;
    uint32_t dword = 0;
};

// One lock per hive, shared by every process: readers share it, writers hold it alone.
class HiveLock {
public:
    HiveLock(const fs::path& hiveRoot, bool exclusive)
    {
        std::error_code ec;
        if (exclusive) fs::create_directories(hiveRoot, ec);
        fd_ = ::open((hiveRoot / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
        }
    }
    ~HiveLock()
    {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Text encoding of names and strings: printable ASCII stays, everything else (and
// '%', space) becomes "%xxxx" per UTF-16 unit; a leading '=' keeps empty fields visible.
std::string encodeField(std::u16string_view text)
{
    std::string out = "=";
    for (char16_t c : text) {
        if (c > 0x20 && c < 0x7F && c != u'%')
            out.push_back(char(c));
        else
            registry_append_escaped_unit(out, c);
    }
    return out;
}

bool decodeField(const std::string& field, std::u16string* out)
{
    if (field.empty() || field[0] != '=') return false;
    out->clear();
    for (size_t i = 1; i < field.size(); ++i) {
        if (field[i] != '%') {
            out->push_back(char16_t(static_cast<unsigned char>(field[i])));
            continue;
        }
        if (i + 4 >= field.size()) return false;
        unsigned v = 0;
        for (size_t k = 1; k <= 4; ++k) {
            const char h = field[i + k];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= unsigned(h - 'A' + 10);
            else
                return false;
        }
        out->push_back(char16_t(v));
        i += 4;
    }
    return true;
}

bool sameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// Reads a key's values; a missing file is an empty key. Lines that do not parse are
// dropped rather than failing the whole key.
std::vector<Value> readValues(const fs::path& keyDir)
{
    std::vector<Value> values;
    std::ifstream in(keyDir / kValuesFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, name, data;
        if (!(fields >> type >> name >> data)) continue;
        Value v;
        if (!decodeField(name, &v.name)) continue;
        if (type == "sz") {
            if (!decodeField(data, &v.text)) continue;
        } else if (type == "dword") {
            if (data.size() < 2 || data[0] != '=') continue;
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(data.c_str() + 1, &end, 10);
            if (*end != '\0' || errno != 0 || data[1] == '-' || n > 0xFFFFFFFFull) continue;
            v.isDword = true;
            v.dword = uint32_t(n);
        } else {
            continue;
        }
        values.push_back(std::move(v));
    }
    return values;
}

bool writeFileAtomically(const fs::path& target, const std::string& content)
{
    const fs::path temp = target.string() + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool ok = done == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool writeValues(const fs::path& keyDir, const std::vector<Value>& values)
{
    std::string content;
    for (const Value& v : values) {
        content += v.isDword ? "dword " : "sz ";
        content += encodeField(v.name);
        content += ' ';
        content += v.isDword ? "=" + std::to_string(v.dword) : encodeField(v.text);
        content += '\n';
    }
    return writeFileAtomically(keyDir / kValuesFile, content);
}

std::string hiveText(RegistryHive hive)
{
    switch (hive) {
        case RegistryHive::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case RegistryHive::CurrentUser:
            return "HKEY_CURRENT_USER";
        case RegistryHive::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
    }
    return "?";
}

RegistryResult failure(uint32_t code, const std::string& what, RegistryHive hive, std::u16string_view key)
{
    return {code, what + ": " + hiveText(hive) + "\\" + utf8_from_utf16(key)};
}

// Creates the key folders from the top, leaving each key's name as written.
bool createKeyDirs(const RegistryLocation& loc)
{
    fs::path dir = loc.hiveRoot / "keys";
    std::error_code ec;
    for (const std::u16string& component : loc.components) {
        dir /= registry_escape_component(component);
        if (fs::is_directory(dir, ec)) continue;
        if (!fs::create_directories(dir, ec) && !fs::is_directory(dir, ec)) return false;
        if (!writeFileAtomically(dir / kNameFile, encodeField(component))) return false;
    }
    return true;
}

template <typename Change>
RegistryResult changeValues(RegistryHive hive, std::u16string_view key, bool createKey, Change change)
{
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc)) return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    HiveLock lock(loc.hiveRoot, true);
    if (!lock.held()) return failure(kRegistryIoFailed, "cannot lock the registry", hive, key);
    std::error_code ec;
    if (createKey) {
        if (!createKeyDirs(loc)) return failure(kRegistryIoFailed, "cannot create registry key", hive, key);
    } else if (!fs::is_directory(loc.keyDir, ec)) {
        return failure(kRegistryNotFound, "registry key not found", hive, key);
    }
    std::vector<Value> values = readValues(loc.keyDir);
    const RegistryResult changed = change(values);
    if (!changed.ok()) return changed;
    if (!writeValues(loc.keyDir, values)) return failure(kRegistryIoFailed, "cannot save registry key", hive, key);
    return {};
}

RegistryResult readValue(RegistryHive hive, std::u16string_view key, std::u16string_view name, Value* out)
{
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc)) return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    HiveLock lock(loc.hiveRoot, false);
    std::error_code ec;
    if (!fs::is_directory(loc.keyDir, ec)) return failure(kRegistryNotFound, "registry key not found", hive, key);
    for (Value& v : readValues(loc.keyDir)) {
        if (sameName(v.name, name)) {
            *out = std::move(v);
            return {};
        }
    }
    return failure(kRegistryNotFound, "registry value \"" + utf8_from_utf16(name) + "\" not found", hive, key);
}

RegistryResult writeValue(RegistryHive hive, std::u16string_view key, Value value)
{
    return changeValues(hive, key, true, [&](std::vector<Value>& values) {
        for (Value& v : values) {
            if (sameName(v.name, value.name)) {
                v = std::move(value);
                return RegistryResult{};
            }
        }
        values.push_back(std::move(value));
        return RegistryResult{};
    });
}

}  // namespace

RegistryResult registry_read_string(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                    std::u16string* out)
{
    Value v;
    RegistryResult r = readValue(hive, key, name, &v);
    if (!r.ok()) return r;
    if (v.isDword)
        return failure(kRegistryWrongType, "registry value \"" + utf8_from_utf16(name) + "\" is not a string", hive,
                       key);
    *out = std::move(v.text);
    return {};
}

RegistryResult registry_read_dword(RegistryHive hive, std::u16string_view key, std::u16string_view name, uint32_t* out)
{
    Value v;
    RegistryResult r = readValue(hive, key, name, &v);
    if (!r.ok()) return r;
    if (!v.isDword)
        return failure(kRegistryWrongType, "registry value \"" + utf8_from_utf16(name) + "\" is not a number", hive,
                       key);
    *out = v.dword;
    return {};
}

RegistryResult registry_write_string(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                     std::u16string_view data)
{
    Value v;
    v.name = std::u16string(name);
    v.text = std::u16string(data);
    return writeValue(hive, key, std::move(v));
}

RegistryResult registry_write_dword(RegistryHive hive, std::u16string_view key, std::u16string_view name, uint32_t data)
{
    Value v;
    v.name = std::u16string(name);
    v.isDword = true;
    v.dword = data;
    return writeValue(hive, key, std::move(v));
}

RegistryResult registry_delete_value(RegistryHive hive, std::u16string_view key, std::u16string_view name)
{
    return changeValues(hive, key, false, [&](std::vector<Value>& values) {
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (sameName(it->name, name)) {
                values.erase(it);
                return RegistryResult{};
            }
        }
        return failure(kRegistryNotFound, "registry value \"" + utf8_from_utf16(name) + "\" not found", hive, key);
    });
}

RegistryResult registry_create_key(RegistryHive hive, std::u16string_view key)
{
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc)) return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    HiveLock lock(loc.hiveRoot, true);
    if (!lock.held() || !createKeyDirs(loc)) return failure(kRegistryIoFailed, "cannot create registry key", hive, key);
    return {};
}

RegistryResult registry_delete_key_tree(RegistryHive hive, std::u16string_view key)
{
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc) || loc.components.empty())
        return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    HiveLock lock(loc.hiveRoot, true);
    std::error_code ec;
    if (!fs::is_directory(loc.keyDir, ec)) return failure(kRegistryNotFound, "registry key not found", hive, key);
    fs::remove_all(loc.keyDir, ec);
    if (ec) return failure(kRegistryIoFailed, "cannot delete registry key", hive, key);
    return {};
}

RegistryResult registry_enum_subkeys(RegistryHive hive, std::u16string_view key, std::vector<std::u16string>* out)
{
    out->clear();
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc)) return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    HiveLock lock(loc.hiveRoot, false);
    std::error_code ec;
    if (!fs::is_directory(loc.keyDir, ec)) return failure(kRegistryNotFound, "registry key not found", hive, key);
    std::vector<std::pair<std::string, std::u16string>> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(loc.keyDir, ec)) {
        if (!entry.is_directory(ec)) continue;
        std::ifstream nameFile(entry.path() / kNameFile);
        std::string stored;
        std::getline(nameFile, stored);
        std::u16string name;
        if (!decodeField(stored, &name) || name.empty()) continue;
        found.emplace_back(entry.path().filename().string(), std::move(name));
    }
    std::sort(found.begin(), found.end());
    for (auto& f : found) out->push_back(std::move(f.second));
    return {};
}

bool registry_key_exists(RegistryHive hive, std::u16string_view key)
{
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc)) return false;
    HiveLock lock(loc.hiveRoot, false);
    std::error_code ec;
    return fs::is_directory(loc.keyDir, ec);
}
