// The main window at the narrowest width it allows, in both languages: no text of a
// shown widget is cut off, whichever inspector tab is open and whether or not the input
// panel is shown. Measured with each widget's own font on the offscreen platform.
#include "app/hardware_status_bar.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "app/wrapping_combo_box.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "tests/app/camera_registration_entries.h"
#include "tests/app/camera_users.h"
#include "tests/app/sample_hardware_usage.h"
#include "tests/app/window_test_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The part of the widget that its ancestors up to the window leave in view, in window
// coordinates.
QRect shownPart(QWidget* widget, QWidget* window)
{
    QRect shown(widget->mapTo(window, QPoint()), widget->size());
    for (QWidget* a = widget->parentWidget(); a && a != window; a = a->parentWidget())
        shown &= QRect(a->mapTo(window, QPoint()), a->size());
    return shown & window->rect();
}

QString plainText(const QLabel* label)
{
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

int widest(const QFontMetrics& metrics, const QString& text)
{
    int width = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) width = std::max(width, metrics.horizontalAdvance(line));
    return width;
}

// One line per shown text that does not fit where it is shown.
QStringList cutTexts(QWidget* window)
{
    const QStringList elided{"canvasSelectedLayer", "canvasSceneStatus", "canvasOutputDestination"};
    QStringList found;
    const auto report = [&](QWidget* w, const QString& text, int needs, int has) {
        found << QStringLiteral("%1 \"%2\": needs %3 px, has %4")
                     .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                    : w->objectName(),
                          text)
                     .arg(needs)
                     .arg(has);
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != window) continue;
        const QRect shown = shownPart(w, window);
        if (shown.isEmpty()) continue;
        // What the ancestors cut off at the sides is lost to the text as well.
        const int cutAtSides = w->width() - shown.width();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString text = plainText(label);
            if (text.trimmed().isEmpty()) continue;
            // The labels that elide at the right, each with its whole text as tooltip.
            if (elided.contains(label->objectName()) && label->toolTip().contains(text)) continue;
            const int room = label->contentsRect().width() - label->indent() - cutAtSides;
            if (label->wordWrap()) {
                if (cutAtSides > 0)
                    report(w, text, label->width(), shown.width());
                else if (label->heightForWidth(label->width()) > label->height())
                    report(w, text, label->heightForWidth(label->width()), label->height());
                continue;
            }
            const int needs = widest(label->fontMetrics(), text);
            if (needs > room) report(w, text, needs, room);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (combo->currentText().isEmpty()) continue;
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            const int room = combo->style()
                                 ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                                 .width() -
                             cutAtSides;
            auto* wrapping = qobject_cast<WrappingComboBox*>(combo);
            const QString text = wrapping ? wrapping->shownText() : combo->currentText();
            const int needs = widest(combo->fontMetrics(), text);
            if (needs > room) report(w, text, needs, room);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            auto* tool = qobject_cast<QToolButton*>(w);
            if (button->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)) continue;
            QString text = button->text();
            text.remove(QLatin1Char('&'));
            const int needs = widest(button->fontMetrics(), text);
            const int room = button->contentsRect().width() - cutAtSides;
            if (needs > room) report(w, text, needs, room);
        }
    }
    return found;
}

class NarrowWindow : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        startInChineseWithEmptySettings();
        saveCanvasChannels({0, 1});
        UiLanguage::instance()->setChoice(QString::fromLatin1(GetParam()), false);
        window = makeWindowWithoutGpu(&logger);
        QSignalSpy initialized(window.get(), &MainWindow::initialized);
        window->resize(640, 720);
        window->show();
        ASSERT_TRUE(initialized.wait(120000));
        // Every reading of the status bar shown and two programs on the camera, held for
        // every check.
        auto* bar = qobject_cast<HardwareStatusBar*>(window->statusBar());
        ASSERT_NE(bar, nullptr);
        bar->holdUsage(sampleHardwareUsage());
        showCameraUsers(window->findChild<CameraUsageWidget*>());
        settle();
        ASSERT_EQ(window->width(), 640);
    }
    void TearDown() override
    {
        window.reset();
        UiLanguage::instance()->setChoice("zh_CN", false);
    }
    void expectAllFit(const std::string& state)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QStringList cut = cutTexts(window.get());
        EXPECT_TRUE(cut.isEmpty()) << state << ":\n" << cut.join(QLatin1Char('\n')).toStdString();
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    std::unique_ptr<MainWindow> window;
};

TEST_P(NarrowWindow, EveryShownTextFits)
{
    expectAllFit("inspector closed");
    for (int tab : {MainWindow::kLayersTab, MainWindow::kInputTab, MainWindow::kSystemTab}) {
        window->showInspector(tab);
        settle();
        expectAllFit("inspector tab " + std::to_string(tab));
    }
    // The input panel beside the workspace, as the user may choose even this narrow.
    window->findChild<QToolButton*>("toggleInputPanel")->click();
    settle();
    ASSERT_TRUE(window->findChild<QWidget*>("inputPanel")->isVisible());
    expectAllFit("input panel shown");
    window->resize(640, 400);
    settle();
    expectAllFit("640 x 400");
}

// The canvas output runs and its publications fail: the status beside the output buttons,
// the narrowest column of the window, shows each cause whole, the longest of them too.
TEST_P(NarrowWindow, TheOutputStatusOfEachFailedPublicationFits)
{
    using Cause = SharedImageMemory::PublishFailure::Cause;
    // The camera as the component installer leaves it; any existing file stands for its
    // library.
    for (int build : {0, 1})
        camera_registration_entries::write(build, QCoreApplication::applicationFilePath().toStdU16String());
    window->refreshControls();
    CanvasComposerPort* composer = remakeCanvasComposer(window.get());
    ASSERT_NE(composer, nullptr);
    // A canvas of a fixed size: no channel sends video here.
    window->findChild<QComboBox*>(QStringLiteral("canvasOrientation"))->setCurrentIndex(1);
    window->findChild<QPushButton*>(QStringLiteral("canvasPublish"))->click();
    ASSERT_TRUE(window->canvasEditor()->outputLive());
    const std::pair<Cause, QString> failures[] = {
        {Cause::NoRoom, uiText("共享内存空间不足：需要 %1 字节，可用 %2 字节").arg(8294400).arg(0)},
        {Cause::LockTimedOut, uiText("等待共享帧锁超时")},
        {Cause::Other, uiText("共享帧写入失败")},
        {Cause::Other, QStringLiteral("Map: HRESULT 0x887a0005")},
    };
    auto* status = window->findChild<QLabel*>(QStringLiteral("canvasStatus"));
    for (const auto& [cause, failure] : failures) {
        emit composer->publishFailureChanged(cause, failure);
        settle();
        expectAllFit("output status \"" + status->text().toStdString() + "\"");
    }
}

// The same program runs once on a system in Chinese and once in English (see CMakeLists), as
// the system's language decides which fonts fill in for the window's own: their cases are
// named apart.
#ifndef CORVANE_NARROW_WINDOW_CASES
#define CORVANE_NARROW_WINDOW_CASES Languages
#endif
INSTANTIATE_TEST_SUITE_P(CORVANE_NARROW_WINDOW_CASES, NarrowWindow, testing::Values("zh_CN", "en"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "en" ? std::string("English") : std::string("Chinese");
                         });

}  // namespace
