#include "platform/registry/registry_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unordered_map>
#include <sys/file.h>
#include <unistd.h>

#include "platform/registry/registry_folder.h"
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
    RegistryValue data;
};

// One lock per hive, shared by every process: readers share it, writers hold it alone.
class HiveLock {
public:
    HiveLock(const fs::path& hiveRoot, bool exclusive)
    {
        const std::string lockFile = hiveRoot.native() + '/' + kLockFile;
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A writer makes the hive's folder the first time.
        if (fd_ < 0 && errno == ENOENT && exclusive) {
            std::error_code ec;
            fs::create_directories(hiveRoot, ec);
            fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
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

// `digits` hexadecimal digits of `text` from `at`; upper-case digits only where allowed
// (escapes take both, binary data is written in lower case only).
bool parseHex(std::string_view text, size_t at, size_t digits, bool upperAllowed, unsigned* out)
{
    unsigned v = 0;
    for (size_t k = 0; k < digits; ++k) {
        const char h = text[at + k];
        v <<= 4;
        if (h >= '0' && h <= '9')
            v |= unsigned(h - '0');
        else if (h >= 'a' && h <= 'f')
            v |= unsigned(h - 'a' + 10);
        else if (upperAllowed && h >= 'A' && h <= 'F')
            v |= unsigned(h - 'A' + 10);
        else
            return false;
    }
    *out = v;
    return true;
}

// Text encoding of names and strings: printable ASCII stays, everything else (and
// '%', space) becomes "%xxxx" per UTF-16 unit; a leading '=' keeps empty fields visible.
void appendField(std::string& out, std::u16string_view text)
{
    out.reserve(out.size() + 1 + text.size());
    out.push_back('=');
    for (char16_t c : text) {
        if (c > 0x20 && c < 0x7F && c != u'%')
            out.push_back(char(c));
        else
            registry_append_escaped_unit(out, c);
    }
}

std::string encodeField(std::u16string_view text)
{
    std::string out;
    appendField(out, text);
    return out;
}

bool decodeField(std::string_view field, std::u16string* out)
{
    if (field.empty() || field[0] != '=') return false;
    out->clear();
    for (size_t i = 1; i < field.size(); ++i) {
        if (field[i] != '%') {
            out->push_back(char16_t(static_cast<unsigned char>(field[i])));
            continue;
        }
        unsigned v = 0;
        if (i + 4 >= field.size() || !parseHex(field, i + 1, 4, true, &v)) return false;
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

// "=" and decimal digits, of a number no greater than `limit`.
bool decodeNumber(std::string_view field, uint64_t limit, uint64_t* out)
{
    if (field.size() < 2 || field[0] != '=') return false;
    uint64_t n = 0;
    for (const char c : field.substr(1)) {
        if (c < '0' || c > '9') return false;
        const unsigned digit = unsigned(c - '0');
        if (n > (limit - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *out = n;
    return true;
}

bool decodeBytes(std::string_view field, std::vector<uint8_t>* out)
{
    if (field.empty() || field[0] != '=' || field.size() % 2 == 0) return false;
    out->clear();
    for (size_t i = 1; i < field.size(); i += 2) {
        unsigned byte = 0;
        if (!parseHex(field, i, 2, false, &byte)) return false;
        out->push_back(uint8_t(byte));
    }
    return true;
}

// The fields of a line: the runs of characters between white space.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// One line: type, name, then the data fields ("multi_sz" has one per string, none
// for an empty list).
bool parseLine(std::string_view line, Value* v)
{
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() < 2 || !decodeField(fields[1], &v->name)) return false;
    const std::string_view type = fields[0];
    const std::vector<std::string_view> data(fields.begin() + 2, fields.end());
    RegistryValue& value = v->data;
    if (type == "multi_sz") {
        value.type = RegistryType::MultiString;
        for (const std::string_view field : data) {
            std::u16string text;
            if (!decodeField(field, &text)) return false;
            value.list.push_back(std::move(text));
        }
        return true;
    }
    if (data.size() != 1) return false;
    if (type == "sz") {
        value.type = RegistryType::String;
        return decodeField(data[0], &value.text);
    }
    if (type == "dword") {
        value.type = RegistryType::Dword;
        return decodeNumber(data[0], 0xFFFFFFFFull, &value.number);
    }
    if (type == "qword") {
        value.type = RegistryType::Qword;
        return decodeNumber(data[0], UINT64_MAX, &value.number);
    }
    if (type == "binary") {
        value.type = RegistryType::Binary;
        return decodeBytes(data[0], &value.bytes);
    }
    return false;
}

// Appends the value's line, written in place: a save formats every value of a tree.
void appendLine(std::string& out, std::u16string_view name, const RegistryValue& value)
{
    static const char kHex[] = "0123456789abcdef";
    const auto start = [&](const char* type) {
        out += type;
        appendField(out, name);
    };
    switch (value.type) {
        case RegistryType::String:
            start("sz ");
            out.push_back(' ');
            appendField(out, value.text);
            break;
        case RegistryType::Dword:
            start("dword ");
            out += " =" + std::to_string(uint32_t(value.number));
            break;
        case RegistryType::Qword:
            start("qword ");
            out += " =" + std::to_string(value.number);
            break;
        case RegistryType::MultiString:
            start("multi_sz ");
            for (const std::u16string& text : value.list) {
                out.push_back(' ');
                appendField(out, text);
            }
            break;
        case RegistryType::Binary:
            start("binary ");
            out += " =";
            for (uint8_t byte : value.bytes) {
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 15]);
            }
            break;
    }
    out.push_back('\n');
}

// A key's value file as read: the values, and the lines that do not read as one (damaged,
// or written by a newer program) or repeat an earlier name. Those lines are no value
// of the key, but they are what was stored: every rewrite of the file keeps them as
// they were, after the values, so no save loses them.
struct KeyFile {
    std::vector<Value> values;
    std::vector<std::string> kept;
};

KeyFile parseKeyFile(const std::string& content)
{
    KeyFile file;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string_view line(content.data() + start, end - start);
        start = end + 1;
        Value v;
        const auto named = [&](const Value& o) { return sameName(o.name, v.name); };
        if (parseLine(line, &v) && std::none_of(file.values.begin(), file.values.end(), named))
            file.values.push_back(std::move(v));
        else if (!line.empty())
            file.kept.emplace_back(line);
    }
    return file;
}

// A missing file is an empty key.
KeyFile readKeyFile(const RegistryFolder& keyDir)
{
    return parseKeyFile(keyDir.readFile(kValuesFile));
}

void appendKept(std::string& out, const std::vector<std::string>& kept)
{
    for (const std::string& line : kept) {
        out += line;
        out.push_back('\n');
    }
}

std::string formatValues(const std::vector<Value>& values, const std::vector<std::string>& kept)
{
    std::string content;
    for (const Value& v : values) appendLine(content, v.name, v.data);
    appendKept(content, kept);
    return content;
}

std::string formatEntries(const std::vector<const RegistryTreeEntry*>& entries)
{
    std::string content;
    for (const RegistryTreeEntry* entry : entries) appendLine(content, entry->name, entry->value);
    return content;
}

bool writeKeyFile(const RegistryFolder& keyDir, const KeyFile& file)
{
    return keyDir.writeFileAtomically(kValuesFile, formatValues(file.values, file.kept));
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

// The name a key folder's own name spells, undoing registry_escape_component; empty when
// the folder name is no escape of a name.
std::u16string nameFolderSpells(const std::string& escaped)
{
    std::u16string name;
    for (size_t i = 0; i < escaped.size(); ++i) {
        unsigned unit = 0;
        if (escaped[i] != '%') {
            name.push_back(char16_t(static_cast<unsigned char>(escaped[i])));
        } else if (i + 4 < escaped.size() && parseHex(escaped, i + 1, 4, false, &unit)) {
            name.push_back(char16_t(unit));
            i += 4;
        } else {
            return {};
        }
    }
    return !name.empty() && registry_escape_component(name) == escaped ? name : std::u16string();
}

// Makes `escaped`, the folder of the key `name`, in `parent` and opens it. A new folder
// whose own name does not spell its key's name as written (the escape lowers capitals)
// gets a "#name" file holding it; most names below the program's own keys are lower case
// and digits, and a tree save of them would otherwise write and sync a second file per
// key. `made` tells whether the folder is new. Closed when it cannot be made or opened,
// a link put in its place among them.
RegistryFolder makeKeyFolder(const RegistryFolder& parent, const std::string& escaped, std::u16string_view name,
                             bool* made)
{
    RegistryFolder folder = parent.makeChild(escaped, made);
    if (folder.isOpen() && *made && nameFolderSpells(escaped) != name &&
        !folder.writeFileAtomically(kNameFile, encodeField(name)))
        return {};
    return folder;
}

// Creates the key folders that are missing and opens the key's own. Folders are only
// ever made below ones that exist, so the walk starts from the key's own folder and goes
// up only as far as folders are missing: nearly every change goes to a key that exists,
// or below one made just before. `made`, when given, tells whether the key's own folder
// was new. Closed when a folder cannot be made.
RegistryFolder createKeyDirs(const RegistryLocation& loc, bool* made = nullptr)
{
    size_t present = loc.components.size();
    fs::path dir = loc.keyDir;
    RegistryFolder folder = RegistryFolder::open(dir);
    while (present > 0 && !folder.isOpen()) {
        dir = dir.parent_path();
        --present;
        folder = RegistryFolder::open(dir);
    }
    if (!folder.isOpen()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        folder = RegistryFolder::open(dir);
    }
    bool madeLast = false;
    for (size_t i = present; i < loc.components.size() && folder.isOpen(); ++i)
        folder = makeKeyFolder(folder, registry_escape_component(loc.components[i]), loc.components[i], &madeLast);
    if (made) *made = madeLast;
    return folder;
}

// The name the key folder `escaped` stands for, given the first line of its "#name" file
// (empty when it has none): the name written there when that is the name the folder was
// made for; otherwise (no file, or a damaged one) the name the folder's own name spells,
// so that the key reads where writes to it go and a save through the tree cannot drop
// its values unseen. Empty when neither gives a name.
std::u16string keyNameOf(const std::string& escaped, const std::string& nameLine)
{
    std::u16string name;
    if (decodeField(nameLine, &name) && !name.empty() && registry_escape_component(name) == escaped) return name;
    return nameFolderSpells(escaped);
}

// The name of the key folder `escaped` in `parent` (see keyNameOf).
std::u16string folderKeyName(const RegistryFolder& parent, const std::string& escaped)
{
    return keyNameOf(escaped, parent.readFirstLine(escaped + '/' + kNameFile));
}

bool listed(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The subkeys of a key folder as (folder name, name as written), in folder-name order.
std::vector<std::pair<std::string, std::u16string>> subkeysOf(const RegistryFolder& keyDir)
{
    std::vector<std::pair<std::string, std::u16string>> found;
    for (std::string& folder : keyDir.contents().folders) {
        std::u16string name = folderKeyName(keyDir, folder);
        if (!name.empty()) found.emplace_back(std::move(folder), std::move(name));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Reads the values of the key folder `keyDir`, which holds `contents`, and of the keys
// below it, in folder-name order. A key's files are read only when its listing has them:
// most keys have no "#name", and the keys that only lead to others no "#values".
void collectTree(const RegistryFolder& keyDir, RegistryFolder::Contents contents, const std::u16string& relative,
                 std::vector<RegistryTreeEntry>* out)
{
    if (listed(contents.others, kValuesFile))
        for (Value& v : readKeyFile(keyDir).values) out->push_back({relative, std::move(v.name), std::move(v.data)});
    std::sort(contents.folders.begin(), contents.folders.end());
    for (const std::string& folder : contents.folders) {
        const RegistryFolder subkey = keyDir.child(folder);
        RegistryFolder::Contents below = subkey.contents();
        const std::u16string name =
            keyNameOf(folder, listed(below.others, kNameFile) ? subkey.readFirstLine(kNameFile) : std::string());
        if (subkey.isOpen() && !name.empty())
            collectTree(subkey, std::move(below), relative.empty() ? name : relative + u"\\" + name, out);
    }
}

bool keepsName(RegistryNameFilter keep, std::u16string_view name)
{
    return keep && keep(name);
}

// Removes the key folder `name` in `parent`, no longer wanted, with the keys below it,
// except the lines of their value files that read as no value (see KeyFile), the values
// `keep` accepts, and the folders that hold them. False when something could not be
// removed.
bool removeKeepingUnread(const RegistryFolder& parent, const std::string& name, RegistryNameFilter keep)
{
    const RegistryFolder keyDir = parent.child(name);
    if (!keyDir.isOpen()) return parent.removeTree(name);
    bool ok = true, holds = false;
    for (const std::string& folder : keyDir.contents().folders) {
        ok = removeKeepingUnread(keyDir, folder, keep) && ok;
        holds = holds || keyDir.holds(folder);
    }
    KeyFile file = readKeyFile(keyDir);
    const size_t before = file.values.size();
    std::erase_if(file.values, [&](const Value& v) { return !keepsName(keep, v.name); });
    if (file.values.empty() && file.kept.empty() && !holds) return parent.removeTree(name) && ok;
    if (file.values.size() == before) return ok;
    return writeKeyFile(keyDir, file) && ok;
}

// A key of a tree being replaced.
struct WantedKey {
    std::u16string name;                                        // as written, for a key that must be made
    std::vector<const RegistryTreeEntry*> values;               // of the entries given
    std::map<std::string, std::unique_ptr<WantedKey>> subkeys;  // by folder name
};

// The key `path` below `top`, added with the keys above it when missing; null when a
// part of the path is too long to be a folder's name.
WantedKey* wantedKey(WantedKey& top, std::u16string_view path)
{
    WantedKey* at = &top;
    for (std::u16string& component : registry_split_key(path)) {
        std::string folder = registry_escape_component(component);
        if (folder.size() > 255) return nullptr;
        std::unique_ptr<WantedKey>& subkey = at->subkeys[std::move(folder)];
        if (!subkey) {
            subkey = std::make_unique<WantedKey>();
            subkey->name = std::move(component);
        }
        at = subkey.get();
    }
    return at;
}

// Saves the wanted key `want` in its folder `keyDir`, which this save made when `made`,
// and the keys below it, and removes the folders below it that the wanted tree does not
// hold. Of those, only the ones that name a key are keys to remove, as a read of the tree
// would have listed them. A folder this save made holds only the folders it made after
// it, so it is not listed; in a folder that was there, the subkeys it lists are opened
// as they are. Null when all went well, else what failed.
const char* saveWantedKey(const RegistryFolder& keyDir, const WantedKey& want, bool made, RegistryNameFilter keep)
{
    RegistryFolder::Contents contents;
    if (!made) {
        contents = keyDir.contents();
        std::sort(contents.folders.begin(), contents.folders.end());
    }
    // A file that holds just the wanted values, the common case, has no other lines to
    // keep and is not read line by line; else the values `keep` accepts and the lines
    // that read as no value go after the wanted values.
    const std::string stored = listed(contents.others, kValuesFile) ? keyDir.readFile(kValuesFile) : std::string();
    std::string content = formatEntries(want.values);
    if (stored != content) {
        const KeyFile old = parseKeyFile(stored);
        for (const Value& v : old.values)
            if (keepsName(keep, v.name) &&
                std::none_of(want.values.begin(), want.values.end(),
                             [&](const RegistryTreeEntry* w) { return sameName(w->name, v.name); }))
                appendLine(content, v.name, v.data);
        appendKept(content, old.kept);
        if (stored != content &&
            !(content.empty() ? keyDir.removeFile(kValuesFile) : keyDir.writeFileAtomically(kValuesFile, content)))
            return "cannot save registry key";
    }
    for (const std::string& folder : contents.folders)
        if (!want.subkeys.count(folder) && !folderKeyName(keyDir, folder).empty() &&
            !removeKeepingUnread(keyDir, folder, keep))
            return "cannot delete registry key";
    for (const auto& [folder, subkey] : want.subkeys) {
        bool subkeyMade = false;
        const RegistryFolder subkeyDir = std::binary_search(contents.folders.begin(), contents.folders.end(), folder)
                                             ? keyDir.child(folder)
                                             : makeKeyFolder(keyDir, folder, subkey->name, &subkeyMade);
        if (!subkeyDir.isOpen()) return "cannot create registry key";
        if (const char* failed = saveWantedKey(subkeyDir, *subkey, subkeyMade, keep)) return failed;
    }
    return nullptr;
}

template <typename Change>
RegistryResult changeValues(RegistryHive hive, std::u16string_view key, bool createKey, Change change)
{
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc)) return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    HiveLock lock(loc.hiveRoot, true);
    if (!lock.held()) return failure(kRegistryIoFailed, "cannot lock the registry", hive, key);
    const RegistryFolder keyDir = createKey ? createKeyDirs(loc) : RegistryFolder::open(loc.keyDir);
    if (!keyDir.isOpen() && createKey) return failure(kRegistryIoFailed, "cannot create registry key", hive, key);
    if (!keyDir.isOpen()) return failure(kRegistryNotFound, "registry key not found", hive, key);
    KeyFile file = readKeyFile(keyDir);
    const RegistryResult changed = change(file.values);
    if (!changed.ok()) return changed;
    if (!writeKeyFile(keyDir, file)) return failure(kRegistryIoFailed, "cannot save registry key", hive, key);
    return {};
}

RegistryResult readValue(RegistryHive hive, std::u16string_view key, std::u16string_view name, Value* out)
{
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc)) return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    HiveLock lock(loc.hiveRoot, false);
    const RegistryFolder keyDir = RegistryFolder::open(loc.keyDir);
    if (!keyDir.isOpen()) return failure(kRegistryNotFound, "registry key not found", hive, key);
    for (Value& v : readKeyFile(keyDir).values) {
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

RegistryResult registry_read_value(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                   RegistryValue* out)
{
    Value v;
    RegistryResult r = readValue(hive, key, name, &v);
    if (r.ok()) *out = std::move(v.data);
    return r;
}

RegistryResult registry_write_value(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                    const RegistryValue& value)
{
    return writeValue(hive, key, Value{std::u16string(name), value});
}

RegistryResult registry_read_string(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                    std::u16string* out)
{
    RegistryValue v;
    RegistryResult r = registry_read_value(hive, key, name, &v);
    if (!r.ok()) return r;
    if (v.type != RegistryType::String)
        return failure(kRegistryWrongType, "registry value \"" + utf8_from_utf16(name) + "\" is not a string", hive,
                       key);
    *out = std::move(v.text);
    return {};
}

RegistryResult registry_read_dword(RegistryHive hive, std::u16string_view key, std::u16string_view name, uint32_t* out)
{
    RegistryValue v;
    RegistryResult r = registry_read_value(hive, key, name, &v);
    if (!r.ok()) return r;
    if (v.type != RegistryType::Dword)
        return failure(kRegistryWrongType, "registry value \"" + utf8_from_utf16(name) + "\" is not a number", hive,
                       key);
    *out = uint32_t(v.number);
    return {};
}

RegistryResult registry_write_string(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                     std::u16string_view data)
{
    RegistryValue v;
    v.text = std::u16string(data);
    return registry_write_value(hive, key, name, v);
}

RegistryResult registry_write_dword(RegistryHive hive, std::u16string_view key, std::u16string_view name, uint32_t data)
{
    RegistryValue v;
    v.type = RegistryType::Dword;
    v.number = data;
    return registry_write_value(hive, key, name, v);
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
    if (!lock.held() || !createKeyDirs(loc).isOpen())
        return failure(kRegistryIoFailed, "cannot create registry key", hive, key);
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
    const RegistryFolder keyDir = RegistryFolder::open(loc.keyDir);
    if (!keyDir.isOpen()) return failure(kRegistryNotFound, "registry key not found", hive, key);
    std::vector<std::pair<std::string, std::u16string>> found = subkeysOf(keyDir);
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

RegistryResult registry_read_tree(RegistryHive hive, std::u16string_view key, std::vector<RegistryTreeEntry>* out)
{
    out->clear();
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc)) return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    HiveLock lock(loc.hiveRoot, false);
    if (const RegistryFolder keyDir = RegistryFolder::open(loc.keyDir); keyDir.isOpen())
        collectTree(keyDir, keyDir.contents(), {}, out);
    return {};
}

RegistryResult registry_replace_tree(RegistryHive hive, std::u16string_view key,
                                     const std::vector<RegistryTreeEntry>& entries, RegistryNameFilter keep)
{
    RegistryLocation loc;
    if (!registry_locate(hive, key, &loc) || loc.components.empty())
        return failure(kRegistryInvalidName, "invalid registry key", hive, key);
    WantedKey top;  // the tree's own key stays, even when it ends up empty
    // A key's values need not come together (the settings layer lists them in name order,
    // where a key's subkeys can come between its values), so each key is looked up by its
    // path as given, and split into its folders only the first time.
    std::unordered_map<std::u16string_view, WantedKey*> byPath;
    for (const RegistryTreeEntry& entry : entries) {
        WantedKey*& want = byPath[entry.key];
        if (!want && !(want = wantedKey(top, entry.key)))
            return failure(kRegistryInvalidName, "invalid registry key", hive, key);
        std::vector<const RegistryTreeEntry*>& values = want->values;
        auto same = std::find_if(values.begin(), values.end(),
                                 [&](const RegistryTreeEntry* v) { return sameName(v->name, entry.name); });
        if (same != values.end())
            *same = &entry;
        else
            values.push_back(&entry);
    }

    HiveLock lock(loc.hiveRoot, true);
    if (!lock.held()) return failure(kRegistryIoFailed, "cannot lock the registry", hive, key);
    bool made = false;
    const RegistryFolder root = createKeyDirs(loc, &made);
    if (!root.isOpen()) return failure(kRegistryIoFailed, "cannot create registry key", hive, key);
    if (const char* failed = saveWantedKey(root, top, made, keep)) return failure(kRegistryIoFailed, failed, hive, key);
    return {};
}
