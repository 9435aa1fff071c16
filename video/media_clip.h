#pragma once

#include "video/canvas_records.h"
#include "video/video_frame.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One muted background clip (MP4/MOV) played on a thread of its own: demuxed and
// decoded on the GPU, paced by presentation time, looped, paused or started at an
// offset as its record says. Only the newest picture is kept.
class MediaClip {
public:
    struct Snapshot {
        VideoFrame frame;
        uint64_t counter = 0;  // raised for every presented picture and for the error
        int64_t positionMs = 0;
        int64_t durationMs = 0;  // 0 = unknown
        QString error;
        bool ended = false;
    };

    // `changed` runs on the clip thread after a new picture, an error or the end; never
    // after cancel() has returned.
    MediaClip(std::shared_ptr<const CanvasMedia> media, std::function<void()> changed);
    MediaClip(const MediaClip&) = delete;
    MediaClip& operator=(const MediaClip&) = delete;
    // Joins the clip thread; may wait for a blocking file call to notice the cancellation.
    ~MediaClip();

    // Ends every wait of the clip thread and stops its callbacks without joining.
    void cancel();
    Snapshot snapshot() const;

private:
    friend struct MediaClipPlayer;

    void run();
    void notifyChanged();
    void fail(const QString& text);
    void markCancelled();

    const std::shared_ptr<const CanvasMedia> media;
    const std::function<void()> changed;
    mutable std::mutex stateMutex;
    std::mutex callbackMutex;
    std::condition_variable condition;
    VideoFrame latest;
    uint64_t counter = 0;
    int64_t positionMs = 0;
    int64_t durationMs = 0;
    QString error;
    bool ended = false;
    bool cancelled = false;
    std::thread thread;
};
