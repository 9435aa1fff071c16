// The system tab of the inspector at the widths the window allows, in both languages:
// its status texts are lists of items ("Ethernet ↓2.4 MiB/s ↑812.0 KiB/s · Total ↓3.0
// GiB ↑420.0 MiB") that break only between items and never part a number from its
// unit, and the channel table shows its rows whole above the texts under it. Measured
// with each widget's own font on the offscreen platform.
#include "app/camera_usage_widget.h"
#include "app/hardware_status_bar.h"
#include "app/item_label.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "canvas/item_lines.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/settings/app_settings.h"
#include "tests/app/camera_users.h"
#include "tests/app/sample_hardware_usage.h"
#include "tests/app/window_test_support.h"
#include "tests/support/qstring_printer.h"

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

struct Breaking {
    const char* name;
    const char* text;
    const char* ruler;  // the widest line the text may take
    std::vector<const char*> lines;
};

void PrintTo(const Breaking& c, std::ostream* os)
{
    *os << c.name;
}

class ItemBreaking : public testing::TestWithParam<Breaking> {};

TEST_P(ItemBreaking, BreaksBetweenItemsAndKeepsNumbersWithTheirUnits)
{
    const QFont font = QApplication::font();
    const QFontMetricsF metrics(font);
    const int width = int(std::ceil(metrics.horizontalAdvance(QString::fromUtf8(GetParam().ruler))));
    const QStringList lines = itemLines(QString::fromUtf8(GetParam().text), font, width);
    QStringList expected;
    for (const char* line : GetParam().lines) expected << QString::fromUtf8(line);
    EXPECT_EQ(lines, expected);
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ItemBreaking,
    testing::Values(
        Breaking{"OneLineWhereItFits",
                 "Wireless total ↓0 B/s · Received 0 B",
                 "Wireless total ↓0 B/s · Received 0 B",
                 {"Wireless total ↓0 B/s · Received 0 B"}},
        Breaking{"AtTheDotWhichIsDropped",
                 "Ethernet ↓2.4 MiB/s ↑812.0 KiB/s · Total ↓3.0 GiB ↑420.0 MiB",
                 "Ethernet ↓2.4 MiB/s ↑812.0 KiB/s · Total ↓3.0",
                 {"Ethernet ↓2.4 MiB/s ↑812.0 KiB/s", "Total ↓3.0 GiB ↑420.0 MiB"}},
        Breaking{"ChineseTotalsWithTheirUnits",
                 "Ethernet ↓2.4 MiB/s ↑812.0 KiB/s · 累计 ↓3.0 GiB ↑420.0 MiB",
                 "Ethernet ↓2.4 MiB/s ↑812.0 KiB/s · 累计 ↓3.0",
                 {"Ethernet ↓2.4 MiB/s ↑812.0 KiB/s", "累计 ↓3.0 GiB ↑420.0 MiB"}},
        Breaking{"CountWithoutADotAtTheEnd",
                 "Apps: 2 · Connections: 3",
                 "Apps: 2 · Connections:",
                 {"Apps: 2", "Connections: 3"}},
        Breaking{"SlashNeverStartsALine",
                 "Driver 31.0.15.5222   /   Dedicated VRAM 8.0 GB",
                 "Driver 31.0.15.5222   /   Dedicated",
                 {"Driver 31.0.15.5222", "Dedicated VRAM 8.0 GB"}},
        Breaking{"ArrowStaysAtTheEndOfTheLineBefore",
                 "CPU generation  →  CPU image processing",
                 "CPU generation  →  CPU image",
                 {"CPU generation →", "CPU image processing"}},
        Breaking{"SeveralItemsShareALine",
                 "1920 × 1080 · 30 fps · NV12",
                 "1920 × 1080 · 30 fps · NV",
                 {"1920 × 1080 · 30 fps", "NV12"}},
        Breaking{"LineFeedsStay",
                 "Ethernet ↓0 B/s ↑0 B/s · Total ↓0 B ↑0 B\nWi-Fi ↓1023 B/s ↑640.5 KiB/s · Total ↓5.0 MiB ↑0 B",
                 "Wi-Fi ↓1023 B/s ↑640.5 KiB/s · Total ↓5.0 MiB ↑0 B",
                 {"Ethernet ↓0 B/s ↑0 B/s · Total ↓0 B ↑0 B", "Wi-Fi ↓1023 B/s ↑640.5 KiB/s · Total ↓5.0 MiB ↑0 B"}},
        Breaking{"AnItemWiderThanALineKeepsTheNumberWithItsUnit",
                 "Received 1023.9 MiB",
                 "Received 1023.9",
                 {"Received", "1023.9 MiB"}},
        Breaking{"AWordWiderThanALineBreaksWithAHyphen", "Streamerrrrrrrrr", "Streamer-", {"Streamer-", "rrrrrrrr"}},
        Breaking{"ChineseBreaksWithoutAHyphen", "画布摄像头使用情况", "画布摄像头", {"画布摄像头", "使用情况"}}),
    [](const testing::TestParamInfo<Breaking>& info) { return std::string(info.param.name); });

// The lines a label draws: its own for an item label, else those of Qt's word wrap,
// which a plain word-wrapped label uses.
QStringList drawnLines(const QLabel* label)
{
    if (auto* items = dynamic_cast<const ItemLabel*>(label)) return items->shownLines();
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    layout.setTextOption(option);
    QStringList lines;
    const int width = label->contentsRect().width() - 2 * label->margin();
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << label->text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    QStringList split;
    for (const QString& line : lines) split << line.split(QLatin1Char('\n'));
    return split;
}

struct Width {
    const char* name;
    const char* language;
    int window;
    int inspector;
    bool textsBreak;  // some status text is too long for one line at this width
};

void PrintTo(const Width& c, std::ostream* os)
{
    *os << c.name;
}

// The main window with the system tab open, every reading of the status bar known and
// the camera used by two programs over three connections.
class SystemTab : public testing::TestWithParam<Width> {
protected:
    void SetUp() override
    {
        startInChineseWithEmptySettings();
        {
            AppSettings settings;
            settings.setValue(QStringLiteral("ui/layout/inspectorWidth"), GetParam().inspector);
            settings.sync();
        }
        UiLanguage::instance()->setChoice(QString::fromLatin1(GetParam().language), false);
        window = makeWindowWithoutGpu(&logger);
        QSignalSpy initialized(window.get(), &MainWindow::initialized);
        window->resize(GetParam().window, 720);
        window->show();
        ASSERT_TRUE(initialized.wait(120000));
        ASSERT_EQ(window->width(), GetParam().window);
        window->showInspector(MainWindow::kSystemTab);
        // The readings of a busy machine and two programs on the camera, held: neither a
        // sample of the machine's own nor the next scan of the camera's users changes a
        // text between here and the check, however late it comes.
        auto* bar = qobject_cast<HardwareStatusBar*>(window->statusBar());
        ASSERT_NE(bar, nullptr);
        bar->holdUsage(sampleHardwareUsage());
        showCameraUsers(window->findChild<CameraUsageWidget*>());
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ASSERT_EQ(window->findChild<QWidget*>("inspectorPanel")->width(), GetParam().inspector);
    }
    void TearDown() override
    {
        window.reset();
        UiLanguage::instance()->setChoice("zh_CN", false);
    }

    QRect placeOf(const QWidget* widget) const { return {widget->mapTo(window.get(), QPoint()), widget->size()}; }

    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    std::unique_ptr<MainWindow> window;
};

// The channel table is tall enough for its four rows, each whole inside the table, and
// the first text under it starts below its last row.
TEST_P(SystemTab, TheChannelTableShowsEveryRowWholeAboveTheTextUnderIt)
{
    auto* table = window->findChild<QTreeWidget*>("channelDetailsList");
    const QRect inside = table->viewport()->rect();
    ASSERT_EQ(table->topLevelItemCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const QRect place = table->visualItemRect(table->topLevelItem(row));
        // Across, the columns may scroll; down, nothing does.
        EXPECT_TRUE(place.top() >= inside.top() && place.bottom() <= inside.bottom())
            << "row " << row << " at " << place.top() << ".." << place.bottom() << " in a view of " << inside.height()
            << " px";
    }
    const QRect lastRow = table->visualItemRect(table->topLevelItem(3));
    const int lastRowBottom = table->viewport()->mapTo(window.get(), lastRow.bottomLeft()).y();
    const QRect under = placeOf(window->findChild<QLabel*>("streamTrafficInfo"));
    EXPECT_GT(under.top(), lastRowBottom);
    EXPECT_GE(under.top(), placeOf(table).bottom());
}

// Every status text of the tab breaks only between its items: no line starts or ends
// with a separator, no line starts with the unit of a number on the line before, every
// line fits the label, and the label is tall enough for all its lines.
TEST_P(SystemTab, StatusTextsBreakOnlyBetweenItems)
{
    static const QRegularExpression unitFirst(QStringLiteral(R"(^(B|KiB|MiB|GiB|TiB|KB|MB|GB|fps)(/s)?\b)"));
    static const QRegularExpression separatorAtAnEnd(QStringLiteral(R"(^[·/]|[·/]$)"));
    int broken = 0;
    for (const char* name :
         {"streamTrafficInfo", "networkTrafficInfo", "canvasOutputInfo", "decodeStatus", "cameraUsageCount", "eyebrow",
          "engineTitle", "gpuModel", "gpuDriver", "engineNote", "engineChannel", "enginePath", "engineFormat"}) {
        auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const QStringList lines = drawnLines(label);
        const std::string trace =
            QStringLiteral("%1: %2").arg(QString::fromLatin1(name), lines.join(" | ")).toStdString();
        broken += int(lines.size() - label->text().count(QLatin1Char('\n')) - 1);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].contains(separatorAtAnEnd)) << trace;
            if (i > 0 && lines[i - 1].back().isDigit()) {
                EXPECT_FALSE(lines[i].contains(unitFirst)) << trace;
            }
            EXPECT_LE(label->fontMetrics().horizontalAdvance(lines[i]), label->contentsRect().width()) << trace;
        }
        EXPECT_GE(label->contentsRect().height(), int(lines.size()) * label->fontMetrics().lineSpacing()) << trace;
    }
    if (GetParam().textsBreak) {
        EXPECT_GT(broken, 0) << "some status text is meant to need more lines at this width";
    }
}

// The inspector keeps to the splitter's area when the rows under the splitter grow, as
// when the runtime log view opens: floating in a narrow window, it never covers the log
// view or the output bar.
TEST_P(SystemTab, TheInspectorKeepsAboveTheLogViewWhenItOpens)
{
    window->showInspector(MainWindow::kSystemTab);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto* split = window->findChild<QWidget*>("dashboardSplit");
    const int before = split->height();
    window->findChild<QAction*>("toggleLogs")->trigger();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_LT(split->height(), before) << "the log view is meant to take room from the splitter";
    const QRect inspector = placeOf(window->findChild<QWidget*>("inspectorPanel"));
    EXPECT_TRUE(placeOf(split).contains(inspector))
        << "inspector " << inspector.top() << ".." << inspector.bottom() << ", splitter " << placeOf(split).top()
        << ".." << placeOf(split).bottom();
    EXPECT_FALSE(inspector.intersects(placeOf(window->findChild<QWidget*>("runtimeLogs"))));
}

INSTANTIATE_TEST_SUITE_P(Widths, SystemTab,
                         testing::Values(Width{"ChineseNarrowest", "zh_CN", 640, 228, true},
                                         Width{"EnglishNarrowest", "en", 640, 228, true},
                                         Width{"ChineseWide", "zh_CN", 1280, 276, true},
                                         Width{"EnglishWide", "en", 1280, 276, true},
                                         Width{"EnglishWidestInspector", "en", 1280, 360, false}),
                         [](const testing::TestParamInfo<Width>& info) { return std::string(info.param.name); });

}  // namespace
