/*
 * Google Test cases that drive the main window through its Qt interface and check what a user
 * would see: controls locked until the first GPU report, close requests while channels run, layout
 * by width, focus mode, forced NVIDIA decoding, wireless name checks, inspector tabs, workspace
 * widths and language switches. The MainWindowTest fixture owns a temporary log directory, a
 * logger, a promise that gates the first GPU probe, and the window. Most tests call makeWindow,
 * often show, then finishStartup to release the probe and wait for initialized before touching
 * controls. Widgets are found by object name, and stored values are read back through AppSettings.
 * Two parameterized suites reuse the fixture, one for window widths and one for UI languages.
 */
#include "app/acceleration_panel.h"
#include "app/logger.h"
#include "app/main_window.h"

#include "canvas/canvas_editor.h"
#include "canvas/monitor_workspace.h"
#include "language/ui_language.h"
#include "platform/settings/app_settings.h"
#include "tests/support/gui_event_loop.h"
#include "tests/app/window_test_support.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include "tests/support/case_name.h"

namespace {

// Serves as both the report's selected LUID and the single adapter's LUID, so the forced-adapter
// check can compare against this one constant.
constexpr char kNvidia[] = "00000000:0000a001";

// A default-constructed report with no adapters and no selection; it is the default startup report
// and what the panel's second probe callable always returns.
GpuReport cpuReport()
{
    GpuReport report;
    return report;
}

// Builds a report whose only adapter is also the selected one; ready sets deviceReady, which the
// forced-decoding test flips to make the panel force the adapter and then drop the force.
GpuReport nvidiaReport(bool ready)
{
    GpuReport report;
    report.selectedLuid = QString::fromLatin1(kNvidia);
    GpuAdapter adapter;
    adapter.luid = QString::fromLatin1(kNvidia);
    adapter.vendorId = 0x10DE;
    adapter.deviceReady = ready;
    adapter.name = "NVIDIA";
    report.adapters.push_back(adapter);
    return report;
}

// A window whose first GPU probe answers only when the test releases it.
class MainWindowTest : public testing::Test {
protected:
    // Each test starts from the Chinese UI with no stored settings, so expected strings below are
    // Chinese unless a test switches the language itself.
    void SetUp() override { startInChineseWithEmptySettings(); }

    // The factory gives AccelerationPanel a first probe that blocks on the shared future until
    // finishStartup fulfils probeGate; a promise can be set only once, so each test builds one
    // window and finishes startup at most once.
    void makeWindow()
    {
        // share() lets the factory lambda and each probe lambda hold copies that can all call get
        // on the same result, which a move-only std::future would not allow.
        auto gate = probeGate.get_future().share();
        window = std::make_unique<MainWindow>(&logger, nullptr, nullptr, [gate](QWidget* parent) {
            return new AccelerationPanel(
                parent, [gate] { return gate.get(); }, [] { return cpuReport(); });
        });
    }

    // The spy is connected before the gate is released so an initialized emitted right away is
    // still caught; the wait allows up to 120000 ms.
    void finishStartup(const GpuReport& report = cpuReport())
    {
        QSignalSpy initialized(window.get(), &MainWindow::initialized);
        probeGate.set_value(report);
        ASSERT_TRUE(initialized.wait(120000));
    }

    // Finds a descendant of the window by object name and type; it yields nullptr when none
    // matches, which tests guard with ASSERT_NE where later steps dereference it.
    template <class T>
    T* child(const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Declared before logger so the directory exists when the logger is built from its path;
    // members are destroyed in reverse order, so the window goes before probeGate, the logger and
    // the directory.
    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    // Fulfilled once by finishStartup; if it is destroyed unfulfilled, a probe still waiting in
    // get receives a broken_promise exception.
    std::promise<GpuReport> probeGate;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, ControlsStayLockedUntilTheFirstGpuReport)
{
    makeWindow();
    window->show();
    // Fifty rounds give queued startup work time to run while the probe is still blocked on
    // probeGate, so the window must stay in its starting state.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(window->startingUp());
    EXPECT_FALSE(window->centralWidget()->isEnabled());
    EXPECT_FALSE(window->menuBar()->isEnabled());
    ASSERT_NE(child<QWidget>("startupOverlay"), nullptr);
    // A start asked for now is ignored without a message.
    window->startTestPattern();
    EXPECT_FALSE(window->anyRunning());

    // This spy stays connected across finishStartup's own spy, so a count of 1 shows initialized
    // fired exactly once for the release.
    QSignalSpy initialized(window.get(), &MainWindow::initialized);
    finishStartup();
    EXPECT_EQ(initialized.count(), 1);
    EXPECT_FALSE(window->startingUp());
    EXPECT_TRUE(window->centralWidget()->isEnabled());
    EXPECT_TRUE(window->menuBar()->isEnabled());

    // A later report runs the handler again but never a second `initialized`.
    QSignalSpy again(window.get(), &MainWindow::initialized);
    // Sending a second report straight to the panel runs the report handler after startup has
    // ended.
    window->accelerationPanel()->setHardwareReport(cpuReport());
    QCoreApplication::processEvents();
    EXPECT_EQ(again.count(), 0);
}

// Tools > Show runtime logs: the multi-line report of the GPU probe keeps its lines, each
// a line of its own in the log view, after the line that says the check is done.
TEST_F(MainWindowTest, TheRuntimeLogShowsEachLineOfTheGpuReportOnItsOwnLine)
{
    makeWindow();
    window->show();
    GpuReport report = nvidiaReport(true);
    report.ffmpegVersion = "5.1";
    report.adapters.front().driverVersion = "31.0.15.5222";
    // SkipEmptyParts drops blank lines, so only non-empty report lines are compared; requiring
    // five or more makes sure the report really spans several lines.
    const QStringList reportLines = report.description().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(reportLines.size(), 5);
    finishStartup(report);
    window->findChild<QAction*>("toggleLogs")->trigger();
    auto* view = child<QPlainTextEdit>("runtimeLogs");
    ASSERT_TRUE(view->isVisible());

    QStringList shown = view->toPlainText().split(QLatin1Char('\n'));
    // Finds the GPU line that marks the end of the check; the report's lines must follow it
    // directly, each carrying its own prefix and the [GPU] tag.
    const qsizetype first = shown.indexOf(QRegularExpression(QStringLiteral(R"(.* \[GPU\] 硬件引擎检测完成)")));
    ASSERT_GE(first, 0) << view->toPlainText().toStdString();
    // mid takes as many lines as the report has, starting just after the completion line; a
    // shorter result means the log ended early.
    shown = shown.mid(first + 1, reportLines.size());
    ASSERT_EQ(shown.size(), reportLines.size()) << view->toPlainText().toStdString();
    for (qsizetype i = 0; i < reportLines.size(); ++i)
        EXPECT_TRUE(shown[i].endsWith(QStringLiteral("[GPU] ") + reportLines[i]))
            << shown[i].toStdString() << " does not end with " << reportLines[i].toStdString();
}

TEST_F(MainWindowTest, CloseIsRefusedWhileAChannelRunsAndHappensAfterItEnds)
{
    makeWindow();
    window->show();
    finishStartup();
    window->startTestPattern();
    ASSERT_TRUE(window->anyRunning());

    // A running channel makes close return false; the window enters its closing state, shows the
    // wind-down status and marks channel 0 as stopping.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isClosing());
    EXPECT_EQ(child<QLabel>("status")->text(), QString::fromUtf8("正在结束所有输出，完成后退出…"));
    EXPECT_TRUE(window->channel(0).stopping);

    // The end may already have been sent when the close began: wait for its effect.
    ASSERT_TRUE(pumpUntil([this] { return !window->isVisible(); }));
    EXPECT_FALSE(window->anyRunning());
    EXPECT_EQ(window->channel(0).status, QString::fromUtf8("输入通道已停止"));
}

TEST_F(MainWindowTest, CloseWaitsForTheEndOfAChannelWhoseWorkerIsAlreadyIdle)
{
    makeWindow();
    window->show();
    finishStartup();
    window->startTestPattern();
    window->stopAllOutputs();
    // The worker finishes on its own thread; its end stays queued for this one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Yielding instead of processing events leaves the worker's end notification queued on this
    // thread, so the close below runs before the window has handled the channel's end; the loop
    // gives up after 120 seconds.
    while (!window->channel(0).engine->isIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(window->channel(0).engine->isIdle());
    // anyRunning is already false although the end has not been handled, so close must still wait
    // rather than close at once.
    ASSERT_FALSE(window->anyRunning());

    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(child<QLabel>("status")->text(), QString::fromUtf8("正在结束所有输出，完成后退出…"));

    // One round of event processing delivers the queued end, which completes the pending close and
    // hides the window.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->channel(0).status, QString::fromUtf8("输入通道已停止"));
}

// With no channel ever started, close is accepted at once.
TEST_F(MainWindowTest, IdleWindowClosesAtOnce)
{
    makeWindow();
    window->show();
    finishStartup();
    EXPECT_TRUE(window->close());
}

// Layout rules by window width: dock from 1120 px, input panel from 760 px.
struct WidthCase {
    int width;
    bool floating;
    bool inputShown;
    bool sessionShown;
};

// Names each case by its width in test output rather than by a byte dump of the struct.
void PrintTo(const WidthCase& c, std::ostream* os)
{
    *os << c.width << "px";
}

class DashboardWidth : public MainWindowTest, public testing::WithParamInterface<WidthCase> {};

TEST_P(DashboardWidth, FloatsAndHidesPanels)
{
    makeWindow();
    window->show();
    finishStartup();
    // The layout is recomputed right after the resize, and the width check confirms the window
    // took the asked width, so each case tests the rule and not a size limit.
    window->resize(GetParam().width, 700);
    window->updateDashboardLayout();
    EXPECT_EQ(window->width(), GetParam().width);
    EXPECT_EQ(window->inspectorIsFloating(), GetParam().floating);
    EXPECT_EQ(child<QFrame>("inputPanel")->isVisible(), GetParam().inputShown);
    EXPECT_EQ(child<QToolButton>("toggleInputPanel")->isChecked(), GetParam().inputShown);
    EXPECT_EQ(child<QLabel>("sessionStatus")->isVisible(), GetParam().sessionShown);
    // A floating inspector starts closed; a docked one follows the stored choice.
    EXPECT_EQ(child<QFrame>("inspectorPanel")->isVisible(), !GetParam().floating);
}

// The cases bracket both thresholds, 1119/1120 and 759/760, plus 1280 as a plainly wide window.
INSTANTIATE_TEST_SUITE_P(Widths, DashboardWidth,
                         testing::Values(WidthCase{1119, true, true, true}, WidthCase{1120, false, true, true},
                                         WidthCase{1280, false, true, true}, WidthCase{759, true, false, false},
                                         WidthCase{760, true, true, true}),
                         CaseName());

TEST_F(MainWindowTest, ANarrowWindowShowsTheInputPanelOnceChosenAndSavesThatChoice)
{
    makeWindow();
    window->show();
    finishStartup();
    window->resize(759, 700);
    window->updateDashboardLayout();
    auto* toggle = child<QToolButton>("toggleInputPanel");
    ASSERT_FALSE(child<QFrame>("inputPanel")->isVisible());
    toggle->click();
    EXPECT_TRUE(child<QFrame>("inputPanel")->isVisible());
    // After the click the toggle carries a true explicit property, and saving then stores
    // inputVisible as true even though 759 px hides the panel by width alone.
    EXPECT_TRUE(toggle->property("explicit").toBool());
    window->saveDashboardLayout();
    EXPECT_EQ(AppSettings().value("ui/layout/inputVisible"), QVariant(true));
}

TEST_F(MainWindowTest, F9EntersFocusModeAndEscapeLeavesIt)
{
    makeWindow();
    window->show();
    finishStartup();
    window->resize(1280, 780);
    window->activateWindow();
    // Focus mode is driven by key clicks, so the test waits for the window to be active first;
    // 1280 px docks the inspector and shows both side panels.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* input = child<QFrame>("inputPanel");
    auto* inspector = child<QFrame>("inspectorPanel");
    ASSERT_TRUE(input->isVisible());
    ASSERT_TRUE(inspector->isVisible());

    // F9 toggles: the first press hides both side panels, the second restores them, and Escape
    // also leaves focus mode.
    QTest::keyClick(window.get(), Qt::Key_F9);
    EXPECT_TRUE(window->inFocusMode());
    EXPECT_FALSE(input->isVisible());
    EXPECT_FALSE(inspector->isVisible());
    QTest::keyClick(window.get(), Qt::Key_F9);
    EXPECT_FALSE(window->inFocusMode());
    EXPECT_TRUE(input->isVisible());
    EXPECT_TRUE(inspector->isVisible());

    QTest::keyClick(window.get(), Qt::Key_F9);
    ASSERT_TRUE(window->inFocusMode());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->inFocusMode());
    EXPECT_TRUE(input->isVisible());
}

TEST_F(MainWindowTest, ForcedNvidiaDecodingKeepsTheStoredChoiceAndGivesItBack)
{
    {
        // Written and synced in its own scope before the window exists, so the window reads policy
        // index 1 when it is built.
        AppSettings settings;
        settings.setValue("videoAcceleration", 1);
        settings.sync();
    }
    makeWindow();
    auto* policy = child<QComboBox>("videoAcceleration");
    // The combo already shows index 1 before startup finishes, so the value came from settings and
    // not from a GPU report.
    ASSERT_EQ(policy->currentIndex(), 1);
    // A ready selected adapter makes the panel force it: index 0 gets the forced label and the
    // combo is disabled.
    finishStartup(nvidiaReport(true));
    EXPECT_EQ(window->accelerationPanel()->forcedAdapter(), kNvidia);
    EXPECT_EQ(policy->currentIndex(), 0);
    EXPECT_EQ(policy->itemText(0), QString::fromUtf8("NVIDIA · 强制硬解"));
    EXPECT_FALSE(policy->isEnabled());
    // Saving while forced (as every channel start does) leaves the choice alone.
    window->saveSettings();
    EXPECT_EQ(AppSettings().value("videoAcceleration"), QVariant(1));

    // A report whose adapter is not ready lifts the force and restores index 1 and the ordinary
    // first label.
    window->accelerationPanel()->setHardwareReport(nvidiaReport(false));
    EXPECT_TRUE(window->accelerationPanel()->forcedAdapter().isEmpty());
    EXPECT_EQ(policy->currentIndex(), 1);
    EXPECT_EQ(policy->itemText(0), QString::fromUtf8("自动选择 · GPU 优先"));
    EXPECT_TRUE(policy->isEnabled());
}

TEST_F(MainWindowTest, WirelessStartsAreRefusedForABadOrDuplicateName)
{
    makeWindow();
    finishStartup();
    auto* name = window->findChild<QLineEdit*>("receiverName");
    // For this name the expected message reports a clash with channel 2; the start is refused
    // before any channel runs, and only the window's status label shows why.
    name->setText("corvane-pc #2 ");
    window->startOutput(StreamEngine::AirPlay);
    EXPECT_FALSE(window->anyRunning());
    EXPECT_EQ(child<QLabel>("status")->text(), QString::fromUtf8("接收名称与通道 2 重复，请使用不同的名称。"));
    // The channel's own status line is untouched.
    EXPECT_EQ(window->channel(0).status, QString::fromUtf8("设置无线接收名称，点击开始通道。"));
}

// The inspector's tabs in both languages: the canvas editor's layers come first.
struct TabCase {
    const char* language;
    // Expected titles for tab positions 0, 1 and 2, in that order.
    std::array<const char*, 3> titles;
};

void PrintTo(const TabCase& c, std::ostream* os)
{
    *os << c.language;
}

class InspectorTabs : public MainWindowTest, public testing::WithParamInterface<TabCase> {};

TEST_P(InspectorTabs, LayersInputAndSystemInThatOrder)
{
    makeWindow();
    finishStartup();
    // The language changes after startup, so the titles are checked as retranslated rather than as
    // first built.
    UiLanguage::instance()->setChoice(GetParam().language, false);
    auto* tabs = child<QTabWidget>("inspectorTabs");
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->widget(MainWindow::kLayersTab), window->canvasEditor());
    EXPECT_EQ(tabs->widget(MainWindow::kInputTab)->objectName(), "controlCard");
    EXPECT_EQ(tabs->widget(MainWindow::kSystemTab)->objectName(), "channelMonitorScroll");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tabs->tabText(i), QString::fromUtf8(GetParam().titles[size_t(i)])) << i;
    // UiLanguage is one shared instance, so Chinese is restored for the tests that follow.
    UiLanguage::instance()->setChoice("zh_CN", false);
}

INSTANTIATE_TEST_SUITE_P(Languages, InspectorTabs,
                         testing::Values(TabCase{"zh_CN", {"图层", "输入", "系统"}},
                                         TabCase{"en", {"Layers", "Input", "System"}}),
                         CaseName());

TEST_F(MainWindowTest, TheCanvasOutputBarSitsBesideStopAllAndTheWorkspaceInTheMiddle)
{
    makeWindow();
    window->show();
    finishStartup();
    QWidget* bar = child<QWidget>("canvasOutputPanel");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->parentWidget(), window->centralWidget());
    EXPECT_FALSE(window->canvasEditor()->isAncestorOf(bar));
    auto* stopAll = child<QPushButton>("stopAllChannels");
    EXPECT_EQ(stopAll->parentWidget(), window->centralWidget());
    // Both widgets have the central widget as parent, so their x positions compare directly: the
    // output bar lies left of stop-all.
    EXPECT_LT(bar->x(), stopAll->x());
    // The workspace found under the splitter must be the very object the window returns.
    EXPECT_EQ(child<QWidget>("dashboardSplit")->findChild<MonitorWorkspace*>(), window->monitorWorkspace());
    // The source monitor shows the selected channel in place of the old stand-in.
    EXPECT_EQ(window->findChild<QWidget*>("portraitSourcePreview")->window(), window.get());
}

TEST_F(MainWindowTest, StartingAChannelOpensTheInputTab)
{
    makeWindow();
    finishStartup();
    auto* tabs = child<QTabWidget>("inspectorTabs");
    tabs->setCurrentIndex(MainWindow::kSystemTab);
    // Clicking the primary button with the System tab open must switch the inspector to the Input
    // tab, whose page is controlCard.
    child<QPushButton>("primary")->click();
    EXPECT_EQ(tabs->currentWidget()->objectName(), "controlCard");
}

TEST_F(MainWindowTest, WorkspacePanelWidthsAndResetReachTheDashboard)
{
    makeWindow();
    window->resize(1280, 780);
    window->show();
    finishStartup();
    auto* inspectorWidth = window->monitorWorkspace()->findChild<QSpinBox*>("workspaceInspectorWidth");
    auto* inputWidth = window->monitorWorkspace()->findChild<QSpinBox*>("workspaceInputWidth");
    ASSERT_NE(inspectorWidth, nullptr);
    // With empty settings the spin boxes start at the default widths 276 and 216.
    EXPECT_EQ(inspectorWidth->value(), 276);
    EXPECT_EQ(inputWidth->value(), 216);
    inspectorWidth->setValue(320);
    inputWidth->setValue(250);
    // Changing a spin box resizes its panel at once, without a separate layout call.
    EXPECT_EQ(child<QFrame>("inspectorPanel")->width(), 320);
    EXPECT_EQ(child<QFrame>("inputPanel")->width(), 250);
    window->saveDashboardLayout();
    EXPECT_EQ(AppSettings().value("ui/layout/inspectorWidth"), QVariant(320));

    // A view other than 0 lets the reset be seen returning it to 0.
    window->monitorWorkspace()->setView(2);
    // Emitting resetRequested directly acts as the workspace's reset; the window restores view 0,
    // both default widths and the stored inspector width without another save call.
    emit window->monitorWorkspace()->resetRequested();
    EXPECT_EQ(window->monitorWorkspace()->view(), 0);
    EXPECT_EQ(child<QFrame>("inspectorPanel")->width(), 276);
    EXPECT_EQ(inspectorWidth->value(), 276);
    EXPECT_EQ(inputWidth->value(), 216);
    EXPECT_EQ(AppSettings().value("ui/layout/inspectorWidth"), QVariant(276));
}

// Texts the window formatted before the switch (the status line, the decoder label and
// the pairing label) follow the language, not only the texts bound to widgets.
TEST_F(MainWindowTest, SwitchingTheLanguageRetranslatesTheTextsAlreadyShown)
{
    makeWindow();
    finishStartup();
    StreamEngine* engine = window->channel(0).engine.get();
    // Emitting the engine's signals sets the decoder and pairing labels as a running channel
    // would, with no channel started.
    emit engine->decodeStatusChanged(QString::fromUtf8("解码：已停止"));
    emit engine->pinChanged(QStringLiteral("1234"));
    // An installer path that does not exist makes installComponents put the missing-components
    // message on the status line.
    window->setComponentInstaller(QStringLiteral("/nonexistent/Oskavel"));
    window->installComponents();
    auto* status = child<QLabel>("status");
    auto* decoder = child<QLabel>("decodeStatus");
    auto* pin = child<QLabel>("pin");
    ASSERT_EQ(status->text(), QString::fromUtf8("缺少安装组件，请使用完整安装包。"));
    ASSERT_EQ(decoder->text(), QString::fromUtf8("解码：已停止"));
    ASSERT_EQ(pin->text(), QString::fromUtf8("通道 1 配对码  1234"));

    // Each label is rewritten from what it was formatted from, and switching back yields the
    // Chinese text exactly.
    UiLanguage::instance()->setChoice("en", false);
    EXPECT_EQ(status->text(), "Installation components are missing. Use the complete installer package.");
    EXPECT_EQ(decoder->text(), "Decoder: stopped");
    EXPECT_EQ(pin->text(), "Channel 1 pairing code  1234");

    UiLanguage::instance()->setChoice("zh_CN", false);
    EXPECT_EQ(status->text(), QString::fromUtf8("缺少安装组件，请使用完整安装包。"));
    EXPECT_EQ(decoder->text(), QString::fromUtf8("解码：已停止"));
    EXPECT_EQ(pin->text(), QString::fromUtf8("通道 1 配对码  1234"));
}

TEST_F(MainWindowTest, TheConnectionModeNamesARunningTestPatternAndGivesTheChoiceBack)
{
    makeWindow();
    finishStartup();
    auto* mode = child<QComboBox>("connectionMode");
    // iPhone, Android and whatever cameras this machine lists.
    const int entries = mode->count();
    ASSERT_GE(entries, 2);
    // With empty settings channel 1 starts in the iPhone wireless mode.
    ASSERT_EQ(mode->currentText(), QString::fromUtf8("iPhone 无线投屏"));
    window->startTestPattern();
    ASSERT_TRUE(window->anyRunning());
    // While the test pattern runs, the combo gains an extra entry naming it and is disabled, so
    // the count grows by one.
    EXPECT_EQ(mode->currentText(), QString::fromUtf8("内置测试画面"));
    EXPECT_FALSE(mode->isEnabled());
    UiLanguage::instance()->setChoice("en", false);
    EXPECT_EQ(mode->currentText(), "Built-in test pattern");
    UiLanguage::instance()->setChoice("zh_CN", false);
    // A rebuild of the list (as a camera scan makes) keeps naming the run.
    window->rebuildConnectionModes();
    EXPECT_EQ(mode->currentText(), QString::fromUtf8("内置测试画面"));
    EXPECT_EQ(mode->count(), entries + 1);

    // Another channel shows its own stored choice while channel 1 keeps running.
    window->selectChannel(1);
    // Channel 2 is idle, so its list has no extra entry.
    EXPECT_EQ(mode->count(), entries);
    EXPECT_EQ(mode->currentText(), QString::fromUtf8("iPhone 无线投屏"));
    window->selectChannel(0);
    EXPECT_EQ(mode->currentText(), QString::fromUtf8("内置测试画面"));

    window->stopAllOutputs();
    // Waits up to 120000 ms until no channel is winding down; only then is the extra entry removed
    // and the combo enabled again.
    ASSERT_TRUE(pumpUntil([this] { return !window->anyWindingDown(); }, 120000));
    EXPECT_EQ(mode->count(), entries);
    EXPECT_EQ(mode->currentText(), QString::fromUtf8("iPhone 无线投屏"));
    EXPECT_TRUE(mode->isEnabled());
}

}  // namespace
