#pragma once

#include <cstdint>
#include <string_view>

// A name that one holder at a time may claim, machine-wide for the user: the claim that
// creating a named event gives on the original system when the event "already existed".
// It ends with close() or with the holder's process, so a crash never leaves it held.
class IpcNamedClaim {
public:
    IpcNamedClaim() = default;
    ~IpcNamedClaim();
    IpcNamedClaim(const IpcNamedClaim&) = delete;
    IpcNamedClaim& operator=(const IpcNamedClaim&) = delete;

    // False with kIpcErrorAlreadyExists while another holder (this process included) has
    // the name, or with the error that kept the claim from being made.
    bool claim(std::u16string_view name, uint32_t* error);
    void close();
    bool isHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
