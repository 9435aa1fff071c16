/*
 * Plays a tree of V4L2 capture nodes from plain data, so that the listing and camera code can run
 * without hardware. Each ScriptedNode holds its formats, each ScriptedFormat its sizes, and each
 * ScriptedSize its frame intervals. ScriptedIo answers path listing, stable-link lookup, open,
 * close and the enumeration ioctls by indexing into these vectors, and an index past the end gives
 * EINVAL, as a driver does. A descriptor returned by open stays tied to its node, so every later
 * ioctl on it reads that node's script, and open descriptors are kept in a set so tests can check
 * that all were closed.
 */
#pragma once

#include "platform/media/v4l2_camera_source.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform::media {

// V4L2 devices played from a script (formats, sizes, intervals, field order, failures at
// a chosen request and index), for the camera layer and the listing built on it.
struct ScriptedSize {
    // Discrete sizes answer width by height; any other type is answered as a stepwise range from
    // width/height up to maxWidth/maxHeight in steps of 16.
    uint32_t type = V4L2_FRMSIZE_TYPE_DISCRETE;
    uint32_t width = 0, height = 0;        // discrete, or the minimum of a range
    uint32_t maxWidth = 0, maxHeight = 0;  // range only
    std::vector<v4l2_fract> intervals;     // discrete intervals (seconds per frame)
    bool intervalRange = false;            // intervals[0] .. intervals[1] as a stepwise range
};

struct ScriptedFormat {
    uint32_t pixelFormat = 0;
    std::vector<ScriptedSize> sizes;
    bool sizesUnsupported = false;  // ENUM_FRAMESIZES answers ENOTTY
    // field and xfer are only what TRY_FMT reports for this format; the sizes are not consulted
    // there.
    uint32_t field = V4L2_FIELD_NONE;
    uint32_t xfer = V4L2_XFER_FUNC_DEFAULT;
};

struct ScriptedNode {
    // open returns openError as this node's error, and QUERYCAP returns capsError as its result;
    // zero means success.
    int openError = 0;
    int capsError = 0;
    const char* driver = "uvcvideo";
    const char* card = "USB Camera";
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<ScriptedFormat> formats;
    bool endlessFormats = false;    // every format index succeeds
    // Left at zero, failRequest matches none of the enumeration requests, so no scripted failure
    // happens.
    unsigned long failRequest = 0;  // this request fails with failErrno ...
    int failErrno = 0;
    uint32_t failIndex = 0;  // ... at this index
};

// A V4L2 device tree played from a script; counts open descriptors to catch leaks.
class ScriptedIo : public V4l2Io {
public:
    // Keyed by node path; map order is the order in which nodes() lists them.
    std::map<std::string, ScriptedNode> devices;
    // Maps a node path to its stable link; open accepts either form.
    std::map<std::string, std::string> stable;
    // When nonzero, nodes() reports it and lists no paths.
    int nodesError = 0;
    // The descriptors open now; close removes them, so an empty set at the end means none leaked.
    std::set<int> openFds;

    std::vector<std::string> nodes(int& error) override
    {
        error = nodesError;
        std::vector<std::string> out;
        if (!error)
            for (auto& [path, node] : devices) out.push_back(path);
        return out;
    }
    std::string stableLink(const std::string& node) override
    {
        return stable.count(node) ? stable[node] : std::string();
    }
    int open(const std::string& path, int& error) override
    {
        std::string key = path;
        // A path equal to some node's stable link is turned back into that node's path, e.g. the
        // by-id link set for /dev/video0 opens /dev/video0.
        for (auto& [node, link] : stable)
            if (link == path) key = node;
        auto it = devices.find(key);
        if (it == devices.end() || it->second.openError) {
            // An unknown path gives ENOENT, and a scripted node gives its openError.
            error = it == devices.end() ? ENOENT : it->second.openError;
            return -1;
        }
        // Descriptors count up from 100 and are never reused; fdNode keeps a pointer into devices,
        // which stays valid because map entries are never erased here.
        int fd = nextFd++;
        fdNode[fd] = &it->second;
        openFds.insert(fd);
        error = 0;
        return fd;
    }
    void close(int fd) override { openFds.erase(fd); }

    int ioctl(int fd, unsigned long request, void* arg) override
    {
        // fdNode.at throws std::out_of_range for a descriptor that open never returned. Results
        // are errno values with 0 for success, not -1.
        ScriptedNode& node = *fdNode.at(fd);
        if (request == VIDIOC_QUERYCAP) {
            if (node.capsError) return node.capsError;
            auto* caps = static_cast<v4l2_capability*>(arg);
            std::memcpy(caps->driver, node.driver, std::min(std::strlen(node.driver) + 1, sizeof caps->driver));
            // Prefilling with X means a card name shorter than the field has X bytes after its
            // terminator, and a name as long as the field has no terminator at all.
            std::memset(caps->card, 'X', sizeof caps->card);  // drivers may fill every byte
            std::memcpy(caps->card, node.card, std::min(std::strlen(node.card) + 1, sizeof caps->card));
            caps->capabilities = node.caps | V4L2_CAP_DEVICE_CAPS;
            caps->device_caps = node.caps;
            return 0;
        }
        if (request == VIDIOC_ENUM_FMT) {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            // A scripted failure at this request and index comes before every other answer.
            if (failing(node, request, f->index)) return node.failErrno;
            // Every index yields NV12, so a lister that does not cap its loop never ends.
            if (node.endlessFormats) {
                f->pixelformat = v4l2_fourcc('N', 'V', '1', '2');
                return 0;
            }
            if (f->index >= node.formats.size()) return EINVAL;
            f->pixelformat = node.formats[f->index].pixelFormat;
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMESIZES) {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            if (failing(node, request, s->index)) return node.failErrno;
            const ScriptedFormat* format = find(node, s->pixel_format);
            if (!format) return EINVAL;
            if (format->sizesUnsupported) return ENOTTY;
            // Endless formats list no sizes; this check runs after the lookup in the scripted
            // formats.
            if (node.endlessFormats) return EINVAL;
            if (s->index >= format->sizes.size()) return EINVAL;
            const ScriptedSize& size = format->sizes[s->index];
            s->type = size.type;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                s->discrete = {size.width, size.height};
            } else {
                // Stepwise sizes take min and max from the script, with a step of 16 in both
                // directions.
                s->stepwise = {size.width, size.maxWidth, 16, size.height, size.maxHeight, 16};
            }
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMEINTERVALS) {
            auto* i = static_cast<v4l2_frmivalenum*>(arg);
            if (failing(node, request, i->index)) return node.failErrno;
            // A size matches either its minimum or its maximum dimensions, so a range can be asked
            // about at both ends.
            const ScriptedSize* size = findSize(node, i->pixel_format, i->width, i->height);
            // A range answers only index 0 and reads the first two intervals as its minimum and
            // maximum, e.g. {1,30} and {1,5} give 1/30 s to 1/5 s in steps of 1/1.
            if (!size || i->index >= size->intervals.size() || (size->intervalRange && i->index > 0)) return EINVAL;
            if (size->intervalRange) {
                i->type = V4L2_FRMIVAL_TYPE_STEPWISE;
                i->stepwise.min = size->intervals[0];
                i->stepwise.max = size->intervals[1];
                i->stepwise.step = {1, 1};
            } else {
                i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                i->discrete = size->intervals[i->index];
            }
            return 0;
        }
        if (request == VIDIOC_TRY_FMT) {
            auto* f = static_cast<v4l2_format*>(arg);
            // Only the pixel format is checked; the width and height asked for are left as they
            // are.
            const ScriptedFormat* format = find(node, f->fmt.pix.pixelformat);
            if (!format) return EINVAL;
            f->fmt.pix.field = format->field;
            f->fmt.pix.xfer_func = format->xfer;
            return 0;
        }
        // Any other request is answered as unsupported.
        return ENOTTY;
    }

private:
    static bool failing(const ScriptedNode& node, unsigned long request, uint32_t index)
    {
        return node.failRequest == request && node.failIndex == index;
    }
    static const ScriptedFormat* find(const ScriptedNode& node, uint32_t pixelFormat)
    {
        for (const ScriptedFormat& f : node.formats)
            if (f.pixelFormat == pixelFormat) return &f;
        return nullptr;
    }
    static const ScriptedSize* findSize(const ScriptedNode& node, uint32_t pixelFormat, uint32_t w, uint32_t h)
    {
        const ScriptedFormat* format = find(node, pixelFormat);
        if (!format) return nullptr;
        for (const ScriptedSize& s : format->sizes)
            if ((s.width == w && s.height == h) || (s.maxWidth == w && s.maxHeight == h)) return &s;
        return nullptr;
    }

    int nextFd = 100;
    std::map<int, ScriptedNode*> fdNode;
};

}  // namespace platform::media
