// What a window shows or hides by its state stays so when the user switches the theme or
// the language while it is open: the update dialog in each update state, with the
// buttons each state shows, and every other window and dialog of the launcher and of
// the stand-alone asset editor in the states that hide or show parts of it. And the
// update dialog, at its smallest in each state, shows every text whole.
#include "app/acceleration_panel.h"
#include "app/gpu_diagnostics_dialog.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "app/state_button_box.h"
#include "app/ui_theme.h"
#include "assets/asset_document.h"
#include "assets/asset_store.h"
#include "assets/editor_dialog.h"
#include "canvas/canvas_editor.h"
#include "canvas/monitor_workspace.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/registry/registry_store.h"
#include "tests/app/camera_registration_entries.h"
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Lets the layouts that a change asked for run.
void settleLayout()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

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
        QMetaObject::invokeMethod(update->worker(), [this] {
            gate.acquire();
            passed.release();
        });
    }
    // Lets the update thread go on, and returns once it no longer touches this object.
    ~HeldUpdates()
    {
        gate.release();
        passed.acquire();
    }
    void report(AppUpdate::State state, bool releaseKnown, const QString& message = QString())
    {
        emit update->worker()->stateChanged(state, releaseKnown ? offeredRelease() : Updates::Release(), message,
                                            state == AppUpdate::Downloading ? 100000 : 0);
    }

private:
    AppUpdate* update;
    QSemaphore gate;
    QSemaphore passed;
};

// The component installer, started from the window's menu: a scripted one that runs until
// the window goes, as the object holding it is a child of the window.
class HeldInstaller : public QObject {
public:
    // True when the window runs it.
    static bool start(MainWindow* window)
    {
        auto* held = new HeldInstaller(window);
        if (!held->folder.isValid() || ::mkfifo(held->hold().constData(), 0600) != 0) return false;
        qputenv("CORVANE_SCRIPTED_HOLD", held->hold());
        window->setComponentInstaller(QStringLiteral(SCRIPTED_INSTALLER));
        window->findChild<QAction*>(QStringLiteral("installComponents"))->trigger();
        qunsetenv("CORVANE_SCRIPTED_HOLD");
        held->started = window->componentSetupRunning();
        return held->started;
    }
    // Opening the FIFO waits for the installer to open it; closing it lets the installer end.
    ~HeldInstaller() override
    {
        if (!started) return;
        const int fd = ::open(hold().constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

private:
    explicit HeldInstaller(QObject* parent) : QObject(parent) {}
    QByteArray hold() const { return QFile::encodeName(folder.filePath(QStringLiteral("hold"))); }

    QTemporaryDir folder;
    bool started = false;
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
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Checking, false, uiText("正在检查更新…")); },
     {false, false, true, true}},
    {"Checking again with a release known",
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Checking, true, uiText("正在检查更新…")); },
     {true, false, true, true}},
    {"Available",
     [](MainWindow*, HeldUpdates& worker) {
         worker.report(AppUpdate::Available, true, uiText("发现新版本 %1。").arg("1.2.3"));
     },
     {true, true, false, true}},
    {"Downloading",
     [](MainWindow* window, HeldUpdates& worker) {
         worker.report(AppUpdate::Available, true);
         window->updateController()->update(QStringLiteral("chinesesimp"));
         worker.report(AppUpdate::Downloading, true, uiText("正在下载安装包…"));
     },
     {true, false, true, false}},
    {"Ready",
     [](MainWindow*, HeldUpdates& worker) { worker.report(AppUpdate::Ready, true, uiText("安装包已下载并校验。")); },
     {true, true, false, true}},
    {"Ready and waiting for outputs to stop",
     [](MainWindow* window, HeldUpdates& worker) {
         window->startTestPattern();  // the window is busy: the installation waits
         ASSERT_TRUE(window->updateController()->outputActive());
         worker.report(AppUpdate::Ready, true, uiText("安装包已下载并校验。"));
         window->updateController()->update(QStringLiteral("chinesesimp"));
     },
     {true, false, true, false}},
    {"Ready and waiting for the component installer",
     [](MainWindow* window, HeldUpdates& worker) {
         ASSERT_TRUE(HeldInstaller::start(window));  // the installation waits for it as for an output
         ASSERT_TRUE(window->updateController()->outputActive());
         worker.report(AppUpdate::Ready, true, uiText("安装包已下载并校验。"));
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
     [](MainWindow*, HeldUpdates& worker) {
         worker.report(AppUpdate::Error, true, uiText("安装包 SHA-256 校验失败，请重新下载。"));
     },
     {true, true, false, true}},
    {"Error with nothing known",
     [](MainWindow*, HeldUpdates& worker) {
         worker.report(AppUpdate::Error, false, uiText("无法连接更新服务，请稍后重试。"));
     },
     {false, false, false, true}},
};

// A launcher window with two channel layers on its canvas, one camera of its own to offer
// as an input, and an update controller that answers nothing by itself.
class LauncherWindow : public testing::Test {
protected:
    void SetUp() override
    {
        startInChineseWithEmptySettings();
        registry_delete_key_tree(RegistryHive::LocalMachine, u"SOFTWARE");  // no camera installed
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

class UpdateDialogStates : public LauncherWindow, public testing::WithParamInterface<UpdateCase> {};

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
}

// At its smallest, in each state, both languages and both themes, the dialog shows every
// text whole and every part of it inside. With CORVANE_UPDATE_PICTURES set, it is saved
// there at its opening size and at its smallest (tests/app/update_state_pictures.sh).
TEST_P(UpdateDialogStates, ShowEveryTextWholeAtTheirSmallest)
{
    HeldUpdates worker(window->updateController());
    window->showUpdates();
    QDialog* dialog = window->updatesDialog();
    ASSERT_NE(dialog, nullptr);
    GetParam().reach(window.get(), worker);
    const QString pictures = qEnvironmentVariable("CORVANE_UPDATE_PICTURES");
    // As the dialog opened first, then one switch at a time.
    const std::pair<const char*, bool> looks[] = {{"zh_CN", false}, {"zh_CN", true}, {"en", true}, {"en", false}};
    for (const auto& [language, dark] : looks) {
        const std::string where = std::string(language) + (dark ? ", dark" : ", light");
        if (UiLanguage::instance()->language() != QLatin1String(language))
            UiLanguage::instance()->setChoice(language, false);
        if (dark != (AppSettings().value(QStringLiteral("ui/theme")).toString() == QLatin1String("dark")))
            window->applyUiTheme(dark);
        const QString name =
            pictures + QStringLiteral("/update-%1-%2-%3")
                           .arg(QString::fromStdString(caseName(GetParam().name)), language, dark ? "dark" : "light");
        if (!pictures.isEmpty()) {
            dialog->resize(520, 360);
            settleLayout();
            EXPECT_TRUE(dialog->grab().save(name + QStringLiteral(".png")));
        }
        dialog->resize(1, 1);  // clamped to the smallest size the dialog allows
        settleLayout();
        if (!pictures.isEmpty()) {
            EXPECT_TRUE(dialog->grab().save(name + QStringLiteral("-smallest.png")));
        }
        for (QWidget* part : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!part->isVisible()) continue;
            EXPECT_TRUE(dialog->rect().contains(part->geometry()))
                << describe(part).toStdString() << " reaches outside the dialog, " << where;
            EXPECT_GE(part->height(), part->minimumHeight()) << describe(part).toStdString() << ", " << where;
            if (auto* label = qobject_cast<QLabel*>(part)) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << describe(label).toStdString() << " \"" << label->text().toStdString() << "\" is cut, " << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachState, UpdateDialogStates, testing::ValuesIn(kUpdateCases), CaseName());

// --- Every other window and dialog --------------------------------------------------

using Check = std::function<void(std::vector<QWidget*>)>;

// Checks the modal dialog that `open` opens, over the main window, from within the
// dialog's own loop, and closes it.
void checkModal(MainWindow* main, const std::function<void()>& open, const Check& check)
{
    bool reached = false;
    std::function<void()> poll = [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, main, poll);
            return;
        }
        reached = true;
        check({dialog, main});
        dialog->reject();
    };
    QTimer::singleShot(0, main, poll);
    open();
    EXPECT_TRUE(reached) << "no dialog opened";
}

// Checks a dialog of the canvas editor over the main window, shown in place of its modal
// loop, once `prepare` has put it in its state.
void checkEditorDialog(MainWindow* main, const std::function<void(CanvasEditor*)>& open, const Check& check,
                       const std::function<void(QDialog*)>& prepare = nullptr)
{
    CanvasEditor* editor = main->canvasEditor();
    bool reached = false;
    editor->runDialog = [&](QDialog& dialog) {
        reached = true;
        dialog.show();
        if (prepare) prepare(&dialog);
        QCoreApplication::processEvents();
        check({&dialog, main});
        return int(QDialog::Rejected);
    };
    open(editor);
    editor->runDialog = nullptr;
    EXPECT_TRUE(reached) << "no dialog opened";
}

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
    {"Canvas output running",
     [](MainWindow* main, const Check& check) {
         // The camera as the component installer leaves it, which the window reads again once
         // the installer has ended; any existing file stands for its library.
         for (int build : {0, 1})
             camera_registration_entries::write(build, QCoreApplication::applicationFilePath().toStdU16String());
         main->refreshControls();
         // A canvas of a fixed size: no channel sends video here.
         main->findChild<QComboBox*>(QStringLiteral("canvasOrientation"))->setCurrentIndex(1);
         main->findChild<QPushButton*>(QStringLiteral("canvasPublish"))->click();
         ASSERT_TRUE(main->canvasEditor()->outputLive());
         ASSERT_FALSE(main->findChild<QPushButton*>(QStringLiteral("canvasStop"))->isHidden());
         check({main});
     }},
    {"Text card layer selected",
     [](MainWindow* main, const Check& check) {
         // Saved as the asset editor saves it, and added selected.
         Assets::Document card;
         card.text = QStringLiteral("今晚八点开播");
         QString error;
         const auto asset = Assets::Store().save(card, error);
         ASSERT_TRUE(asset) << error.toStdString();
         main->canvasEditor()->addAsset(asset);
         ASSERT_FALSE(main->findChild<QPushButton*>(QStringLiteral("canvasEditAsset"))->isHidden());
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
         checkEditorDialog(
             main, [](CanvasEditor* editor) { editor->editLayerEffects(); }, check);
     }},
    {"Asset editor with a text card",
     [](MainWindow* main, const Check& check) {
         checkEditorDialog(
             main, [](CanvasEditor* editor) { editor->createAsset(); }, check);
     }},
    {"Image library with a template chosen",
     [](MainWindow* main, const Check& check) {
         checkEditorDialog(
             main, [](CanvasEditor* editor) { editor->openImageLibrary(); }, check,
             [](QDialog* dialog) {
                 dialog->findChild<QListWidget*>(QStringLiteral("assetImageTemplateList"))->setCurrentRow(0);
             });
     }},
    {"Camera rename dialog",
     [](MainWindow* main, const Check& check) {
         checkModal(
             main, [main] { main->renameOutputCamera(); }, check);
     }},
    {"User guide",
     [](MainWindow* main, const Check& check) {
         checkModal(
             main, [main] { trigger(main, "usageHelp"); }, check);
     }},
    {"About box",
     [](MainWindow* main, const Check& check) {
         checkModal(
             main, [main] { trigger(main, "aboutSoftware"); }, check);
     }},
};

class WindowStates : public LauncherWindow, public testing::WithParamInterface<WindowCase> {};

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
