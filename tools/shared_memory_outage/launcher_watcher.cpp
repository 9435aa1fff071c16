// Preloaded into CorvaneLauncher for the outage check (outage_check.py): once the window is
// up it adds channel 1 to the canvas, starts the canvas output with its button, and prints
// every change of the output status with the monotonic time, as "WATCH status <ns> <text>".
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <ctime>

namespace {

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void startWatching()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    static bool added = false;
    static bool clicked = false;
    static QString last;
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::allWidgets()) {
            if (!added && w->objectName() == QLatin1String("canvasAdd") && w->isEnabled()) {
                auto* button = static_cast<QToolButton*>(w);
                QAction* source = button->menu()
                                      ? button->menu()->findChild<QAction*>(QStringLiteral("canvasAddSource0"))
                                      : nullptr;
                if (source && source->isEnabled()) {
                    added = true;
                    std::fprintf(stderr, "WATCH added %lld\n", monotonicNs());
                    source->trigger();
                }
            }
            if (!clicked && w->objectName() == QLatin1String("canvasPublish") && w->isEnabled()) {
                clicked = true;
                std::fprintf(stderr, "WATCH clicked %lld\n", monotonicNs());
                static_cast<QPushButton*>(w)->click();
            }
            if (w->objectName() == QLatin1String("canvasStatus")) {
                const QString text = static_cast<QLabel*>(w)->text();
                if (text != last) {
                    last = text;
                    std::fprintf(stderr, "WATCH status %lld %s\n", monotonicNs(), text.toUtf8().constData());
                }
            }
        }
    });
    timer->start(5);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startWatching)
