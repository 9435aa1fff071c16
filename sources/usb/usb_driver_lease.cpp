/*
 * Takes and gives back a hold on one phone's USB device, across processes, using names built from
 * the phone's instance id. acquire first claims a named claim and creates an owner event; if
 * either cannot be had, it fails at once. When the phone already has a libusb filter that no
 * marker file records, the claim alone is the lease. Otherwise acquire starts the installer with
 * the phone id, this process id and a fresh ready-event name, then waits for that event. release
 * sets the owner event, waits a bounded time for the installer, judges its exit code and closes
 * every handle.
 */
#include "sources/usb/usb_driver_lease.h"

#include "language/ui_text.h"
#include "platform/clock/monotonic_clock.h"
#include "platform/ipc/ipc_error.h"
#include "platform/installer/usb_lease_names.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The wait in acquire lasts at most 480 steps of 250 ms, nominally two minutes. Cancel is checked
// once per step, and each step is cut into 25 slices of 10 ms.
constexpr int kWaitSteps = 480;
constexpr int64_t kStepMs = 250;
constexpr int64_t kSliceMs = 10;
constexpr int kCodeCancelled = 1223;
constexpr int kCodeTimeout = 1460;
constexpr int kCodeRestartNeeded = 3010;

bool file_exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::u16string to_u16(const std::wstring& text)
{
    std::u16string out;
    for (wchar_t c : text) out.push_back(char16_t(uint32_t(c) & 0xFFFF));
    return out;
}

}  // namespace

UsbDriverLease::UsbDriverLease() : UsbDriverLease(Options{}) {}

UsbDriverLease::UsbDriverLease(Options options) : options_(std::move(options))
{
    if (options_.installer.empty()) options_.installer = defaultInstaller();
}

// Releasing here means a lease that is simply dropped still signals and waits for the installer
// and closes its handles; the error text is discarded.
UsbDriverLease::~UsbDriverLease()
{
    QString ignored;
    release(ignored);
}

std::string UsbDriverLease::defaultInstaller()
{
    // The length that readlink returns is used, since it writes no terminator. An unreadable link
    // gives the bare file name; otherwise the executable's folder is joined to it, so
    // /opt/app/bin/prog gives /opt/app/bin/ followed by that name.
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "Oskavel";
    std::string self(path, size_t(n));
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/Oskavel";
}

bool UsbDriverLease::acquire(const PhoneDevice& phone, QString& error, const std::function<bool()>& cancel)
{
    const std::u16string instanceId = to_u16(phone.instanceId);
    const std::u16string ownerName = usb_lease_owner_event(instanceId);
    uint32_t code = 0;
    // Both objects are closed on either failure, so a refused acquire leaves nothing open and
    // starts no installer.
    if (!ownerClaim_.claim(ownerName, &code) || !ownerEvent_.create(ownerName, &code)) {
        ownerEvent_.close();
        ownerClaim_.close();
        error = uiText("这部 iPhone 正在被另一个 Corvane 会话使用或释放，请稍后重试。");
        return false;
    }
    markerPath_ = usb_lease_marker_path(instanceId);

    // A filter that this system did not put there stays; the phone is usable as it is.
    if (phone.libusbFilter && !file_exists(markerPath_)) return true;

    const std::u16string readyName = usb_lease_new_ready_event();
    bool launched = readyEvent_.create(readyName, &code);
    if (launched)
        launched = installer_.start(
            options_.installer,
            {"--usb-session", usb_lease_narrow(instanceId), std::to_string(::getpid()), usb_lease_narrow(readyName)},
            &code);
    if (!launched) {
        QString ignored;
        release(ignored);
        error = code == kCodeCancelled ? uiText("USB 临时访问授权已取消。")
                                       : uiText("无法准备 USB 临时访问 (%1)，请使用完整安装包。").arg(code);
        return false;
    }

    enum class Outcome { Ready, InstallerEnded, Waiting } outcome = Outcome::Waiting;
    for (int step = 0; step < kWaitSteps && outcome == Outcome::Waiting; ++step) {
        if (cancel && cancel()) break;
        // The event and the child cannot be waited for together; the step is cut into
        // slices that look at both.
        for (int64_t waited = 0; waited < kStepMs; waited += kSliceMs) {
            if (readyEvent_.waitMs(uint32_t(kSliceMs))) {
                outcome = Outcome::Ready;
                break;
            }
            if (!installer_.isRunning()) {
                outcome = Outcome::InstallerEnded;
                break;
            }
        }
    }

    // The timeout code stays when the steps ran out or a cancel broke the loop. An installer that
    // ended early gives its mapped exit status, or 1 when the status cannot be read.
    int failure = kCodeTimeout;
    if (outcome == Outcome::Ready) {
        // A cancel that arrives just as the event fires still gives the lease back.
        if (!(cancel && cancel())) {
            active_ = true;
            return true;
        }
    } else if (outcome == Outcome::InstallerEnded) {
        failure = installer_.exitCode(&failure) ? usb_lease_exit_code(failure) : 1;
    }
    QString releaseError;
    release(releaseError);
    if (cancel && cancel())
        error.clear();
    else
        error = uiText("USB 临时访问未就绪 (%1)。请查看组件日志。").arg(failure);
    if (!releaseError.isEmpty()) error += (error.isEmpty() ? QString() : QStringLiteral(" ")) + releaseError;
    return false;
}

bool UsbDriverLease::release(QString& error)
{
    bool ok = true;
    if (installer_.started()) {
        ownerEvent_.set();
        int code = 1;
        // The wait is bounded so that a stop or a closing window never hangs on an
        // installer that does not end; one that is still running counts as a failure.
        if (!installer_.waitMs(options_.releaseWaitMs))
            code = kCodeTimeout;
        else if (!installer_.exitCode(&code))
            code = 1;
        else
            code = usb_lease_exit_code(code);
        // The order matters. A clean exit succeeds. A non-timeout failure before the lease became
        // active, with no marker file left, also succeeds. Only after that is the restart-needed
        // code told apart from every other failure.
        if (code == 0) {
            ok = true;
        } else if (code != kCodeTimeout && !active_ && !file_exists(markerPath_)) {
            ok = true;  // nothing was left behind
        } else if (code == kCodeRestartNeeded) {
            ok = false;
            error = uiText("USB 临时过滤器已移除，需要重启电脑才能完成释放。");
        } else {
            ok = false;
            error = uiText("USB 临时过滤器未能移除 (%1)，请从组件菜单修复后再使用伴侣。").arg(code);
        }
        installer_.detach();
    }
    readyEvent_.close();
    ownerEvent_.close();
    ownerClaim_.close();
    active_ = false;
    return ok;
}
