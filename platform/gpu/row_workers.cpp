/*
 * Splits a row range into chunks that a small pool of threads and the calling thread claim through
 * one atomic cursor. run publishes a Draw under the mutex with the next generation, resets the
 * cursor and wakes the workers. Each worker copies that Draw, and drain claims chunk indices until
 * the cursor shows another generation or no index is left. Each finished chunk lowers pending, and
 * run returns only once pending is zero; runMutex keeps calls to run from overlapping.
 */
#include "platform/gpu/row_workers.h"

#include "platform/process/usable_cores.h"

#include <algorithm>

namespace platform::gpu {

RowWorkers::~RowWorkers()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
}

void RowWorkers::start()
{
    // One thread fewer than the usable cores, capped at seven, because the caller drains too; with
    // one core no worker starts.
    const unsigned count = std::clamp(process_usable_cores(), 1u, 8u) - 1;
    for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
}

void RowWorkers::work()
{
    uint32_t seen = 0;
    for (;;) {
        Draw draw;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || current.generation != seen; });
            if (stopping) return;
            draw = current;
            seen = draw.generation;
        }
        drain(draw);
    }
}

void RowWorkers::drain(const Draw& draw)
{
    for (;;) {
        uint64_t value = cursor.load();
        uint32_t index;
        do {
            if (static_cast<uint32_t>(value >> 32) != draw.generation) return;
            index = static_cast<uint32_t>(value);
            if (index >= draw.ranges) return;
        } while (!cursor.compare_exchange_weak(value, value + 1));
        const int32_t from = draw.first + static_cast<int32_t>(index) * draw.rowsPerRange;
        (*draw.body)(from, std::min(from + draw.rowsPerRange, draw.first + draw.rows));
        std::lock_guard lock(mutex);
        if (--pending == 0) finished.notify_all();
    }
}

void RowWorkers::run(int32_t begin, int32_t end, const std::function<void(int32_t, int32_t)>& work)
{
    if (end <= begin) return;
    std::lock_guard serial(runMutex);
    Draw draw;
    {
        std::lock_guard lock(mutex);
        if (threads.empty()) start();
        draw.body = &work;
        draw.first = begin;
        draw.rows = end - begin;
        const int32_t parts = static_cast<int32_t>(threads.size() + 1) * 4;
        // Example: 1000 rows and four workers give 20 parts, 50 rows per range and 20 ranges; 7
        // rows give 1 row per range and 7 ranges.
        draw.rowsPerRange = std::max<int32_t>(1, (draw.rows + parts - 1) / parts);
        draw.ranges = static_cast<uint32_t>((draw.rows + draw.rowsPerRange - 1) / draw.rowsPerRange);
        draw.generation = current.generation + 1;
        pending = draw.ranges;
        current = draw;
        cursor.store(static_cast<uint64_t>(draw.generation) << 32);
    }
    wake.notify_all();
    drain(draw);
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return pending == 0; });
    current.body = nullptr;
}

}  // namespace platform::gpu
