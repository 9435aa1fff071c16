/*
 * Builds a Choosers set backed by Qt's standard dialogs, one lambda per question, each passing its
 * arguments straight through. The colour dialog shows the alpha channel, so transparent colours
 * can be chosen. openFile and openFiles pass an empty start directory and so open in Qt's default
 * folder, while openFileFrom passes the caller's start on unchanged.
 */
#include "assets/asset_choosers.h"

#include <QColorDialog>
#include <QFileDialog>

namespace Assets {

Choosers systemChoosers()
{
    Choosers choosers;
    choosers.colour = [](const QColor& initial, QWidget* parent, const QString& title) {
        return QColorDialog::getColor(initial, parent, title, QColorDialog::ShowAlphaChannel);
    };
    choosers.saveFile = [](QWidget* parent, const QString& caption, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
    };
    choosers.openFile = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    choosers.openFileFrom = [](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, start, filter);
    };
    choosers.openFiles = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
    };
    return choosers;
}

}  // namespace Assets
