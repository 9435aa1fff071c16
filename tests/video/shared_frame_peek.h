#pragma once

#include "platform/ipc/shared_mapping.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/shared_image_header.h"

#include <QElapsedTimer>

#include <chrono>
#include <string>
#include <thread>

// Tells a cleared frame (the publisher wrote the empty frame) from one that merely went
// stale: a reader sees "no frame" in both cases, the header does not.
class SharedFramePeek {
public:
    explicit SharedFramePeek(int camera = 4) : camera_(camera) {}

    // The publisher's empty frame is in the mapping.
    bool cleared()
    {
        // Another process writes the header: read it afresh on every look.
        const volatile SharedImageHeader* h = header();
        if (!h) return false;
        return h->magic == SharedImageHeader::kMagic && h->payloadSize == 0;
    }
    // The publication counter and the time of the last publication or heartbeat; 0 when
    // the mapping is not there.
    uint64_t sequence()
    {
        const volatile SharedImageHeader* h = header();
        return h ? h->sequence : 0;
    }
    uint64_t tickMs()
    {
        const volatile SharedImageHeader* h = header();
        return h ? h->tickMs : 0;
    }
    // Waits (bounded) until the frame is cleared.
    bool waitForCleared(int ms = 30000)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!cleared()) {
            if (elapsed.elapsed() > ms) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    const SharedImageHeader* header()
    {
        if (!mapping_.isOpen()) {
            std::u16string name;
            if (!CameraObjectNames::frameMapping(camera_, &name) ||
                !mapping_.open(IpcObjectKind::Mapping, name, SharedImageHeader::kMappingBytes,
                               IpcOpenMode::OpenExisting, nullptr))
                return nullptr;
        }
        return static_cast<const SharedImageHeader*>(mapping_.data());
    }

    int camera_;
    IpcFileMapping mapping_;
};
