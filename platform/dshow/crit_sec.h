#pragma once

#include <mutex>

namespace dshow {

// The recursive lock of a filter and its pins.
class CCritSec {
public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    std::recursive_mutex& native() { return mutex_; }

private:
    std::recursive_mutex mutex_;
};

using CAutoLock = std::lock_guard<std::recursive_mutex>;

}  // namespace dshow
