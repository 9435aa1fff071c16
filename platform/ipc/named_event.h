#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ipc/shared_mapping.h"

// An auto-reset event that other processes (32- or 64-bit) can set: one set releases
// one wait, and sets while it is already signalled do not add up.
class IpcNamedEvent {
public:
    IpcNamedEvent() = default;
    ~IpcNamedEvent();
    IpcNamedEvent(const IpcNamedEvent&) = delete;
    IpcNamedEvent& operator=(const IpcNamedEvent&) = delete;

    // Creates the event (not signalled). The creator removes the name when it closes,
    // as the last handle of its own event would on the original system.
    bool create(std::u16string_view name, uint32_t* error);
    // Opens an event somebody else created; fails with kIpcErrorFileNotFound when
    // there is none (its creator is gone).
    bool openExisting(std::u16string_view name, uint32_t* error);
    void close();
    bool isOpen() const { return mapping_.isOpen(); }
    // Whether another program removed the event's name: nobody can open this event any
    // more to set it.
    bool removed() const { return mapping_.removed(); }

    void set();
    void reset();
    // True when the event was signalled (and is now reset) before the monotonic clock
    // reached `deadlineNs`.
    bool waitUntilNs(int64_t deadlineNs);
    bool waitMs(uint32_t timeoutMs);

private:
    uint32_t* word() const { return static_cast<uint32_t*>(mapping_.data()); }

    IpcFileMapping mapping_;
    std::u16string createdName_;
};

// Size of the shared record of one event.
inline constexpr size_t kIpcEventRecordBytes = 64;
