#pragma once

// The start shared by the tests and picture programs that build the launcher's window.
#include "app/acceleration_panel.h"
#include "app/main_window.h"
#include "language/ui_language.h"
#include "platform/settings/app_settings.h"

#include <memory>

// Starts a window test in Chinese on an empty settings store, whatever ran before it.
inline void startInChineseWithEmptySettings()
{
    UiLanguage::instance()->setChoice("zh_CN", false);
    AppSettings settings;
    settings.clear();
    settings.sync();
}

// A main window whose acceleration panel finds no graphics adapter at any probe, so its
// start-up ends on the first report without a device to wait for.
inline std::unique_ptr<MainWindow> makeWindowWithoutGpu(Logger* logger)
{
    return std::make_unique<MainWindow>(logger, nullptr, nullptr, [](QWidget* parent) {
        return new AccelerationPanel(
            parent, [] { return GpuReport(); }, [] { return GpuReport(); });
    });
}
