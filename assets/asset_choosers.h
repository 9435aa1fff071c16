#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QWidget;

namespace Assets {

// The questions the asset editor asks through system dialogs, behind functions so
// that tests and other hosts can answer them. Each is called on the GUI thread and
// returns an invalid colour or an empty path when the user cancels.
struct Choosers {
    std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)> colour;
    std::function<QString(QWidget* parent, const QString& caption, const QString& suggested, const QString& filter)>
        saveFile;
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> openFile;
};

// The Qt dialogs: a colour dialog with the alpha channel, save and open file dialogs.
Choosers systemChoosers();

}  // namespace Assets
