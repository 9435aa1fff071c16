/*
 * Runs one USB capture session for a channel and feeds its video to the decoder. start checks the
 * phone id and acquires the driver lease. It then registers the static handler table with this
 * receiver as user data and starts a device monitor that passes this phone's arrivals and removals
 * to the session. Last, it starts the session with a normalised serial. The handlers turn
 * parameter sets and length-prefixed samples into Annex-B units for the decoder, and session
 * states into status lines, holding the final state back for stop, which ends the session,
 * releases the lease and shows one closing line.
 */
#include "sources/usb/usb_receiver.h"

#include "language/ui_text.h"
#include "video/video_decoder.h"

#include <limits>
#include <map>
#include <string>

namespace {

constexpr unsigned kMaxParameterSetBytes = 65536;
constexpr unsigned kMaxSampleBytes = 0x2000000;
constexpr size_t kMaxPhoneIdChars = 60;
const char kAnnexBStart[4] = {0, 0, 0, 1};

struct StatusTables {
    std::map<std::string, QString> states;
    std::map<std::string, QString> details;
};

// Built once, on the first report, in the language of that moment.
const StatusTables& status_tables()
{
    static const StatusTables tables = [] {
        StatusTables t;
        t.states = {
            {"Waiting", uiText("等待 USB 手机")},           {"Preflight", uiText("正在检查 USB 连接")},
            {"Activating", uiText("正在切换手机投屏模式")}, {"AwaitingReenumeration", uiText("等待手机重新连接")},
            {"Opening", uiText("正在打开 USB 视频")},       {"Streaming", uiText("USB 接收中")},
            {"Draining", uiText("正在停止 USB 视频")},      {"Restoring", uiText("正在恢复连接前的 USB 状态")},
            {"Released", uiText("USB 设备已释放")},         {"Failed", uiText("USB 会话已结束")},
        };
        t.details = {
            {"device_missing", uiText("请连接并解锁手机")},
            {"driver_not_ready", uiText("USB 访问尚未就绪，请重新插拔手机")},
            {"driver_incompatible", uiText("当前 USB 配置不支持安全接收，请重新插拔手机")},
            {"device_busy", uiText("手机投屏模式已被使用或上次未释放，请先停止其他 USB 投屏；仍失败时重新插拔手机")},
            {"restore_failed", uiText("恢复未完成，请重新插拔手机后再使用伴侣")},
            {"transport_timeout", uiText("手机尚未传输画面，请保持解锁并关闭其他 USB 投屏后重试")},
            {"stream_failed", uiText("USB 视频传输失败，请关闭其他 USB 投屏后重试")},
        };
        return t;
    }();
    return tables;
}

// Handlers get the receiver back through the user pointer that start registers with SetUserData.
UsbReceiver& receiver(void* user)
{
    return *static_cast<UsbReceiver*>(user);
}

std::string upper_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The decoder counts in nanoseconds. A phone time that has no nanosecond value (one
// beyond about 292 years) goes on as no time, as the session hands on a time it
// cannot convert: the picture still shows, and no wrapped, negative time reaches the
// decoder's frame-rate estimate.
int64_t decoder_time_ns(int64_t pts100ns)
{
    // For example, 333,333 units of 100 ns become 33,333,300 ns; zero and negative times also
    // become 0.
    if (pts100ns <= 0 || pts100ns > std::numeric_limits<int64_t>::max() / 100) return 0;
    return pts100ns * 100;
}

std::string latin1(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) out.push_back(char(uint32_t(c) & 0xFF));
    return out;
}

}  // namespace

UsbReceiver::UsbReceiver(VideoDecoder& decoder, std::function<void(const QString&)> status,
                         std::function<void()> disconnected, std::function<void(const QString&)> diagnostic,
                         Options options)
    : decoder_(decoder),
      status_(std::move(status)),
      diagnostic_(std::move(diagnostic)),
      disconnected_(std::move(disconnected)),
      session_(std::make_unique<QuickTime>(std::move(options.capture))),
      lease_(std::make_unique<UsbDriverLease>(std::move(options.lease))),
      sysfsRoot_(std::move(options.sysfsRoot))
{}

UsbReceiver::~UsbReceiver()
{
    stop();
    lease_.reset();
    session_.reset();
}

// An unknown or null state gives a generic connecting text. A detail is appended after a middle
// dot only when it is non-empty, so results whose word is empty add nothing, and an unknown word
// is shown as it came.
QString UsbReceiver::statusText(const char* state, const char* detail)
{
    const StatusTables& tables = status_tables();
    auto found = tables.states.find(state ? state : "");
    QString text = found != tables.states.end() ? found->second : uiText("USB 连接中");
    if (detail && *detail) {
        auto word = tables.details.find(detail);
        text += QStringLiteral(" · ") + (word != tables.details.end() ? word->second : QString::fromLatin1(detail));
    }
    return text;
}

bool UsbReceiver::start(const PhoneDevice& phone, QString& error, const std::function<bool()>& cancel)
{
    std::string id;
    // The id used to match device notifications is the serial with every dash dropped and letters
    // upper-cased. An empty id, or one over 60 characters, is refused before anything is taken.
    for (wchar_t c : phone.serial)
        if (c != L'-') id.push_back(char(uint32_t(c) & 0xFF));
    phoneId_ = upper_ascii(id);
    if (phoneId_.empty() || phoneId_.size() > kMaxPhoneIdChars || !isPhoneParent(phone.instanceId)) {
        error = uiText("USB 手机标识无效，请刷新设备列表。");
        return false;
    }
    if (status_) status_(uiText("正在申请 USB 设备访问…"));
    // A cancel after a successful lease returns false with error unchanged, leaving the release to
    // stop() or the destructor.
    if (!lease_->acquire(phone, error, cancel)) return false;
    if (cancel && cancel()) return false;

    // The table is static, so the pointer handed to Init stays valid for the whole process.
    static const quick_time_callbacks_t table = callbackTable();
    QuickTime::Init(&table);
    session_->SetUserData(this);

    // The monitor starts after the lease is held and before the session, so device events during
    // the session's preflight already reach it.
    notification_ = std::make_unique<UsbDeviceMonitor>(sysfsRoot_);
    if (const int code = notification_->start(
            [this](const std::string& link, bool arrived) { onDeviceNotification(link, arrived); });
        code != 0) {
        notification_.reset();
        error = uiText("无法订阅 USB 设备通知 (%1)").arg(code);
        return false;
    }

    std::string serial = latin1(phone.serial);
    // A 24-character serial with no dash or ampersand gets a dash after its eighth character and
    // is upper-cased, so abcdefgh12345678abcdefgh becomes ABCDEFGH-12345678ABCDEFGH. Any other
    // serial is lower-cased.
    if (serial.size() == 24 && serial.find_first_of("-&") == std::string::npos) {
        serial.insert(8, "-");
        serial = upper_ascii(serial);
    } else {
        for (char& c : serial)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    if (session_->Start(serial.c_str()) != 0) {
        error = uiText("无法启动 USB 接收线程");
        return false;
    }
    if (status_) status_(uiText("USB 接收已启动 · 请在手机上解锁并信任此电脑"));
    return true;
}

bool UsbReceiver::stop()
{
    // A second call, such as the destructor's, returns the first result without touching the
    // session or the lease again.
    if (stopped_) return restoreResult_;
    stopped_ = true;
    session_->Stop();
    session_->WaitForStop(QuickTime::kWaitForever);
    // The restore result is read only after waiting for the session to stop, so it covers the
    // whole session.
    restoreResult_ = session_->LastRestoreSucceeded();
    notification_.reset();  // unregistered before the lease goes
    if (lease_->holdsOwnerEvent() && status_) status_(uiText("正在释放 USB 设备访问…"));
    QString releaseError;
    bool shown = false;
    if (!lease_->release(releaseError)) {
        restoreResult_ = false;
        if (status_) status_(releaseError);
        shown = true;
    }
    // At most one closing line is shown: a release error, else the generic restore message, else
    // the final state text saved by onStatus.
    if (!restoreResult_) {
        if (!shown && status_) status_(uiText("手机 USB 状态恢复未完成，请重新插拔手机后再使用伴侣。"));
        return false;
    }
    if (!finalText_.isEmpty() && status_) status_(finalText_);
    return true;
}

bool UsbReceiver::finished() const
{
    return session_->GetRunningState() == 0;
}

void UsbReceiver::onDeviceNotification(const std::string& link, bool arrived)
{
    const std::string upper = upper_ascii(link);
    // Only links with the expected vendor and product prefix that also contain this phone's id are
    // passed on to the session.
    if (upper.find("USB#VID_05AC&PID_12") == std::string::npos || upper.find(phoneId_) == std::string::npos) return;
    session_->NotifyPnpEvent(arrived ? orvenk::UsbPnpEvent::Arrived : orvenk::UsbPnpEvent::Removed);
}

void UsbReceiver::onReset(void* user)
{
    UsbReceiver& r = receiver(user);
    // A disconnect drops the decoder's state and any parameter sets not yet sent, so the next
    // stream starts from new sets.
    r.decoder_.reset();
    r.pendingParameterSets_.clear();
    if (r.disconnected_) r.disconnected_();
}

void UsbReceiver::onFormat(void* user, unsigned int width, unsigned int height)
{
    UsbReceiver& r = receiver(user);
    if (r.status_) r.status_(uiText("USB 原始码流：H.264 · %1 × %2").arg(width).arg(height));
}

void UsbReceiver::onParameterSets(void* user, const uint8_t* sps, unsigned int spsLength, const uint8_t* pps,
                                  unsigned int ppsLength)
{
    UsbReceiver& r = receiver(user);
    // If either set is over 64 KiB, the pair is dropped and earlier pending sets stay. Otherwise
    // the decoder is reset, and the pair, each behind a four-byte start code, replaces whatever
    // was pending and leads the next sample.
    if (spsLength > kMaxParameterSetBytes || ppsLength > kMaxParameterSetBytes) return;
    r.decoder_.reset();
    QByteArray sets;
    sets.append(kAnnexBStart, 4);
    sets.append(reinterpret_cast<const char*>(sps), qsizetype(spsLength));
    sets.append(kAnnexBStart, 4);
    sets.append(reinterpret_cast<const char*>(pps), qsizetype(ppsLength));
    r.pendingParameterSets_ = sets;
}

void UsbReceiver::onSample(void* user, const uint8_t* bytes, unsigned int length, int64_t pts100ns)
{
    UsbReceiver& r = receiver(user);
    if (length < 1 || length > kMaxSampleBytes) return;
    QByteArray unit = std::exchange(r.pendingParameterSets_, QByteArray());
    if (length < 4) return;
    size_t at = 0;
    // Each unit's four-byte big-endian size is replaced by a start code, so 00 00 00 02 AA BB
    // becomes 00 00 00 01 AA BB.
    while (length - at > 3) {
        const uint32_t n = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
                           uint32_t(bytes[at + 3]);
        at += 4;
        // A zero size, a size running past the end, or 1 to 3 bytes left over after the last unit
        // rejects the whole sample, and nothing is sent to the decoder.
        if (n == 0 || n > length - at) return;
        unit.append(kAnnexBStart, 4);
        unit.append(reinterpret_cast<const char*>(bytes + at), qsizetype(n));
        at += n;
    }
    if (at != length) return;
    if (!r.decoder_.push(reinterpret_cast<const uint8_t*>(unit.constData()), size_t(unit.size()), false,
                         decoder_time_ns(pts100ns)) &&
        r.status_)
        r.status_(r.decoder_.error());
}

void UsbReceiver::onLog(void* user, const char* text)
{
    UsbReceiver& r = receiver(user);
    if (r.diagnostic_) r.diagnostic_(QStringLiteral("USB：%1").arg(QString::fromUtf8(text)));
}

void UsbReceiver::onStatus(void* user, const char* state, const char* detail)
{
    UsbReceiver& r = receiver(user);
    const QString text = statusText(state, detail);
    const std::string name = state ? state : "";
    // The session's end is shown by stop(), after the lease is given back, so that the
    // last line describes the whole session.
    if (name == "Released" || name == "Failed")
        r.finalText_ = text;
    else if (r.status_)
        r.status_(text);
}

quick_time_callbacks_t UsbReceiver::callbackTable()
{
    quick_time_callbacks_t t{};
    t.video_disconnect = &UsbReceiver::onReset;
    t.video_format = &UsbReceiver::onFormat;
    t.video_parameter_sets = &UsbReceiver::onParameterSets;
    t.video_h264_sample = &UsbReceiver::onSample;
    t.message = &UsbReceiver::onLog;
    // Both the message and the log callbacks go to the diagnostic sink with a USB prefix.
    t.log = &UsbReceiver::onLog;
    t.usb_status = &UsbReceiver::onStatus;
    return t;
}
