#pragma once

// The start shared by the tests and picture programs that build the launcher's window.
#include "app/acceleration_panel.h"
#include "app/main_window.h"
#include "canvas/canvas_composer_port.h"
#include "canvas/canvas_editor.h"
#include "canvas/canvas_persistence.h"
#include "video/canvas_records.h"
#include "language/ui_language.h"
#include "platform/settings/app_settings.h"

#include <initializer_list>
#include <memory>
#include <vector>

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

// Stores a draft canvas holding these channels the way the editor stores it, the first
// filling the picture and the others small at the right as the editor adds them, the
// last one selected; a window built next starts with their rows already made.
inline void saveCanvasChannels(std::initializer_list<int> channels)
{
    std::vector<CanvasLayer> layers;
    for (int channel : channels) {
        CanvasLayer layer;
        layer.type = CanvasLayerType::Video;
        layer.channel = layer.id = channel;
        if (!layers.empty()) {
            layer.x = 750;
            layer.y = 300 * int(layers.size() - 1) + 175;
            layer.scale = 42;
        }
        layers.push_back(layer);
    }
    AppSettings settings;
    settings.beginGroup(QStringLiteral("canvas"));
    CanvasPersistence::save(settings, layers);
    settings.setValue(QStringLiteral("selected"), layers.empty() ? -1 : layers.back().key());
    settings.endGroup();
    settings.sync();
}

// Switches the window's canvas off and on again with the program's own composer, made
// through the editor's factory, and returns it: a test or picture then says through its
// signals what the composer would say of a machine it cannot bring about (a full /dev/shm).
inline CanvasComposerPort* remakeCanvasComposer(MainWindow* window)
{
    CanvasEditor* editor = window->canvasEditor();
    CanvasComposerPort* composer = nullptr;
    editor->setCanvasEnabled(false);
    editor->setComposerFactory(
        [&composer](const CanvasComposerPort::Engines& engines, CanvasComposerPort::StatusCallback status) {
            auto made = CanvasComposerPort::create(engines, std::move(status));
            composer = made.get();
            return made;
        });
    editor->setCanvasEnabled(true);
    return composer;
}
