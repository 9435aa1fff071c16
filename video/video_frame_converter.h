#pragma once

#include <QImage>
#include <QString>

struct AVFrame;
struct SwsContext;

// Turns a decoded CPU picture into an RGBA image; one scaling context serves every picture.
class VideoFrameConverter {
public:
    VideoFrameConverter() = default;
    VideoFrameConverter(const VideoFrameConverter&) = delete;
    VideoFrameConverter& operator=(const VideoFrameConverter&) = delete;
    ~VideoFrameConverter();

    // Null image with `error` set on failure.
    QImage convert(const AVFrame* frame, QString& error);
    void reset();
    // The scaler's threads from its next context on: 0 (the default) one for each core the
    // process may use, up to 8.
    void setThreads(int count);

private:
    // Re-creates the context when the picture's size, format, matrix or range changes.
    bool prepare(const AVFrame* frame);

    SwsContext* context = nullptr;
    int width = 0;
    int height = 0;
    int format = -1;
    int colorspace = 0;
    int range = 0;
    int threads = 0;
};
