#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace camera {

// The filter's process-wide diagnostic log: every record goes to the debugger
// channel at once and into a queue of at most 256 lines that flush points append to
// "camera-<pid>.log" in CorvaneLauncher's per-user "logs" folder.
class CameraLog {
public:
    static constexpr size_t kLineBytes = 2048;
    static constexpr size_t kQueueLines = 256;
    static constexpr uint64_t kFileLimitBytes = 4'194'304;

    static CameraLog& instance();

    CameraLog() = default;
    CameraLog(const CameraLog&) = delete;
    CameraLog& operator=(const CameraLog&) = delete;

    void write(const char* event, int32_t hr, uint32_t formatCode, int32_t width, int32_t height, int64_t interval,
               std::string_view detail, int camera, bool flush);
    // Appends the queue to the log file under the logger's lock; true when the queue
    // was written (or empty).
    bool flushQueued();

    // The queued lines, oldest first (for tests and the flush).
    std::deque<std::string> queued();
    // Folder of the log file: <data home>/CorvaneLauncher/CorvaneLauncher/logs, or an
    // empty string when the data home is unknown or unreasonably long.
    static std::string folder();
    static std::string filePath();

private:
    // Callers hold mutex_.
    bool flush();

    std::mutex mutex_;
    std::deque<std::string> queue_;
};

// One formatted record with its CR LF; empty when it does not fit the line buffer.
std::string camera_log_format_record(const char* event, int32_t hr, uint32_t formatCode, int32_t width, int32_t height,
                                     int64_t interval, std::string_view detail, int camera);

}  // namespace camera
