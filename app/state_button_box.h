#pragma once

#include <QDialogButtonBox>

// A dialog's button box whose buttons stay shown or hidden as the dialog's state set them.
// Qt's box lays its buttons out anew on a style change, as when the theme's style sheet
// is installed on the window, and shows every one of them on the way, so that a button
// the state hides would come back after a theme change. Adding or removing a button lays
// them out anew too, and that is not covered: add every button before the state hides any.
// GUI thread.
class StateButtonBox : public QDialogButtonBox {
    Q_OBJECT
public:
    explicit StateButtonBox(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};
