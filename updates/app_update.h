#pragma once

#include "updates/release_manifest.h"
#include "updates/update_thread.h"
#include "updates/update_timeouts.h"
#include "updates/update_timers.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

class UpdateWorker;

// The GUI-thread side of the updates: owns the update thread with its worker,
// mirrors the worker's state for the user interface, runs the automatic checks,
// decides when a download or an installation may run while outputs are active, and
// hands the verified installer to the shell. Lives and is called on the GUI thread;
// the main window owns it as a child.
class AppUpdate : public QObject {
    Q_OBJECT
public:
    // The update configuration; a plain value, copied freely (the controller and
    // the worker each hold their own).
    struct Config {
        QUrl origin;           // scheme and host only
        QByteArray publicKey;  // 72-byte P-256 key blob that verifies every manifest
        QString version;       // the running program's version
        QString downloadDirectory;
        QString installDirectory;
    };

    enum State { Idle = 0, Checking = 1, Available = 2, Downloading = 3, Ready = 4, Launching = 5, Error = 6 };
    Q_ENUM(State)

    // The built-in configuration, the one place where its values are set. No side
    // effects; any thread (the folders need the application object for their names).
    static Config releaseConfig();

    // Starts the installer with one Windows-quoted parameter text; false with a
    // Win32 error code (1223: the user declined). Does not wait for the installer.
    using InstallerLauncher = std::function<bool(const QString& file, const QString& parameters, uint32_t* error)>;

    // What tests replace; empty members take the real ones.
    struct Seams {
        std::shared_ptr<UpdateTimers> timers;
        InstallerLauncher launch;
        UpdateTimeouts timeouts;
    };

    explicit AppUpdate(QObject* parent = nullptr);
    AppUpdate(const AppUpdate::Config& config, QObject* parent);
    AppUpdate(const AppUpdate::Config& config, Seams seams, QObject* parent);
    ~AppUpdate() override;

    static constexpr int kFirstCheckMs = 1000;
    static constexpr int kCheckIntervalMs = 21600000;  // 6 hours

    // The installer's parameters: silent, in `language`, told which process to wait
    // for and where to install; `installDirectory` stays one argument whatever it
    // ends with.
    static QString installerParameters(const QString& language, qint64 processId, const QString& installDirectory);

    AppUpdate::State state() const { return state_; }
    const Updates::Release& release() const { return release_; }
    QString message() const { return message_; }
    qint64 received() const { return received_; }
    bool outputActive() const { return outputActive_; }
    bool installWhenReady() const { return installWhenReady_; }
    // For tests that order work on the update thread around a step.
    UpdateWorker* worker() const { return worker_; }

public slots:
    void check();
    void download();
    // The user's request: download the known release, or install a downloaded one.
    void update(const QString& language);
    void cancel();
    void install(const QString& language);
    void setActivity(bool active);
    void startAutomaticChecks();

signals:
    void changed();
    void installerStarted();

private:
    void mirror(int state, const Updates::Release& release, const QString& message, qint64 received);
    void startInstallation(const QString& language);
    void handOver(const QString& path);

    AppUpdate::Config config_;
    UpdateThread thread_;
    std::shared_ptr<UpdateTimers> timers_;
    InstallerLauncher launch_;
    UpdateWorker* worker_ = nullptr;
    AppUpdate::State state_ = AppUpdate::Idle;
    Updates::Release release_;
    QString message_;
    QString language_ = QStringLiteral("english");
    qint64 received_ = 0;
    bool outputActive_ = false;
    bool automaticChecksStarted_ = false;
    bool installWhenReady_ = false;
    // How the current launch attempt went, for the Ready that ends it.
    bool launchFailed_ = false;
    bool outputsDuringLaunch_ = false;
};
