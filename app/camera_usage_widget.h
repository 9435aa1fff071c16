#pragma once

#include <QFutureWatcher>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class CameraUsageMemory;
class Logger;
class QLabel;
class QTreeWidget;
class StackedUsageDelegate;
struct UsageSnapshot;

// The "Canvas camera usage" box: once a second the consumer table of the canvas camera is
// read on a pool thread, and one row per connection of a live process is listed; every
// change is logged. GUI thread; the table reader is shared with the scan in flight only.
class CameraUsageWidget : public QWidget {
    Q_OBJECT
public:
    // `logger` is not owned and must outlive the widget.
    CameraUsageWidget(Logger* logger, QWidget* parent);
    ~CameraUsageWidget() override;

    // Starts one scan unless one is in flight.
    void refresh();
    bool scanInFlight() const { return !pendingScan.isNull(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(UsageSnapshot snapshot);
    void languageChanged();
    // Three columns when they fit the list's width; otherwise each connection on three
    // lines of the first column (name, state, format) without a header, so that no text
    // lies outside a narrow inspector. Sets the list's height for up to three rows.
    void fitColumns();

    std::shared_ptr<CameraUsageMemory> usageMemory;
    QPointer<QFutureWatcherBase> pendingScan;
    Logger* const logger;
    QLabel* countLabel = nullptr;
    QLabel* emptyLabel = nullptr;
    QTreeWidget* usageList = nullptr;
    StackedUsageDelegate* stackedDelegate = nullptr;
    QTimer refreshTimer;
    QString shownState;
};
