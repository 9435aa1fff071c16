/*
 * Runs the update worker on its own low-priority thread and passes requests to it as queued calls.
 * The worker's stateChanged signal is copied back into local state and triggers changed. A request
 * to install is held in installWhenReady_ until the update is Ready and no output is active.
 * startInstallation then enters Launching and asks the worker to verify the installer. The
 * worker's verifiedInstaller signal reaches handOver, which starts the installer with silent
 * command-line parameters and reports the result back to the worker. The timer and launcher seams
 * can be replaced; when left empty, Qt timers and the shell launcher are used.
 */
#include "updates/app_update.h"

#include "language/ui_text.h"
#include "platform/process/spawned_process.h"
#include "platform/shell/shell_execute.h"
#include "platform/tasks/queued_call.h"
#include "updates/update_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

namespace {

// handOver compares the launcher's error code with this value to pick the cancelled message
// instead of the generic failure.
constexpr uint32_t kCancelledByUser = 1223;

// Any value other than "chinesesimp" maps to "english". The result maps to itself, so passing the
// stored language_ through this again is harmless.
QString installerLanguage(const QString& language)
{
    return language == QLatin1String("chinesesimp") ? QStringLiteral("chinesesimp") : QStringLiteral("english");
}

bool launchThroughShell(const QString& file, const QString& parameters, uint32_t* error)
{
    SpawnedProcess process;
    if (!shell_execute("open", file.toStdString(), parameters.toStdString(), &process, error)) return false;
    process.detach();  // the program does not wait for the installer
    return true;
}

// Text inside "…" of a Windows command line: a run of backslashes is literal unless
// a quote follows it, so the runs before an escaped quote and before the closing
// quote are doubled.
QString quotedInner(const QString& text)
{
    QString out;
    int slashes = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            out += QString(slashes * 2 + 1, QLatin1Char('\\'));
        } else {
            out += QString(slashes, QLatin1Char('\\'));
        }
        out += c;
        slashes = 0;
    }
    // For example, a trailing single backslash in "C:\Apps\" becomes two, so the closing quote is
    // not escaped. A backslash before a quote, as in a\"b, becomes three backslashes and then the
    // quote.
    out += QString(slashes * 2, QLatin1Char('\\'));
    return out;
}

}  // namespace

AppUpdate::AppUpdate(QObject* parent) : AppUpdate(AppUpdate::releaseConfig(), parent) {}

AppUpdate::AppUpdate(const AppUpdate::Config& config, QObject* parent) : AppUpdate(config, Seams(), parent) {}

AppUpdate::AppUpdate(const AppUpdate::Config& config, Seams seams, QObject* parent)
    : QObject(parent),
      config_(config),
      timers_(seams.timers ? std::move(seams.timers) : std::make_shared<QtUpdateTimers>()),
      launch_(seams.launch ? std::move(seams.launch) : InstallerLauncher(launchThroughShell))
{
    // The worker has no parent, which lets moveToThread move it. Its signals reach mirror and
    // handOver as queued calls on this object's thread.
    worker_ = new UpdateWorker(config_, seams.timeouts);
    // Release travels in a queued cross-thread signal, so its metatype must be registered.
    qRegisterMetaType<Updates::Release>();
    worker_->moveToThread(&thread_);
    connect(worker_, &UpdateWorker::stateChanged, this, &AppUpdate::mirror);
    connect(worker_, &UpdateWorker::verifiedInstaller, this, &AppUpdate::handOver);
    thread_.start(QThread::LowestPriority);
}

AppUpdate::~AppUpdate()
{
    // Deletion is posted before the loop quits. wait blocks until the thread ends, so no worker
    // call outlives this object.
    worker_->deleteLater();
    thread_.requestInterruption();
    thread_.quit();
    thread_.wait();
}

QString AppUpdate::installerParameters(const QString& language, qint64 processId, const QString& installDirectory)
{
    // Example: language "chinesesimp", pid 1234 and directory C:/Apps/X/ give /LANG=chinesesimp
    // /UPDATEPID=1234 … /DIR="C:\Apps\X\\".
    return QStringLiteral("/SILENT /SP- /NORESTART /LANG=%1 /UPDATEPID=%2 /RESTARTAPP=1 /DIR=\"%3\"")
        .arg(installerLanguage(language), QString::number(processId),
             quotedInner(QDir::toNativeSeparators(installDirectory)));
}

void AppUpdate::check()
{
    queueCall(worker_, &UpdateWorker::check);
}

void AppUpdate::download()
{
    queueCall(worker_, &UpdateWorker::download);
}

void AppUpdate::mirror(int state, const Updates::Release& release, const QString& message, qint64 received)
{
    // A Ready that ends a launch attempt drops the request, unless outputs stopped
    // that attempt: then it waits for them, even when they have stopped again
    // before this Ready arrives (outputActive alone cannot tell the two apart).
    if (state == AppUpdate::Ready && state_ == AppUpdate::Launching && (launchFailed_ || !outputsDuringLaunch_))
        installWhenReady_ = false;
    // Both launch flags are cleared whenever the worker reports any state other than Launching.
    if (state != AppUpdate::Launching) {
        launchFailed_ = false;
        outputsDuringLaunch_ = false;
    }
    state_ = static_cast<AppUpdate::State>(state);
    release_ = release;
    message_ = message;
    received_ = received;
    if (state_ == AppUpdate::Error) installWhenReady_ = false;
    emit changed();
    // This resumes a pending request, for example when a download started by update finishes while
    // outputs are idle.
    if (state_ == AppUpdate::Ready && installWhenReady_ && !outputActive_) startInstallation(language_);
}

void AppUpdate::update(const QString& language)
{
    // Nothing happens until a release is known, and only from Available, Error or Ready.
    if (release_.version.isEmpty()) return;
    if (state_ != AppUpdate::Available && state_ != AppUpdate::Error && state_ != AppUpdate::Ready) return;
    language_ = installerLanguage(language);
    installWhenReady_ = true;
    // When the update is not Ready, it downloads first. mirror then installs once the Ready state
    // arrives.
    if (state_ != AppUpdate::Ready) {
        download();
        emit changed();
        return;
    }
    if (!outputActive_) {
        startInstallation(language_);
        return;
    }
    // Outputs are active, so the request stays pending until setActivity(false) starts it.
    emit changed();
}

void AppUpdate::startInstallation(const QString& language)
{
    installWhenReady_ = true;
    language_ = installerLanguage(language);
    launchFailed_ = false;
    outputsDuringLaunch_ = false;
    // Launching is set here, before the worker replies. This blocks further update and install
    // calls and makes cancel do nothing.
    state_ = AppUpdate::Launching;
    message_ = uiText("正在验证并启动安装器…");
    emit changed();
    queueCall(worker_, &UpdateWorker::install);
}

void AppUpdate::install(const QString& language)
{
    if (!outputActive_ && state_ == AppUpdate::Ready) startInstallation(language);
}

void AppUpdate::cancel()
{
    if (state_ == AppUpdate::Launching) return;
    installWhenReady_ = false;
    queueCall(worker_, &UpdateWorker::cancel);
}

void AppUpdate::setActivity(bool active)
{
    // Repeated calls with the same value are ignored, so the worker hears only real changes.
    if (active == outputActive_) return;
    outputActive_ = active;
    // This records that outputs ran during Launching, so the Ready that ends this attempt keeps
    // the install request.
    if (active && state_ == AppUpdate::Launching) outputsDuringLaunch_ = true;
    // The flag is set directly from this thread, while applyActivity is queued to run on the
    // worker's thread.
    worker_->setOutputActiveNow(active);
    queueCall(worker_, [worker = worker_, active] { worker->applyActivity(active); });
    emit changed();
    // When outputs stop, a request deferred while Ready starts now.
    if (!outputActive_ && state_ == AppUpdate::Ready && installWhenReady_) startInstallation(language_);
}

void AppUpdate::startAutomaticChecks()
{
    // Timers are started only once, however often this is called. A separate single shot brings
    // the first check ahead of the repeating interval.
    if (automaticChecksStarted_) return;
    automaticChecksStarted_ = true;
    timers_->startRepeating(kCheckIntervalMs, [this] { check(); });
    timers_->singleShot(kFirstCheckMs, [this] { check(); });
}

void AppUpdate::handOver(const QString& path)
{
    // If outputs became active after verification, the launch is refused. The flag keeps the
    // request, so the install starts again once outputs stop.
    if (outputActive_) {
        outputsDuringLaunch_ = true;
        queueCall(worker_, &UpdateWorker::refuseLaunch);
        return;
    }
    const QString parameters =
        installerParameters(language_, QCoreApplication::applicationPid(), config_.installDirectory);
    uint32_t error = 0;
    const bool started = launch_(path, parameters, &error);
    // The request is cleared whether or not the launcher succeeded. A failure also sets
    // launchFailed_, so the following Ready does not retry.
    installWhenReady_ = false;
    QString failure;
    if (!started) {
        failure = error == kCancelledByUser ? uiText("已取消安装，当前程序继续运行。")
                                            : uiText("无法启动更新安装器（%1），当前程序继续运行。").arg(error);
        launchFailed_ = true;
    }
    // The worker gets the outcome, with an empty failure text when the installer started.
    queueCall(worker_, [worker = worker_, started, failure] { worker->finishLaunch(started, failure); });
    if (started) emit installerStarted();
}
