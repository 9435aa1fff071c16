#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Processor times of the whole machine, in the kernel's clock ticks; idle includes the
// time spent waiting for I/O.
struct CpuTimes {
    uint64_t total = 0;
    uint64_t idle = 0;
};

// Physical memory in bytes.
struct MemoryStatus {
    uint64_t total = 0;
    uint64_t available = 0;
};

// One GPU the kernel's DRM layer lists (a "cardN" node); a driver offers use and memory
// figures or not.
struct DrmCard {
    std::string name;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    double busyPercent = -1;  // -1: the driver offers no figure
    bool memoryKnown = false;
    uint64_t memoryUsed = 0;
    uint64_t memoryTotal = 0;
};

enum class NetworkKind { Other, Ethernet, Wireless, Bluetooth };

// One network interface and its byte counters.
struct NetworkInterface {
    uint64_t index = 0;  // the kernel's interface index, stable while the interface exists
    std::string name;
    std::string alias;  // the user-visible name: the interface alias when set, else its name
    bool up = false;
    bool connected = false;
    bool hardware = false;  // backed by a device, not a virtual or filter interface
    NetworkKind kind = NetworkKind::Other;
    uint64_t receivedBytes = 0;
    uint64_t sentBytes = 0;
};

// Reads the figures under `root` ("" for the machine itself; tests give a folder holding
// "proc/..." and "sys/..."). Stateless and cheap to copy; any thread.
class SystemReader {
public:
    explicit SystemReader(std::string root = std::string()) : root_(std::move(root)) {}

    bool cpuTimes(CpuTimes* out) const;
    bool memoryStatus(MemoryStatus* out) const;
    // The cards in name order; none when the DRM class is missing.
    std::vector<DrmCard> drmCards() const;
    // False when the network class cannot be read at all.
    bool networkInterfaces(std::vector<NetworkInterface>* out) const;

    // Reads one whole file below the root; false when it cannot be read.
    bool readFile(const std::string& path, std::string* text) const;

private:
    std::string root_;
};
