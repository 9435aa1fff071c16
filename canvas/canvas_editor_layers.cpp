// Layer operations of the canvas editor: adding a channel, ordering, duplicating,
// renaming and removing the selected layer of the draft.
#include "canvas/canvas_editor.h"

#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

void CanvasEditor::addSource(int channel)
{
    // A channel that already has a layer in the draft is not added twice.
    if (!canvasChannelFree(draft_.layers, channel)) return;
    // Counts the video layers already present. The first keeps the default placement. Later ones
    // get x 750, scale 42 and y stepping by 300: 175 for the second, 475 for the third.
    const auto channels = std::count_if(draft_.layers.begin(), draft_.layers.end(),
                                        [](const CanvasLayer& l) { return l.type == CanvasLayerType::Video; });
    CanvasLayer layer;
    layer.type = CanvasLayerType::Video;
    layer.channel = channel;
    // A video layer's id is its channel number, so selecting by channel below selects this layer.
    layer.id = channel;
    if (channels > 0) {
        layer.x = 750;
        layer.y = 300 * int(channels - 1) + 175;
        layer.scale = 42;
    }
    draft_.layers.push_back(layer);
    selectedLayer_ = channel;
    rebuildLayers();
    edited();
}

void CanvasEditor::moveLayer(int step)
{
    const int i = selectedIndex();
    // A locked layer does not move, and a step past either end of the vector does nothing. The
    // vector's end is the top of the stack.
    if (i < 0 || draft_.layers[size_t(i)].locked) return;
    const int j = i + step;
    if (j < 0 || j >= int(draft_.layers.size())) return;
    std::swap(draft_.layers[size_t(i)], draft_.layers[size_t(j)]);
    rebuildLayers();
    edited();
}

int CanvasEditor::nextLayerId() const
{
    return canvasNextLayerId(draft_.layers);
}

void CanvasEditor::duplicateLayer()
{
    const int i = selectedIndex();
    // Video layers cannot be duplicated, which keeps one layer per channel.
    if (i < 0 || draft_.layers[size_t(i)].type == CanvasLayerType::Video) return;
    CanvasLayer copy = draft_.layers[size_t(i)];
    copy.id = nextLayerId();
    // The copy is offset by 30 in x and y, each capped at 1000, so repeated copies stop drifting
    // at that edge.
    copy.x = std::min(copy.x + 30, 1000);
    copy.y = std::min(copy.y + 30, 1000);
    selectedLayer_ = copy.id;
    draft_.layers.push_back(std::move(copy));
    rebuildLayers();
    edited();
}

void CanvasEditor::buildEditingControls(QMenu* menu)
{
    // Unlike the asset menu helper, this one returns the action so it can be kept in a member and
    // enabled by updateControls.
    auto action = [&](const char* text, const char* name) {
        QAction* a = UiLanguage::bind(menu->addAction(QString()), "text", text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    renameLayerAction = action("重命名图层", "canvasRenameLayer");
    toFrontAction = action("置顶", "canvasLayerToFront");
    toBackAction = action("置底", "canvasLayerToBack");
    menu->addSeparator();
    removeAction = action("移除图层", "canvasRemove");
    connect(renameLayerAction, &QAction::triggered, this, &CanvasEditor::renameLayer);
    connect(toFrontAction, &QAction::triggered, this, [this] { moveLayerToEnd(true); });
    connect(toBackAction, &QAction::triggered, this, [this] { moveLayerToEnd(false); });
    connect(removeAction, &QAction::triggered, this, &CanvasEditor::removeLayer);
}

void CanvasEditor::renameLayer()
{
    const int i = selectedIndex();
    if (i < 0) return;
    const int key = draft_.layers[size_t(i)].key();
    QString text = draft_.layers[size_t(i)].name;
    // A false return leaves the name unchanged.
    if (!askForText(uiText("图层名称"), uiText("名称（留空使用来源名称）"), text)) return;
    // The dialog ran its own event loop: find the layer again by its key.
    const int now = selectedIndex();
    if (now < 0 || draft_.layers[size_t(now)].key() != key) return;
    // The name is trimmed and cut to kCanvasNameLength code points. Empty text is stored empty,
    // which the prompt says falls back to the source name.
    draft_.layers[size_t(now)].name = canvasLeftCodePoints(text.trimmed(), kCanvasNameLength);
    rebuildLayers();
    edited();
}

void CanvasEditor::moveLayerToEnd(bool front)
{
    const int i = selectedIndex();
    if (i < 0 || draft_.layers[size_t(i)].locked) return;
    // The last element is painted last and so lies on top. Front therefore appends and back
    // inserts at the start.
    CanvasLayer layer = std::move(draft_.layers[size_t(i)]);
    draft_.layers.erase(draft_.layers.begin() + i);
    if (front)
        draft_.layers.push_back(std::move(layer));
    else
        draft_.layers.insert(draft_.layers.begin(), std::move(layer));
    rebuildLayers();
    edited();
}

void CanvasEditor::removeLayer()
{
    const int i = selectedIndex();
    if (i < 0 || draft_.layers[size_t(i)].locked) return;
    draft_.layers.erase(draft_.layers.begin() + i);
    // After removal the topmost remaining layer is selected, or -1 when the draft is empty.
    selectedLayer_ = draft_.layers.empty() ? -1 : draft_.layers.back().key();
    rebuildLayers();
    edited();
}
