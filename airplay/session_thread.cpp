/*
 * Reads and clears the worker's running flag under the run lock shared with start and stop.
 */
#include "airplay/session_thread.h"

bool session_thread_running(session_thread_t& worker)
{
    std::lock_guard<std::mutex> lock(worker.run_lock);
    return worker.running != 0;
}

void session_thread_exited(session_thread_t& worker)
{
    std::lock_guard<std::mutex> lock(worker.run_lock);
    worker.running = 0;
}
