#include "app/component_setup.h"

#include "language/ui_text.h"
#include "platform/installer/camera_name.h"
#include "platform/installer/installer_log.h"

#include <QCoreApplication>
#include <QDir>

QString componentInstallerPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Oskavel");
}

bool validCameraName(const QString& trimmed)
{
    // The installer applies the same rule to what it is given.
    return camera_name_valid(trimmed.toStdU16String());
}

QString quoteCommandLineArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            quoted += QString(backslashes * 2 + 1, u'\\');
        } else {
            quoted += QString(backslashes, u'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows: a trailing run must not escape it.
    quoted += QString(backslashes * 2, u'\\');
    quoted += u'"';
    return quoted;
}

QString componentSetupOutcome(uint32_t exitCode, bool renaming, const QString& cameraName)
{
    const QString code = QString::number(exitCode);
    if (exitCode != 0 && exitCode != 3010) {
        QString text = renaming
                           ? uiText("摄像头改名失败 (%1)，请查看 C:/ProgramData/CorvaneLauncher/setup.log").arg(code)
                           : uiText("组件安装失败 (%1)，请查看 C:/ProgramData/CorvaneLauncher/setup.log").arg(code);
        // The texts name the log where the installer keeps it on Windows; the user is
        // sent to where it really is on this platform.
        return text.replace(QStringLiteral("C:/ProgramData/CorvaneLauncher/setup.log"),
                            QDir::toNativeSeparators(QString::fromStdString(installer_log_path())));
    }
    if (renaming)
        return uiText("摄像头已改名为「%1」。请重新打开伴侣的摄像头列表；已有来源仍显示旧名时，移除后重新添加。")
            .arg(cameraName);
    return exitCode == 3010 ? uiText("组件安装完成，需要重启电脑。") : uiText("组件安装完成。");
}
