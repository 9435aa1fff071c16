// The component installer and camera renaming of the main window.
#include "app/component_setup.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/installer/installer_exit_code.h"
#include "platform/process/spawned_process.h"
#include "platform/shell/shell_execute.h"
#include "video/transport/camera_channels.h"

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>

void MainWindow::installComponents()
{
    // Nothing starts while an overlay is up, a setup process is still held, anyRunning() reports
    // true or the window is closing. renamingCamera is cleared so that the status text and the
    // final outcome message read as an install.
    if (overlay || setupProcess || anyRunning() || closing) return;
    renamingCamera = false;
    runComponentSetup(QStringLiteral("--install"));
}

void MainWindow::runComponentSetup(const QString& arguments)
{
    // A non-empty componentInstaller takes the place of the path from componentInstallerPath(). If
    // the program is not an existing file, only the status text changes and no process is held.
    const QString program = componentInstaller.isEmpty() ? componentInstallerPath() : componentInstaller;
    if (!QFileInfo(program).isFile()) {
        statusLabel->setText(uiText("缺少安装组件，请使用完整安装包。"));
        return;
    }
    // The current UI language is appended, so an install runs as "--install --language " followed
    // by that language's code.
    const QString parameters = arguments + QStringLiteral(" --language ") + UiLanguage::instance()->language();
    auto process = std::make_unique<SpawnedProcess>();
    uint32_t error = 0;
    // The installer is launched through the "runas" verb. On failure, error receives a code, and
    // kShellCancelled gets its own cancelled message instead of the numbered one.
    if (!shell_execute("runas", QDir::toNativeSeparators(program).toStdString(), parameters.toStdString(),
                       process.get(), &error)) {
        statusLabel->setText(error == kShellCancelled ? uiText("操作已取消。")
                                                      : uiText("无法启动组件安装 (%1)").arg(error));
        return;
    }
    // setupProcess is set only after a successful launch. While it is held, both entry points
    // refuse to start another setup, and pollComponentSetup waits for it to end.
    setupProcess = std::move(process);
    statusLabel->setText(renamingCamera ? uiText("正在修改摄像头名称，请完成 Windows 授权并等待…")
                                        : uiText("正在安装组件，请完成 Windows 授权并等待…"));
    refreshControls();
}

void MainWindow::pollComponentSetup()
{
    // Polled from the tick, never waited for: the window stays responsive while it runs.
    if (!setupProcess || setupProcess->isRunning()) return;
    int status = 1;
    // If the exit status cannot be read, the code falls back to 1. Otherwise installer_exit_code
    // maps the raw status.
    const uint32_t code = setupProcess->exitCode(&status) ? installer_exit_code(status) : 1u;
    setupProcess.reset();
    logger->write(QStringLiteral("安装"), uiText("组件安装结束，代码 %1").arg(code));
    // The camera name is read again because the finished setup may have changed it, for example
    // through a rename.
    cameraName = QStringView(CameraChannels::Name()).toString();
    refreshControls();
    statusLabel->setText(componentSetupOutcome(code, renamingCamera, cameraName));
    // Cleared only after componentSetupOutcome has used it to choose between the install and the
    // rename wording.
    renamingCamera = false;
    // With closing set, close() is called again now that setupProcess has been reset.
    if (closing) close();
}

void MainWindow::renameOutputCamera()
{
    if (overlay || setupProcess || closing) return;
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("cameraNameDialog"));
    UiLanguage::bind(&dialog, "windowTitle", "修改摄像头名称");
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(uiText("直播伴侣中的摄像头名称（1–64 字符）："));
    dialog.setTextValue(cameraName);
    dialog.setOkButtonText(uiText("保存"));
    dialog.setCancelButtonText(uiText("取消"));
    // The edit is capped at 64 characters to match validCameraName's upper bound. If no line edit
    // is found, only the check after the dialog enforces the limit.
    if (QLineEdit* edit = dialog.findChild<QLineEdit*>()) edit->setMaxLength(64);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString name = dialog.textValue().trimmed();
    if (!validCameraName(name)) {
        statusLabel->setText(uiText("摄像头名称需为 1–64 字符，且不能包含换行或控制字符。"));
        return;
    }
    // A trimmed name equal to the current one starts nothing and leaves the status text as it was.
    if (name == cameraName) return;
    renamingCamera = true;
    // The name is quoted as one command-line argument, so a name with spaces reaches the installer
    // whole.
    runComponentSetup(QStringLiteral("--rename-camera ") + quoteCommandLineArgument(name));
}
