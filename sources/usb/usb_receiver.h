#pragma once

#include "platform/usb/usb_device_monitor.h"
#include "sources/usb/phone_device.h"
#include "sources/usb/quick_time.h"
#include "sources/usb/usb_driver_lease.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class VideoDecoder;

// The host of one USB screen-capture session for one channel run: it leases the phone,
// follows its arrival and removal, starts the capture session with the phone's serial,
// turns the session's parameter sets and samples into Annex-B access units for the
// channel's decoder, and shows the session's states as the channel's status.
//
// Threads: construction, start, finished, stop and destruction on the channel's worker
// thread. The table handlers run on the capture thread, the notification handler on the
// device monitor's thread. The callbacks may be called from any of them.
class UsbReceiver {
public:
    // Seams for tests; the defaults are the system's.
    struct Options {
        UsbDriverLease::Options lease;
        QuickTimeEnvironment capture;
        std::string sysfsRoot;  // for the device notifications
    };

    UsbReceiver(VideoDecoder& decoder, std::function<void(const QString&)> status, std::function<void()> disconnected,
                std::function<void(const QString&)> diagnostic, Options options = {});
    ~UsbReceiver();
    UsbReceiver(const UsbReceiver&) = delete;
    UsbReceiver& operator=(const UsbReceiver&) = delete;

    // False with a user-ready text (possibly empty after a cancel); what was taken is
    // left to stop() and the destructor.
    bool start(const PhoneDevice& phone, QString& error, const std::function<bool()>& cancel);
    // The restore result: false when the phone's USB state may not have been restored.
    bool stop();
    bool finished() const;

    // The status line of a session state and detail word (the word itself when unknown).
    static QString statusText(const char* state, const char* detail);

private:
    friend class UsbReceiverTestAccess;

    static quick_time_callbacks_t callbackTable();
    static void onReset(void* user);
    static void onFormat(void* user, unsigned int width, unsigned int height);
    static void onParameterSets(void* user, const uint8_t* sps, unsigned int spsLength, const uint8_t* pps,
                                unsigned int ppsLength);
    static void onSample(void* user, const uint8_t* bytes, unsigned int length, int64_t pts100ns);
    static void onLog(void* user, const char* text);
    static void onStatus(void* user, const char* state, const char* detail);
    void onDeviceNotification(const std::string& link, bool arrived);

    VideoDecoder& decoder_;
    std::function<void(const QString&)> status_;
    std::function<void(const QString&)> diagnostic_;
    std::function<void()> disconnected_;
    std::unique_ptr<QuickTime> session_;
    std::unique_ptr<UsbDriverLease> lease_;
    bool stopped_ = false;
    bool restoreResult_ = true;
    std::unique_ptr<UsbDeviceMonitor> notification_;
    std::string phoneId_;
    QString finalText_;
    QByteArray pendingParameterSets_;
    std::string sysfsRoot_;
};
