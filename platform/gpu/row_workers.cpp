#include "platform/gpu/row_workers.h"

#include <algorithm>

namespace platform::gpu {

RowWorkers::~RowWorkers() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
}

void RowWorkers::start() {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
    for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
}

void RowWorkers::work() {
    uint32_t seen = 0;
    for (;;) {
        uint32_t current;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            current = seen = generation;
        }
        drain(current);
    }
}

void RowWorkers::drain(uint32_t current) {
    for (;;) {
        uint64_t value = cursor.load();
        uint32_t index;
        do {
            if (static_cast<uint32_t>(value >> 32) != current) return;
            index = static_cast<uint32_t>(value);
            if (index >= ranges) return;
        } while (!cursor.compare_exchange_weak(value, value + 1));
        const int32_t from = first + static_cast<int32_t>(index) * rowsPerRange;
        (*body)(from, std::min(from + rowsPerRange, first + rows));
        std::lock_guard lock(mutex);
        if (--pending == 0) finished.notify_all();
    }
}

void RowWorkers::run(int32_t begin, int32_t end, const std::function<void(int32_t, int32_t)>& work) {
    if (end <= begin) return;
    std::lock_guard serial(runMutex);
    uint32_t current;
    {
        std::lock_guard lock(mutex);
        if (threads.empty()) start();
        body = &work;
        first = begin;
        rows = end - begin;
        const int32_t parts = static_cast<int32_t>(threads.size() + 1) * 4;
        rowsPerRange = std::max<int32_t>(1, (rows + parts - 1) / parts);
        ranges = static_cast<uint32_t>((rows + rowsPerRange - 1) / rowsPerRange);
        pending = ranges;
        current = ++generation;
        cursor.store(static_cast<uint64_t>(current) << 32);
    }
    wake.notify_all();
    drain(current);
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return pending == 0; });
    body = nullptr;
}

}  // namespace platform::gpu
