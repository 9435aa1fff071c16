// The GPU diagnostics dialog at the smallest size it allows, in both languages: its
// introduction is shown whole, not cut at its top and bottom.
#include "app/gpu_diagnostics_dialog.h"

#include "app/logger.h"
#include "app/ui_theme.h"
#include "language/ui_language.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class GpuDiagnosticsAtItsSmallest : public testing::TestWithParam<const char*> {
protected:
    void TearDown() override { UiLanguage::instance()->setChoice("zh_CN", false); }
};

TEST_P(GpuDiagnosticsAtItsSmallest, ShowsItsWholeIntroduction)
{
    UiLanguage::instance()->setChoice(QString::fromLatin1(GetParam()), false);
    QTemporaryDir logs;
    Logger logger(logs.path(), nullptr);
    GpuDiagnosticsDialog dialog(nullptr, &logger, [] { return GpuReport(); });
    // In the launcher's own font and sizes.
    QFile sheet(QStringLiteral(":/ui/theme.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    const UiThemeColors colors = uiThemeColors(false);
    dialog.setStyleSheet(fillUiThemeSheet(QString::fromUtf8(sheet.readAll()), colors, colors.accent));
    dialog.resize(1, 1);  // clamped to the smallest size the dialog allows
    dialog.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QLabel* intro = dialog.findChild<QLabel*>();
    ASSERT_NE(intro, nullptr);
    EXPECT_LE(intro->heightForWidth(intro->contentsRect().width()), intro->contentsRect().height())
        << "dialog " << dialog.width() << " x " << dialog.height();
}

INSTANTIATE_TEST_SUITE_P(Languages, GpuDiagnosticsAtItsSmallest, testing::Values("zh_CN", "en"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "en" ? std::string("English") : std::string("Chinese");
                         });

}  // namespace
