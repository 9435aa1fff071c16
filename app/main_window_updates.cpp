/*
 * Builds the update entry in the help menu, a link in the status bar and a non-modal update
 * dialog, and keeps all three in step with an AppUpdate controller. initializeUpdates creates the
 * controller and widgets, and wireUpdates connects the controller's changed signal to
 * refreshUpdates. refreshUpdates reads the state, release and message, updates the status-bar
 * link, may open the dialog once per new version, and then fills the dialog's widgets, which it
 * finds by their object names. The dialog deletes itself when closed, and showUpdates builds a new
 * one on the next call. setUpdateController swaps in another controller and rewires it the same
 * way.
 */
#include "app/main_window.h"

#include "app/state_button_box.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "updates/app_update.h"
#include "updates/release_version.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The narrowest the update dialog may be is the width of all its buttons side by side,
// whichever of them its state shows, so that it keeps its width from one state to the
// next. Its word-wrapped texts take more lines the narrower it is: at that width it keeps
// the height they and the rest of it need, in the language and with the texts of the moment.
void keepRoomForContents(QDialog* dialog, QDialogButtonBox* buttons)
{
    // Worked example: three buttons of 100, 90 and 110 pixels with a spacing of 6 give a row of 6
    // * 2 + 300 = 312, and with margins of 9 and 9 the dialog's minimum width is 330. A negative
    // spacing counts as none.
    const QList<QAbstractButton*> all = buttons->buttons();
    int row = std::max(0, buttons->layout()->spacing()) * int(all.size() - 1);
    for (QAbstractButton* button : all) row += std::max(button->sizeHint().width(), button->minimumWidth());
    QLayout* layout = dialog->layout();
    const QMargins margins = layout->contentsMargins();
    // totalMinimumHeightForWidth asks the word-wrapped labels how tall they are at this width. The
    // dialog never becomes narrower than the widest child needs.
    const int width = std::max(row + margins.left() + margins.right(), layout->totalMinimumSize().width());
    dialog->setMinimumSize(width,
                           std::max(layout->totalMinimumSize().height(), layout->totalMinimumHeightForWidth(width)));
}

}  // namespace

void MainWindow::initializeUpdates(QMenu* help)
{
    // The controller is parented to the window, so it goes with the window.
    appUpdate = new AppUpdate(this);
    help->addSeparator();
    // The text starts empty and is filled and retranslated by the language binding.
    checkUpdatesAction = help->addAction(QString());
    checkUpdatesAction->setObjectName(QStringLiteral("checkUpdates"));
    UiLanguage::bind(checkUpdatesAction, "text", "检查更新…");

    // Stays hidden until refreshUpdates learns of a release version.
    updateNotice = new QLabel(statusBar());
    updateNotice->setObjectName(QStringLiteral("updateNotice"));
    // Rich text makes the label's single link clickable. Any activated link opens the dialog,
    // whatever its href.
    updateNotice->setTextFormat(Qt::RichText);
    updateNotice->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    updateNotice->hide();
    statusBar()->addPermanentWidget(updateNotice, 0);

    // The dialog always comes up. A new check starts only from Idle, Available or Error, so a
    // running check, a download, a ready installer or a launch is never restarted from the menu.
    connect(checkUpdatesAction, &QAction::triggered, this, [this] {
        showUpdates();
        const AppUpdate::State s = appUpdate->state();
        if (s == AppUpdate::Idle || s == AppUpdate::Available || s == AppUpdate::Error) appUpdate->check();
    });
    connect(updateNotice, &QLabel::linkActivated, this, [this] { showUpdates(); });
    // Retranslates the status-bar link even while no dialog exists.
    connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] { refreshUpdates(); });
    wireUpdates();
}

// Kept apart from initializeUpdates so that setUpdateController can connect a replacement
// controller the same way.
void MainWindow::wireUpdates()
{
    connect(appUpdate, &AppUpdate::changed, this, [this] { refreshUpdates(); });
    // Closes the dialog before the main window, so nothing of the update UI outlives the window
    // while the installer runs.
    connect(appUpdate, &AppUpdate::installerStarted, this, [this] {
        if (updateDialog) updateDialog->close();
        close();
    });
    // Hands the current busy state to a newly wired controller, which otherwise would not learn it
    // until the next change.
    refreshUpdateActivity();
}

void MainWindow::setUpdateController(AppUpdate* controller)
{
    // Closing the dialog emits rejected, and that handler still reaches the old controller to
    // cancel a pending request before the controller is deleted.
    if (updateDialog) updateDialog->close();
    delete appUpdate;
    appUpdate = controller;
    // Reparenting ties the new controller's lifetime to the window, like the one created in
    // initializeUpdates.
    appUpdate->setParent(this);
    wireUpdates();
    refreshUpdates();
}

void MainWindow::refreshUpdateActivity()
{
    // The controller is told the program is busy while the start-up overlay is shown, anyRunning
    // reports true, a setup process exists or the window is closing.
    if (appUpdate) appUpdate->setActivity(overlay != nullptr || anyRunning() || setupProcess != nullptr || closing);
}

void MainWindow::startAutomaticUpdateChecks()
{
    // refreshUpdates only opens the dialog on its own after this flag is set, so nothing pops up
    // during start-up.
    updateChecksStarted = true;
    appUpdate->startAutomaticChecks();
}

void MainWindow::showUpdates()
{
    // No dialog is built once the window has begun to close.
    if (closing) return;
    if (updateDialog) {
        updateDialog->show();
        updateDialog->raise();
        updateDialog->activateWindow();
        return;
    }
    auto* dialog = new QDialog(this);
    updateDialog = dialog;
    dialog->setObjectName(QStringLiteral("updateDialog"));
    // Deleted on close: the next call builds a fresh dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->resize(520, 360);
    // The window title, like every text bound below, is retranslated by the language binding.
    UiLanguage::bind(dialog, "windowTitle", "软件更新");

    auto* layout = new QVBoxLayout(dialog);
    auto* status = new QLabel(dialog);
    status->setObjectName(QStringLiteral("updateStatus"));
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);
    auto* warning = new QLabel(dialog);
    warning->setObjectName(QStringLiteral("updateWarning"));
    warning->setWordWrap(true);
    warning->setTextFormat(Qt::PlainText);
    UiLanguage::bind(warning, "text",
                     "更新前请先完全退出已打开的直播伴侣，包括系统托盘中的后台程序。\n"
                     "点击「立即更新」后，将自动下载并校验安装包、关闭 Corvane，然后打开安装器。");
    auto* notes = new QPlainTextEdit(dialog);
    notes->setObjectName(QStringLiteral("updateNotes"));
    notes->setReadOnly(true);
    // The notes wrap at the box's width: a horizontal bar would only ever show an empty track.
    notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    notes->setMinimumHeight(90);
    notes->setMaximumHeight(220);
    auto* progress = new QProgressBar(dialog);
    progress->setObjectName(QStringLiteral("updateProgress"));
    // The state below hides some of the buttons; a theme change must not bring them back.
    auto* buttons = new StateButtonBox(dialog);
    // Each widget gets an object name because refreshUpdates looks it up by that name. Renaming
    // one here breaks that lookup.
    QPushButton* now = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    now->setObjectName(QStringLiteral("updateNow"));
    now->setDefault(true);
    UiLanguage::bind(now, "text", "立即更新");
    QPushButton* cancel = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    cancel->setObjectName(QStringLiteral("cancelUpdate"));
    UiLanguage::bind(cancel, "text", "取消更新");
    // RejectRole routes this button through the box's rejected signal, which closes the dialog.
    QPushButton* later = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    later->setObjectName(QStringLiteral("postponeUpdate"));
    UiLanguage::bind(later, "text", "稍后提醒");
    layout->addWidget(status);
    layout->addWidget(warning);
    layout->addWidget(notes);
    layout->addWidget(progress);
    layout->addStretch();
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    // Every way of closing the dialog ends in rejected: a pending request goes with it.
    connect(dialog, &QDialog::rejected, this, [this] {
        const AppUpdate::State s = appUpdate->state();
        // Cancels a download that is waiting to install, a running check or a running download.
        // Closing the dialog in any other state leaves the controller as it is.
        if (appUpdate->installWhenReady() || s == AppUpdate::Checking || s == AppUpdate::Downloading)
            appUpdate->cancel();
    });
    connect(now, &QPushButton::clicked, this, [this] {
        // Any interface language other than zh_CN asks the installer for english.
        appUpdate->update(UiLanguage::instance()->language() == QLatin1String("zh_CN") ? QStringLiteral("chinesesimp")
                                                                                       : QStringLiteral("english"));
    });
    connect(cancel, &QPushButton::clicked, this, [this] { appUpdate->cancel(); });
    connect(UiLanguage::instance(), &UiLanguage::changed, dialog, [this] { refreshUpdates(); });
    // Fills the widgets before the first show, so the dialog never appears with empty texts.
    refreshUpdates();
    dialog->show();
}

void MainWindow::refreshUpdates()
{
    // Returns early until initializeUpdates has run and the window has a central widget.
    if (!appUpdate || !updateNotice || !centralWidget()) return;
    const AppUpdate::State s = appUpdate->state();
    const Updates::Release& release = appUpdate->release();
    // While the installer launches, the central widget and menus are locked. The overlay and
    // closing paths manage that enabling themselves, so they are left alone here.
    if (!overlay && !closing) {
        centralWidget()->setEnabled(s != AppUpdate::Launching);
        menuBar()->setEnabled(s != AppUpdate::Launching);
    }

    updateNotice->setVisible(!release.version.isEmpty());
    // The link colour comes from the palette so it follows the theme. The version is HTML-escaped
    // because it comes from the release and lands inside markup.
    updateNotice->setText(QStringLiteral("<a href=\"update\" style=\"color:%1\">%2</a>")
                              .arg(palette().color(QPalette::Link).name(),
                                   uiText("新版本 %1 · 点击查看").arg(release.version).toHtmlEscaped()));
    if (s == AppUpdate::Launching) {
        updateNotice->setEnabled(false);
    } else {
        updateNotice->setEnabled(!closing);
        // Opens the dialog by itself only once per version. If version 2.1 has been prompted,
        // later refreshes with 2.1 stay quiet, and 2.2 prompts again. It also stays quiet while
        // output runs, during start-up and while closing.
        if (updateChecksStarted && s == AppUpdate::Available && !appUpdate->outputActive() && !closing && !overlay &&
            release.version != promptedUpdateVersion) {
            promptedUpdateVersion = release.version;
            showUpdates();  // refreshes again, now with the dialog
            return;
        }
    }
    // Everything below fills the dialog, so it needs one to exist.
    if (!updateDialog) return;
    // Polished, the dialog measures its texts and buttons in the theme's fonts and paddings.
    updateDialog->ensurePolished();

    // With no message from the controller, the idle note is shown. A message is retranslated into
    // the current language.
    QString status = appUpdate->message().isEmpty() ? uiText("将在空闲时自动检查更新。")
                                                    : UiLanguage::instance()->retranslateMessage(appUpdate->message());
    if (appUpdate->outputActive()) status += QLatin1Char('\n') + uiText("更新下载和安装会等待所有输出停止。");
    updateDialog->findChild<QLabel*>(QStringLiteral("updateStatus"))
        ->setText(uiText("当前版本 %1\n%2").arg(QCoreApplication::applicationVersion(), status));

    // Chinese notes are shown only for zh_CN; every other language gets the English notes.
    QString notes = UiLanguage::instance()->language() == QLatin1String("zh_CN") ? release.notes : release.notesEn;
    // When this build is older than the release's minimum version, a warning goes above the notes.
    if (Updates::newer(release.minimumVersion, QCoreApplication::applicationVersion()))
        notes = uiText("当前版本低于建议的最低版本 %1，请结束输出后升级。").arg(release.minimumVersion) +
                QLatin1Char('\n') + notes;
    auto* notesBox = updateDialog->findChild<QPlainTextEdit*>(QStringLiteral("updateNotes"));
    notesBox->setVisible(!notes.isEmpty());
    // Setting the same text again would reset the box and scroll it back to the top on every
    // refresh.
    if (notesBox->toPlainText() != notes) notesBox->setPlainText(notes);

    auto* progress = updateDialog->findChild<QProgressBar*>(QStringLiteral("updateProgress"));
    if (s == AppUpdate::Checking || s == AppUpdate::Launching) {
        progress->setVisible(true);
        // A range of 0 to 0 makes the bar a busy indicator with no percentage.
        progress->setRange(0, 0);
    } else if (s == AppUpdate::Downloading) {
        progress->setVisible(true);
        progress->setRange(0, 1000);
        // Progress is per mille. For example, 3,500,000 bytes received of 7,000,000 gives 500. A
        // size of 0 divides by 1 instead.
        progress->setValue(int(appUpdate->received() * 1000 / std::max<qint64>(1, release.size)));
    } else {
        progress->setVisible(false);
        progress->setRange(0, 0);
    }

    const bool known = !release.version.isEmpty();
    const bool pending = appUpdate->installWhenReady();
    updateDialog->findChild<QLabel*>(QStringLiteral("updateWarning"))->setVisible(known);
    auto* now = updateDialog->findChild<QPushButton*>(QStringLiteral("updateNow"));
    now->setVisible(known);
    // Enabled only when an install can start and no download is already waiting to install.
    now->setEnabled(!pending && (s == AppUpdate::Available || s == AppUpdate::Ready || s == AppUpdate::Error));
    auto* cancel = updateDialog->findChild<QPushButton*>(QStringLiteral("cancelUpdate"));
    // Cancel appears for a check or download in progress, or for a waiting install request, except
    // while the installer launches.
    cancel->setVisible(s == AppUpdate::Checking || s == AppUpdate::Downloading ||
                       (s != AppUpdate::Launching && pending));
    updateDialog->findChild<QPushButton*>(QStringLiteral("postponeUpdate"))
        ->setVisible(s != AppUpdate::Launching && s != AppUpdate::Downloading && !pending);
    for (QPushButton* button : updateDialog->findChildren<QPushButton*>())
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 32);
    keepRoomForContents(updateDialog, updateDialog->findChild<QDialogButtonBox*>());
}
