#pragma once

#include <QWidget>

// Covers the main window while it starts: a card with the product name, a waiting
// phrase whose dots cycle every 320 ms, a busy bar and a note. Knows nothing of the
// start-up state; the main window sizes it, and hides and deletes it when start-up
// ends. GUI thread.
class StartupOverlay : public QWidget {
public:
    explicit StartupOverlay(QWidget* parent);
};
