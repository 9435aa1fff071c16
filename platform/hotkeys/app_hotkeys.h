#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QShortcut;
class QWidget;

// A set of hotkeys of the whole program. Windows registers such keys with the system,
// so they work while another program has the focus; here they are shortcuts of every
// window of this program. Registering one never fails, so conflicts() stays empty.
// Made, used and destroyed on the GUI thread; destroying the set releases its keys.
class AppHotkeys : public QObject {
    Q_OBJECT

public:
    // `owner` parents the shortcuts; the set itself is a child of `parent`.
    AppHotkeys(QWidget* owner, QObject* parent);
    ~AppHotkeys() override;

    // Adds slot `slot` (0-based) for `keys`; `activated` runs on the GUI thread.
    void add(int slot, const QKeySequence& keys, std::function<void()> activated);
    // The 1-based numbers of the slots whose keys could not be had, joined with "、".
    QString conflicts() const;

private:
    QWidget* owner;
    std::vector<QShortcut*> shortcuts;
};
