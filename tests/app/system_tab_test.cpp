// The system tab of the inspector at the widths the window allows, in both languages:
// its status texts are lists of items ("Ethernet ↓2.4 MiB/s ↑812.0 KiB/s · Total ↓3.0
// GiB ↑420.0 MiB") that break only between items and never part a number from its
// unit, and the channel table shows its rows whole above the texts under it. Measured
// with each widget's own font on the offscreen platform.
#include "app/camera_usage_widget.h"
#include "app/channel_details_list.h"
#include "app/hardware_status_bar.h"
#include "app/item_label.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "app/ui_theme.h"
#include "canvas/item_lines.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/settings/app_settings.h"
#include "tests/app/camera_users.h"
#include "tests/app/drawn_texts.h"
#include "tests/app/sample_hardware_usage.h"
#include "tests/app/window_test_support.h"
#include "tests/support/qstring_printer.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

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
        Breaking{"ChineseBreaksWithoutAHyphen", "画布摄像头使用情况", "画布摄像头", {"画布摄像头", "使用情况"}},
        Breaking{"NoChineseCharacterAloneOnTheLastLine", "通道 2 · 等待画面", "等待画", {"通道 2", "等待", "画面"}}),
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

// The words of a cell's text: its blank-separated runs, without the separators between
// items, which a line break may drop. A Chinese run ("尚未接收画面") counts as one word.
QStringList cellWords(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"));
    QStringList words;
    for (const QString& word : text.split(blanks, Qt::SkipEmptyParts))
        if (word != QStringLiteral("·") && word != QStringLiteral("/")) words << word;
    return words;
}

// Checks one row of the channel table as `window` draws it now: the row lies whole inside
// the table, every run of text drawn in it lies inside the table's view and is no elided
// stump, and every word of each of its cells is drawn whole on one line of the row, so
// that no column is cut at the side and no Chinese cell stands a character on a line.
void expectRowReadsWhole(QTreeWidget* table, QWidget* window, int row)
{
    QTreeWidgetItem* item = table->topLevelItem(row);
    const QRect place = table->visualItemRect(item);
    const QRect inside = table->viewport()->rect();
    EXPECT_TRUE(place.top() >= inside.top() && place.bottom() <= inside.bottom())
        << "row " << row << " at " << place.top() << ".." << place.bottom() << " in a view of " << inside.height()
        << " px";
    const DrawnWindow drawn = drawWindow(window);
    const QRect view(table->viewport()->mapTo(window, QPoint()), table->viewport()->size());
    const QRect rowInWindow(table->viewport()->mapTo(window, place.topLeft()), place.size());
    // The runs drawn at one baseline make a line; runs apart make separate words.
    std::map<int, std::vector<const DrawnText*>> byBaseline;
    for (const DrawnText& text : drawn.texts) {
        if (text.widget != table->viewport() || !rowInWindow.contains(text.baseline.toPoint())) continue;
        byBaseline[qRound(text.baseline.y())].push_back(&text);
        EXPECT_TRUE(QRectF(view).contains(text.box))
            << "\"" << text.text.toStdString() << "\" at " << text.box.left() << ".." << text.box.right()
            << " in a view of " << view.left() << ".." << view.right();
        EXPECT_FALSE(text.text.contains(QChar(0x2026))) << text.text.toStdString();
    }
    QStringList lines;
    for (auto& [baseline, texts] : byBaseline) {
        std::sort(texts.begin(), texts.end(),
                  [](const DrawnText* a, const DrawnText* b) { return a->box.left() < b->box.left(); });
        QString line;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0 && texts[i]->box.left() > texts[i - 1]->box.right() + 2) line += QLatin1Char(' ');
            line += texts[i]->text;
        }
        lines << line;
    }
    for (int column = 0; column < table->columnCount(); ++column)
        for (const QString& word : cellWords(item->text(column))) {
            const bool whole = std::any_of(lines.begin(), lines.end(),
                                           [&](const QString& line) { return cellWords(line).contains(word); });
            EXPECT_TRUE(whole) << "row " << row << " column " << column << ": \"" << word.toStdString()
                               << "\" is not drawn whole; drawn: " << lines.join(" | ").toStdString();
        }
}

struct ListCase {
    const char* name;
    const char* language;
    int width;  // of the list, as the inspector leaves it
    bool themed;
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

// The channel table alone on a panel of the dark theme or without one, shown wider first
// and then at its width with a channel's shortest texts, widened and given its longest
// texts, narrowed again, and last given a larger font: each a change after which it must
// lay its rows out anew.
class DetailsList : public testing::TestWithParam<ListCase> {
protected:
    void SetUp() override
    {
        UiLanguage::instance()->setChoice(QString::fromLatin1(GetParam().language), false);
        if (GetParam().themed) {
            QFile file(QStringLiteral(":/ui/theme.qss"));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const UiThemeColors colors = uiThemeColors(true);
            panel.setPalette(uiThemePalette(panel.palette(), colors));
            panel.setStyleSheet(fillUiThemeSheet(QString::fromUtf8(file.readAll()), colors, colors.accent));
        }
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new ChannelDetailsList(&panel);
        UiLanguage::headers(list, {"通道 / 输入源", "输入规格 / 视频处理", "画布输出", "码率 / 流量"});
        for (int i = 0; i < 4; ++i) list->addTopLevelItem(new QTreeWidgetItem);
        layout->addWidget(list);
        layout->addStretch();
        fill(false);
        panel.resize(GetParam().width + 200, 3000);
        panel.show();
        settle();
        panel.resize(GetParam().width, 3000);
        settle();
    }
    void TearDown() override { UiLanguage::instance()->setChoice("zh_CN", false); }

    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    // Rows 0 and 1 wait for video, row 2 shows a decoded picture and row 3 a local source.
    void fill(bool longest)
    {
        const QString name = longest ? QStringLiteral("Corvane Studio Living Room") : QStringLiteral("Corvane-PC");
        const QString traffic =
            longest
                ? uiText("码率 %1\n接收 %2\n累计 %3")
                      .arg(QStringLiteral("123.45 Mb/s"), QStringLiteral("1023.9 KiB/s"), QStringLiteral("1023.9 GiB"))
                : uiText("码率 %1\n接收 %2\n累计 %3")
                      .arg(QStringLiteral("0.00 Mb/s"), QStringLiteral("0 B/s"), QStringLiteral("0 B"));
        const QString waiting =
            longest ? uiText("尚未接收画面\n%1 · 等待关键帧\n%2").arg(QStringLiteral("HEVC"), uiText("强制 GPU 硬解"))
                    : uiText("尚未接收画面\n规格待识别\n等待视频输入");
        const QString output = longest ? uiText("未加入输出\n当前画布未使用此路") : uiText("尚未输出\n等待启动画布");
        for (int row = 0; row < 4; ++row) {
            const QString number = QStringLiteral("%1").arg(row + 1, 2, 10, QLatin1Char('0'));
            QTreeWidgetItem* item = list->topLevelItem(row);
            item->setText(0,
                          uiText("通道 %1 · %2\n%3\n%4").arg(number, uiText("等待手机"), uiText("安卓摄像头"), name));
            item->setText(1, row == 2 ? QStringLiteral("1920 × 1080 · 59.940 fps\nHEVC · HEVC_CUVID\n") +
                                            uiText("GPU 硬解 / 图像处理")
                                      : waiting);
            item->setText(2, output);
            item->setText(3, row == 3 ? uiText("本机来源\n不占网络流量\n无投屏码率") : traffic);
        }
    }

    // The list shows every row whole at its own height, without a scroll bar.
    void expectEveryRowWhole()
    {
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(list->verticalScrollBar()->isVisible());
        int rows = 0;
        for (int row = 0; row < 4; ++row) {
            expectRowReadsWhole(list, &panel, row);
            rows += list->visualItemRect(list->topLevelItem(row)).height();
        }
        EXPECT_EQ(list->viewport()->height(), rows) << "the list is meant to be as tall as its rows";
    }

    QWidget panel;
    ChannelDetailsList* list = nullptr;
};

TEST_P(DetailsList, ShowsEveryCellWholeAfterEachChange)
{
    {
        SCOPED_TRACE("the shortest texts, narrowed");
        expectEveryRowWhole();
    }
    {
        SCOPED_TRACE("the longest texts, widened");
        panel.resize(GetParam().width + 200, 3000);
        settle();
        fill(true);
        settle();
        expectEveryRowWhole();
    }
    {
        SCOPED_TRACE("the longest texts, narrowed");
        panel.resize(GetParam().width, 3000);
        settle();
        expectEveryRowWhole();
    }
    {
        SCOPED_TRACE("a larger font");
        QFont larger = list->font();
        larger.setPixelSize(15);
        list->setFont(larger);
        settle();
        expectEveryRowWhole();
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, DetailsList,
                         testing::Values(ListCase{"ChineseNarrowest", "zh_CN", 208, false},
                                         ListCase{"EnglishNarrowest", "en", 208, false},
                                         ListCase{"ChineseNarrowestDark", "zh_CN", 208, true},
                                         ListCase{"EnglishNarrowestDark", "en", 208, true},
                                         ListCase{"EnglishWidest", "en", 340, true}),
                         [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// The states in which the system tab shows the channel table, each reached from the one
// before it on the same window.
enum class TableState { Top, UsageScrolledIntoView, LogViewOpen, AfterLanguageChange, DarkTheme };

// Every cell of the channel table reads whole in every state of the tab, and the table
// shows neither scroll bar of its own: each row reads whole (above) and lies above the
// text under the table.
TEST_P(SystemTab, EveryCellOfTheChannelTableReadsWholeInEveryState)
{
    auto* table = window->findChild<QTreeWidget*>("channelDetailsList");
    auto* scroll = window->findChild<QScrollArea*>("channelMonitorScroll");
    const auto settle = [this] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        window->refreshChannelList();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    };
    const QString other = QString::fromLatin1(GetParam().language) == QStringLiteral("en") ? "zh_CN" : "en";
    for (TableState state : {TableState::Top, TableState::UsageScrolledIntoView, TableState::LogViewOpen,
                             TableState::AfterLanguageChange, TableState::DarkTheme}) {
        switch (state) {
            case TableState::Top:
                break;
            case TableState::UsageScrolledIntoView:
                scroll->verticalScrollBar()->setValue(
                    window->findChild<CameraUsageWidget*>()->mapTo(scroll->widget(), QPoint()).y());
                break;
            case TableState::LogViewOpen:
                window->findChild<QAction*>("toggleLogs")->setChecked(true);
                window->showInspector(MainWindow::kSystemTab);
                break;
            case TableState::AfterLanguageChange:
                UiLanguage::instance()->setChoice(other, false);
                break;
            case TableState::DarkTheme:
                window->applyUiTheme(true);
                break;
        }
        settle();
        const char* names[] = {"Top", "UsageScrolledIntoView", "LogViewOpen", "AfterLanguageChange", "DarkTheme"};
        SCOPED_TRACE(names[int(state)]);
        ASSERT_TRUE(table->isVisible());
        if (state == TableState::AfterLanguageChange) {
            ASSERT_TRUE(table->topLevelItem(0)->text(0).startsWith(uiText("通道 %1").arg(QStringLiteral("01"))))
                << "the cells are meant to follow the language";
        }
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(table->verticalScrollBar()->isVisible());
        for (int row = 0; row < 4; ++row) {
            QTreeWidgetItem* item = table->topLevelItem(row);
            const QRect place = table->visualItemRect(item);
            // The tab scrolls, the table does not: each row is seen with the tab scrolled to it.
            scroll->verticalScrollBar()->setValue(table->viewport()->mapTo(scroll->widget(), place.topLeft()).y());
            settle();
            ASSERT_EQ(table->visualItemRect(item), place) << "the rows are meant to stay where they are";
            expectRowReadsWhole(table, window.get(), row);
            const QRect under = placeOf(window->findChild<QLabel*>("streamTrafficInfo"));
            EXPECT_GT(under.top(), table->viewport()->mapTo(window.get(), place.bottomLeft()).y()) << "row " << row;
        }
    }
    window->applyUiTheme(false);
    UiLanguage::instance()->setChoice(QString::fromLatin1(GetParam().language), false);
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
