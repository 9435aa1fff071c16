/*
 * Gives the tests static helpers that reach the private state of a QuickTime. They call its packet
 * reader and asynchronous packet handler, set or read its running state, serial, raw descriptors
 * and activation flags, and expose its endpoint records, configurations, audio times and queued
 * events. Tests use them to put the object into the middle of a session without driving the whole
 * session there.
 */
#pragma once

#include "sources/usb/quick_time.h"

// Reaches the capture object's internals the way only its tests may.
class QuickTimeTestAccess {
public:
    static int readPacket(QuickTime& q, std::vector<uint8_t>& packet, int timeoutMs)
    {
        return q.ReadQTBulk(packet, timeoutMs);
    }
    static void setRunning(QuickTime& q, int state) { q.runningState.store(state); }
    // snprintf cuts the text to the serial buffer's size and always ends it with a terminator.
    static void setSerial(QuickTime& q, const char* text) { std::snprintf(q.serial, sizeof q.serial, "%s", text); }
    static void setRawDescriptors(QuickTime& q, std::vector<uint8_t> bytes) { q.rawDescriptors = std::move(bytes); }
    static bool deviceOpen(const QuickTime& q) { return q.handle != nullptr; }
    static bool devicePresent(const QuickTime& q) { return q.devicePresent.load(); }
    static bool abortStreaming(const QuickTime& q) { return q.abortStreaming.load(); }
    static bool streamsStarted(const QuickTime& q) { return q.streamsStarted; }
    static void setActivationIssued(QuickTime& q, bool value) { q.activationIssued = value; }
    static void setConfigurationChanged(QuickTime& q, bool value) { q.configurationChanged = value; }
    static bool activationIssued(const QuickTime& q) { return q.activationIssued; }
    static const end_point_data& qtEndpoints(const QuickTime& q) { return q.qtEndpoints; }
    static const end_point_data& muxEndpoints(const QuickTime& q) { return q.muxEndpoints; }
    static std::vector<orvenk::UsbConfigurationSnapshot>& configurations(QuickTime& q) { return q.configurations; }
    static void asyn(QuickTime& q, const std::vector<uint8_t>& packet, bool& error)
    {
        q.ReceiveAsynPacket(packet, error);
    }
    // out needs room for four values: the first audio PTS, the first local time, the last PTS and
    // the last local time, in that order.
    static void audioTimes(const QuickTime& q, uint64_t out[4])
    {
        out[0] = q.firstAudioPtsMs;
        out[1] = q.firstAudioLocalMs;
        out[2] = q.lastAudioPtsMs;
        out[3] = q.lastAudioLocalMs;
    }
    static bool firstAudioSeen(const QuickTime& q) { return q.firstAudioSeen; }
    static void clear(QuickTime& q) { q.Clear(); }
    static size_t pendingEvents(QuickTime& q)
    {
        // Takes eventMutex, the lock that guards events, so the size is not read while another
        // thread changes the queue.
        std::lock_guard lock(q.eventMutex);
        return q.events.size();
    }
};
