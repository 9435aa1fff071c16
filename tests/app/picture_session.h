// The set-up shared by the programs that save pictures of the launcher's windows: a
// scratch home, so that a picture run never reads or writes the user's settings, logs,
// machine configuration or camera objects, the Fusion style, and the language and output
// folder given on the command line ("PROGRAM OUTPUT_FOLDER zh_CN|en").
#pragma once

#include "language/ui_language.h"
#include "tests/video/transport/transport_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

// Made first thing in main, on the main thread; owns the QApplication, which exists only
// when ready() is true (a usage message has been printed otherwise).
class PictureSession {
public:
    PictureSession(int& argc, char** argv)
    {
        if (argc < 3) {
            std::fprintf(stderr, "usage: %s OUTPUT_FOLDER zh_CN|en\n", argc > 0 ? argv[0] : "pictures");
            return;
        }
        // Qt reads these once, when the application and the first settings are made.
        qputenv("XDG_DATA_HOME", (home_.path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
        qputenv("CORVANE_MACHINE_CONFIG_DIR", (home_.path() + "/machine").toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.path() + "/config");
        app_ = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setOrganizationName("CorvaneLauncher");
        QCoreApplication::setApplicationName("CorvaneLauncher");
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        out_ = QString::fromLocal8Bit(argv[1]);
        language_ = QString::fromLatin1(argv[2]);
        QDir().mkpath(out_);
        UiLanguage::instance()->setChoice(language_, false);
    }

    bool ready() const { return app_ != nullptr; }
    QString home() const { return home_.path(); }
    QString out() const { return out_; }
    QString language() const { return language_; }

private:
    QTemporaryDir home_;
    // The camera objects of the run, removed when it ends.
    TransportNamespace ipc_;
    std::unique_ptr<QApplication> app_;
    QString out_;
    QString language_;
};

// Lets layouts, timers and paints run for a while before a picture is taken.
inline void picture_settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Saves what the widget shows and says which file it wrote or failed to write.
inline bool picture_save(QWidget* widget, const QString& path)
{
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

// For a modal dialog: once its loop has run for `ms`, saves the picture of the dialog of
// `owner` named `name` and closes it, and-ing the outcome into `ok`. Call it right before
// the call that opens the dialog; `ok` must outlive that call.
inline void picture_save_modal(QWidget* owner, const char* name, int ms, const QString& path, bool& ok)
{
    QTimer::singleShot(ms, owner, [owner, name, path, &ok] {
        if (auto* dialog = owner->findChild<QDialog*>(QLatin1String(name))) {
            ok &= picture_save(dialog, path);
            dialog->reject();
        }
    });
}
