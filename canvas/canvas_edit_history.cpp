/*
 * Keeps the undo history of the canvas editor. The editor holds a baseline copy of the draft;
 * recordEdit compares the draft with it, pushes a command holding both onto the current scene's
 * stack, and moves the baseline forward. Undo and redo go back through applyEdit, which raises the
 * applying flag so the edit it causes is not recorded again. Commands made during one gesture
 * share a counter value and merge into one step.
 */
#include "canvas/canvas_edit_command.h"

#include "canvas/canvas_editor.h"
#include "language/ui_text.h"

#include <QComboBox>
#include <QUndoGroup>
#include <QUndoStack>

CanvasEditCommand::CanvasEditCommand(CanvasEditor* editor, State before, State after, int gesture)
    : editor(editor), before(std::move(before)), after(std::move(after)), gesture(gesture)
{
    // The step's label follows the layer count: more layers means an add, fewer means a removal,
    // and the same count means any other edit.
    if (this->after.layers.size() > this->before.layers.size())
        setText(uiText("添加图层"));
    else if (this->after.layers.size() < this->before.layers.size())
        setText(uiText("移除图层"));
    else
        setText(uiText("编辑图层"));
}

void CanvasEditCommand::redo()
{
    if (skipRedo) {
        skipRedo = false;
        return;
    }
    editor->applyEdit(after.layers, after.sizeMode, after.selected);
}

void CanvasEditCommand::undo()
{
    editor->applyEdit(before.layers, before.sizeMode, before.selected);
}

int CanvasEditCommand::id() const
{
    // Id -1 tells QUndoStack never to merge. All gesture commands share id 1, and mergeWith
    // separates them by their counter.
    return gesture >= 0 ? 1 : -1;
}

bool CanvasEditCommand::mergeWith(const QUndoCommand* other)
{
    const auto* next = dynamic_cast<const CanvasEditCommand*>(other);
    // Only commands from the same editor and the same gesture merge. This command keeps its own
    // before and takes the newer after, so a whole drag undoes in one step.
    if (!next || next->editor != editor || next->gesture != gesture) return false;
    after = next->after;
    return true;
}

void CanvasEditor::setBaseline()
{
    baselineLayers = draft_.layers;
    baselineSizeMode = sizeMode();
    baselineSelection = selectedLayer_;
}

QUndoStack* CanvasEditor::undoStack(int scene) const
{
    return scene >= 0 && scene < int(undoStacks.size()) ? undoStacks[size_t(scene)] : nullptr;
}

void CanvasEditor::recordEdit()
{
    if (applying || undoStacks.empty()) return;
    CanvasEditCommand::State current{draft_.layers, sizeMode(), selectedLayer_};
    // A change of selection alone makes no undo step. The baseline only takes the new selection,
    // so the next step's before state shows it.
    if (current.layers == baselineLayers && current.sizeMode == baselineSizeMode) {
        baselineSelection = current.selected;
        return;
    }
    auto* command = new CanvasEditCommand(this, {baselineLayers, baselineSizeMode, baselineSelection}, current,
                                          gesture ? gestureCounter : -1);
    // The command goes onto the stack of the scene shown now, so each scene undoes separately.
    undoStacks[size_t(currentScene_)]->push(command);
    baselineLayers = std::move(current.layers);
    baselineSizeMode = current.sizeMode;
    baselineSelection = current.selected;
}

void CanvasEditor::applyEdit(const std::vector<CanvasLayer>& layers, int mode, int selectedKey)
{
    applying = true;
    draft_.layers = layers;
    selectedLayer_ = selectedKey;
    selectTopmostIfMissing();
    setSizeModeQuietly(mode);
    draft_.size = canvasSize();
    // The baseline becomes the state just applied, so the next recordEdit compares against what is
    // now on screen.
    baselineLayers = layers;
    baselineSizeMode = mode;
    baselineSelection = selectedLayer_;
    rebuildLayers();
    // While applying is true, recordEdit returns at once, so this edited() call adds no step
    // during undo or redo.
    edited();
    applying = false;
}

void CanvasEditor::beginGesture()
{
    ++gestureCounter;
    gesture = true;
}

void CanvasEditor::endGesture()
{
    // Ending also bumps the counter, so a later gesture cannot reuse the value of the one just
    // ended.
    ++gestureCounter;
    gesture = false;
}
