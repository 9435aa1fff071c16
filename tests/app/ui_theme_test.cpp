// The theme: the style sheet resource and its placeholders, and the window applying the
// light and the dark theme, with a style sheet that cannot be read.
#include "app/acceleration_panel.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "app/ui_theme.h"

#include "language/ui_language.h"
#include "platform/settings/app_settings.h"
#include "tests/support/pixel_count.h"
#include "tests/app/drawn_texts.h"
#include "tests/app/window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

QString resourceText()
{
    QFile file(QStringLiteral(":/ui/theme.qss"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

TEST(ThemeSheet, HoldsTheTenPlaceholdersAndNoOtherAtSign)
{
    const QString text = resourceText();
    ASSERT_FALSE(text.isEmpty());
    const QSet<QString> expected{"@bg@",    "@panel@",  "@text@",   "@muted@",    "@stroke@",
                                 "@hover@", "@subtle@", "@accent@", "@selected@", "@onAccent@"};
    QSet<QString> found;
    for (const auto& match : QRegularExpression("@[A-Za-z]+@").globalMatch(text)) found.insert(match.captured());
    EXPECT_EQ(found, expected);
    QString rest = text;
    rest.remove(QRegularExpression("@[A-Za-z]+@"));
    EXPECT_FALSE(rest.contains(u'@'));
    for (const char* icon : {":/ui/icons/chevron-down.png", ":/ui/icons/chevron-down-disabled.png",
                             ":/ui/icons/chevron-up.png", ":/ui/icons/chevron-up-disabled.png"})
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(icon))) << icon;
}

TEST(ThemeSheet, BothThemesFillEveryPlaceholder)
{
    struct Case {
        bool dark;
        const char* status;  // the rule of the "status" label, accent coloured
        const char* menuBar;
    };
    const Case cases[] = {{false, "#status { color: #0067c0;", "QMenuBar { background: #f3f3f3;"},
                          {true, "#status { color: #60cdff;", "QMenuBar { background: #202020;"}};
    for (const Case& c : cases) {
        const UiThemeColors colors = uiThemeColors(c.dark);
        const QString sheet = fillUiThemeSheet(resourceText(), colors, colors.accent);
        EXPECT_FALSE(sheet.contains(u'@')) << c.dark;
        EXPECT_TRUE(sheet.contains(QLatin1String(c.status))) << c.dark;
        EXPECT_TRUE(sheet.contains(QLatin1String(c.menuBar))) << c.dark;
    }
}

// A spin box from 0 to 10 at `value`, on a panel under the sheet of the theme.
QSpinBox* themedSpinBox(QWidget& panel, bool dark, int value)
{
    const UiThemeColors colors = uiThemeColors(dark);
    panel.setStyleSheet(fillUiThemeSheet(resourceText(), colors, colors.accent));
    auto* box = new QSpinBox(&panel);
    box->setRange(0, 10);
    box->setValue(value);
    box->setGeometry(0, 0, 120, 34);
    return box;
}

// The sheet gives spin boxes a border and padding of its own, so it must draw their buttons
// too: both arrows show, in either theme, instead of two slivers without arrows.
TEST(ThemeSheet, SpinBoxesShowBothArrowsInBothThemes)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget panel;
        QSpinBox* box = themedSpinBox(panel, dark, 5);  // both directions open: both arrows enabled
        panel.resize(140, 60);
        panel.show();
        QCoreApplication::processEvents();
        const QImage image = box->grab().toImage();
        const QColor arrow(0x82, 0x82, 0x82);  // the chevron icons' colour
        const int half = image.height() / 2;
        const int top = pixels_near(image, arrow, 12, QRect(image.width() - 24, 0, 24, half));
        const int bottom = pixels_near(image, arrow, 12, QRect(image.width() - 24, half, 24, image.height() - half));
        EXPECT_GT(top, 4);
        EXPECT_GT(bottom, 4);
    }
}

// The strongest contrast an arrow reaches against the face of its button, the colour most of
// the button's area shows.
double arrowContrast(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    const QColor face = QColor::fromRgb(
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
    double strongest = 1;
    for (const auto& [colour, count] : counts) strongest = std::max(strongest, contrast(QColor::fromRgb(colour), face));
    return strongest;
}

// An arrow that cannot act, of a spin box at its limit or of a disabled combo box, is drawn
// plainly fainter than one that can, in either theme: the arrow that can reaches 3:1 against
// its button, the one that cannot stays under 2:1.
TEST(ThemeSheet, AnArrowThatCannotActIsFainterThanOneThatCan)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget panel;
        QSpinBox* box = themedSpinBox(panel, dark, 0);  // at its minimum: only the up arrow can step
        auto* combo = new QComboBox(&panel);
        combo->addItem(QStringLiteral("Built-in test pattern"));
        combo->setEnabled(false);
        combo->setGeometry(0, 40, 200, 34);
        panel.resize(220, 80);
        panel.show();
        QCoreApplication::processEvents();

        const QImage spin = box->grab().toImage();
        const int half = spin.height() / 2;
        // Inside the buttons' edges and clear of the field's rounded corners.
        const QRect up(spin.width() - 17, 2, 14, half - 3), down(spin.width() - 17, half + 1, 14, half - 5);
        EXPECT_GE(arrowContrast(spin, up), 3.0) << "the up arrow, which can step";
        EXPECT_LT(arrowContrast(spin, down), 2.0) << "the down arrow at the minimum";
        const QImage drop = combo->grab().toImage();
        EXPECT_LT(arrowContrast(drop, QRect(drop.width() - 17, 4, 14, drop.height() - 8)), 2.0)
            << "the arrow of a disabled combo box";
    }
}

class ThemeWindow : public testing::Test {
protected:
    void SetUp() override { startInChineseWithEmptySettings(); }
    std::unique_ptr<MainWindow> makeWindow() { return makeWindowWithoutGpu(&logger); }
    QString savedTheme()
    {
        AppSettings settings;
        return settings.value("ui/theme").toString();
    }

    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
};

TEST_F(ThemeWindow, FollowsTheLastChoiceAndStoresIt)
{
    auto window = makeWindow();
    EXPECT_EQ(savedTheme(), "light");  // the dashboard applied the default
    const QString lightSheet = window->styleSheet();
    const QPalette lightPalette = window->palette();
    EXPECT_FALSE(lightSheet.contains(u'@'));
    EXPECT_EQ(lightPalette.color(QPalette::Window), QColor(0xf3f3f3));
    EXPECT_EQ(lightPalette.color(QPalette::Disabled, QPalette::Text), QColor(0x9a9a9a));
    EXPECT_EQ(lightPalette.color(QPalette::Active, QPalette::Text), QColor(0x202020));
    EXPECT_EQ(lightPalette.color(QPalette::Link), QColor(0x0067c0));

    window->findChild<QAction*>("themeDark")->trigger();
    EXPECT_EQ(savedTheme(), "dark");
    EXPECT_NE(window->styleSheet(), lightSheet);
    EXPECT_TRUE(window->styleSheet().contains("#60cdff"));
    EXPECT_FALSE(window->styleSheet().contains("#0067c0"));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0x202020));
    EXPECT_EQ(window->palette().color(QPalette::Link), QColor(0x60cdff));

    window->findChild<QAction*>("themeLight")->trigger();
    window->applyUiTheme(true);
    window->applyUiTheme(false);
    EXPECT_EQ(window->styleSheet(), lightSheet);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            EXPECT_EQ(window->palette().color(group, QPalette::ColorRole(role)),
                      lightPalette.color(group, QPalette::ColorRole(role)))
                << group << " " << role;

    // The next start comes up in the stored theme, its menu entry checked.
    window->applyUiTheme(true);
    window.reset();
    auto next = makeWindow();
    EXPECT_EQ(next->palette().color(QPalette::Window), QColor(0x202020));
    EXPECT_TRUE(next->findChild<QAction*>("themeDark")->isChecked());
}

// The update notice writes the link colour of the palette into its own text: each theme
// change writes it again, also when the style sheet cannot be loaded.
TEST_F(ThemeWindow, TheUpdateNoticeLinkTakesTheColourOfEachTheme)
{
    auto window = makeWindow();
    auto* notice = window->findChild<QLabel*>("updateNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains("color:#0067c0")) << notice->text().toStdString();
    window->applyUiTheme(true);
    EXPECT_TRUE(notice->text().contains("color:#60cdff")) << notice->text().toStdString();
    window->setThemeResource(logs.filePath("missing.qss"));
    window->applyUiTheme(false);
    EXPECT_TRUE(notice->text().contains("color:#0067c0")) << notice->text().toStdString();
}

TEST_F(ThemeWindow, AMissingSheetIsLoggedAndTheOldOneStays)
{
    auto window = makeWindow();
    const QString lightSheet = window->styleSheet();
    QStringList lines;
    QObject::connect(&logger, &Logger::lineAdded, [&lines](const QString& line) { lines << line; });
    window->setThemeResource(logs.filePath("missing.qss"));
    window->applyUiTheme(true);
    EXPECT_EQ(window->styleSheet(), lightSheet);
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0x202020)) << "the palette still follows";
    EXPECT_EQ(savedTheme(), "dark");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8("无法加载界面样式："))) << lines[0].toStdString();
    window->applyUiTheme(true);
    EXPECT_EQ(lines.size(), 2) << "one line per application";
}

}  // namespace
