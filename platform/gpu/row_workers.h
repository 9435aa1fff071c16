#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::gpu {

// The device's shader cores: splits the rows of a large draw across a few threads. The
// threads start with the first draw that needs them and stop with the device.
class RowWorkers {
public:
    RowWorkers() = default;
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;
    ~RowWorkers();

    // Calls body(first, last) for consecutive row ranges covering [begin, end); returns
    // once every range is done. The caller's thread takes part.
    void run(int32_t begin, int32_t end, const std::function<void(int32_t, int32_t)>& body);

private:
    // One draw as every thread sees it. Each thread copies it under `mutex`, so a worker
    // still leaving a finished draw keeps that draw's range count and cannot claim a
    // range of the next one while the caller is filling it in.
    struct Draw {
        const std::function<void(int32_t, int32_t)>* body = nullptr;
        int32_t first = 0;
        int32_t rowsPerRange = 0;
        int32_t rows = 0;
        uint32_t ranges = 0;
        uint32_t generation = 0;
    };

    void start();
    void work();
    // Claims and runs ranges of `draw` until none is left.
    void drain(const Draw& draw);

    std::mutex runMutex;  // one draw at a time
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::vector<std::thread> threads;
    bool stopping = false;
    Draw current;  // guarded by `mutex`
    // High half: generation; low half: next range index of that generation.
    std::atomic<uint64_t> cursor{0};
    uint32_t pending = 0;
};

}  // namespace platform::gpu
