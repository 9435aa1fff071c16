#pragma once

#include "video/canvas_records.h"

#include <QUndoCommand>

#include <vector>

class CanvasEditor;

// One undo step of a scene: the whole draft before and after an edit. The layer copies
// share their card and clip records with the draft, so undo restores the very same
// objects. Steps recorded during one gesture (a drag) merge into one.
class CanvasEditCommand : public QUndoCommand {
public:
    struct State {
        std::vector<CanvasLayer> layers;
        int sizeMode = 2;
        int selected = -1;
    };

    // `gesture` is the gesture counter when made during a gesture, else -1.
    CanvasEditCommand(CanvasEditor* editor, State before, State after, int gesture);

    // The first redo, from the push, does nothing: the draft already shows `after`.
    void redo() override;
    void undo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand* other) override;

private:
    CanvasEditor* editor;
    State before;
    State after;
    int gesture;
    bool skipRedo = true;
};
