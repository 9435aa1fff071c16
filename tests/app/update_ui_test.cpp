/*
 * Drives the main window's update dialog against a local server that serves a signed manifest and
 * an installer, with the update timers replaced by FakeTimers so that each test fires checks by
 * hand. SetUp builds a manifest that describes the exact installer bytes. It builds the window
 * with a GPU report that is already resolved, and gives it an AppUpdate whose launch seam only
 * returns true. It then waits until start-up is over. The tests act through the check action, the
 * timers and the dialog's buttons, and read widgets by object name.
 */
#include "app/acceleration_panel.h"
#include "app/logger.h"
#include "app/main_window.h"

#include "language/ui_language.h"
#include "platform/settings/app_settings.h"
#include "tests/support/gui_event_loop.h"
#include "tests/updates/local_update_server.h"
#include "tests/updates/manifest_signer.h"
#include "updates/app_update.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDialog>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace {

// Schedules nothing: each override ignores the interval and keeps only the latest callback. A test
// calls `every` or `once` to fire it, and an empty function means nothing asked for that timer
// yet.
class FakeTimers : public UpdateTimers {
public:
    void startRepeating(int, std::function<void()> fire) override { every = std::move(fire); }
    void singleShot(int, std::function<void()> fire) override { once = std::move(fire); }
    std::function<void()> every;
    std::function<void()> once;
};

// The two note texts differ, so an equality check on the notes box tells which language the dialog
// picked.
const QString kNotes = QStringLiteral("修复了投屏在弱网下的卡顿，新增素材模板。");
const QString kNotesEn = QStringLiteral("Fixes stutter on weak networks and adds asset templates.");

class UpdateUiTest : public testing::Test {
protected:
    void SetUp() override
    {
        // UiLanguage is a process-wide instance, so the language is set before the window exists
        // and reset in TearDown, and each test starts in Chinese.
        UiLanguage::instance()->setChoice("zh_CN", false);
        installer_ = QByteArray(400000, 'i');
        QJsonObject payload = manifest_test::validPayload();
        payload["notes"] = kNotes;
        payload["notes_en"] = kNotesEn;
        payload["minimum_version"] = "";
        // Size and SHA-256 are computed from the same 400000 bytes the installer route returns, so
        // the manifest matches what the server serves.
        payload["size"] = installer_.size();
        payload["sha256"] =
            QString::fromLatin1(QCryptographicHash::hash(installer_, QCryptographicHash::Sha256).toHex());
        LocalUpdateServer::Response manifest;
        manifest.body = manifest_test::signedDocument(manifest_test::compact(payload));
        server_.answer(QStringLiteral("/api/corvane/latest"), manifest);
        LocalUpdateServer::Response held;
        held.body = installer_;
        // With 400000 bytes this is 100000. The download test waits for server_.held() to reach 1
        // while Downloading, which keeps a download in progress long enough to cancel it.
        held.holdAfter = installer_.size() / 4;
        server_.answer(QStringLiteral("/api/corvane/releases/1.2.3/installer.exe"), held);

        // The promise is fulfilled at once and shared, so every copy of the lambda can call get()
        // and the panel gets its report without waiting.
        std::promise<GpuReport> ready;
        ready.set_value(GpuReport());
        auto report = ready.get_future().share();
        window_ = std::make_unique<MainWindow>(&logger_, nullptr, nullptr, [report](QWidget* parent) {
            return new AccelerationPanel(
                parent, [report] { return report.get(); }, [] { return GpuReport(); });
        });
        AppUpdate::Config config;
        config.origin = QUrl(server_.origin());
        config.publicKey = manifest_test::publicKeyBlob();
        config.version = QStringLiteral("0.3.5");
        config.downloadDirectory = folder_.filePath(QStringLiteral("updates"));
        config.installDirectory = folder_.path();
        AppUpdate::Seams seams;
        seams.timers = timers_;
        // Reports a successful launch without starting any process.
        seams.launch = [](const QString&, const QString&, uint32_t*) { return true; };
        window_->setUpdateController(new AppUpdate(config, seams, nullptr));
        window_->show();
        // Waits up to 120000 ms. The first test relies on start-up having finished without any
        // automatic check being scheduled.
        ASSERT_TRUE(pumpUntil([&] { return !window_->startingUp(); }, 120000));
    }

    void TearDown() override { UiLanguage::instance()->setChoice("zh_CN", false); }

    template <class T>
    T* inDialog(const char* name)
    {
        // Looks a child up by object name and returns null if none matches. Callers need the
        // dialog open, as updatesDialog() is null otherwise.
        return window_->updatesDialog()->findChild<T*>(QString::fromLatin1(name));
    }

    // Pictures for tests/app/update_pictures.sh; nothing without the variable.
    void picture(const QString& name)
    {
        const QString folder = qEnvironmentVariable("CORVANE_UPDATE_PICTURES");
        // Without the environment variable, or with no dialog open, saves nothing, so normal runs
        // write no files.
        if (folder.isEmpty() || !window_->updatesDialog()) return;
        pumpUntil([] { return true; });
        window_->updatesDialog()->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    QTemporaryDir folder_;
    QTemporaryDir logs_;
    Logger logger_{logs_.path(), nullptr};
    LocalUpdateServer server_;
    QByteArray installer_;
    std::shared_ptr<FakeTimers> timers_ = std::make_shared<FakeTimers>();
    std::unique_ptr<MainWindow> window_;
};

TEST_F(UpdateUiTest, ANewVersionOpensTheDialogOnceWithNotesInTheChosenLanguage)
{
    AppUpdate* update = window_->updateController();
    EXPECT_FALSE(timers_->once);  // no automatic check before start-up has completed
    window_->startAutomaticUpdateChecks();
    ASSERT_TRUE(timers_->once);
    // Firing the single shot by hand starts the first check, which opens the dialog once a new
    // version is found.
    timers_->once();
    ASSERT_TRUE(pumpUntil([&] { return window_->updatesDialog() != nullptr; }));
    EXPECT_EQ(update->state(), AppUpdate::Available);
    auto* notice = window_->findChild<QLabel*>(QStringLiteral("updateNotice"));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("新版本 1.2.3 · 点击查看")));
    EXPECT_EQ(inDialog<QPlainTextEdit>("updateNotes")->toPlainText(), kNotes);
    EXPECT_TRUE(inDialog<QLabel>("updateStatus")->text().contains(QStringLiteral("发现新版本 1.2.3。")));
    EXPECT_TRUE(inDialog<QPushButton>("updateNow")->isEnabled());
    EXPECT_FALSE(inDialog<QPushButton>("cancelUpdate")->isVisible());
    picture(QStringLiteral("update-dialog-zh"));

    // Switching the language while the dialog is open must retranslate the title, the status, the
    // button and the notes in place.
    UiLanguage::instance()->setChoice("en", false);
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->updatesDialog()->windowTitle(), QStringLiteral("Software update"));
    EXPECT_EQ(inDialog<QPlainTextEdit>("updateNotes")->toPlainText(), kNotesEn);
    EXPECT_TRUE(inDialog<QLabel>("updateStatus")->text().contains(QStringLiteral("Version 1.2.3 is available.")));
    EXPECT_EQ(inDialog<QPushButton>("updateNow")->text(), QStringLiteral("Update now"));
    picture(QStringLiteral("update-dialog-en"));

    inDialog<QPushButton>("postponeUpdate")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the dialog deletes itself on close
    ASSERT_EQ(window_->updatesDialog(), nullptr);
    EXPECT_EQ(update->state(), AppUpdate::Available);  // postponing cancels nothing
    timers_->every();                                  // six hours later the same version again
    ASSERT_TRUE(pumpUntil([&] { return server_.paths().size() == 2 && update->state() == AppUpdate::Available; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->updatesDialog(), nullptr);
}

TEST_F(UpdateUiTest, ClosingTheDialogDuringADownloadCancelsIt)
{
    AppUpdate* update = window_->updateController();
    window_->findChild<QAction*>(QStringLiteral("checkUpdates"))->trigger();
    ASSERT_NE(window_->updatesDialog(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return update->state() == AppUpdate::Available; }));
    inDialog<QPushButton>("updateNow")->click();
    // The download is held at the server's hold point here, so the buttons are read mid-download.
    ASSERT_TRUE(pumpUntil([&] { return update->state() == AppUpdate::Downloading && server_.held() == 1; }));
    EXPECT_FALSE(inDialog<QPushButton>("postponeUpdate")->isVisible());
    EXPECT_TRUE(inDialog<QPushButton>("cancelUpdate")->isVisible());
    EXPECT_FALSE(inDialog<QPushButton>("updateNow")->isEnabled());
    EXPECT_TRUE(inDialog<QProgressBar>("updateProgress")->isVisible());
    EXPECT_EQ(inDialog<QProgressBar>("updateProgress")->maximum(), 1000);
    picture(QStringLiteral("update-dialog-downloading-zh"));

    // Escape closes the dialog, and closing while downloading cancels. The state falls back to
    // Available and installWhenReady is cleared.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->updatesDialog(), &escape);
    ASSERT_TRUE(pumpUntil([&] { return update->state() == AppUpdate::Available; }));
    EXPECT_FALSE(update->installWhenReady());
    EXPECT_EQ(update->message(), QStringLiteral("更新操作已取消。"));
}

TEST_F(UpdateUiTest, TheActionChecksOnlyFromAQuietState)
{
    AppUpdate* update = window_->updateController();
    QAction* action = window_->findChild<QAction*>(QStringLiteral("checkUpdates"));
    action->trigger();
    ASSERT_TRUE(pumpUntil([&] { return update->state() == AppUpdate::Available; }));
    EXPECT_EQ(server_.paths().size(), 1);
    // Starts the download directly, without the dialog, so the action below is triggered while the
    // controller is busy.
    update->update(QStringLiteral("english"));
    ASSERT_TRUE(pumpUntil([&] { return update->state() == AppUpdate::Downloading; }));
    action->trigger();  // shows the dialog, starts no check
    QCoreApplication::processEvents();
    // One request to the manifest path shows that the second trigger started no new check.
    EXPECT_EQ(server_.paths().count(QStringLiteral("/api/corvane/latest")), 1);
    EXPECT_TRUE(window_->updatesDialog()->isVisible());
}

}  // namespace
