/*
 * Does the update network and file work on the update thread: check fetches and verifies the
 * manifest, download streams the installer into a temporary file while hashing it, and install
 * re-verifies it into a private copy that is announced with verifiedInstaller. Every state change
 * goes through report, which emits stateChanged with the release and byte count; fail is the
 * shared error path that drops the request, deletes files and clears pending flags. Only one reply
 * is tracked in reply_, and handlers ignore any reply that is no longer current. applyActivity
 * pauses checks and downloads while outputs run and resumes them through checkPending_ and
 * downloadPending_.
 */
#include "updates/update_worker.h"

#include "language/ui_text.h"
#include "updates/installer_copy.h"
#include "updates/release_version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

namespace {

// One byte over the manifest limit, so an oversized body reaches parseManifest as too long instead
// of being cut to an acceptable size.
constexpr int kManifestBuffer = Updates::kMaxManifestBytes + 1;
constexpr qint64 kInstallerBuffer = 262144;
constexpr qint64 kChunk = 65536;
// Progress is reported at most about every 200 ms, not on every readyRead.
constexpr qint64 kProgressMs = 199;

QString interruptedText()
{
    return uiText("更新下载中断或文件长度不符，请重试。");
}
QString cannotSaveText()
{
    return uiText("无法保存更新文件，请检查磁盘空间和权限。");
}
QString verificationText()
{
    return uiText("安装包 SHA-256 校验失败，请重新下载。");
}
QString stopOutputsText()
{
    return uiText("请先停止输出，再安装更新。");
}
QString latestText()
{
    return uiText("当前已是最新版本。");
}

}  // namespace

UpdateWorker::UpdateWorker(const AppUpdate::Config& config, const Timeouts& timeouts)
    : config_(config), timeouts_(timeouts), network_(new QNetworkAccessManager(this))
{
    // Registers Release so it can travel as a signal argument across the thread boundary.
    qRegisterMetaType<Updates::Release>();
}

UpdateWorker::~UpdateWorker()
{
    // The copy and the download are kept only while keepInstaller_ is set, which happens once a
    // copy is verified and stays so if the installer started.
    dropReply();
    closeLaunchCopy(!keepInstaller_);
    cleanUpFiles();
}

QNetworkReply* UpdateWorker::request(const QString& path, int timeoutMs)
{
    QUrl url = config_.origin;
    // Only the path is replaced, so scheme, host and port come from the configured origin.
    url.setPath(path, QUrl::DecodedMode);
    QNetworkRequest request(url);
    request.setPriority(QNetworkRequest::LowPriority);
    // Redirects are not followed; a 3xx reply then fails the status checks in the handlers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("User-Agent", "CorvaneLauncher/" + config_.version.toUtf8());
    // Asks for an unencoded body so the received bytes can be counted against the release size.
    request.setRawHeader("Accept-Encoding", "identity");
    // The transfer timeout aborts after stalledMs without data; the single shot below bounds the
    // whole request.
    request.setTransferTimeout(timeouts_.stalledMs);
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    // The timer uses reply as its context, so it is dropped if the reply is deleted first.
    QTimer::singleShot(timeoutMs, reply, [reply] {
        if (!reply->isFinished()) reply->abort();
    });
    return reply;
}

void UpdateWorker::dropReply()
{
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    // Disconnecting before abort keeps the finished signal that abort emits from reaching
    // onManifestFinished or onDownloadFinished.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void UpdateWorker::cleanUpFiles()
{
    file_.reset();  // an unfinished temporary file removes itself
    hash_.reset();
    // A finished download stays on disk while keepInstaller_ is set.
    if (!installerPath_.isEmpty() && !keepInstaller_) QFile::remove(installerPath_);
    installerPath_.clear();
}

void UpdateWorker::closeLaunchCopy(bool remove)
{
    installer_copy_release(&launchFd_, &launchPath_, remove);
}

void UpdateWorker::report(AppUpdate::State state, const QString& message)
{
    state_ = state;
    emit stateChanged(state, release_, message, received_);
}

void UpdateWorker::fail(const QString& message)
{
    dropReply();
    // An error also removes any held launch copy and the downloaded installer, so the next attempt
    // starts from a fresh download.
    closeLaunchCopy(true);
    cleanUpFiles();
    downloadPending_ = false;
    keepInstaller_ = false;
    report(AppUpdate::Error, message);
}

bool UpdateWorker::configurationValid() const
{
    const QUrl& origin = config_.origin;
    // The origin may carry only scheme, host and port, with at most a "/" path.
    if (!origin.isValid() || origin.host().isEmpty() || !origin.userInfo().isEmpty() || origin.hasQuery() ||
        origin.hasFragment())
        return false;
    if (!origin.path().isEmpty() && origin.path() != QLatin1String("/")) return false;
    if (config_.publicKey.size() != 72 || !Updates::validVersion(config_.version)) return false;
    if (origin.scheme() == QLatin1String("https")) return true;
    if (origin.scheme() != QLatin1String("http")) return false;
    // Plain HTTP only to this machine, and only to an address: a name could be
    // resolved anywhere.
    QHostAddress address;
    return address.setAddress(origin.host()) && address.isLoopback();
}

void UpdateWorker::check()
{
    // A request in flight, a finished download or a launch blocks a new check; Ready is left only
    // through cancel or a failure.
    if (state_ == AppUpdate::Checking || state_ == AppUpdate::Downloading || state_ == AppUpdate::Ready ||
        state_ == AppUpdate::Launching)
        return;
    // During outputs the check is only remembered; applyActivity(false) runs it later.
    if (outputActive_) {
        checkPending_ = true;
        return;
    }
    checkPending_ = false;
    if (!configurationValid()) {
        fail(uiText("自动更新配置无效。"));
        return;
    }
    report(AppUpdate::Checking, uiText("正在检查更新…"));
    QNetworkReply* reply = request(QStringLiteral("/api/corvane/latest"), timeouts_.manifestMs);
    // The buffer holds one byte more than the limit, and readyRead aborts as soon as more than the
    // limit is waiting.
    reply->setReadBufferSize(kManifestBuffer);
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (reply->bytesAvailable() > Updates::kMaxManifestBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onManifestFinished(reply); });
}

void UpdateWorker::onManifestFinished(QNetworkReply* reply)
{
    // A reply already dropped by dropReply or superseded by a newer request is ignored.
    if (reply != reply_) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool networkError = reply->error() != QNetworkReply::NoError;
    QByteArray body;
    // The body is read only for a successful 200; 204 means no release is offered.
    if (status == 200 && !networkError) body = reply->read(kManifestBuffer);
    reply_ = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();

    // Status 0 (no HTTP response) and any status other than 200 and 204 count as a connection
    // failure.
    if (networkError || (status != 200 && status != 204)) {
        fail(uiText("无法连接更新服务，请稍后重试。"));
        return;
    }
    // 204 clears any remembered release, so download has nothing to fetch afterwards.
    if (status == 204) {
        release_ = Updates::Release();
        report(AppUpdate::Idle, latestText());
        return;
    }
    Updates::Release candidate;
    QString error;
    if (!Updates::parseManifest(body, config_.publicKey, candidate, error)) {
        fail(error);
        return;
    }
    // The manifest carries no expiry or sequence number: an old signed manifest
    // replayed later is still valid, and only this order keeps it from offering a
    // downgrade.
    if (Updates::newer(candidate.version, config_.version)) {
        release_ = candidate;
        report(AppUpdate::Available, uiText("发现新版本 %1。").arg(release_.version));
    } else {
        release_ = Updates::Release();
        report(AppUpdate::Idle, latestText());
    }
}

void UpdateWorker::download()
{
    // Needs a known release; also ignored while a request, a finished download or a launch is in
    // progress.
    if (release_.version.isEmpty() || state_ == AppUpdate::Checking || state_ == AppUpdate::Downloading ||
        state_ == AppUpdate::Ready || state_ == AppUpdate::Launching)
        return;
    // Set before the output check, so a download asked for during outputs starts when
    // applyActivity(false) arrives.
    downloadPending_ = true;
    if (outputActive_) {
        report(AppUpdate::Available, uiText("正在输出，下载将在停止输出后开始。"));
        return;
    }
    // Any earlier partial or finished download is removed before a new one starts.
    cleanUpFiles();
    keepInstaller_ = false;

    QDir folder(config_.downloadDirectory);
    // The folder is limited to owner read, write and execute.
    if (!folder.mkpath(QStringLiteral(".")) ||
        !QFile::setPermissions(folder.absolutePath(),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        fail(uiText("无法创建更新缓存目录。"));
        return;
    }
    // Removes installers left from earlier runs; the pattern also matches launch copies named
    // installer-launch-*.exe, and symbolic links are skipped.
    QDirIterator stale(folder.absolutePath(), {QStringLiteral("installer-*.exe")},
                       QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (stale.hasNext()) QFile::remove(stale.next());

    // QTemporaryFile fills in the X characters with a unique name and removes the file when
    // destroyed unless auto-removal is turned off.
    file_ = std::make_unique<QTemporaryFile>(folder.absoluteFilePath(QStringLiteral("installer-XXXXXX.exe")));
    if (!file_->open()) {
        file_.reset();
        fail(cannotSaveText());
        return;
    }
    hash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    received_ = 0;
    progressClock_.start();
    report(AppUpdate::Downloading, uiText("正在下载安装包…"));

    QNetworkReply* reply =
        request(QStringLiteral("/api/corvane/releases/%1/installer.exe").arg(release_.version), timeouts_.installerMs);
    reply->setReadBufferSize(kInstallerBuffer);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { drain(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onDownloadFinished(reply); });
}

bool UpdateWorker::drain(QNetworkReply* reply)
{
    if (reply != reply_) return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no headers yet; nothing is read and the data stays buffered for the next
    // call.
    if (status == 0) return true;
    if (status != 200) {
        fail(interruptedText());
        return false;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A Content-Length header, when present, must equal the manifest size; without one, only the
    // running total is checked.
    if (length.isValid() && length.toLongLong() != release_.size) {
        fail(interruptedText());
        return false;
    }
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kChunk);
        if (chunk.isEmpty()) break;
        // Refuses the chunk that would pass the expected size: with size 100000 and 98304
        // received, a 2000-byte chunk makes 100304 and fails.
        if (received_ + chunk.size() > release_.size) {
            fail(interruptedText());
            return false;
        }
        if (file_->write(chunk) != chunk.size()) {
            fail(cannotSaveText());
            return false;
        }
        hash_->addData(chunk);
        received_ += chunk.size();
    }
    // Reports progress after the buffer is drained, at most once per 199 ms of the clock.
    if (progressClock_.elapsed() > kProgressMs) {
        progressClock_.restart();
        report(AppUpdate::Downloading, uiText("正在下载安装包…"));
    }
    return true;
}

void UpdateWorker::onDownloadFinished(QNetworkReply* reply)
{
    // Reads whatever arrived last; drain returns false when it has failed or the reply is stale.
    if (!drain(reply)) return;
    if (reply != reply_) return;
    const bool networkError = reply->error() != QNetworkReply::NoError;
    const int status = networkError ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply_ = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();

    // received_ must equal the manifest size exactly; a short body fails here.
    if (networkError || status != 200 || received_ != release_.size) {
        fail(interruptedText());
        return;
    }
    if (hash_->result() != release_.sha256) {
        fail(verificationText());
        return;
    }
    // The data must reach the file before its name is kept, since install reads the installer back
    // from disk.
    if (!file_->flush()) {
        fail(cannotSaveText());
        return;
    }
    installerPath_ = file_->fileName();
    // Turning auto-removal off before the reset keeps the verified download on disk under
    // installerPath_.
    file_->setAutoRemove(false);
    file_.reset();
    hash_.reset();
    downloadPending_ = false;
    report(AppUpdate::Ready, uiText("安装包已下载并校验。"));
}

void UpdateWorker::install()
{
    // Only a Ready state with a kept download can start an installation.
    if (state_ != AppUpdate::Ready || installerPath_.isEmpty()) return;
    if (outputActive_) {
        report(AppUpdate::Ready, stopOutputsText());
        return;
    }
    report(AppUpdate::Launching, uiText("正在验证并启动安装器…"));
    // No event is processed during the blocking copy, so outputActive_ cannot change meanwhile;
    // the atomic outputActiveNow_ is read instead.
    const InstallerCopyStop stop = [this] {
        if (QThread::currentThread()->isInterruptionRequested()) return 1;
        return outputActiveNow_.load(std::memory_order_relaxed) ? 2 : 0;
    };
    InstallerCopy copy = installer_copy_verified(installerPath_, QFileInfo(installerPath_).absolutePath(),
                                                 release_.size, release_.sha256, stop);
    switch (copy.outcome) {
        case InstallerCopy::Verified:
            // The worker holds the read-only descriptor, keeping the verified copy open until
            // finishLaunch or refuseLaunch closes it.
            launchFd_ = copy.fd;
            launchPath_ = copy.path;
            // Keeps the destructor from deleting the copy and the download while the GUI side
            // starts the installer.
            keepInstaller_ = true;
            emit verifiedInstaller(QDir::toNativeSeparators(launchPath_));
            return;
        case InstallerCopy::Interrupted:
            return;  // the program is ending; the destructor cleans up
        case InstallerCopy::OutputsStarted:
            report(AppUpdate::Ready, stopOutputsText());
            return;
        // The download could not be opened now but may be later, so the state stays Ready with the
        // Win32 code in the message instead of going to Error.
        case InstallerCopy::OpenFailed:
            report(AppUpdate::Ready,
                   uiText("暂时无法打开安装包（%1），请关闭占用文件的程序后重试。").arg(copy.openError));
            return;
        case InstallerCopy::CopyFailed:
            fail(cannotSaveText());
            return;
        // The download no longer matches the manifest; fail deletes it, so the user must download
        // again.
        case InstallerCopy::Mismatch:
            fail(verificationText());
            return;
    }
}

void UpdateWorker::cancel()
{
    // A launch cannot be cancelled; its outcome arrives through finishLaunch or refuseLaunch.
    if (state_ == AppUpdate::Launching) return;
    dropReply();
    cleanUpFiles();
    keepInstaller_ = false;
    checkPending_ = false;
    downloadPending_ = false;
    received_ = 0;
    // Returns to Available while a release is still known, so the user can download again.
    report(release_.version.isEmpty() ? AppUpdate::Idle : AppUpdate::Available, uiText("更新操作已取消。"));
}

void UpdateWorker::applyActivity(bool active)
{
    outputActive_ = active;
    if (active) {
        // Only network work is paused; Ready and Launching are left alone because install checks
        // outputs itself.
        if (state_ != AppUpdate::Checking && state_ != AppUpdate::Downloading) return;
        // A paused check is resumed later through checkPending_; a paused download through
        // downloadPending_, which download set.
        checkPending_ = state_ == AppUpdate::Checking;
        dropReply();
        cleanUpFiles();
        keepInstaller_ = false;
        received_ = 0;
        report(release_.version.isEmpty() ? AppUpdate::Idle : AppUpdate::Available,
               uiText("正在输出，更新将在停止输出后继续。"));
        return;
    }
    // A pending download is resumed in preference to a pending check.
    if (downloadPending_)
        download();
    else if (checkPending_)
        check();
}

// Used when outputs started between verification and launch: the unused copy is deleted, the
// download stays, and the state returns to Ready.
void UpdateWorker::refuseLaunch()
{
    closeLaunchCopy(true);
    keepInstaller_ = false;
    report(AppUpdate::Ready, stopOutputsText());
}

void UpdateWorker::finishLaunch(bool started, const QString& message)
{
    // A started installer runs from the copy; it stays, like the download.
    closeLaunchCopy(!started);
    // After a start the state stays Launching and keepInstaller_ stays set, so the destructor
    // leaves both files.
    if (started) return;
    // After a failed start the download remains for another attempt, but keepInstaller_ no longer
    // shields it from the destructor.
    keepInstaller_ = false;
    report(AppUpdate::Ready, message);
}
