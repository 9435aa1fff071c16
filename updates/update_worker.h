#pragma once

#include "updates/app_update.h"
#include "updates/release_manifest.h"
#include "updates/update_timeouts.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QCryptographicHash;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

// Every slow step of an update: checks the update service for a newer release,
// downloads the installer into the update folder while hashing it, and re-verifies
// the finished download right before the hand-over. Lives on the update thread
// (moved there by AppUpdate); its slots are only ever invoked there, as queued
// calls, and its signals reach the GUI thread queued. No parent; AppUpdate hands it
// to deleteLater as it ends the thread, which destroys it there.
//
// The re-verification reads the download through a read-only descriptor and writes
// what it hashed into a private copy (mode 0500 in the 0700 update folder); the
// copy, not the download, is what verifiedInstaller names, so nothing that changes
// the download after it was read can change what is started.
class UpdateWorker : public QObject {
    Q_OBJECT
public:
    using Timeouts = UpdateTimeouts;

    explicit UpdateWorker(const AppUpdate::Config& config, const Timeouts& timeouts = Timeouts());
    ~UpdateWorker() override;

    // Written by the GUI thread when outputs start or stop, read between the blocks
    // of a running re-verification. Any thread.
    void setOutputActiveNow(bool active) { outputActiveNow_.store(active, std::memory_order_relaxed); }

    // Worker's thread.
    AppUpdate::State state() const { return state_; }
    int64_t received() const { return received_; }
    QString installerPath() const { return installerPath_; }
    const Updates::Release& release() const { return release_; }

public slots:
    void check();
    void download();
    void install();
    void cancel();
    void applyActivity(bool active);
    void refuseLaunch();
    void finishLaunch(bool started, const QString& message);

signals:
    // Every state report; `received` counts the installer bytes written so far.
    void stateChanged(int state, const Updates::Release& release, const QString& message, qint64 received);
    // The installer at `path` (native separators) has been re-verified and is held
    // open until finishLaunch or refuseLaunch.
    void verifiedInstaller(const QString& path);

private:
    QNetworkReply* request(const QString& path, int timeoutMs);
    void onManifestFinished(QNetworkReply* reply);
    bool drain(QNetworkReply* reply);
    void onDownloadFinished(QNetworkReply* reply);
    void fail(const QString& message);
    void report(AppUpdate::State state, const QString& message);
    bool configurationValid() const;
    void dropReply();
    void cleanUpFiles();
    void closeLaunchCopy(bool remove);

    AppUpdate::Config config_;
    Timeouts timeouts_;
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QTemporaryFile> file_;
    QString installerPath_;
    std::unique_ptr<QCryptographicHash> hash_;
    QElapsedTimer progressClock_;
    int launchFd_ = -1;  // the private copy, held read-only until the launch outcome
    QString launchPath_;
    Updates::Release release_;
    AppUpdate::State state_ = AppUpdate::Idle;
    int64_t received_ = 0;
    bool outputActive_ = false;
    bool checkPending_ = false;
    bool downloadPending_ = false;
    bool keepInstaller_ = false;
    std::atomic<bool> outputActiveNow_{false};
};
