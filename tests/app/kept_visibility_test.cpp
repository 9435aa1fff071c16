// What a window shows or hides by its state stays so when the user switches the theme or
// the language while it is open: the update dialog in each update state, with the
// buttons each state shows, and every other window and dialog of the launcher and of
// the stand-alone asset editor in the states that hide or show parts of it.
#include "app/acceleration_panel.h"
#include "app/gpu_diagnostics_dialog.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "app/state_button_box.h"
#include "app/ui_theme.h"
#include "assets/asset_store.h"
#include "assets/editor_dialog.h"
#include "canvas/canvas_editor.h"
#include "canvas/monitor_workspace.h"
#include "language/ui_language.h"
#include "tests/app/sample_gpu_report.h"
#include "tests/app/window_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/gui_event_loop.h"
#include "updates/app_update.h"
#include "updates/update_worker.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// --- Which widgets a window hides ----------------------------------------------------

// A widget by its class and object name, after its nearest named ancestor in its window.
QString describe(const QWidget* w)
{
    const auto name = [](const QWidget* x) {
        return QString::fromLatin1(x->metaObject()->className()) +
               (x->objectName().isEmpty() ? QString() : QLatin1Char('#') + x->objectName());
    };
    for (const QWidget* up = w->isWindow() ? nullptr : w->parentWidget(); up;
         up = up->isWindow() ? nullptr : up->parentWidget())
        if (!up->objectName().isEmpty()) return name(up) + QStringLiteral(" > ") + name(w);
    return name(w);
}

// A scroll area shows its bars as its content needs them, which a longer text in the other
// language or a restyled view may change: no state of the program's decides them.
bool scrollBarsOfAnArea(const QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (w->objectName() == QLatin1String("qt_scrollarea_hcontainer") ||
            w->objectName() == QLatin1String("qt_scrollarea_vcontainer"))
            return true;
    return false;
}

// Whether each widget of a window is hidden, the window's own dialogs aside.
struct HiddenState {
    std::vector<std::pair<QPointer<QWidget>, bool>> widgets;

    static HiddenState of(QWidget* window)
    {
        HiddenState state;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->window() == window && !scrollBarsOfAnArea(w)) state.widgets.emplace_back(w, w->isHidden());
        return state;
    }

    // The widgets that are still there and are shown where they were hidden, or the other way.
    QStringList changes() const
    {
        QStringList changed;
        for (const auto& [widget, hidden] : widgets)
            if (widget && widget->isHidden() != hidden)
                changed << QStringLiteral("%1 is %2").arg(describe(widget), hidden ? "shown" : "hidden");
        return changed;
    }
};

// Installs the light (false) or the dark (true) theme as a program does.
using ThemeSwitch = std::function<void(bool dark)>;

ThemeSwitch launcherTheme(MainWindow* main)
{
    return [main](bool dark) { main->applyUiTheme(dark); };
}

// Switches from the light theme to the dark one and back, and the language to the other
// one and back; after each switch every widget of every window in `windows` is hidden or
// shown as it was before, and `stillHolds` adds what else must hold.
void expectKeptAcrossSwitches(const ThemeSwitch& theme, std::vector<QWidget*> windows,
                              const std::function<void(const std::string&)>& stillHolds = nullptr)
{
    std::vector<HiddenState> before;
    for (QWidget* w : windows) before.push_back(HiddenState::of(w));
    const bool english = UiLanguage::instance()->language() == QLatin1String("en");
    const std::vector<std::pair<std::string, std::function<void()>>> switches{
        {"the dark theme", [&] { theme(true); }},
        {"the light theme again", [&] { theme(false); }},
        {english ? "Chinese" : "English", [&] { UiLanguage::instance()->setChoice(english ? "zh_CN" : "en", false); }},
        {english ? "English again" : "Chinese again",
         [&] { UiLanguage::instance()->setChoice(english ? "en" : "zh_CN", false); }},
    };
    for (const auto& [after, change] : switches) {
        change();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // Widgets that a switch replaced are gone rather than hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (size_t i = 0; i < windows.size(); ++i) {
            const QStringList changed = before[i].changes();
            EXPECT_TRUE(changed.isEmpty()) << "after " << after << ", in " << describe(windows[i]).toStdString()
                                           << ":\n  " << changed.join(QStringLiteral("\n  ")).toStdString();
        }
        if (stillHolds) stillHolds(after);
    }
}

// --- The button box of a dialog whose state hides buttons ----------------------------

struct StyleChange {
    const char* name;
    std::function<void(QWidget* window, StateButtonBox* box)> apply;
    std::function<void()> undo;
};

void PrintTo(const StyleChange& c, std::ostream* out)
{
    *out << c.name;
}

const StyleChange kStyleChanges[] = {
    {"a style sheet on the window",
     [](QWidget* window, StateButtonBox*) { window->setStyleSheet(QStringLiteral("QPushButton { padding: 7px; }")); },
     [] {}},
    {"a style sheet on the application",
     [](QWidget*, StateButtonBox*) { qApp->setStyleSheet(QStringLiteral("QPushButton { padding: 7px; }")); },
     [] { qApp->setStyleSheet(QString()); }},
    {"a style sheet on the box itself",
     [](QWidget*, StateButtonBox* box) { box->setStyleSheet(QStringLiteral("QPushButton { margin: 1px; }")); }, [] {}},
    {"another style on the box",
     [](QWidget*, StateButtonBox* box) {
         static QStyle* const fusion = QStyleFactory::create(QStringLiteral("Fusion"));  // not owned by the box
         box->setStyle(fusion);
     },
     [] {}},
};

class ButtonBoxStyleChanges : public testing::TestWithParam<StyleChange> {};

// Qt's own box shows every button again after each of these changes.
TEST_P(ButtonBoxStyleChanges, LeaveTheButtonsShownOrHiddenAsTheDialogSetThem)
{
    QWidget window;
    auto* dialog = new QDialog(&window);
    auto* layout = new QVBoxLayout(dialog);
    auto* box = new StateButtonBox(dialog);
    QPushButton* shown = box->addButton(QStringLiteral("Shown"), QDialogButtonBox::ActionRole);
    QPushButton* hidden = box->addButton(QStringLiteral("Hidden"), QDialogButtonBox::ActionRole);
    QPushButton* again = box->addButton(QStringLiteral("Hidden, then shown"), QDialogButtonBox::RejectRole);
    layout->addWidget(box);
    window.show();
    dialog->show();
    hidden->hide();
    again->hide();
    again->show();
    GetParam().apply(&window, box);
    EXPECT_FALSE(shown->isHidden());
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_FALSE(again->isHidden());
    // What the dialog's state says next still counts.
    hidden->show();
    shown->hide();
    GetParam().apply(&window, box);
    EXPECT_TRUE(shown->isHidden());
    EXPECT_FALSE(hidden->isHidden());
    GetParam().undo();
}

INSTANTIATE_TEST_SUITE_P(EachChange, ButtonBoxStyleChanges, testing::ValuesIn(kStyleChanges), CaseName());

// --- The update dialog in each update state ------------------------------------------

// The release the update service offers in these tests.
Updates::Release offeredRelease()
{
    Updates::Release release;
    release.version = QStringLiteral("1.2.3");
    release.notes = QStringLiteral("修复了投屏在弱网下的卡顿。");
    release.notesEn = QStringLiteral("Fixes stutter on weak networks.");
    release.installer = QStringLiteral("Corvane-1.2.3-Setup.exe");
    release.size = 400000;
    return release;
}

// Reports of the update worker, made on the GUI thread while the update thread is held, so
// that the dialog sees exactly the states a test puts it in.
class HeldUpdates {
public:
    explicit HeldUpdates(AppUpdate* update) : update(update)
    {
        QMetaObject::invokeMethod(update->worker(), [this] { gate.acquire(); });
    }
    ~HeldUpdates() { release(); }
    void release()
    {
        if (held) gate.release();
        held = false;
    }
    void report(AppUpdate::State state, bool releaseKnown, const QString& message = QString())
    {
        emit update->worker()->stateChanged(state, releaseKnown ? offeredRelease() : Updates::Release(), message,
                                            state == AppUpdate::Downloading ? 100000 : 0);
    }

private:
    AppUpdate* update;
    QSemaphore gate;
    bool held = true;
};

struct Buttons {
    bool updateNow;
    bool updateNowEnabled;
    bool cancelUpdate;
    bool postponeUpdate;
};

struct UpdateCase {
    const char* name;
    std::function<void(MainWindow*, HeldUpdates&)> reach;
    Buttons shown;
};

void PrintTo(const UpdateCase& c, std::ostream* out)
{
    *out << c.name;
}

const UpdateCase kUpdateCases[] = {
    {"Idle with nothing known", [](MainWindow*, HeldUpdates&) {}, {false, false, false, true}},
    {"Checking with nothing known",
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Checking, false); },
     {false, false, true, true}},
    {"Checking again with a release known",
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Checking, true); },
     {true, false, true, true}},
    {"Available",
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Available, true, "发现新版本 1.2.3。"); },
     {true, true, false, true}},
    {"Downloading",
     [](MainWindow* window, HeldUpdates& worker) {
         worker.report(AppUpdate::Available, true);
         window->updateController()->update(QStringLiteral("chinesesimp"));
         worker.report(AppUpdate::Downloading, true, "正在下载更新…");
     },
     {true, false, true, false}},
    {"Ready",
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Ready, true); },
     {true, true, false, true}},
    {"Ready and waiting for outputs to stop",
     [](MainWindow* window, HeldUpdates& worker) {
         window->startTestPattern();  // the window is busy: the installation waits
         ASSERT_TRUE(window->updateController()->outputActive());
         worker.report(AppUpdate::Ready, true);
         window->updateController()->update(QStringLiteral("chinesesimp"));
     },
     {true, false, true, false}},
    {"Launching",
     [](MainWindow* window, HeldUpdates& worker) {
         worker.report(AppUpdate::Ready, true);
         window->updateController()->update(QStringLiteral("chinesesimp"));
     },
     {true, false, false, false}},
    {"Error with a release known",
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Error, true, "安装包校验失败。"); },
     {true, true, false, true}},
    {"Error with nothing known",
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Error, false, "无法连接更新服务。"); },
     {false, false, false, true}},
};

// A launcher window with two channel layers on its canvas, one camera of its own to offer
// as an input, and an update controller that answers nothing by itself.
class KeptVisibility : public testing::Test {
protected:
    void SetUp() override
    {
        startInChineseWithEmptySettings();
        saveCanvasChannels({0, 1});
        window = makeWindowWithoutGpu(&logger);
        window->setLocalCameraBackend(
            [](QString*) {
                return QList<LocalCameraDevice>{{QStringLiteral("/dev/video0"), QStringLiteral("HD Webcam")}};
            },
            [](const QString&, QString*) {
                LocalCameraProfile profile;
                profile.format = QStringLiteral("NV12");
                profile.width = 1280;
                profile.height = 720;
                profile.fpsNumerator = 30;
                profile.fpsDenominator = 1;
                return QList<LocalCameraProfile>{profile};
            });
        AppUpdate::Config config;
        config.origin = QUrl(QStringLiteral("http://127.0.0.1:9"));
        config.version = QStringLiteral("0.3.5");
        config.downloadDirectory = folder.filePath(QStringLiteral("updates"));
        config.installDirectory = folder.path();
        AppUpdate::Seams seams;
        seams.launch = [](const QString&, const QString&, uint32_t*) { return true; };
        window->setUpdateController(new AppUpdate(config, seams, nullptr));
        window->resize(1280, 780);
        QSignalSpy initialized(window.get(), &MainWindow::initialized);
        window->show();
        ASSERT_TRUE(initialized.wait(120000));
        ASSERT_TRUE(idle());
    }
    void TearDown() override
    {
        window.reset();
        UiLanguage::instance()->setChoice("zh_CN", false);
    }

    // Lets the camera scans and format queries of the window run to their end.
    bool idle()
    {
        return pumpUntil([&] { return !window->cameraScanPending() && !window->profileQueryInFlight(); });
    }

    QTemporaryDir folder;
    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    std::unique_ptr<MainWindow> window;
};

class UpdateDialogStates : public KeptVisibility, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateDialogStates, ShowTheButtonsOfTheStateWhateverTheThemeOrLanguage)
{
    AppUpdate* update = window->updateController();
    HeldUpdates worker(update);
    window->showUpdates();
    QDialog* dialog = window->updatesDialog();
    ASSERT_NE(dialog, nullptr);
    GetParam().reach(window.get(), worker);
    const auto expectButtons = [&](const std::string& when) {
        const Buttons& want = GetParam().shown;
        auto* now = dialog->findChild<QPushButton*>(QStringLiteral("updateNow"));
        EXPECT_EQ(now->isVisible(), want.updateNow) << "\"Update now\" " << when;
        if (want.updateNow) {
            EXPECT_EQ(now->isEnabled(), want.updateNowEnabled) << "\"Update now\" enabled " << when;
        }
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("cancelUpdate"))->isVisible(), want.cancelUpdate)
            << "\"Cancel update\" " << when;
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("postponeUpdate"))->isVisible(), want.postponeUpdate)
            << "\"Later\" " << when;
    };
    expectButtons("as the dialog opens");
    expectKeptAcrossSwitches(launcherTheme(window.get()), {dialog, window.get()},
                             [&](const std::string& after) { expectButtons("after " + after); });
    worker.release();
}

INSTANTIATE_TEST_SUITE_P(EachState, UpdateDialogStates, testing::ValuesIn(kUpdateCases), CaseName());

// --- Every other window and dialog --------------------------------------------------

// Runs `inside` on the modal dialog that `open` opens, from within the dialog's own loop,
// and closes it.
void insideModal(MainWindow* main, const std::function<void()>& open, const std::function<void(QDialog*)>& inside)
{
    bool reached = false;
    std::function<void()> poll = [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, main, poll);
            return;
        }
        reached = true;
        inside(dialog);
        dialog->reject();
    };
    QTimer::singleShot(0, main, poll);
    open();
    EXPECT_TRUE(reached) << "no dialog opened";
}

// Runs `inside` on a dialog of the canvas editor, shown in place of its modal loop.
void insideEditorDialog(MainWindow* main, const std::function<void(CanvasEditor*)>& open,
                        const std::function<void(QDialog*)>& inside)
{
    CanvasEditor* editor = main->canvasEditor();
    bool reached = false;
    editor->runDialog = [&](QDialog& dialog) {
        reached = true;
        dialog.show();
        inside(&dialog);
        return int(QDialog::Rejected);
    };
    open(editor);
    editor->runDialog = nullptr;
    EXPECT_TRUE(reached) << "no dialog opened";
}

using Check = std::function<void(std::vector<QWidget*>)>;

struct WindowCase {
    const char* name;
    // Puts the window in a state, opens what the case looks at and calls `check` with it.
    std::function<void(MainWindow*, const Check& check)> open;
};

void PrintTo(const WindowCase& c, std::ostream* out)
{
    *out << c.name;
}

void trigger(MainWindow* main, const char* action)
{
    main->findChild<QAction*>(QLatin1String(action))->trigger();
}

const WindowCase kWindowCases[] = {
    {"Main window at its opening size", [](MainWindow* main, const Check& check) { check({main}); }},
    {"Narrowest main window with the inspector closed",
     [](MainWindow* main, const Check& check) {
         main->resize(640, 720);
         QCoreApplication::processEvents();
         main->findChild<QToolButton*>(QStringLiteral("closeInspector"))->click();
         check({main});
     }},
    {"Narrowest main window with the input tab floating open",
     [](MainWindow* main, const Check& check) {
         main->resize(640, 720);
         main->showInspector(MainWindow::kInputTab);
         check({main});
     }},
    {"Focus mode",
     [](MainWindow* main, const Check& check) {
         QTest::keyClick(main, Qt::Key_F9);
         ASSERT_TRUE(main->inFocusMode());
         check({main});
     }},
    {"Runtime log shown",
     [](MainWindow* main, const Check& check) {
         main->findChild<QAction*>(QStringLiteral("toggleLogs"))->setChecked(true);
         check({main});
     }},
    {"A channel running the test pattern",
     [](MainWindow* main, const Check& check) {
         main->startTestPattern();
         ASSERT_TRUE(main->anyRunning());
         check({main});
     }},
    {"A local camera as the input",
     [](MainWindow* main, const Check& check) {
         auto* modes = main->findChild<QComboBox*>(QStringLiteral("connectionMode"));
         const int row = modes->findText(QStringLiteral("HD Webcam"), Qt::MatchContains);
         ASSERT_GE(row, 0);
         modes->setCurrentIndex(row);
         ASSERT_TRUE(pumpUntil([&] { return !main->cameraScanPending() && !main->profileQueryInFlight(); }));
         check({main});
     }},
    {"No layer selected",
     [](MainWindow* main, const Check& check) {
         main->findChild<QListWidget*>(QStringLiteral("canvasLayerList"))->setCurrentRow(-1);
         check({main});
     }},
    {"Source monitor alone",
     [](MainWindow* main, const Check& check) {
         main->monitorWorkspace()->setView(1);
         check({main});
     }},
    {"Canvas alone",
     [](MainWindow* main, const Check& check) {
         main->monitorWorkspace()->setView(2);
         check({main});
     }},
    {"GPU diagnostics dialog",
     [](MainWindow* main, const Check& check) {
         QTemporaryDir logs;
         Logger logger(logs.path(), nullptr);
         GpuDiagnosticsDialog dialog(main, &logger, [] { return sampleGpuReport(); });
         dialog.show();
         auto* again = dialog.findChild<QPushButton*>(QStringLiteral("gpuDetectAgain"));
         ASSERT_TRUE(pumpUntil([&] { return again->isEnabled(); }));
         check({&dialog, main});
     }},
    {"Layer effects dialog",
     [](MainWindow* main, const Check& check) {
         insideEditorDialog(
             main, [](CanvasEditor* editor) { editor->editLayerEffects(); },
             [&](QDialog* dialog) {
                 check({dialog, main});
             });
     }},
    {"Asset editor with a text card",
     [](MainWindow* main, const Check& check) {
         insideEditorDialog(
             main, [](CanvasEditor* editor) { editor->createAsset(); },
             [&](QDialog* dialog) {
                 check({dialog, main});
             });
     }},
    {"Image library with a template chosen",
     [](MainWindow* main, const Check& check) {
         insideEditorDialog(
             main, [](CanvasEditor* editor) { editor->openImageLibrary(); },
             [&](QDialog* dialog) {
                 dialog->findChild<QListWidget*>(QStringLiteral("assetImageTemplateList"))->setCurrentRow(0);
                 QCoreApplication::processEvents();
                 check({dialog, main});
             });
     }},
    {"Camera rename dialog",
     [](MainWindow* main, const Check& check) {
         insideModal(
             main, [main] { main->renameOutputCamera(); },
             [&](QDialog* dialog) {
                 check({dialog, main});
             });
     }},
    {"User guide",
     [](MainWindow* main, const Check& check) {
         insideModal(
             main, [main] { trigger(main, "usageHelp"); },
             [&](QDialog* dialog) {
                 check({dialog, main});
             });
     }},
    {"About box",
     [](MainWindow* main, const Check& check) {
         insideModal(
             main, [main] { trigger(main, "aboutSoftware"); },
             [&](QDialog* dialog) {
                 check({dialog, main});
             });
     }},
};

class WindowStates : public KeptVisibility, public testing::WithParamInterface<WindowCase> {};

TEST_P(WindowStates, KeepWhatTheyHideOrShowWhateverTheThemeOrLanguage)
{
    GetParam().open(window.get(), [&](std::vector<QWidget*> windows) {
        QCoreApplication::processEvents();
        expectKeptAcrossSwitches(launcherTheme(window.get()), windows);
    });
}

INSTANTIATE_TEST_SUITE_P(EachWindow, WindowStates, testing::ValuesIn(kWindowCases), CaseName());

// The stand-alone asset editor takes the theme as the application's style sheet when it
// starts; its language changes while it runs.
TEST(StandaloneAssetEditor, KeepsWhatItHidesOrShowsWhateverTheThemeOrLanguage)
{
    startInChineseWithEmptySettings();
    const QPalette original = QApplication::palette();
    const ThemeSwitch applicationTheme = [](bool dark) {
        QFile sheet(QStringLiteral(":/ui/theme.qss"));
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        const UiThemeColors colors = uiThemeColors(dark);
        const QPalette palette = uiThemePalette(QApplication::palette(), colors);
        QApplication::setPalette(palette);
        qApp->setStyleSheet(
            fillUiThemeSheet(QString::fromUtf8(sheet.readAll()), colors, palette.color(QPalette::Highlight)));
    };
    applicationTheme(false);
    for (bool library : {false, true}) {
        SCOPED_TRACE(library ? "image library" : "text card");
        Assets::EditorDialog dialog(Assets::Store(), nullptr, nullptr);
        auto* bar = new QMenuBar(&dialog);
        UiLanguage::instance()->addMenu(bar);
        dialog.layout()->setMenuBar(bar);
        if (library) dialog.showImageLibrary();
        dialog.show();
        QCoreApplication::processEvents();
        expectKeptAcrossSwitches(applicationTheme, {&dialog});
    }
    qApp->setStyleSheet(QString());
    QApplication::setPalette(original);
    UiLanguage::instance()->setChoice("zh_CN", false);
}

}  // namespace
