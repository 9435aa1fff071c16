/*
 * Reads kernel text files below /proc and /sys, each path prefixed with root_, to report CPU
 * times, memory, graphics cards and network interfaces. Every query reads whole files through
 * readFile and turns their text into numbers with small parsers; a missing optional file leaves
 * its field as initialized. cpuTimes and memoryStatus fail on a missing or malformed file,
 * drmCards returns whatever cards it finds, and networkInterfaces fails only when the net folder
 * is absent.
 */
#include "platform/system/system_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The kernel's interface type of Ethernet-like links (ARPHRD_ETHER).
constexpr uint64_t kEthernetType = 1;

// Accepts one unsigned number with blanks around it and a trailing newline: "  42\n" gives 42. A
// leading '-' is refused because strtoull would otherwise negate it, overflow fails through errno,
// and the output stays untouched on failure.
bool parse_unsigned(const std::string& text, uint64_t* value, int base = 10)
{
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin == '\0' || *begin == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(begin, &end, base);
    if (errno != 0 || end == begin) return false;
    while (*end == ' ' || *end == '\n' || *end == '\t') ++end;
    if (*end != '\0') return false;
    *value = parsed;
    return true;
}

// Keeps the text before the first newline, so "up\n" compares equal to "up".
std::string first_line(std::string text)
{
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
}

std::vector<std::string> list_folder(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." and also any other name starting with a dot.
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// "KEY=value" lines of a uevent file.
std::string uevent_value(const std::string& text, const std::string& key)
{
    // A match needs the key at a line start followed by '=': for "DEVTYPE=wlan" and key DEVTYPE
    // the result is "wlan"; a missing key gives an empty string.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, key.size(), key) == 0 && at + key.size() < end && text[at + key.size()] == '=')
            return text.substr(at + key.size() + 1, end - at - key.size() - 1);
        at = end + 1;
    }
    return {};
}

}  // namespace

bool SystemReader::readFile(const std::string& path, std::string* text) const
{
    // The text is cleared only once the file opens, so a failed open leaves the caller's earlier
    // text.
    const int fd = ::open((root_ + path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried rather than reported; reading loops until end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(buffer, size_t(n));
    }
    ::close(fd);
    return true;
}

bool SystemReader::cpuTimes(CpuTimes* out) const
{
    std::string text;
    if (!readFile("/proc/stat", &text)) return false;
    const std::string line = first_line(text);
    // Only the first line, the sum over all CPUs, is used.
    if (line.compare(0, 4, "cpu ") != 0) return false;
    // user nice system idle iowait irq softirq steal; guest time is already in user.
    // Old kernels give fewer fields; idle and iowait must be there.
    uint64_t fields[8] = {};
    int count = 0;
    const char* at = line.c_str() + 4;
    while (count < 8) {
        while (*at == ' ') ++at;
        if (*at < '0' || *at > '9') break;
        char* end = nullptr;
        fields[count++] = std::strtoull(at, &end, 10);
        at = end;
    }
    // For example "cpu 100 0 50 800 50" reads five fields, so total is 1000 and idle, idle plus
    // iowait, is 850; the three missing fields stay zero.
    if (count < 5) return false;
    uint64_t total = 0;
    for (uint64_t f : fields) total += f;
    out->total = total;
    out->idle = fields[3] + fields[4];
    return true;
}

bool SystemReader::memoryStatus(MemoryStatus* out) const
{
    std::string text;
    if (!readFile("/proc/meminfo", &text)) return false;
    bool haveTotal = false, haveAvailable = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        if (key != "MemTotal" && key != "MemAvailable") continue;
        std::string value = line.substr(colon + 1);
        const size_t unit = value.find("kB");
        // A wanted line without a kB unit or with an unreadable number fails the whole call rather
        // than reporting a partial status.
        if (unit == std::string::npos) return false;
        value.resize(unit);
        uint64_t kib = 0;
        if (!parse_unsigned(value, &kib)) return false;
        if (key == "MemTotal") {
            out->total = kib * 1024;
            haveTotal = true;
        } else {
            out->available = kib * 1024;
            haveAvailable = true;
        }
    }
    // Both values must have been seen and available may not exceed total; "MemTotal: 16384 kB"
    // gives 16777216 bytes.
    return haveTotal && haveAvailable && out->available <= out->total;
}

std::vector<DrmCard> SystemReader::drmCards() const
{
    std::vector<DrmCard> cards;
    const std::string base = "/sys/class/drm/";
    for (const std::string& name : list_folder(root_ + base)) {
        // "card0" is the device; "card0-HDMI-A-1" and the like are its connectors.
        if (name.compare(0, 4, "card") != 0 || name.find('-') != std::string::npos) continue;
        // Any attribute that is missing or unparsable leaves that field of the card at its
        // default.
        const std::string device = base + name + "/device/";
        DrmCard card;
        card.name = name;
        std::string text;
        uint64_t value = 0;
        // Vendor and device ids are hex; strtoull with base 16 also takes a leading 0x.
        if (readFile(device + "vendor", &text) && parse_unsigned(text, &value, 16)) card.vendorId = uint32_t(value);
        if (readFile(device + "device", &text) && parse_unsigned(text, &value, 16)) card.deviceId = uint32_t(value);
        if (readFile(device + "gpu_busy_percent", &text) && parse_unsigned(text, &value))
            card.busyPercent = double(value);
        uint64_t used = 0, total = 0;
        // Memory counts as known only when both used and total parse.
        if (readFile(device + "mem_info_vram_used", &text) && parse_unsigned(text, &used) &&
            readFile(device + "mem_info_vram_total", &text) && parse_unsigned(text, &total)) {
            card.memoryKnown = true;
            card.memoryUsed = used;
            card.memoryTotal = total;
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

bool SystemReader::networkInterfaces(std::vector<NetworkInterface>* out) const
{
    out->clear();
    const std::string base = "/sys/class/net/";
    struct stat st {};
    // An interface whose ifindex cannot be read is skipped rather than failing the call.
    if (::stat((root_ + base).c_str(), &st) != 0) return false;
    for (const std::string& name : list_folder(root_ + base)) {
        const std::string folder = base + name + "/";
        NetworkInterface item;
        item.name = name;
        std::string text;
        uint64_t value = 0;
        if (!readFile(folder + "ifindex", &text) || !parse_unsigned(text, &item.index)) continue;
        item.alias = readFile(folder + "ifalias", &text) ? first_line(text) : std::string();
        if (item.alias.empty()) item.alias = name;
        item.up = readFile(folder + "operstate", &text) && first_line(text) == "up";
        // Reading the carrier of a down interface fails; that counts as not connected.
        item.connected = readFile(folder + "carrier", &text) && first_line(text) == "1";
        item.hardware = exists(root_ + folder + "device");
        std::string uevent;
        // An unreadable uevent leaves the text empty, so no DEVTYPE matches.
        readFile(folder + "uevent", &uevent);
        const std::string devtype = uevent_value(uevent, "DEVTYPE");
        // Kinds are tried as bluetooth, wireless, then Ethernet; an interface matching none keeps
        // the kind NetworkInterface starts with.
        if (devtype == "bluetooth")
            item.kind = NetworkKind::Bluetooth;
        else if (devtype == "wlan" || exists(root_ + folder + "wireless") || exists(root_ + folder + "phy80211"))
            item.kind = NetworkKind::Wireless;
        else if (readFile(folder + "type", &text) && parse_unsigned(text, &value) && value == kEthernetType)
            item.kind = NetworkKind::Ethernet;
        // Unreadable or malformed counters leave the byte counts as initialized.
        if (readFile(folder + "statistics/rx_bytes", &text)) parse_unsigned(text, &item.receivedBytes);
        if (readFile(folder + "statistics/tx_bytes", &text)) parse_unsigned(text, &item.sentBytes);
        out->push_back(std::move(item));
    }
    return true;
}
