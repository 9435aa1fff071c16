/*
 * Shared fixture for canvas editor tests: a CanvasEditor on a real preview with four idle stream
 * engines, whose composer factory hands out a FakeComposer. Tests read the layouts the editor
 * configured on it and script the snapshots the editor sees. The constructor clears the canvas and
 * workspace settings before any editor reads them. make() must run before the accessors and
 * helpers, since the editor and composer pointers start out null.
 */
#pragma once

#include "canvas/canvas_editor.h"
#include "canvas/canvas_preview.h"
#include "platform/settings/app_settings.h"
#include "sources/stream_engine.h"

#include <QComboBox>
#include <QPushButton>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

// A composer whose snapshots the test writes.
class FakeComposer : public CanvasComposerPort {
public:
    // Keeps the last draft and output layouts the editor sent, and counts every call so tests can
    // tell whether the editor reconfigured.
    void configure(std::optional<CanvasLayout> d, std::optional<CanvasLayout> o) override
    {
        draft = std::move(d);
        output = std::move(o);
        ++configures;
    }
    // Returns whatever snapshot the test last stored in next.
    CanvasSnapshot snapshot() const override { return next; }
    QSize largestSourceSize(const CanvasLayout&) const override { return largest; }

    std::optional<CanvasLayout> draft;
    std::optional<CanvasLayout> output;
    CanvasSnapshot next;
    // -1 by -1 is the invalid size that the FollowLargest rule treats as unknown.
    QSize largest{-1, -1};
    int configures = 0;
};

inline void clearSettings()
{
    AppSettings settings;
    settings.remove(QStringLiteral("canvas"));
    settings.remove(QStringLiteral("ui/workspace"));
    // Written out at once, so a settings object the editor opens next sees the removals.
    settings.sync();
}

struct EditorFixture : testing::Test {
    EditorFixture() { clearSettings(); }

    void make()
    {
        editor = std::make_unique<CanvasEditor>(&preview, nullptr);
        // The raw pointer aliases a composer the editor owns; it is replaced each time the factory
        // runs and is valid only while the editor keeps that composer.
        editor->setComposerFactory([this](const CanvasComposerPort::Engines&, CanvasComposerPort::StatusCallback) {
            auto fake = std::make_unique<FakeComposer>();
            composer = fake.get();
            return fake;
        });
        editor->setCanvasEnabled(true);
        editor->bindSources({&engines[0], &engines[1], &engines[2], &engines[3]});
        editor->setAvailability(true, true);
    }

    QUndoStack* stack() { return editor->undoStack(editor->currentScene()); }
    QPushButton* publishButton() { return editor->findChild<QPushButton*>("canvasPublish"); }
    QComboBox* orientation() { return editor->findChild<QComboBox*>("canvasOrientation"); }

    // Channel 0 with a chroma key, published: the publish waits for the composer.
    void publishKeyedChannel()
    {
        editor->addSource(0);
        // The new channel is read as layers[0], which holds only while the draft was empty before
        // addSource.
        CanvasLayer keyed = editor->draft().layers[0];
        keyed.chroma.enabled = true;
        editor->applyEdit({keyed}, 0, 0);
        editor->publish();
    }

    void drag(int key, std::vector<QPoint> positions)
    {
        // Emits the same order a real gesture produces: start, each move, then finish.
        emit preview.editStarted();
        for (QPoint p : positions) emit preview.layerMoved(key, p);
        emit preview.editFinished();
    }

    // Each engine's index matches its position, so engines[n] serves channel n.
    StreamEngine engines[4] = {{nullptr, 0}, {nullptr, 1}, {nullptr, 2}, {nullptr, 3}};
    CanvasPreview preview;
    std::unique_ptr<CanvasEditor> editor;
    FakeComposer* composer = nullptr;
};
