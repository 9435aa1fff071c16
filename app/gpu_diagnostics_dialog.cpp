#include "app/gpu_diagnostics_dialog.h"

#include "app/logger.h"
#include "platform/tasks/ui_task.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "video/gpu/gpu_device.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

GpuDiagnosticsDialog::GpuDiagnosticsDialog(QWidget* parent, Logger* logger, Probe probeFunction)
    : QDialog(parent), logger(logger), probe(probeFunction ? std::move(probeFunction) : Probe(&GpuDevice::probe))
{
    setObjectName(QStringLiteral("gpuDiagnostics"));
    UiLanguage::bind(this, "windowTitle", "GPU 检测");
    resize(740, 600);
    // Narrower than this, the introduction wraps to more lines than the layout gives it
    // and is cut at its top and bottom.
    setMinimumSize(440, 300);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(this);
    intro->setWordWrap(true);
    UiLanguage::bind(intro, "text", "检测显卡型号、驱动版本与硬解能力。当前实际解码方式显示在主窗口的硬件引擎面板。");
    layout->addWidget(intro);
    details = new QPlainTextEdit(this);
    details->setObjectName(QStringLiteral("gpuDetails"));
    details->setReadOnly(true);
    details->setPlainText(uiText("正在检测 GPU…"));
    layout->addWidget(details, 1);
    auto* buttons = new QDialogButtonBox(this);
    again = buttons->addButton(uiText("重新检测"), QDialogButtonBox::ActionRole);
    again->setObjectName(QStringLiteral("gpuDetectAgain"));
    QPushButton* close = buttons->addButton(uiText("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("gpuDiagnosticsClose"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(again, &QPushButton::clicked, this, [this] { startProbe(); });
    // The first probe starts once the dialog is up; until its report is shown there is
    // nothing to detect again, and an enabled button would say the report is in.
    again->setEnabled(false);
    QTimer::singleShot(0, this, [this] { startProbe(); });
}

// Runs while "Detect again" is disabled, which it stays until the report is shown: a
// disabled button sends no click, so one probe runs at a time.
void GpuDiagnosticsDialog::startProbe()
{
    again->setEnabled(false);
    auto* watcher = runUiTask(this, probe, [this](GpuReport report) {
        result_ = report;
        const QString text = report.description();
        again->setEnabled(true);
        details->setPlainText(text);
        logger->writeLines(QStringLiteral("GPU"), text);
    });
    watcher->setObjectName(QStringLiteral("gpuDiagnosticsProbe"));
}

std::optional<GpuReport> showGpuDiagnostics(QWidget* parent, Logger* logger, GpuDiagnosticsDialog::Probe probe)
{
    GpuDiagnosticsDialog dialog(parent, logger, std::move(probe));
    dialog.exec();
    return dialog.result();
}
