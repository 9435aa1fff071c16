#pragma once
// The worker thread of a timing, audio or mirror session: started only when idle, stopped
// and joined at most once per start, with start and stop serialised.

#include <mutex>
#include <thread>

struct session_thread_t {
    std::thread thread;
    // Guards running and joined, and whatever the owner posts to its thread.
    std::mutex run_lock;
    // Serialises start and stop; taken before the run lock.
    std::mutex stop_lock;
    int running = 0;
    // 1 while no thread exists.
    int joined = 1;
};

bool session_thread_running(session_thread_t& worker);
// Called by the thread when it leaves its loop on its own or on a stop.
void session_thread_exited(session_thread_t& worker);

// When idle: prepare() (false leaves it idle), then the thread running body. When the
// thread cannot be made, undo() releases what prepare() took. True when a thread started.
template <class Prepare, class Body, class Undo>
bool session_thread_start(session_thread_t& worker, Prepare prepare, Body body, Undo undo)
{
    std::lock_guard<std::mutex> stop(worker.stop_lock);
    {
        std::lock_guard<std::mutex> lock(worker.run_lock);
        if (worker.running || !worker.joined) return false;
    }
    if (!prepare()) return false;
    {
        std::lock_guard<std::mutex> lock(worker.run_lock);
        worker.running = 1;
        worker.joined = 0;
    }
    try {
        worker.thread = std::thread(body);
        return true;
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(worker.run_lock);
            worker.running = 0;
            worker.joined = 1;
        }
        undo();
        return false;
    }
}

// When a thread exists: clears running, wake() rouses the thread, the thread is joined and
// cleanup() releases what it used. Repeatable.
template <class Wake, class Cleanup>
void session_thread_stop(session_thread_t& worker, Wake wake, Cleanup cleanup)
{
    std::lock_guard<std::mutex> stop(worker.stop_lock);
    {
        std::lock_guard<std::mutex> lock(worker.run_lock);
        if (worker.joined) return;
        worker.running = 0;
    }
    wake();
    if (worker.thread.joinable()) worker.thread.join();
    cleanup();
    std::lock_guard<std::mutex> lock(worker.run_lock);
    worker.joined = 1;
}
