/*
 * Drives the canvas output. It decides the canvas size, creates the composer once the canvas is
 * enabled and an engine is bound, and passes it the draft and the live layout. draft_ is edited
 * freely while output_ holds what the camera shows. configureComposer sends the draft only while a
 * preview is shown or a publish waits. A publish whose draft has a clip or chroma layer waits in
 * publishPending until the composer's snapshot matches the draft and has frames, and refreshFrame
 * retries it on each draft frame. updateControls derives the buttons, labels and status line from
 * this state, and loadLayout and saveLayout move scenes and layers to and from the settings.
 */
#include "canvas/canvas_editor.h"

#include "assets/asset_store.h"
#include "canvas/canvas_preview.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/settings/app_settings.h"
#include "sources/stream_engine.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>

#include <algorithm>

namespace {

// A visible layer with a clip or a chroma key: it needs the GPU before it can go live.
bool effectLayer(const CanvasLayer& layer)
{
    // A hidden layer, or one with opacity below 1, never makes publish wait for the GPU.
    return layer.visible && layer.opacity >= 1 && (layer.type == CanvasLayerType::Media || layer.chroma.enabled);
}

QString kindText(const CanvasLayer& layer)
{
    if (layer.type == CanvasLayerType::Video) return uiText("输入通道");
    if (layer.type == CanvasLayerType::Media) return uiText("本地视频");
    return uiText("图片 / 文字");
}

}  // namespace

int CanvasEditor::sizeMode() const
{
    // The size mode is the orientation combo's index; canvasSize clamps it to 0–2.
    return orientation->currentIndex();
}

QSize CanvasEditor::canvasSize() const
{
    // While output runs, its size wins, so edits cannot resize the live canvas.
    if (output_) return output_->size;
    const auto mode = static_cast<CanvasSizeMode>(std::clamp(sizeMode(), 0, 2));
    QSize largest(-1, -1);
    // Only FollowLargest asks the composer for the largest source size; the other modes pass (-1,
    // -1).
    if (mode == CanvasSizeMode::FollowLargest && composer) largest = composer->largestSourceSize(draft_);
    return canvasModeSize(mode, largest, draft_.layers);
}

void CanvasEditor::bindSources(const std::array<StreamEngine*, 4>& bound)
{
    // A new frame from any bound engine may change the largest source size, so each one triggers
    // refreshSize.
    engines = bound;
    for (StreamEngine* engine : engines)
        if (engine) connect(engine, &StreamEngine::frameAvailable, this, &CanvasEditor::refreshSize);
    // If the canvas was enabled before the engines were bound, this runs again so the composer can
    // be created now.
    if (canvasEnabled) setCanvasEnabled(true);
}

void CanvasEditor::setCanvasEnabled(bool on)
{
    canvasEnabled = on;
    setupSceneHotkeys(on);
    {
        AppSettings settings;
        settings.setValue(QStringLiteral("canvas/enabled"), on);
    }
    if (on) {
        // The composer is created only once and only when the first engine is bound. Enabling
        // again while a composer exists keeps it.
        if (!composer && engines[0]) {
            const CanvasComposerPort::StatusCallback report = [this](const QString& text) { emit diagnostic(text); };
            // A composerFactory callback, when set, replaces the default creation.
            composer = composerFactory ? composerFactory(engines, report) : CanvasComposerPort::create(engines, report);
            connect(composer.get(), &CanvasComposerPort::draftFrameReady, this, &CanvasEditor::refreshFrame);
            connect(composer.get(), &CanvasComposerPort::publishFailureChanged, this,
                    [this](SharedImageMemory::PublishFailure::Cause cause, const QString& failure) {
                        // The latest publication failure is kept for the status line of
                        // updateControls.
                        outputFailure = {cause, failure};
                        updateControls();
                    });
            // The size is set before configureComposer so the composer gets the current canvas
            // size.
            draft_.size = canvasSize();
            configureComposer();
            updateControls();
            refreshFrame();
        }
        emit diagnostic(uiText("启用画布"));
    } else {
        // Output stops before the composer is dropped, so the live layout is cleared and
        // outputChanged is emitted first.
        stopOutput();
        composer.reset();
        outputFailure = {};
        emit diagnostic(uiText("关闭画布"));
    }
}

void CanvasEditor::setAvailability(bool allowed, bool registered)
{
    outputAllowed = allowed;
    cameraRegistered = registered;
    updateControls();
}

void CanvasEditor::setCameraName(const QString& name, bool renameEnabled)
{
    destination->setText(uiText("摄像头 · %1").arg(name));
    destination->setToolTip(uiText("在直播伴侣中选择「%1」；改名后重新打开伴侣的摄像头列表。").arg(name));
    renameCamera->setEnabled(renameEnabled);
    // A button that waits says what it waits for.
    if (renameEnabled)
        UiLanguage::bind(renameCamera, "toolTip", "修改直播伴侣摄像头列表中的名称；保存后重新打开伴侣的摄像头列表");
    else if (!cameraRegistered)
        UiLanguage::bind(renameCamera, "toolTip", "摄像头注册后才能改名。请先在「组件」菜单安装 / 修复画布摄像头。");
    else
        UiLanguage::bind(renameCamera, "toolTip", "组件安装完成后才能改名。");
}

void CanvasEditor::configureComposer()
{
    if (!composer) return;
    std::optional<CanvasLayout> draftPart;
    // The draft goes to the composer only when a preview shows it or a publish waits for it, and
    // only with a real size. Otherwise nullopt is passed and only the output is rendered.
    if ((previewVisible || publishPending) && draft_.size.width() >= 1 && draft_.size.height() >= 1) draftPart = draft_;
    composer->configure(std::move(draftPart), output_);
}

void CanvasEditor::publish()
{
    // Nothing is published without a composer, permission and a registered camera. An empty draft
    // cannot start output but can replace a running one.
    if (!composer || !outputAllowed || !cameraRegistered) return;
    if (!output_ && draft_.layers.empty()) return;
    const QSize size = canvasSize();
    if (size.width() < 1 || size.height() < 1) return;
    // Setting publishPending makes configureComposer send the draft even with the preview hidden.
    // If the draft is not ready yet, publish returns, and refreshFrame or setPreviewVisible calls
    // it again.
    publishPending = true;
    statusOverride.clear();
    updateControls();
    configureComposer();
    if (!draftReadyForOutput()) return;

    publishPending = false;
    draft_.size = size;
    // chroma.view is cleared in the draft itself before the copy, so draft and output compare
    // equal afterwards and updateControls sees no difference.
    for (CanvasLayer& layer : draft_.layers) layer.chroma.view = 0;
    const bool wasRunning = output_.has_value();
    output_ = draft_;
    output_->size = size;
    // liveSceneId records which scene went live. updateControls shows its name and treats a
    // different open scene as an unapplied change.
    liveSceneId = scenes_.empty() ? QString() : scenes_[size_t(currentScene_)].id;
    saveLayout();
    configureComposer();
    updateControls();
    // outputChanged fires only when output starts, not when a running output is updated.
    if (!wasRunning) emit outputChanged();
    emit diagnostic((wasRunning ? uiText("应用画布布局") : uiText("开始画布输出")) +
                    uiText(" · %1 · %2 个图层").arg(frameInfo->text()).arg(draft_.layers.size()));
    refreshFrame();
}

bool CanvasEditor::draftReadyForOutput()
{
    // A draft without effect layers is ready at once.
    if (std::none_of(draft_.layers.begin(), draft_.layers.end(), effectLayer)) return true;
    if (!composer) return false;
    const CanvasSnapshot snapshot = composer->snapshot();
    // The snapshot must be of exactly this draft. Until the composer has rendered it, only the
    // status text changes and publishPending stays set.
    if (!snapshot.layout || !(*snapshot.layout == draft_)) {
        status->setText(uiText("正在准备场景与 GPU 图层效果…"));
        return false;
    }
    // fail ends the wait. It clears publishPending, keeps the reason as a status override until
    // the next edit or publish, and reconfigures the composer so the draft is dropped when no
    // preview shows it.
    auto fail = [this](const QString& text) {
        publishPending = false;
        statusOverride = text;
        configureComposer();
        updateControls();
        emit diagnostic(text);
        return false;
    };
    if (!snapshot.status.isEmpty()) return fail(uiText("无法应用 GPU 效果：%1").arg(snapshot.status));
    for (const CanvasLayer& layer : draft_.layers) {
        if (layer.type != CanvasLayerType::Media || !layer.visible || layer.opacity < 1) continue;
        const int key = layer.key();
        // The composer must hold the same CanvasMedia object for this key. A clip loaded for an
        // earlier media under the same key does not count.
        if (snapshot.clipMedia.value(key) != layer.media) {
            status->setText(uiText("正在准备背景视频，首帧就绪后应用到输出…"));
            return false;
        }
        if (snapshot.clipErrors.contains(key))
            return fail(uiText("无法应用背景视频：%1").arg(snapshot.clipErrors.value(key)));
        // A source size below 1×1 means the clip's first frame has not arrived yet.
        const QSize picture = snapshot.sourceSizes.value(key);
        if (picture.width() < 1 || picture.height() < 1) {
            status->setText(uiText("正在准备背景视频，首帧就绪后应用到输出…"));
            return false;
        }
    }
    // A matching layout without a rendered frame still waits.
    if (!snapshot.frame) {
        status->setText(uiText("正在准备 GPU 图层效果…"));
        return false;
    }
    return true;
}

void CanvasEditor::stopOutput()
{
    statusOverride.clear();
    // With no output running, a pending publish only needs the composer reconfigured to drop the
    // draft and the controls refreshed.
    const bool wasPending = publishPending;
    publishPending = false;
    if (output_) {
        output_.reset();
        outputFailure = {};
        liveSceneId.clear();
        // With output gone, the draft size follows the size mode again.
        draft_.size = canvasSize();
        configureComposer();
        updateControls();
        refreshFrame();
        emit outputChanged();
        emit diagnostic(uiText("停止画布输出"));
    } else if (wasPending) {
        configureComposer();
        updateControls();
    }
}

void CanvasEditor::edited()
{
    // The edit goes on the undo stack first. Any waiting publish is cancelled because it waited
    // for the old draft. saveTimer defers the save, and saveLayout stops it.
    recordEdit();
    publishPending = false;
    statusOverride.clear();
    saveTimer.start();
    draft_.size = canvasSize();
    updateControls();
    configureComposer();
    refreshFrame();
}

void CanvasEditor::refreshFrame()
{
    // Each draft frame from the composer checks a waiting publish again. publish clears
    // publishPending before its own refreshFrame, so the call does not repeat.
    if (publishPending && draftReadyForOutput()) publish();
    if (composer && previewVisible) preview->showScene(draft_, composer->snapshot(), selectedLayer_, true);
}

void CanvasEditor::refreshSize()
{
    // Only a FollowLargest canvas without running output follows source frame sizes, and an
    // unchanged size does nothing.
    if (!composer || output_ || sizeMode() != int(CanvasSizeMode::FollowLargest)) return;
    const QSize size = canvasSize();
    if (size == draft_.size) return;
    draft_.size = size;
    configureComposer();
    updateControls();
    refreshFrame();
}

void CanvasEditor::setPreviewVisible(bool visible)
{
    if (visible == previewVisible) return;
    previewVisible = visible;
    // A hidden preview is given an empty snapshot and no selection.
    if (!visible) preview->showScene(draft_, CanvasSnapshot(), -1, false);
    configureComposer();
    // Hiding the preview does not drop a pending publish, because configureComposer still sends
    // the draft while publishPending is set.
    if (publishPending && draftReadyForOutput()) publish();
    if (visible && composer) preview->showScene(draft_, composer->snapshot(), selectedLayer_, true);
}

void CanvasEditor::shutdown()
{
    // Dropping the composer stops rendering; draft_ and output_ are left as they are.
    composer.reset();
}

void CanvasEditor::updateControls()
{
    const int i = selectedIndex();
    const int n = int(draft_.layers.size());
    controlScroll->setVisible(i >= 0);
    layerOptions->setVisible(i >= 0);
    if (renameLayerAction) renameLayerAction->setEnabled(i >= 0);
    // Without a selection, every layer action and button is disabled and the asset edit button is
    // hidden.
    if (i < 0) {
        for (QAction* a : {removeAction, toFrontAction, toBackAction})
            if (a) a->setEnabled(false);
        for (QPushButton* b : {bringForward, sendBackward, duplicateButton, effectsButton}) b->setEnabled(false);
        editAssetButton->hide();
        editAssetButton->setEnabled(false);
    } else {
        const CanvasLayer& layer = draft_.layers[size_t(i)];
        const bool free = !layer.locked;
        for (QAction* a : {removeAction, toFrontAction, toBackAction})
            if (a) a->setEnabled(free);
        bringForward->setEnabled(free && i + 1 < n);
        sendBackward->setEnabled(free && i > 0);
        {
            // Signals are blocked so that loading the layer's values into the sliders does not
            // fire their change handlers as user edits.
            const QSignalBlocker blockScale(scaleSlider);
            const QSignalBlocker blockOpacity(opacitySlider);
            scaleSlider->setValue(layer.scale);
            scaleValue->setText(QStringLiteral("%1%").arg(scaleSlider->value()));
            opacitySlider->setValue(layer.opacity);
            opacityValue->setText(QStringLiteral("%1%").arg(opacitySlider->value()));
        }
        for (QWidget* w : std::initializer_list<QWidget*>{scaleSlider, opacitySlider, rotateButton, centerButton})
            w->setEnabled(free);
        rotateButton->setToolTip(uiText("当前方向 %1°").arg(layer.rotation));
        const QString name = canvasLayerName(layer);
        selectedName->setText(name);
        selectedName->setToolTip(name);
        kindLabel->setText(kindText(layer));
        // The lock button sits in the current row's widget of the layer list and is synced to the
        // layer without firing its toggle.
        if (QListWidgetItem* item = layerList->currentItem())
            if (QWidget* row = layerList->itemWidget(item))
                if (auto* lock = row->findChild<QToolButton*>(QStringLiteral("canvasLayerLocked"))) {
                    const QSignalBlocker block(lock);
                    lock->setChecked(layer.locked);
                    lock->setToolTip(layer.locked ? uiText("已锁定，点击解锁") : uiText("点击锁定，防止误拖动"));
                }
        editAssetButton->setVisible(layer.type == CanvasLayerType::Asset);
        editAssetButton->setEnabled(free && layer.type == CanvasLayerType::Asset && layer.asset);
        duplicateButton->setEnabled(layer.type != CanvasLayerType::Video);
        effectsButton->setEnabled(free);
    }

    if (output_) {
        QString live = uiText("已删除场景");
        for (const CanvasPersistence::Scene& scene : scenes_)
            if (scene.id == liveSceneId) live = scene.name;
        sceneStatus->setText(uiText("当前输出：%1").arg(live));
    } else {
        sceneStatus->setText(uiText("尚未开始输出"));
    }
    sceneStatus->setToolTip(sceneStatus->text());
    if (sceneList && !scenes_.empty())
        sceneList->setToolTip(uiText("正在编辑：%1\n选择场景只切换草稿；Ctrl+Alt+1～9 在输出中直接切换对应场景。")
                                  .arg(scenes_[size_t(currentScene_)].name));

    const bool sizeValid = draft_.size.width() >= 1 && draft_.size.height() >= 1;
    frameInfo->setText(
        sizeValid ? QStringLiteral("%1 × %2 · %3 fps").arg(draft_.size.width()).arg(draft_.size.height()).arg(60)
                  : uiText("等待视频尺寸"));
    // With output running, there is a difference when the draft's layout differs from the
    // output's, or when the open scene is not the live one.
    const bool differs =
        output_ && (!(*output_ == draft_) || (!scenes_.empty() && scenes_[size_t(currentScene_)].id != liveSceneId));

    orientation->setEnabled(!output_);
    orientation->setToolTip(output_ ? uiText("停止画布输出后可切换尺寸") : QString());
    if (draftOrientation) {
        const QSignalBlocker block(draftOrientation);
        draftOrientation->setCurrentIndex(orientation->currentIndex());
        draftOrientation->setEnabled(orientation->isEnabled());
        draftOrientation->setToolTip(orientation->toolTip());
    }
    if (draftFormat) draftFormat->setText(frameInfo->text());
    stopButton->setVisible(output_.has_value());

    publishButton->setText(publishPending ? uiText("正在准备…")
                                          : (output_ ? uiText("应用到输出") : uiText("开始画布输出")));
    // With output running, the button is enabled only when something differs. Without output, it
    // needs at least one layer and a valid size.
    bool canPublish = !publishPending && outputAllowed && cameraRegistered;
    canPublish = canPublish && (output_ ? differs : (n > 0 && sizeValid));
    publishButton->setEnabled(canPublish);

    QString line;
    // What the user must know first: the camera gets no frames, and why, as the last
    // publication failed.
    using Cause = SharedImageMemory::PublishFailure::Cause;
    if (output_ && outputFailure.cause == Cause::NoRoom)
        line = uiText("画布摄像头黑屏：共享内存已满");
    else if (output_ && outputFailure.cause != Cause::None)
        line = uiText("画布摄像头发布失败，正在重试 · %1").arg(outputFailure.text);
    else if (!statusOverride.isEmpty())
        line = statusOverride;
    else if (publishPending)
        line = uiText("正在准备场景与 GPU 图层效果…");
    else if (output_)
        line = differs ? uiText("草稿修改尚未应用") : uiText("草稿与输出一致");
    else if (!cameraRegistered)
        line = uiText("请在「组件」菜单安装 / 修复画布摄像头");
    else if (!outputAllowed)
        // The installer runs (or the window closes, which the window itself reports).
        line = uiText("正在安装组件，请完成 Windows 授权并等待…");
    else if (n > 0)
        line = sizeValid ? uiText("准备就绪") : uiText("收到图层视频后可开始输出");
    else
        line = uiText("添加视频、文字或本地图片后可输出");
    status->setText(line);
    status->setToolTip(line);
}

QWidget* CanvasEditor::createOutputBar(QWidget* parent)
{
    // The output panel is taken out of the editor's own layout and reparented. Its old layout is
    // deleted and rebuilt on every call.
    if (QLayout* old = layout()) old->removeWidget(outputPanel);
    outputPanel->setParent(parent);
    delete outputPanel->layout();
    auto* row = new QHBoxLayout(outputPanel);
    row->setContentsMargins(10, 5, 8, 5);
    row->setSpacing(8);
    auto* group = new QVBoxLayout;
    group->setSpacing(2);
    group->addWidget(sceneStatus);
    auto* camera = new QHBoxLayout;
    camera->setSpacing(4);
    // The rename button follows the camera name rather than the far end of the group.
    destination->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    camera->addWidget(destination);
    camera->addWidget(renameCamera);
    camera->addStretch(1);
    group->addLayout(camera);
    row->addLayout(group, 1);
    // Wrapped, so that a long hint stays whole beside the buttons of a narrow window.
    status->setWordWrap(true);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(status, 1);
    publishButton->setMinimumWidth(136);
    row->addWidget(publishButton);
    row->addWidget(stopButton);
    outputTitle->hide();
    outputPanel->setMinimumWidth(0);
    return outputPanel;
}

void CanvasEditor::loadLayout()
{
    AppSettings settings;
    settings.beginGroup(QStringLiteral("canvas"));
    QList<QString> warnings;
    // Cards come back from the asset folder, each revision rendered anew.
    const CanvasPersistence::AssetLoader loadAsset = [](const QString& id, QString& error) {
        return Assets::Store().load(id, error);
    };
    int dropped = 0;
    // dropped counts the stored layer entries that could not be loaded.
    scenes_ = CanvasPersistence::loadScenes(settings, warnings, loadAsset, &dropped);
    // With no stored scenes, one default scene is built from the older single-layout keys.
    // followLargest defaults to 1, so empty settings give FollowLargest.
    if (scenes_.empty()) {
        CanvasPersistence::Scene scene;
        scene.name = uiText("默认场景");
        if (settings.value(QStringLiteral("followLargest"), 1).toInt() == 1)
            scene.sizeMode = CanvasSizeMode::FollowLargest;
        else if (settings.value(QStringLiteral("landscape"), 0).toInt() == 1)
            scene.sizeMode = CanvasSizeMode::Landscape;
        else
            scene.sizeMode = CanvasSizeMode::Portrait;
        CanvasPersistence::Resources resources;
        resources.loadAsset = loadAsset;
        scene.layers = CanvasPersistence::load(settings, warnings, &resources);
        dropped += resources.dropped;
        scene.selected = settings.value(QStringLiteral("selected"), -1).toInt();
        scenes_.push_back(std::move(scene));
    }
    if (dropped > 0) {
        // The next save writes the scenes as read, without the entries that could not
        // be: the group as stored is kept beside it first.
        settings.endGroup();
        // The group is closed first because keepCopy names the top-level "canvas" group, which it
        // copies to "canvasKept".
        const QString kept =
            CanvasPersistence::keepCopy(settings, QStringLiteral("canvas"), QStringLiteral("canvasKept"));
        settings.sync();
        settings.beginGroup(QStringLiteral("canvas"));
        warnings.append(uiText("画布设置中有 %1 个图层条目无法读取，原设置已另存于 %2").arg(dropped).arg(kept));
    }
    // If no scene has the stored id, currentScene_ keeps its current value.
    const QString selectedScene = settings.value(QStringLiteral("selectedScene")).toString();
    for (size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i].id == selectedScene) {
            currentScene_ = int(i);
            break;
        }
    // One undo stack per scene, in the same order as scenes_, each holding up to 100 steps.
    for (size_t i = 0; i < scenes_.size(); ++i) {
        auto* stack = new QUndoStack(this);
        stack->setUndoLimit(100);
        undoGroup_->addStack(stack);
        undoStacks.push_back(stack);
    }
    const CanvasPersistence::Scene& scene = scenes_[size_t(currentScene_)];
    orientation->setCurrentIndex(int(scene.sizeMode));
    draft_.layers = scene.layers;
    selectedLayer_ = scene.selected;
    draft_.size = canvasSize();
    selectTopmostIfMissing();
    setBaseline();
    undoGroup_->setActiveStack(undoStacks[size_t(currentScene_)]);
    rebuildScenes();
    if (!warnings.isEmpty())
        QTimer::singleShot(0, this, [this, warnings] {
            for (const QString& warning : warnings) emit diagnostic(warning);
        });
}

void CanvasEditor::saveLayout()
{
    saveTimer.stop();
    AppSettings settings;
    settings.beginGroup(QStringLiteral("canvas"));
    const int mode = sizeMode();
    // Integers as integers: the camera filter reads these two as 32-bit values.
    settings.setValue(QStringLiteral("landscape"), int(mode == int(CanvasSizeMode::Landscape) ? 1 : 0));
    settings.setValue(QStringLiteral("followLargest"), int(mode == int(CanvasSizeMode::FollowLargest) ? 1 : 0));
    // Height goes in the high 16 bits and width in the low 16: 1080×1920 is stored as (1920 << 16)
    // | 1080 = 125830200. The key is written while output runs and removed when idle outside
    // FollowLargest; FollowLargest keeps the last value.
    if (output_)
        settings.setValue(QStringLiteral("outputSize"),
                          int((uint32_t(output_->size.height()) << 16) | (uint32_t(output_->size.width()) & 0xFFFF)));
    else if (mode != int(CanvasSizeMode::FollowLargest))
        settings.remove(QStringLiteral("outputSize"));
    settings.setValue(QStringLiteral("version"), int(4));
    // storeScene copies the draft into its scene before the scenes are written.
    storeScene();
    CanvasPersistence::saveScenes(settings, scenes_);
    settings.setValue(QStringLiteral("selectedScene"), scenes_.empty() ? QString() : scenes_[size_t(currentScene_)].id);
    settings.setValue(QStringLiteral("selected"), int(selectedLayer_));
    // The draft's layers are also written through the single-layout save, the form loadLayout
    // falls back to when no scenes load.
    CanvasPersistence::save(settings, draft_.layers);
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError) emit diagnostic(uiText("画布编辑状态保存失败"));
}

void CanvasEditor::selectTopmostIfMissing()
{
    if (selectedIndex() < 0) selectedLayer_ = draft_.layers.empty() ? -1 : draft_.layers.back().key();
}
