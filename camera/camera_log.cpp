/*
 * Formats diagnostic records and keeps them in one process-wide queue. write formats a line and
 * sends it to debug output at once. It then queues the line under the mutex. A flush appends the
 * whole queue to a per-process file in a per-user folder. The queue is cleared only after a
 * complete write, so a failed flush keeps its lines for a later try. Past 256 lines, the oldest
 * are dropped.
 */
#include "camera/camera_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "camera/camera_subtypes.h"
#include "camera/debug_output.h"

namespace camera {

CameraLog& CameraLog::instance()
{
    // A function-local static is created on the first call, so every caller shares one logger.
    static CameraLog log;
    return log;
}

std::string camera_log_format_record(const char* event, int32_t hr, uint32_t code, int32_t width, int32_t height,
                                     int64_t interval, std::string_view detail, int camera)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // This is the millisecond part of the current second; for example, 1,700,000,000,123 ms since
    // the epoch gives 123.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // gmtime_r fills the caller's struct, so concurrent writers do not share one result, and the
    // stamp is UTC, hence the Z.
    gmtime_r(&seconds, &utc);

    const uint64_t bytes = CameraSubtypeTable::imageSize(code, width, height);
    char line[CameraLog::kLineBytes];
    // The channel is the camera index plus one. hr is printed as its 32-bit pattern, so -1 shows
    // as 0xffffffff. detail is printed with a precision, so it needs no terminator.
    const int length = std::snprintf(
        line, sizeof line,
        "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ pid=%lu channel=%d %s hr=0x%08lx %s %dx%d interval_100ns=%lld "
        "stride=%d bytes=%d %.*s\r\n",
        static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_mon + 1),
        static_cast<unsigned>(utc.tm_mday), static_cast<unsigned>(utc.tm_hour), static_cast<unsigned>(utc.tm_min),
        static_cast<unsigned>(utc.tm_sec), static_cast<unsigned>(millis), static_cast<unsigned long>(getpid()),
        camera + 1, event, static_cast<unsigned long>(static_cast<uint32_t>(hr)), CameraSubtypeTable::name(code), width,
        height, static_cast<long long>(interval), CameraSubtypeTable::stride(code, width), static_cast<int>(bytes),
        static_cast<int>(detail.size()), detail.empty() ? "" : detail.data());
    // snprintf returns the length it wanted, so a length of 2048 or more means the record was cut
    // off; such a record is dropped, not stored partly.
    if (length < 0 || static_cast<size_t>(length) >= sizeof line) return {};
    return std::string(line, static_cast<size_t>(length));
}

void CameraLog::write(const char* event, int32_t hr, uint32_t code, int32_t width, int32_t height, int64_t interval,
                      std::string_view detail, int camera, bool flushNow)
{
    std::string line = camera_log_format_record(event, hr, code, width, height, interval, detail, camera);
    if (line.empty()) return;  // too long for the line buffer: dropped entirely
    debug_output(line);
    std::lock_guard<std::mutex> guard(mutex_);
    // The queue is trimmed from the front, so the newest 256 lines survive.
    queue_.push_back(std::move(line));
    while (queue_.size() > kQueueLines) queue_.pop_front();
    if (flushNow) flush();
}

bool CameraLog::flushQueued()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return flush();
}

std::deque<std::string> CameraLog::queued()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_;
}

std::string CameraLog::folder()
{
    // The per-user data home stands where the original reads LOCALAPPDATA.
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    }
    // An empty folder makes flush return false, and the queue is kept.
    if (base.empty() || base.size() > 159) return {};
    return base + "/CorvaneLauncher/CorvaneLauncher/logs";
}

std::string CameraLog::filePath()
{
    const std::string dir = folder();
    if (dir.empty()) return {};
    return dir + "/camera-" + std::to_string(static_cast<unsigned long>(getpid())) + ".log";
}

bool CameraLog::flush()
{
    // An empty queue counts as written without touching the file system.
    if (queue_.empty()) return true;
    std::string block;
    for (const std::string& line : queue_) block += line;

    const std::string dir = folder();
    if (dir.empty()) return false;
    // Unlike the Windows folder it stands for, the data home itself may not exist yet.
    std::error_code ignored;
    // Errors are ignored here, because the open below fails if the folder is still missing.
    std::filesystem::create_directories(dir, ignored);

    const int fd = ::open(filePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    // If appending would pass 4,194,304 bytes, the file is emptied first. For example, 4,194,000
    // existing bytes plus a 500-byte block exceed the limit, so only the 500 bytes remain.
    if (ok && static_cast<uint64_t>(info.st_size) + block.size() > kFileLimitBytes) ok = ::ftruncate(fd, 0) == 0;
    if (ok) ok = ::lseek(fd, 0, SEEK_END) >= 0;
    // A short write counts as failure, so the queue is kept.
    if (ok) ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    ::close(fd);
    if (ok) queue_.clear();
    return ok;
}

}  // namespace camera
