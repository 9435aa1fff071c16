/*
 * Makes application-wide Qt shortcuts on the owner widget and keeps them so the destructor can
 * release them.
 */
#include "platform/hotkeys/app_hotkeys.h"

#include <QShortcut>
#include <QWidget>

AppHotkeys::AppHotkeys(QWidget* owner, QObject* parent) : QObject(parent), owner(owner) {}

AppHotkeys::~AppHotkeys()
{
    // The shortcuts belong to the owner widget, which may outlive this set.
    for (QShortcut* shortcut : shortcuts) shortcut->deleteLater();
    // Disabled at once because deleteLater deletes only on a later event-loop pass, and the keys
    // must stop working now.
    for (QShortcut* shortcut : shortcuts) shortcut->setEnabled(false);
}

void AppHotkeys::add(int, const QKeySequence& keys, std::function<void()> activated)
{
    auto* shortcut = new QShortcut(keys, owner);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(activated));
    shortcuts.push_back(shortcut);
}

QString AppHotkeys::conflicts() const
{
    return {};
}
