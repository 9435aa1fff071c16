/*
 * Hosts the receiver library for one channel and turns its reports into the channel's video,
 * status, PIN, diagnostics and traffic counts. `start` builds the library instance from a callback
 * table whose slots reach this object's handlers through the host pointer, then sets up the
 * service advertisement and the listening server. Mirrored units arrive in `videoArrived` on the
 * library's mirror thread. It counts bytes, times each stage, pushes the bytes into the decoder
 * and, about every five seconds, emits a diagnostics summary before clearing its `Stage`
 * accumulators. Connection and reset reports become `pin_`, `status_` and `reset_` calls, and
 * `connectionChanged` hides the advertisement while a client is connected. Destruction sets
 * `stopping_` before tearing down the library, so its closing callbacks leave the advertisement
 * alone.
 */
#include "sources/airplay_receiver.h"

#include "airplay/dnssd.h"
#include "airplay/raop.h"
#include "language/ui_text.h"
#include "sources/stream_traffic.h"
#include "video/transport/camera_clock.h"
#include "video/video_decoder.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// The timing code caches its clock once per process, whichever channel starts first.
std::once_flag ntpInitialized;

// Recovers this object from the opaque host pointer that `callbacks()` stores in `table.host`;
// every slot that needs the receiver goes through this cast.
AirPlayReceiver* host_of(void* host)
{
    return static_cast<AirPlayReceiver*>(host);
}

// The library drops its messages here: nothing of its log is shown.
void silent_sink(void*, int, const char*) {}

// Fixed-point text with exactly `decimals` digits, e.g. `fixed(1.5, 2)` gives "1.50".
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

}  // namespace

// Accumulates one duration sample: a running sum for the mean, the largest value seen, and the
// sample count; `reportWindow` reads these and then replaces the `Stage` with a fresh one.
void AirPlayReceiver::Stage::add(int64_t ns)
{
    sum += ns;
    peak = std::max(peak, ns);
    ++count;
}

QString AirPlayReceiver::Stage::text() const
{
    // An empty stage prints a placeholder text instead of dividing by a zero count.
    if (count == 0) return uiText("无样本");
    // Mean and peak in milliseconds, two decimals each: samples of 1'000'000 and 3'000'000 ns give
    // "2.00/3.00".
    return QStringLiteral("%1/%2").arg(fixed(double(sum) / 1'000'000.0 / count, 2),
                                       fixed(double(peak) / 1'000'000.0, 2));
}

AirPlayReceiver::AirPlayReceiver(VideoDecoder& decoder, std::function<void(const QString&)> status,
                                 std::function<void(const QString&)> pin, std::function<void()> disconnected,
                                 std::function<void(const QString&)> diagnostic, StreamTraffic& traffic,
                                 Options options)
    : decoder_(decoder),
      traffic_(traffic),
      status_(std::move(status)),
      pin_(std::move(pin)),
      diagnostic_(std::move(diagnostic)),
      options_(std::move(options))
{
    // The disconnect callback is captured inside `reset_`, so every reset path (connection reset,
    // video reset, mirroring stopped) first clears the decoder and then tells the engine; a null
    // `disconnected` is tolerated.
    reset_ = [this, disconnected = std::move(disconnected)] {
        decoder_.reset();
        if (disconnected) disconnected();
    };
}

AirPlayReceiver::~AirPlayReceiver()
{
    // The closing callbacks that run inside raop_destroy must leave the advertisement
    // alone: it is withdrawn below, and re-announcing it would list a receiver that is gone.
    stopping_.exchange(true);
    if (raop_) raop_destroy(raop_);
    raop_ = nullptr;
    // Both registrations are withdrawn before the advertisement object is freed, and this runs
    // only after `raop_destroy` has returned.
    if (dnssd_) {
        dnssd_unregister_airplay(dnssd_);
        dnssd_unregister_raop(dnssd_);
        dnssd_destroy(dnssd_);
        dnssd_ = nullptr;
    }
}

int64_t AirPlayReceiver::nowNs() const
{
    // An injected `options_.monotonicNs` takes precedence; otherwise the camera clock times the
    // diagnostics window and the decoder calls.
    return options_.monotonicNs ? options_.monotonicNs() : CameraClockNs();
}

QString AirPlayReceiver::keyPath(const QString& dataFolder, int channel)
{
    QString folder = dataFolder;
    // Channel 0 keeps its key directly in the folder: "/data" gives "/data/airplay.key" for
    // channel 0 and "/data/channels/2/airplay.key" for channel 2.
    if (channel != 0) folder += QStringLiteral("/channels/%1").arg(channel);
    return folder + QStringLiteral("/airplay.key");
}

raop_host_callbacks_t AirPlayReceiver::callbacks()
{
    raop_host_callbacks_t table;
    // Zeroing first leaves every slot that is not assigned below as null.
    std::memset(&table, 0, sizeof table);
    table.host = this;
    // Audio and playback slots are accepted and ignored; only the mirrored video path feeds the
    // channel.
    table.audio_output = [](void*, raop_ntp_s*, audio_decode_struct*) {};
    table.video_output = [](void* host, raop_ntp_s* ntp, video_decode_struct* unit) {
        // A null unit from the library is dropped before it is dereferenced.
        if (unit) host_of(host)->videoArrived(ntp, *unit);
    };
    table.mirror_paused = [](void*) {};
    table.mirror_resumed = [](void*) {};
    table.feedback_received = [](void*) {};
    // Connection resets, video resets and mirroring stopping all funnel into `resetAction`, so
    // each clears the decoder and signals disconnection the same way.
    table.connection_reset = [](void* host, int) { host_of(host)->resetAction(); };
    table.video_reset = [](void* host, reset_type_e) { host_of(host)->resetAction(); };
    // Only the codec and the source width and height are used; the other four sizes are ignored,
    // and 0 is returned to the library.
    table.codec_report = [](void* host, video_codec_e codec, unsigned short sourceWidth, unsigned short sourceHeight,
                            unsigned short, unsigned short, unsigned short, unsigned short) {
        host_of(host)->codecAnnounced(codec, sourceWidth, sourceHeight);
        return 0;
    };
    table.audio_flush = [](void*) {};
    table.streams_destroyed = [](void*) {};
    table.volume_query = [](void*) { return -144.0; };
    table.volume_changed = [](void*, float) {};
    table.audio_stopped = [](void*) {};
    table.mirror_running = [](void* host, bool running) {
        if (!running) host_of(host)->resetAction();
    };
    // Every client is admitted, and `client_known` below reports every client as known; `admit` is
    // checked for null before it is written.
    table.admit_client = [](void*, char*, char*, char*, bool* admit) {
        if (admit) *admit = true;
    };
    table.pin_display = [](void* host, char* pin) { host_of(host)->pinShown(pin); };
    table.client_known = [](void*, char*) { return true; };
    table.hls_play = [](void*, const char*, float) {};
    table.hls_scrub = [](void*, float) {};
    table.hls_rate = [](void*, float) {};
    table.hls_stop = [](void*) {};
    // Playback info is answered with an all-zero structure whenever a pointer is given.
    table.hls_playback_info = [](void*, playback_info_s* info, void*, void*) {
        if (info) std::memset(info, 0, sizeof *info);
    };
    table.hls_resume_position = [](void*) { return 0.0; };
    table.bytes_received = [](void* host, uint32_t count) { host_of(host)->bytesReceived(count); };
    table.connection_state = [](void* host, bool connected) { host_of(host)->connectionChanged(connected); };
    return table;
}

bool AirPlayReceiver::start(const QString& name, const QString& identity, const QString& keyPath, QString& error)
{
    // `ntp_global_init` runs once per process, however many channels start, guarded by the shared
    // `once_flag`.
    std::call_once(ntpInitialized, [] { ntp_global_init(); });

    const raop_host_callbacks_t table = callbacks();
    raop_ = raop_init(&table);
    // On this failure `raop_` stays null, so `finished()` reports false and the destructor skips
    // `raop_destroy`.
    if (!raop_) {
        error = uiText("无法初始化无线接收库");
        return false;
    }
    raop_set_log_level(raop_, 3);
    raop_set_log_callback(raop_, silent_sink, this);

    const QByteArray deviceId = identity.toLatin1();
    // The identity goes in as Latin-1 text and the key path as UTF-8; a failure here leaves
    // `raop_` allocated for the destructor to release.
    if (raop_init2(raop_, 0, deviceId.constData(), keyPath.toUtf8().constData()) != 0) {
        error = uiText("无法初始化无线配对密钥");
        return false;
    }
    if (options_.fairplay) raop_set_fairplay_module(raop_, options_.fairplay);
    // Advertised limits: up to 120 frames per second and 120 Hz refresh, at 3840 by 2160 pixels.
    raop_set_plist(raop_, "maxFPS", 120);
    raop_set_plist(raop_, "refreshRate", 120);
    raop_set_plist(raop_, "width", 3840);
    raop_set_plist(raop_, "height", 2160);

    // The hardware address is the identity with its colons removed and then hex-decoded, e.g.
    // "01:23:45:67:89:ab" becomes the six bytes 01 23 45 67 89 ab.
    const QByteArray hardwareAddress = QByteArray::fromHex(QByteArray(deviceId).replace(':', QByteArray()));
    const QByteArray nameBytes = name.toUtf8();
    int code = 0;
    // `dnssd_init` reports its reason in `code`, which is placed into the error text.
    dnssd_ = dnssd_init(nameBytes.constData(), int(nameBytes.size()), hardwareAddress.constData(),
                        int(hardwareAddress.size()), 0, &code);
    if (!dnssd_) {
        error = uiText("无线发现初始化失败 (%1)，请检查网络").arg(code);
        return false;
    }
    // Feature bits 0, 4 and 8 are cleared and bit 42 set, all before the advertisement is attached
    // to the library.
    dnssd_set_airplay_features(dnssd_, 0, 0);
    dnssd_set_airplay_features(dnssd_, 4, 0);
    dnssd_set_airplay_features(dnssd_, 8, 0);
    dnssd_set_airplay_features(dnssd_, 42, 1);  // several mirroring codecs: H.265 may come
    raop_set_dnssd(raop_, dnssd_);

    // Zero ports are handed over, and the actual HTTP port is read back from `raop_start_httpd`.
    const unsigned short tcpPorts[2] = {0, 0};
    const unsigned short udpPorts[3] = {0, 0, 0};
    raop_set_tcp_ports(raop_, tcpPorts);
    raop_set_udp_ports(raop_, udpPorts);

    unsigned short port = 0;
    if (raop_start_httpd(raop_, &port) < 0) {
        error = uiText("无法监听无线投屏端口");
        return false;
    }
    // `port_` is set as soon as the server listens, even if advertising below then fails.
    port_ = port;
    raop_set_port(raop_, port);
    // The RAOP and AirPlay records are registered on the same port; if either fails, `start`
    // returns false.
    if (dnssd_register_raop(dnssd_, port) < 0 || dnssd_register_airplay(dnssd_, port) < 0) {
        error = uiText("无线投屏广播失败，请检查防火墙和网卡");
        return false;
    }

    status_(uiText("无线接收已就绪 · 在 iPhone 屏幕镜像中选择「%1」").arg(name));
    diagnostic_(uiText("无线实例：名称=%1 · 设备身份=%2 · TCP 端口=%3 · 占用时隐藏，断开后恢复 · 拒绝抢占")
                    .arg(name, identity)
                    .arg(port));
    diagnostic_(
        uiText("延时诊断 v1 已启用：每 5 秒汇总无线收包和主窗口预览；本机单调时钟计时，手机 PTS "
               "不作端到端延时。"));
    return true;
}

bool AirPlayReceiver::finished() const
{
    // True only after a successful `raop_init`, once the library reports that its server is not
    // running; before start, or after a failed init, it is false.
    return raop_ && !raop_is_running(raop_);
}

void AirPlayReceiver::videoArrived(raop_ntp_s* ntp, const video_decode_struct& unit)
{
    // Bytes are counted for every unit with a positive length, before any other check.
    if (unit.data_len > 0) traffic_.videoBytes.fetch_add(uint64_t(unit.data_len));
    // The diagnostics window opens on the first unit rather than at start, so idle time before
    // mirroring is not averaged in.
    if (!windowRunning_) {
        windowRunning_ = true;
        windowStartNs_ = nowNs();
    }
    // Stage samples are: first byte to complete packet, complete packet to hand-over, and the
    // interval between completions; the interval is skipped on the first unit because
    // `previousCompleteNs_` is still 0.
    arrival_.add(int64_t(unit.packet_complete_ns - unit.packet_start_ns));
    framing_.add(int64_t(unit.handover_ns - unit.packet_complete_ns));
    if (previousCompleteNs_ != 0) completionInterval_.add(int64_t(unit.packet_complete_ns - previousCompleteNs_));
    previousCompleteNs_ = unit.packet_complete_ns;
    // Only the largest socket backlog in the window is kept; the report prints it in KiB.
    pendingPeak_ = std::max(pendingPeak_, unit.socket_backlog);

    // A unit without bytes is not handed on: its length could not be read as a size.
    bool pushed = true;
    // The push is timed even when an empty unit is skipped, which then adds a near-zero sample to
    // `decoderCall_`.
    const int64_t before = nowNs();
    if (unit.data && unit.data_len > 0)
        pushed = decoder_.push(unit.data, size_t(unit.data_len), unit.is_h265, int64_t(unit.ntp_time_remote));
    decoderCall_.add(nowNs() - before);

    const int64_t windowNs = nowNs() - windowStartNs_;
    // Integer division means the report fires on the first unit at or after 5000 ms: a window of
    // 4999.9 ms truncates to 4999 and waits, while 5000.0 ms reports.
    if (windowNs / 1'000'000 > 4999) reportWindow(ntp, unit, windowNs);
    // A rejected push surfaces the decoder's own error as status; this check comes after the
    // report, so the window still closes.
    if (!pushed) status_(decoder_.error());
}

void AirPlayReceiver::reportWindow(raop_ntp_s* ntp, const video_decode_struct& unit, int64_t windowNs)
{
    const int64_t windowMs = windowNs / 1'000'000;
    QString offset = uiText("未同步");
    // Without a local NTP time the offset stays at the unsynchronised text. Otherwise it is wall
    // ms minus `ntp_time_local` in ms: a wall time of 1'000'050 ms and an NTP time of
    // 1'000'000'000'000 ns give "50 ms".
    if (unit.ntp_time_local != 0) {
        const int64_t wallMs = options_.wallMs ? options_.wallMs() : QDateTime::currentMSecsSinceEpoch();
        offset = QStringLiteral("%1 ms").arg(wallMs - int64_t(unit.ntp_time_local / 1'000'000));
    }
    // A zero count is replaced by 1 to avoid dividing by zero; the sum is then 0, so the average
    // prints 0.0. The packet rate is count × 1000 / window ms, so 300 calls in 5000 ms print 60.0.
    const double count = decoderCall_.count ? double(decoderCall_.count) : 1.0;
    diagnostic_(uiText("无线性能：%1 包/秒 · 解码回调平均 %2 ms / 峰值 %3 ms · NTP 时间戳偏差 %4（非拍屏延时）")
                    .arg(fixed(decoderCall_.count * 1000.0 / double(windowMs), 1),
                         fixed(double(decoderCall_.sum) / 1'000'000.0 / count, 1),
                         fixed(double(decoderCall_.peak) / 1'000'000.0, 1), offset));
    double delay = 0.0;
    // Only the delay is read from the sync parameters (null skips the other output); it is
    // multiplied by 1000 for the ms figure.
    raop_ntp_get_sync_params(ntp, nullptr, &delay);
    diagnostic_(uiText("无线分段 v1（均值/峰值 ms）：首字节→收齐 %1 · 解密/封装 %2 · 收齐间隔 %3 · TCP 待读峰值 %4 "
                       "KiB · NTP RTT 参考 %5 ms（不等于视频单程耗时）")
                    .arg(arrival_.text(), framing_.text(), completionInterval_.text(), fixed(pendingPeak_ / 1024.0, 1),
                         fixed(delay * 1000.0, 2)));
    // The next window starts at report time with every accumulator cleared; `previousCompleteNs_`
    // is kept, so the interval across the window boundary still counts.
    windowStartNs_ = nowNs();
    decoderCall_ = Stage();
    arrival_ = Stage();
    framing_ = Stage();
    completionInterval_ = Stage();
    pendingPeak_ = 0;
}

void AirPlayReceiver::codecAnnounced(video_codec_e codec, unsigned short sourceWidth, unsigned short sourceHeight)
{
    // Any codec other than H.265 is labelled H.264.
    status_(uiText("无线原始码流：%1 · %2 × %3")
                .arg(codec == VIDEO_CODEC_H265 ? QStringLiteral("HEVC") : QStringLiteral("H.264"))
                .arg(sourceWidth)
                .arg(sourceHeight));
}

void AirPlayReceiver::pinShown(const char* text)
{
    // A null PIN counts as empty. `pin_` receives the empty text too, and an empty PIN is then
    // followed by the pairing-ended status.
    const QString pin = QString::fromLatin1(text ? text : "");
    pin_(pin);
    if (pin.isEmpty()) status_(uiText("无线配对已结束 · 等待手机连接"));
}

void AirPlayReceiver::connectionChanged(bool connected)
{
    // During destruction the advertisement is left untouched. Otherwise it is marked unavailable
    // while a client is connected and available again when the client leaves.
    if (stopping_.load()) return;
    dnssd_set_available(dnssd_, !connected);
}

void AirPlayReceiver::bytesReceived(uint32_t count)
{
    // Counts raw bytes reported by the library, separately from `videoBytes`, which counts only
    // mirrored unit payload.
    traffic_.receivedBytes.fetch_add(count);
}

void AirPlayReceiver::resetAction()
{
    reset_();
}
