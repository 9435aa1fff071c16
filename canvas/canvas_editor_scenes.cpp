/*
 * Manages the canvas scenes. Each entry in scenes_ holds its own layers, size mode and selection,
 * and the draft is a working copy of the scene at currentScene_. storeScene copies the draft back
 * before a switch or a save. selectScene loads another scene into the draft, activates that
 * scene's undo stack and can publish it. undoStacks is kept parallel to scenes_, index for index,
 * through creation and removal. Scene hotkeys Ctrl+Alt+1 to 9 exist only while the canvas is
 * enabled and are rebuilt when the scene count changes.
 */
#include "canvas/canvas_editor.h"

#include "canvas/canvas_preview.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/hotkeys/app_hotkeys.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

void CanvasEditor::buildSceneControls(QVBoxLayout* root)
{
    // The undo group must exist before loadLayout or createScene add their per-scene stacks to it.
    undoGroup_ = new QUndoGroup(this);

    auto* header = new QHBoxLayout;
    auto* label = UiLanguage::bind(new QLabel(this), "text", "编辑场景");
    label->setObjectName(QStringLiteral("fieldLabel"));
    header->addWidget(label);
    header->addStretch();
    auto* tools = new QToolButton(this);
    tools->setObjectName(QStringLiteral("canvasTools"));
    UiLanguage::bind(tools, "text", "画布工具");
    tools->setPopupMode(QToolButton::InstantPopup);
    tools->setMenu(toolsMenu);
    header->addWidget(tools);
    root->addLayout(header);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    sceneList = new QComboBox(this);
    sceneList->setObjectName(QStringLiteral("canvasSceneList"));
    UiLanguage::bind(sceneList, "accessibleName", "编辑场景");
    UiLanguage::bind(sceneList, "toolTip", "选择场景只切换草稿；Ctrl+Alt+1～9 在输出中直接切换对应场景。");
    sceneList->setMinimumContentsLength(6);
    sceneList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    sceneList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sceneList->setMinimumWidth(0);
    row->addWidget(sceneList, 1);
    auto* more = new QToolButton(this);
    more->setObjectName(QStringLiteral("canvasSceneMore"));
    UiLanguage::bind(more, "text", "更多");
    UiLanguage::bind(more, "accessibleName", "场景管理");
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("canvasSceneMenu"));
    auto action = [&](const char* text, const char* name) {
        QAction* a = UiLanguage::bind(menu->addAction(QString()), "text", text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    connect(action("新建场景", "canvasNewScene"), &QAction::triggered, this, [this] { createScene(false); });
    connect(action("复制场景", "canvasCopyScene"), &QAction::triggered, this, [this] { createScene(true); });
    connect(action("重命名场景", "canvasRenameScene"), &QAction::triggered, this, &CanvasEditor::renameScene);
    connect(action("删除场景", "canvasDeleteScene"), &QAction::triggered, this, &CanvasEditor::removeScene);
    more->setMenu(menu);
    row->addWidget(more);
    root->addLayout(row);
    // activated fires only on a user's choice, so the programmatic index changes in rebuildScenes
    // never switch scenes.
    connect(sceneList, &QComboBox::activated, this, [this](int index) { selectScene(index, false); });

    toolsMenu->addSeparator();
    undoAction = undoGroup_->createUndoAction(this, uiText("撤销"));
    undoAction->setObjectName(QStringLiteral("canvasUndo"));
    undoAction->setShortcuts(QKeySequence::Undo);
    redoAction = undoGroup_->createRedoAction(this, uiText("重做"));
    redoAction->setObjectName(QStringLiteral("canvasRedo"));
    redoAction->setShortcuts(QKeySequence::Redo);
    for (QAction* a : {undoAction, redoAction}) {
        // With this context the undo shortcuts act only while focus is inside the editor or the
        // preview, each of which carries the actions.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        preview->addAction(a);
        toolsMenu->addAction(a);
    }
    connect(undoGroup_, &QUndoGroup::undoTextChanged, this, &CanvasEditor::setUndoTexts);
    connect(undoGroup_, &QUndoGroup::redoTextChanged, this, &CanvasEditor::setUndoTexts);
    setUndoTexts();
}

void CanvasEditor::setUndoTexts()
{
    if (!undoAction) return;
    UiLanguage* language = UiLanguage::instance();
    const QString undoText = undoGroup_->undoText();
    const QString redoText = undoGroup_->redoText();
    undoAction->setText(undoText.isEmpty() ? uiText("撤销")
                                           : uiText("撤销") + ' ' + language->retranslateMessage(undoText));
    redoAction->setText(redoText.isEmpty() ? uiText("重做")
                                           : uiText("重做") + ' ' + language->retranslateMessage(redoText));
}

void CanvasEditor::storeScene()
{
    if (scenes_.empty()) return;
    CanvasPersistence::Scene& scene = scenes_[size_t(currentScene_)];
    scene.layers = draft_.layers;
    // The combo index is cast straight to the enum; the combo's items follow the CanvasSizeMode
    // order.
    scene.sizeMode = static_cast<CanvasSizeMode>(sizeMode());
    scene.selected = selectedLayer_;
}

void CanvasEditor::setSizeModeQuietly(int mode)
{
    // Signals are blocked so that loading a scene's mode does not run the orientation change
    // handler as a user edit.
    const QSignalBlocker block(orientation);
    orientation->setCurrentIndex(mode);
}

bool CanvasEditor::selectScene(int index, bool publishScene)
{
    // Returns false while modalOpen() reports a dialog; removeScene relies on that result.
    if (index < 0 || index >= int(scenes_.size()) || modalOpen()) return false;
    if (index != currentScene_) {
        // The outgoing scene is stored before currentScene_ changes. A pending publish, a status
        // override and a gesture in progress all belong to the old draft and are cleared.
        storeScene();
        publishPending = false;
        statusOverride.clear();
        gesture = false;
        currentScene_ = index;
        const CanvasPersistence::Scene& scene = scenes_[size_t(index)];
        draft_.layers = scene.layers;
        selectedLayer_ = scene.selected;
        setSizeModeQuietly(int(scene.sizeMode));
        selectTopmostIfMissing();
        draft_.size = canvasSize();
        setBaseline();
        undoGroup_->setActiveStack(undoStacks[size_t(index)]);
        rebuildScenes();
        rebuildLayers();
        configureComposer();
        refreshFrame();
        // Saving right away persists the switch, including the selectedScene id.
        saveLayout();
    }
    // Hotkeys pass true while output runs, so the chosen scene goes live. Choosing the already
    // open scene with true simply publishes it again.
    if (publishScene && output_) publish();
    return true;
}

void CanvasEditor::createScene(bool copy)
{
    // The open scene is stored first, so a copy picks up the current draft and no edits are lost.
    storeScene();
    CanvasPersistence::Scene scene;
    if (copy) {
        const CanvasPersistence::Scene& open = scenes_[size_t(currentScene_)];
        scene.layers = draft_.layers;
        scene.sizeMode = static_cast<CanvasSizeMode>(sizeMode());
        scene.selected = selectedLayer_;
        scene.name = open.name + uiText(" 副本");
    } else {
        // The default name is numbered by the new count: with 3 scenes, the new one gets the name
        // for 4.
        scene.name = canvasDefaultSceneName(int(scenes_.size()) + 1);
    }
    scenes_.push_back(std::move(scene));
    auto* stack = new QUndoStack(this);
    stack->setUndoLimit(100);
    undoGroup_->addStack(stack);
    undoStacks.push_back(stack);
    // The stack is pushed before selectScene, which looks up undoStacks at the new index. If the
    // switch is refused, the scene exists but stays closed.
    selectScene(int(scenes_.size()) - 1, false);
    rebuildScenes();
    saveLayout();
}

void CanvasEditor::renameScene()
{
    if (scenes_.empty()) return;
    const QString id = scenes_[size_t(currentScene_)].id;
    QString text = scenes_[size_t(currentScene_)].name;
    if (!askForText(uiText("场景名称"), uiText("名称"), text)) return;
    // An empty result from canvasSceneName leaves the old name in place.
    const QString name = canvasSceneName(text);
    // The dialog ran its own event loop; a hotkey may have opened another scene.
    if (name.isEmpty() || scenes_[size_t(currentScene_)].id != id) return;
    scenes_[size_t(currentScene_)].name = name;
    rebuildScenes();
    updateControls();
    saveLayout();
}

void CanvasEditor::removeScene()
{
    // The last remaining scene cannot be removed.
    if (scenes_.size() <= 1) return;
    const QString id = scenes_[size_t(currentScene_)].id;
    if (!ask(uiText("删除场景"),
             uiText("删除“%1”？素材文件和当前直播画面会保留。").arg(scenes_[size_t(currentScene_)].name)))
        return;
    // The question ran its own event loop: the scene to remove is the one asked about.
    int k = -1;
    for (size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i].id == id) k = int(i);
    if (k < 0 || k != currentScene_) return;
    // A refused switch (a modal window is open) must leave the open scene in place:
    // removing it under the draft would make the next store write into a neighbour.
    if (!selectScene(k == 0 ? 1 : k - 1, false)) return;
    // selectScene has already opened a neighbour. Removing scene 0 opens scene 1, whose index
    // drops to 0 below; removing scene 2 opens scene 1, whose index stays.
    scenes_.erase(scenes_.begin() + k);
    // The scene's undo stack is removed from the group and deleted, keeping undoStacks parallel to
    // scenes_.
    QUndoStack* stack = undoStacks[size_t(k)];
    undoStacks.erase(undoStacks.begin() + k);
    undoGroup_->removeStack(stack);
    delete stack;
    if (k < currentScene_) --currentScene_;
    rebuildScenes();
    updateControls();
    saveLayout();
}

void CanvasEditor::rebuildScenes()
{
    {
        const QSignalBlocker block(sceneList);
        sceneList->clear();
        for (size_t i = 0; i < scenes_.size(); ++i)
            sceneList->addItem(QStringLiteral("%1 · %2").arg(i + 1).arg(scenes_[i].name), scenes_[i].id);
        sceneList->setCurrentIndex(currentScene_);
    }
    // Rebuilding the hotkeys here picks up a change in the scene count.
    if (canvasEnabled) setupSceneHotkeys(true);
    if (QAction* remove = findChild<QAction*>(QStringLiteral("canvasDeleteScene")))
        remove->setEnabled(scenes_.size() > 1);
}

void CanvasEditor::setupSceneHotkeys(bool enabled)
{
    if (!enabled) {
        delete hotkeys;
        hotkeys = nullptr;
        return;
    }
    // At most nine hotkeys are made; scenes after the ninth are reached only through the list.
    const int n = std::min<int>(int(scenes_.size()), 9);
    // Each hotkey captures only a scene index, so an unchanged count keeps the existing ones.
    if (hotkeys && hotkeys->property("sceneCount").toInt() == n) return;
    delete hotkeys;
    auto* keys = new AppHotkeys(this, this);
    keys->setObjectName(QStringLiteral("canvasSceneHotkeys"));
    for (int i = 0; i < n; ++i)
        keys->add(i, QKeySequence(QStringLiteral("Ctrl+Alt+%1").arg(i + 1)), [this, i] {
            // Ignored while a modal dialog is open; while output runs, the chosen scene is also
            // published.
            if (!modalOpen()) selectScene(i, output_.has_value());
        });
    // Occupied keys are reported, and the list and publish button still reach those scenes.
    if (const QString taken = keys->conflicts(); !taken.isEmpty())
        emit diagnostic(uiText("场景热键被占用：Ctrl+Alt+%1；仍可使用场景列表和应用按钮").arg(taken));
    keys->setProperty("sceneCount", n);
    hotkeys = keys;
}
