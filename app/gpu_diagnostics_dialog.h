#pragma once

#include "video/gpu/gpu_report.h"

#include <QDialog>

#include <functional>
#include <optional>

class Logger;
class QPlainTextEdit;
class QPushButton;

// Shows the adapters' models, drivers and decoding configurations from a fresh probe,
// copies the report into the log and keeps the last report for the caller.
// GUI thread; the probe runs on the thread pool, at most one at a time.
class GpuDiagnosticsDialog : public QDialog {
public:
    using Probe = std::function<GpuReport()>;

    // `logger` is not owned and must outlive the dialog. A null probe uses a fresh
    // GPU probe.
    GpuDiagnosticsDialog(QWidget* parent, Logger* logger, Probe probe = nullptr);

    // Starts a probe unless one runs (its button is disabled then).
    void startProbe();
    const std::optional<GpuReport>& result() const { return result_; }

private:
    Logger* const logger;
    const Probe probe;
    QPlainTextEdit* details = nullptr;
    QPushButton* again = nullptr;
    std::optional<GpuReport> result_;
};

// Runs the dialog modally with `probe` (null: a fresh GPU probe); returns the last
// report that arrived, none when the dialog closed before the first one.
std::optional<GpuReport> showGpuDiagnostics(QWidget* parent, Logger* logger,
                                            GpuDiagnosticsDialog::Probe probe = nullptr);
