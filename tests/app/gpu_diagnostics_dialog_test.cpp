// The GPU diagnostics dialog at the smallest size it allows, in both languages: its
// introduction is shown whole, not cut at its top and bottom, and a report's lines break
// between words.
#include "app/gpu_diagnostics_dialog.h"

#include "app/logger.h"
#include "app/ui_theme.h"
#include "language/ui_language.h"
#include "tests/app/sample_gpu_report.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The dialog in the launcher's own font and sizes, at the smallest size it allows, in the
// language of the case; its probe gives `report`. Shown until the report is.
class GpuDiagnosticsAtItsSmallest : public testing::TestWithParam<const char*> {
protected:
    void TearDown() override { UiLanguage::instance()->setChoice("zh_CN", false); }

    void open(const GpuReport& report)
    {
        UiLanguage::instance()->setChoice(QString::fromLatin1(GetParam()), false);
        dialog = std::make_unique<GpuDiagnosticsDialog>(nullptr, &logger, [report] { return report; });
        QFile sheet(QStringLiteral(":/ui/theme.qss"));
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        const UiThemeColors colors = uiThemeColors(false);
        dialog->setStyleSheet(fillUiThemeSheet(QString::fromUtf8(sheet.readAll()), colors, colors.accent));
        dialog->resize(1, 1);  // clamped to the smallest size the dialog allows
        dialog->show();
        // "Detect again" is enabled again once the report is shown.
        auto* again = dialog->findChild<QPushButton*>("gpuDetectAgain");
        QDeadlineTimer deadline(60000);
        while (!again->isEnabled() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(again->isEnabled()) << "the report never came";
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    std::unique_ptr<GpuDiagnosticsDialog> dialog;
};

TEST_P(GpuDiagnosticsAtItsSmallest, ShowsItsWholeIntroduction)
{
    ASSERT_NO_FATAL_FAILURE(open(GpuReport()));
    QLabel* intro = dialog->findChild<QLabel*>();
    ASSERT_NE(intro, nullptr);
    EXPECT_LE(intro->heightForWidth(intro->contentsRect().width()), intro->contentsRect().height())
        << "dialog " << dialog->width() << " x " << dialog->height();
}

// Letters that belong to a word on both sides of a break: Latin letters, digits and the
// marks inside versions and identifiers ("31.0.15.5222", "00000000:0000a001", "8-bit").
bool insideAWord(QChar c)
{
    return c.unicode() < 0x2E80 && !c.isSpace() && c != QChar(0x00B7);
}

// The report of a probe, shown at that size, breaks only between words: no line ends
// inside a word or with a number whose unit opens the next line.
TEST_P(GpuDiagnosticsAtItsSmallest, BreaksTheReportOnlyBetweenWords)
{
    static const QRegularExpression unitFirst(QStringLiteral("^\\s*(?:[KMGT]i?B|B|fps|bit)\\b"));
    ASSERT_NO_FATAL_FAILURE(open(sampleGpuReport()));
    auto* details = dialog->findChild<QPlainTextEdit*>("gpuDetails");
    ASSERT_EQ(details->toPlainText(), sampleGpuReport().description());
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(details->document()->documentLayout());
    ASSERT_NE(layout, nullptr);
    int breaks = 0;
    for (QTextBlock block = details->document()->begin(); block.isValid(); block = block.next()) {
        layout->ensureBlockLayout(block);
        const QString text = block.text();
        for (int i = 1; i < block.layout()->lineCount(); ++i) {
            const int at = block.layout()->lineAt(i).textStart();
            ++breaks;
            const std::string trace = (text.left(at) + QStringLiteral(" | ") + text.mid(at)).toStdString();
            EXPECT_FALSE(insideAWord(text[at - 1]) && insideAWord(text[at])) << "a word parted: " << trace;
            if (text.left(at).trimmed().back().isDigit()) {
                EXPECT_FALSE(text.mid(at).contains(unitFirst)) << "a number parted from its unit: " << trace;
            }
        }
    }
    EXPECT_GT(breaks, 0) << "the report is meant to need more lines than it has at this width";
}

INSTANTIATE_TEST_SUITE_P(Languages, GpuDiagnosticsAtItsSmallest, testing::Values("zh_CN", "en"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "en" ? std::string("English") : std::string("Chinese");
                         });

}  // namespace
