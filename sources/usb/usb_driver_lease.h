#pragma once

#include "platform/ipc/named_claim.h"
#include "platform/ipc/named_event.h"
#include "platform/process/spawned_process.h"
#include "sources/usb/phone_device.h"

#include <QString>

#include <functional>
#include <string>

// A temporary hold on one phone's USB device: exclusive per phone across every process
// of the machine, and, where the phone needs it, a component-installer run that takes
// the kernel's driver off the phone for the session and gives it back at the end.
//
// Thread: the channel's worker thread only. Owns its events and the installer process.
class UsbDriverLease {
public:
    struct Options {
        std::string installer;           // program file; empty: "Oskavel" beside the running program
        int64_t releaseWaitMs = 30'000;  // how long release() waits for the installer's end
    };

    UsbDriverLease();
    explicit UsbDriverLease(Options options);
    ~UsbDriverLease();
    UsbDriverLease(const UsbDriverLease&) = delete;
    UsbDriverLease& operator=(const UsbDriverLease&) = delete;

    // True when the phone can be used. `cancel` may be empty; once it returns true the
    // wait for the installer ends and the lease is given back (error then empty).
    bool acquire(const PhoneDevice& phone, QString& error, const std::function<bool()>& cancel);
    // True when the phone was handed back cleanly.
    bool release(QString& error);

    bool holdsOwnerEvent() const { return ownerEvent_.isOpen(); }
    bool active() const { return active_; }
    static std::string defaultInstaller();

private:
    Options options_;
    IpcNamedClaim ownerClaim_;
    IpcNamedEvent ownerEvent_;
    IpcNamedEvent readyEvent_;
    SpawnedProcess installer_;
    bool active_ = false;
    std::string markerPath_;
};
