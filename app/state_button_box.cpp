/*
 * Remembers which buttons were hidden before the base class handles a change event, and hides them
 * again afterwards.
 */
#include "app/state_button_box.h"

#include <QAbstractButton>
#include <QList>

StateButtonBox::StateButtonBox(QWidget* parent) : QDialogButtonBox(parent) {}

void StateButtonBox::changeEvent(QEvent* event)
{
    QList<QAbstractButton*> hidden;
    // Only explicitly hidden buttons are recorded. A button that is merely inside a hidden box
    // does not count.
    for (QAbstractButton* button : buttons())
        if (button->isHidden()) hidden << button;
    QDialogButtonBox::changeEvent(event);
    for (QAbstractButton* button : hidden) button->hide();
}
