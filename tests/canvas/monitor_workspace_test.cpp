/*
 * Tests MonitorWorkspace: its defaults, stored settings and range limits, and that host calls do
 * not echo as user signals. It also covers views, the source share slider, the reset path, and how
 * well tool-button glyphs stand out in dark and light palettes. Widgets are looked up by object
 * name through the fixture's child helper, and every test starts from cleared canvas and workspace
 * settings. Contrast uses the relative-luminance ratio with 4.5 as the threshold.
 */
#include "canvas/canvas_editor.h"
#include "canvas/monitor_workspace.h"

#include "platform/settings/app_settings.h"

#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct WorkspaceFixture : testing::Test {
    // Cleared before any workspace is built, since the constructor reads these groups.
    WorkspaceFixture()
    {
        AppSettings settings;
        settings.remove(QStringLiteral("canvas"));
        settings.remove(QStringLiteral("ui/workspace"));
    }

    template <class T>
    T* child(MonitorWorkspace& w, const char* name)
    {
        return w.findChild<T*>(QLatin1String(name));
    }
};

double luminance(const QColor& c)
{
    // Converts an sRGB component to linear light, with a linear segment at or below 0.03928 and a
    // 2.4 power curve above it.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of two colours, 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 offset keeps the denominator above zero; black on white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast inside the icon's square at the button's centre against the
// colour that fills most of that square (the button's face).
double iconContrast(QToolButton* button)
{
    const QImage image = button->grab().toImage();
    const QSize icon = button->iconSize();
    // The icon-sized square centred in the button's grab, where the glyph is drawn.
    const QRect square(QPoint((button->width() - icon.width()) / 2, (button->height() - icon.height()) / 2), icon);
    QHash<QRgb, int> counts;
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x) ++counts[image.pixel(x, y)];
    // The most frequent pixel in the square is taken as the button face.
    QRgb face = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts.value(face)) face = it.key();
    // Starts at 1, so a square of a single colour reports no contrast.
    double best = 1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        best = std::max(best, contrast(QColor(it.key()), QColor(face)));
    return best;
}

// The glyphs of the layout and focus buttons stand out on a dark theme's dark buttons and
// on a light one's light buttons: the focus glyph, dark by itself, takes the text colour.
TEST_F(WorkspaceFixture, ToolButtonGlyphsStandOutInDarkAndLightPalettes)
{
    MonitorWorkspace workspace(nullptr);
    workspace.resize(900, 600);
    workspace.show();
    // Dark, then light, then dark again, so the glyph must recolour on a switch back as well as on
    // the first change.
    for (bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, dark ? QColor("#202020") : QColor("#f3f3f3"));
        palette.setColor(QPalette::Button, dark ? QColor("#282828") : QColor("#ffffff"));
        palette.setColor(QPalette::Base, dark ? QColor("#282828") : QColor("#ffffff"));
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            palette.setColor(role, dark ? QColor("#f3f3f3") : QColor("#202020"));
        workspace.setPalette(palette);
        // Lets the palette change events reach the buttons before they are grabbed.
        QApplication::processEvents();
        for (const char* name : {"workspaceFocus", "workspaceLayout"}) {
            auto* button = child<QToolButton>(workspace, name);
            ASSERT_NE(button, nullptr);
            EXPECT_GE(iconContrast(button), 4.5) << name;
        }
    }
}

TEST_F(WorkspaceFixture, DefaultsWithoutSettings)
{
    MonitorWorkspace workspace(nullptr);
    EXPECT_EQ(workspace.view(), 0);
    EXPECT_EQ(child<QComboBox>(workspace, "workspaceArrangement")->currentIndex(), 0);
    EXPECT_EQ(child<QSplitter>(workspace, "workspaceColumns")->orientation(), Qt::Horizontal);
    EXPECT_EQ(child<QSlider>(workspace, "workspaceSourceShare")->value(), 43);
    EXPECT_FALSE(child<QFrame>(workspace, "sourceMonitorPanel")->isHidden());
    EXPECT_FALSE(child<QFrame>(workspace, "draftMonitorPanel")->isHidden());
    ASSERT_NE(workspace.editor(), nullptr);
    EXPECT_TRUE(workspace.editor()->isHidden());
    EXPECT_NE(child<QWidget>(workspace, "canvasDraftTools"), nullptr);
}

TEST_F(WorkspaceFixture, StoredSettingsAreReadWithinTheirRanges)
{
    {
        AppSettings settings;
        // View 7 is out of range and is read as 2, the highest view, which hides the source
        // monitor; vertical makes the columns stack.
        settings.setValue("ui/workspace/view", 7);
        settings.setValue("ui/workspace/vertical", true);
    }
    MonitorWorkspace workspace(nullptr);
    EXPECT_EQ(workspace.view(), 2);
    EXPECT_TRUE(child<QFrame>(workspace, "sourceMonitorPanel")->isHidden());
    EXPECT_FALSE(child<QFrame>(workspace, "draftMonitorPanel")->isHidden());
    EXPECT_EQ(child<QSplitter>(workspace, "workspaceColumns")->orientation(), Qt::Vertical);
    // Saving writes back the corrected value 2, not the stored 7.
    workspace.saveLayout();
    AppSettings settings;
    EXPECT_EQ(settings.value("ui/workspace/view").toInt(), 2);
    EXPECT_TRUE(settings.value("ui/workspace/vertical").toBool());
}

TEST_F(WorkspaceFixture, HostCallsDoNotEchoAsUserSignals)
{
    MonitorWorkspace workspace(nullptr);
    QSignalSpy focus(&workspace, &MonitorWorkspace::focusRequested);
    QSignalSpy widths(&workspace, &MonitorWorkspace::panelWidthsRequested);
    workspace.setFocused(true);
    EXPECT_TRUE(child<QToolButton>(workspace, "workspaceFocus")->isChecked());
    // Both values are kept inside their spin box ranges: 500 comes down to 300 and 100 goes up to
    // 228.
    workspace.setPanelWidths(500, 100);
    EXPECT_EQ(child<QSpinBox>(workspace, "workspaceInputWidth")->value(), 300);
    EXPECT_EQ(child<QSpinBox>(workspace, "workspaceInspectorWidth")->value(), 228);
    // Neither host call emitted a user signal.
    EXPECT_EQ(focus.count(), 0);
    EXPECT_EQ(widths.count(), 0);

    // A user click on the checked focus button unchecks it and emits false.
    child<QToolButton>(workspace, "workspaceFocus")->click();
    ASSERT_EQ(focus.count(), 1);
    EXPECT_FALSE(focus.at(0).at(0).toBool());
    child<QSpinBox>(workspace, "workspaceInspectorWidth")->setValue(250);
    ASSERT_EQ(widths.count(), 1);
    // The signal carries both widths, the unchanged input width 300 and the new inspector width
    // 250.
    EXPECT_EQ(widths.at(0).at(0).toInt(), 300);
    EXPECT_EQ(widths.at(0).at(1).toInt(), 250);
}

TEST_F(WorkspaceFixture, ViewsAndResetAndTheShareSlider)
{
    MonitorWorkspace workspace(nullptr);
    // Shown at a fixed size so the splitter has real sizes to share out.
    workspace.resize(1006, 600);
    workspace.show();
    QSignalSpy requested(&workspace, &MonitorWorkspace::sourceRequested);
    // View 1 hides the draft monitor and asks for a source once.
    workspace.setView(1);
    EXPECT_TRUE(child<QFrame>(workspace, "draftMonitorPanel")->isHidden());
    EXPECT_EQ(requested.count(), 1);
    workspace.setView(0);
    auto* share = child<QSlider>(workspace, "workspaceSourceShare");
    // A share of 80 gives the first column about 80 percent of the splitter.
    share->setValue(80);
    const QList<int> sizes = child<QSplitter>(workspace, "workspaceColumns")->sizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_NEAR(double(sizes[0]) / (sizes[0] + sizes[1]), 0.8, 0.01);

    QSignalSpy reset(&workspace, &MonitorWorkspace::resetRequested);
    auto* menu = child<QMenu>(workspace, "workspaceLayoutMenu");
    bool menuHiddenFirst = false;
    // Records whether the menu was already closed when reset fires, to check it closes before the
    // signal.
    QObject::connect(&workspace, &MonitorWorkspace::resetRequested, [&] { menuHiddenFirst = menu->isHidden(); });
    menu->popup(QPoint(0, 0));
    child<QToolButton>(workspace, "workspaceRestore")->click();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_TRUE(menuHiddenFirst);
    // The canvas toggle switches to view 2, as a user's choice would.
    child<QToolButton>(workspace, "workspaceCanvasToggle")->click();
    EXPECT_EQ(workspace.view(), 2) << "the user's choice goes through the view buttons";
    // A reset restores view 0 and the default share of 43.
    workspace.resetLayout();
    EXPECT_EQ(workspace.view(), 0);
    EXPECT_EQ(share->value(), 43);
}

}  // namespace
