#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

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
    // One existing file, the dialog opening at `start` (a folder or a file; empty = anywhere).
    std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>
        openFileFrom;
    // Several existing files, in the order the dialog returns them; empty when cancelled.
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& filter)> openFiles;
};

// The Qt dialogs: a colour dialog with the alpha channel, save and open file dialogs.
Choosers systemChoosers();

}  // namespace Assets
