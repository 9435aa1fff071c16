/*
 * Builds and drives the canvas editor panel: a tools menu for the canvas size, the layer list with
 * its add and arrange buttons, the selected layer's options and the output panel. The list shows
 * draft_.layers in reverse order, and every row carries its layer's key, which ties list items,
 * preview signals and the selection together. Sliders, buttons, row widgets and preview drags
 * change the selected layer in place and then call edited(). Slider presses and preview drags are
 * bracketed as gestures so their edits merge into one undo step, and dialogs go through askForText
 * and ask, which callbacks can replace.
 */
#include "canvas/canvas_editor.h"
#include "canvas/flow_layout.h"

#include "canvas/canvas_preview.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "video/transport/camera_channels.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScopeGuard>
#include <QSlider>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUndoGroup>
#include <QWidgetAction>

#include <algorithm>

namespace {

// Paints a row's background, highlight and name between the visibility checkbox and
// the lock button that the row widget draws over the item.
class LayerDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The option is copied so that initStyleOption can fill in the item's text and state
        // without touching the view's own option.
        QStyleOptionViewItem copy(option);
        initStyleOption(&copy, index);
        // The check indicator is cleared so the style does not draw its own box under the row
        // widget's QCheckBox.
        copy.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        QStyle* style = copy.widget ? copy.widget->style() : QApplication::style();
        // The row's background and its selection run under the check box and the lock button,
        // which stand on it; the name keeps clear of them.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &copy, painter, copy.widget);
        // The text rectangle is narrowed by 28 pixels on the left for the checkbox and 34 on the
        // right for the lock button. The background drawn above still spans the whole row.
        copy.rect.setLeft(copy.rect.left() + 28);
        copy.rect.setRight(copy.rect.right() - 34);
        style->drawControl(QStyle::CE_ItemViewItem, &copy, painter, copy.widget);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Editors take the whole row instead of the style's text area.
        editor->setGeometry(option.rect);
    }
};

// The layer list. Its rows are widgets laid over the items; the list view lays its items
// out again only when its height changes and keeps the widest width it ever laid out, so
// rows built while the editor was hidden would keep that first width and push the lock
// button past the right edge. Every change of width lays the rows out anew.
class LayerList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QListWidget::resizeEvent(event);
        // Height changes are already handled by the base class, so only a change of width triggers
        // a fresh layout here.
        if (event->size().width() != event->oldSize().width()) doItemsLayout();
    }
};

// One plain-text line cut at the right with an ellipsis where it does not fit.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        // The text is elided to the width of contentsRect, so margins are respected, and it keeps
        // the label's own alignment.
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

ElidedLabel* elidedLabel(const char* name, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets layouts shrink the label below its text width, which is
    // when the ellipsis appears.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QPushButton* button(const char* name, const char* text, QWidget* parent)
{
    auto* b = UiLanguage::bind(new QPushButton(parent), "text", text);
    b->setObjectName(QLatin1String(name));
    return b;
}

QLabel* valueLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The minimum width keeps the value column steady as the number's length changes, so the
    // slider beside it does not jump.
    label->setMinimumWidth(34);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QString kindSuffix(const CanvasLayer& layer)
{
    // Every type other than Video and Media gets the image / text suffix.
    if (layer.type == CanvasLayerType::Video) return uiText(" · 输入通道");
    if (layer.type == CanvasLayerType::Media) return uiText(" · 本地视频");
    return uiText(" · 图片 / 文字");
}

}  // namespace

CanvasEditor::CanvasEditor(CanvasPreview* canvasPreview, QWidget* parent) : QWidget(parent), preview(canvasPreview)
{
    // The draft starts at 1080x1920 until loadLayout runs.
    draft_.size = QSize(1080, 1920);
    setObjectName(QStringLiteral("canvasEditor"));
    setAttribute(Qt::WA_StyledBackground);
    setMinimumWidth(226);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 8);
    root->setSpacing(8);

    // Tools menu: the canvas size and format; the scene row's tools button opens it.
    toolsMenu = new QMenu(this);
    toolsMenu->setObjectName(QStringLiteral("canvasToolsMenu"));
    // The menu holds a widget page rather than plain actions, so the combo box and the frame info
    // label stay usable inside it.
    auto* toolsAction = new QWidgetAction(toolsMenu);
    auto* toolsPage = new QWidget;
    auto* toolsLayout = new QVBoxLayout(toolsPage);
    toolsLayout->setContentsMargins(8, 6, 8, 6);
    toolsLayout->addWidget(UiLanguage::bind(new QLabel(toolsPage), "text", "画布尺寸"));
    orientation = new QComboBox(toolsPage);
    orientation->setObjectName(QStringLiteral("canvasOrientation"));
    UiLanguage::bind(orientation, "accessibleName", "画布尺寸");
    UiLanguage::items(orientation, {"竖屏 9:16", "横屏 16:9", "跟随最大视频"});
    toolsLayout->addWidget(orientation);
    frameInfo = new QLabel(toolsPage);
    frameInfo->setObjectName(QStringLiteral("frameInfo"));
    toolsLayout->addWidget(frameInfo);
    toolsAction->setDefaultWidget(toolsPage);
    toolsMenu->addAction(toolsAction);

    buildSceneControls(root);

    auto* sections = new QSplitter(Qt::Vertical, this);
    sections->setObjectName(QStringLiteral("canvasEditorSections"));
    // Neither the layers panel nor the options pane can be dragged shut; each keeps its minimum
    // height.
    sections->setChildrenCollapsible(false);
    sections->setHandleWidth(5);
    root->addWidget(sections, 1);

    // Layers panel.
    auto* layersPanel = new QWidget(sections);
    layersPanel->setObjectName(QStringLiteral("canvasLayersPanel"));
    auto* layersLayout = new QVBoxLayout(layersPanel);
    // Room under the buttons, so that they stand clear of the splitter's handle.
    layersLayout->setContentsMargins(0, 4, 0, 6);
    layersLayout->setSpacing(6);
    auto* header = new QHBoxLayout;
    layerCount = new QLabel(layersPanel);
    layerCount->setObjectName(QStringLiteral("canvasLayerCount"));
    UiLanguage::bind(layerCount, "toolTip", "从前到后排列");
    header->addWidget(layerCount);
    header->addStretch();
    auto* add = new QToolButton(layersPanel);
    add->setObjectName(QStringLiteral("canvasAdd"));
    UiLanguage::bind(add, "text", "＋ 添加");
    UiLanguage::bind(add, "accessibleName", "添加图层");
    add->setPopupMode(QToolButton::InstantPopup);
    auto* addMenu = new QMenu(add);
    addMenu->setObjectName(QStringLiteral("canvasAddSource"));
    // There is one add action per input channel, 0 to 3. rebuildLayers later rewrites their texts
    // and disables channels that are already on the canvas.
    for (int i = 0; i < 4; ++i) {
        channelActions[i] = addMenu->addAction(uiText("通道 %1").arg(i + 1));
        channelActions[i]->setObjectName(QStringLiteral("canvasAddSource%1").arg(i));
        // i is captured by value, so each action adds its own channel.
        connect(channelActions[i], &QAction::triggered, this, [this, i] { addSource(i); });
    }
    addMenu->addSeparator();
    buildAssetControls(addMenu);
    buildEffectControls(addMenu);
    add->setMenu(addMenu);
    header->addWidget(add);
    layersLayout->addLayout(header, 0);

    // LayerList is used instead of a plain QListWidget so that row widgets follow width changes.
    layerList = new LayerList(layersPanel);
    layerList->setObjectName(QStringLiteral("canvasLayerList"));
    UiLanguage::bind(layerList, "accessibleName", "图层，从前到后");
    // A minimum height of 110 keeps about three 36-pixel rows visible at the smallest splitter
    // position.
    layerList->setMinimumSize(0, 110);
    layerList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Uniform sizes hold because rebuildLayers gives every item the same 36-pixel size hint.
    layerList->setUniformItemSizes(true);
    layerList->setItemDelegate(new LayerDelegate(layerList));
    layersLayout->addWidget(layerList, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    bringForward = button("canvasBringForward", "前移", layersPanel);
    sendBackward = button("canvasSendBackward", "后移", layersPanel);
    duplicateButton = button("canvasDuplicateLayer", "复制", layersPanel);
    buttons->addWidget(bringForward, 1);
    buttons->addWidget(sendBackward, 1);
    buttons->addWidget(duplicateButton, 1);
    auto* more = new QToolButton(layersPanel);
    more->setObjectName(QStringLiteral("canvasLayerMore"));
    UiLanguage::bind(more, "text", "更多");
    UiLanguage::bind(more, "accessibleName", "更多图层操作");
    more->setPopupMode(QToolButton::InstantPopup);
    auto* layerMenu = new QMenu(more);
    layerMenu->setObjectName(QStringLiteral("canvasLayerMenu"));
    buildEditingControls(layerMenu);
    more->setMenu(layerMenu);
    buttons->addWidget(more, 0);
    layersLayout->addLayout(buttons);
    sections->addWidget(layersPanel);

    // Options of the selected layer.
    controlScroll = new QScrollArea(sections);
    controlScroll->setObjectName(QStringLiteral("canvasControlScroll"));
    controlScroll->setFrameShape(QFrame::NoFrame);
    controlScroll->setWidgetResizable(true);
    controlScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    controlScroll->setMinimumSize(0, 84);
    layerOptions = new QWidget;
    layerOptions->setObjectName(QStringLiteral("canvasLayerOptions"));
    layerOptions->setAttribute(Qt::WA_StyledBackground);
    auto* options = new QVBoxLayout(layerOptions);
    options->setContentsMargins(0, 4, 4, 4);
    options->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    auto* propertyTitle = UiLanguage::bind(new QLabel(layerOptions), "text", "所选图层");
    propertyTitle->setObjectName(QStringLiteral("canvasPropertyTitle"));
    titleRow->addWidget(propertyTitle);
    kindLabel = new QLabel(layerOptions);
    kindLabel->setObjectName(QStringLiteral("muted"));
    kindLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    titleRow->addWidget(kindLabel, 1);
    options->addLayout(titleRow);
    selectedName = elidedLabel("canvasSelectedLayer", layerOptions);
    options->addWidget(selectedName);
    // Builds a caption, a slider and a value label in one row. The new slider and label are handed
    // back through the reference parameters, so the members exist before the connections further
    // down use them.
    auto sliderRow = [&](const char* label, const char* name, const char* accessible, int low, int high,
                         QSlider*& slider, QLabel*& value) {
        auto* row = new QHBoxLayout;
        auto* caption = UiLanguage::bind(new QLabel(layerOptions), "text", label);
        caption->setMinimumWidth(56);
        row->addWidget(caption);
        slider = new QSlider(Qt::Horizontal, layerOptions);
        slider->setObjectName(QLatin1String(name));
        slider->setRange(low, high);
        UiLanguage::bind(slider, "accessibleName", accessible);
        row->addWidget(slider, 1);
        value = valueLabel(layerOptions);
        row->addWidget(value);
        options->addLayout(row);
    };
    // Scale runs from 1 to 200 and opacity from 0 to 100; scale starts at 1, so a layer cannot be
    // scaled to nothing.
    sliderRow("缩放", "canvasScale", "图层缩放", 1, 200, scaleSlider, scaleValue);
    sliderRow("不透明度", "canvasOpacity", "图层不透明度", 0, 100, opacitySlider, opacityValue);
    auto* turnRow = new QHBoxLayout;
    turnRow->setSpacing(4);
    rotateButton = button("canvasRotate", "旋转 90°", layerOptions);
    centerButton = button("canvasCenterLayer", "居中", layerOptions);
    turnRow->addWidget(rotateButton);
    turnRow->addWidget(centerButton);
    options->addLayout(turnRow);
    auto* editRow = new QHBoxLayout;
    editRow->setSpacing(4);
    editAssetButton = button("canvasEditAsset", "编辑内容…", layerOptions);
    UiLanguage::bind(editAssetButton, "toolTip", "编辑图片 / 文字，也可双击画布图层");
    effectsButton = new QPushButton(layerOptions);
    effectsButton->setObjectName(QStringLiteral("canvasLayerEffects"));
    // The English text holds "&", which a button would take for a mnemonic.
    const auto effectsText = [this] { effectsButton->setText(uiText("效果与设置…").replace('&', "&&")); };
    effectsText();
    // This text is not bound like the others, so the lambda runs again on every language change.
    connect(UiLanguage::instance(), &UiLanguage::changed, effectsButton, effectsText);
    editRow->addWidget(editAssetButton);
    editRow->addWidget(effectsButton);
    options->addLayout(editRow);
    options->addStretch();
    controlScroll->setWidget(layerOptions);
    sections->addWidget(controlScroll);
    // Extra height goes to the layers panel while the options pane keeps its size; 270 and 210 are
    // only the starting heights.
    sections->setStretchFactor(0, 1);
    sections->setStretchFactor(1, 0);
    sections->setSizes({270, 210});

    // Output panel.
    outputPanel = new QWidget(this);
    outputPanel->setObjectName(QStringLiteral("canvasOutputPanel"));
    auto* outputLayout = new QVBoxLayout(outputPanel);
    outputLayout->setContentsMargins(0, 8, 0, 0);
    outputLayout->setSpacing(5);
    auto* outputHeader = new QHBoxLayout;
    outputTitle = UiLanguage::bind(new QLabel(outputPanel), "text", "画布输出");
    outputTitle->setObjectName(QStringLiteral("canvasOutputTitle"));
    outputHeader->addWidget(outputTitle);
    outputHeader->addStretch();
    stopButton = button("canvasStop", "停止输出", outputPanel);
    outputHeader->addWidget(stopButton);
    outputLayout->addLayout(outputHeader);
    sceneStatus = elidedLabel("canvasSceneStatus", outputPanel);
    outputLayout->addWidget(sceneStatus);
    status = new QLabel(outputPanel);
    status->setObjectName(QStringLiteral("canvasStatus"));
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets the wrapped status follow the column's width instead of
    // widening the panel.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Room for the longest line it shows (a failed publication with its cause) in the narrow
    // column the output bar of the narrowest window leaves it, in English: six lines. A
    // longer text, such as a clip's error with its path, is cut rather than push the bar up.
    status->setMaximumHeight(status->fontMetrics().lineSpacing() * 6);
    outputLayout->addWidget(status);
    publishButton = new QPushButton(outputPanel);
    publishButton->setObjectName(QStringLiteral("canvasPublish"));
    outputLayout->addWidget(publishButton);
    auto* destinationRow = new QHBoxLayout;
    destination = elidedLabel("canvasOutputDestination", outputPanel);
    destinationRow->addWidget(destination, 1);
    renameCamera = button("renameOutputCamera", "改名…", outputPanel);
    UiLanguage::bind(renameCamera, "toolTip", "修改直播伴侣摄像头列表中的名称；保存后重新打开伴侣的摄像头列表");
    connect(renameCamera, &QPushButton::clicked, this, &CanvasEditor::renameCameraRequested);
    destinationRow->addWidget(renameCamera);
    outputLayout->addLayout(destinationRow);
    const std::u16string cameraName = CameraChannels::Name();
    setCameraName(QStringView(cameraName).toString(), false);
    root->addWidget(outputPanel, 0);

    connect(centerButton, &QPushButton::clicked, this, [this] {
        if (CanvasLayer* layer = selected(); layer && !layer->locked) {
            // Centring places the layer at 500,500 in its position units. Locked layers, or no
            // selection, leave the button without effect.
            layer->x = 500;
            layer->y = 500;
            edited();
        }
    });
    connect(editAssetButton, &QPushButton::clicked, this, &CanvasEditor::editAsset);
    connect(duplicateButton, &QPushButton::clicked, this, &CanvasEditor::duplicateLayer);
    connect(effectsButton, &QPushButton::clicked, this, &CanvasEditor::editLayerEffects);
    // The layout is loaded before the list is built and before the save timer and orientation
    // connections exist. Loading therefore triggers neither a save nor an edit.
    loadLayout();
    rebuildLayers();
    // Because the timer is single-shot at 250 ms, each start() call, for example from selectLayer,
    // pushes the save back, so a burst of changes is saved once.
    saveTimer.setSingleShot(true);
    saveTimer.setInterval(250);
    connect(&saveTimer, &QTimer::timeout, this, &CanvasEditor::saveLayout);
    // An orientation change is saved at once rather than waiting for the timer.
    connect(orientation, &QComboBox::currentIndexChanged, this, [this] {
        edited();
        saveLayout();
    });
    // This runs whenever an item's check state changes, including the writes made by the row
    // checkboxes.
    connect(layerList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int key = item->data(Qt::UserRole).toInt();
        const int state = item->data(Qt::CheckStateRole).toInt();
        if (QWidget* row = layerList->itemWidget(item))
            if (auto* box = row->findChild<QCheckBox*>(QStringLiteral("canvasLayerVisible"))) {
                // The row's checkbox is updated with its signals blocked, so its toggled handler
                // does not write the model again and loop.
                const QSignalBlocker block(box);
                box->setChecked(state == Qt::Checked);
            }
        // Visibility changes even on a locked layer, and only the first layer with the key is
        // touched.
        for (CanvasLayer& layer : draft_.layers)
            if (layer.key() == key) {
                layer.visible = state == Qt::Checked;
                edited();
                return;
            }
    });
    for (QSlider* slider : {scaleSlider, opacitySlider}) {
        // A slider drag from press to release is one gesture, so its many valueChanged edits merge
        // into one undo step.
        connect(slider, &QSlider::sliderPressed, this, &CanvasEditor::beginGesture);
        connect(slider, &QSlider::sliderReleased, this, &CanvasEditor::endGesture);
    }
    connect(preview, &CanvasPreview::editStarted, this, &CanvasEditor::beginGesture);
    connect(preview, &CanvasPreview::editFinished, this, &CanvasEditor::endGesture);
    // Only a non-null current item selects. A cleared list does not deselect, and rebuildLayers
    // blocks these signals anyway.
    connect(layerList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (current) selectLayer(current->data(Qt::UserRole).toInt());
    });
    connect(scaleSlider, &QSlider::valueChanged, this, [this](int value) {
        // A locked layer keeps its scale even though the slider moves.
        if (CanvasLayer* layer = selected(); layer && !layer->locked) {
            layer->scale = value;
            edited();
        }
    });
    connect(opacitySlider, &QSlider::valueChanged, this, [this](int value) {
        if (CanvasLayer* layer = selected(); layer && !layer->locked) {
            layer->opacity = value;
            edited();
        }
    });
    connect(rotateButton, &QPushButton::clicked, this, [this] {
        if (CanvasLayer* layer = selected(); layer && !layer->locked) {
            // Rotation steps by 90 and wraps, e.g. (270 + 90) % 360 = 0, so four clicks bring the
            // layer back.
            layer->rotation = (layer->rotation + 90) % 360;
            edited();
        }
    });
    // moveLayer takes a direction: +1 moves the layer forward and -1 moves it back.
    connect(bringForward, &QPushButton::clicked, this, [this] { moveLayer(1); });
    connect(sendBackward, &QPushButton::clicked, this, [this] { moveLayer(-1); });
    connect(preview, &CanvasPreview::layerSelected, this, &CanvasEditor::selectLayer);
    connect(preview, &CanvasPreview::diagnostic, this, &CanvasEditor::diagnostic);
    connect(preview, &CanvasPreview::layerEditRequested, this, [this](int key) {
        selectLayer(key);
        const int i = selectedIndex();
        // Asset layers open the content editor. Any other type, or a key that matches no layer,
        // opens the effects dialog.
        if (i >= 0 && draft_.layers[i].type == CanvasLayerType::Asset)
            editAsset();
        else
            editLayerEffects();
    });
    connect(preview, &CanvasPreview::imagesDropped, this, [this](const QList<QString>& paths) {
        for (const QString& path : paths) {
            const QString suffix = QFileInfo(path).suffix().toLower();
            // Files ending in mp4, mov or m4v, in any case, become media layers; every other
            // dropped path is added as an image.
            if (suffix == QLatin1String("mp4") || suffix == QLatin1String("mov") || suffix == QLatin1String("m4v"))
                addMedia(path);
            else
                addImage(path);
        }
    });
    connect(preview, &CanvasPreview::visibilityChanged, this, &CanvasEditor::setPreviewVisible);
    connect(preview, &CanvasPreview::layerMoved, this, [this](int key, QPoint position) {
        // Moves of a layer other than the selection are ignored, as are moves of a locked layer
        // and moves to the same position, so edited() is never called for a change that did
        // nothing.
        if (key != selectedLayer_) return;
        CanvasLayer* layer = selected();
        if (!layer || layer->locked || (layer->x == position.x() && layer->y == position.y())) return;
        layer->x = position.x();
        layer->y = position.y();
        edited();
    });
    connect(publishButton, &QPushButton::clicked, this, &CanvasEditor::publish);
    connect(stopButton, &QPushButton::clicked, this, &CanvasEditor::stopOutput);
    connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] {
        // The stored status and failure texts are translated again. The list, the controls and the
        // undo texts are rebuilt because they were built from uiText at the time.
        statusOverride = UiLanguage::instance()->retranslateMessage(statusOverride);
        outputFailure.text = UiLanguage::instance()->retranslateMessage(outputFailure.text);
        rebuildLayers();
        updateControls();
        setUndoTexts();
        preview->update();
    });
}

CanvasEditor::~CanvasEditor()
{
    // Scene hotkeys are released first.
    setupSceneHotkeys(false);
    // Resetting the composer deletes it, which joins the composition thread before the rest of the
    // editor goes away.
    composer.reset();
    // A pending save is written now, so changes from the last 250 ms are not lost.
    if (saveTimer.isActive()) saveLayout();
}

CanvasLayer* CanvasEditor::selected()
{
    const int i = selectedIndex();
    // The pointer points into draft_.layers and stops being valid once the vector is changed or
    // replaced.
    return i < 0 ? nullptr : &draft_.layers[size_t(i)];
}

int CanvasEditor::selectedIndex() const
{
    // A negative key means nothing is selected, and a key that no layer has also gives -1.
    if (selectedLayer_ < 0) return -1;
    for (size_t i = 0; i < draft_.layers.size(); ++i)
        if (draft_.layers[i].key() == selectedLayer_) return int(i);
    return -1;
}

void CanvasEditor::selectLayer(int key)
{
    // Selecting the key that is already selected does nothing, which also ends the chain when row
    // widgets call back into this method.
    if (key == selectedLayer_) return;
    selectedLayer_ = key;
    // The baseline takes the selection too, so selecting a layer records no undo step.
    baselineSelection = key;
    const bool wasBlocked = layerList->blockSignals(true);
    const auto restore = qScopeGuard([&] { layerList->blockSignals(wasBlocked); });
    // Rows run in reverse order of draft_.layers: with three layers, index 0 is row 2. An unknown
    // key gives -1 and row 3, which is past the end, so no row is current.
    layerList->setCurrentRow(int(draft_.layers.size()) - selectedIndex() - 1);
    updateControls();
    // The selection is part of the saved layout, so the save timer is restarted.
    saveTimer.start();
    refreshFrame();
}

void CanvasEditor::rebuildLayers()
{
    // Signals are blocked while the list is cleared and refilled, so itemChanged and
    // currentItemChanged do not act on half-built rows. The guard restores the earlier state on
    // every exit.
    const bool wasBlocked = layerList->blockSignals(true);
    const auto restore = qScopeGuard([&] { layerList->blockSignals(wasBlocked); });
    layerList->clear();
    std::array<bool, 4> present{};
    // The vector is walked from its end, so the list shows the layers in reverse order, matching
    // the row arithmetic in selectLayer.
    for (auto it = draft_.layers.rbegin(); it != draft_.layers.rend(); ++it) {
        const CanvasLayer& layer = *it;
        const int key = layer.key();
        const QString name = canvasLayerName(layer);
        auto* item = new QListWidgetItem(name, layerList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(Qt::CheckStateRole, layer.visible ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, key);
        item->setData(Qt::SizeHintRole, QSize(0, 36));
        item->setData(Qt::ToolTipRole, name + kindSuffix(layer));

        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("canvasLayerRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 2, 3, 2);
        auto* visible = new QCheckBox(row);
        visible->setObjectName(QStringLiteral("canvasLayerVisible"));
        visible->setChecked(layer.visible);
        visible->setAccessibleName(uiText("显示 %1").arg(name));
        UiLanguage::bind(visible, "toolTip", "显示 / 隐藏图层");
        // A persistent index stays valid while rows move and turns invalid if the item is removed,
        // which the handler checks before writing.
        const QPersistentModelIndex index(layerList->model()->index(layerList->row(item), 0));
        // The checkbox writes the check state into the model rather than into the layer. That
        // raises itemChanged, so visibility always goes through the one handler above.
        connect(visible, &QCheckBox::toggled, this, [this, index](bool on) {
            if (index.isValid())
                layerList->model()->setData(index, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        });
        rowLayout->addWidget(visible);
        rowLayout->addStretch();
        auto* lock = new QToolButton(row);
        lock->setObjectName(QStringLiteral("canvasLayerLocked"));
        lock->setText(uiText("锁"));
        lock->setCheckable(true);
        lock->setChecked(layer.locked);
        // 28 pixels hold "锁"; a longer translation gets the room it needs.
        lock->setFixedWidth(std::max(28, lock->fontMetrics().horizontalAdvance(lock->text()) + 12));
        lock->setAccessibleName(uiText("锁定 %1").arg(name));
        lock->setToolTip(layer.locked ? uiText("已锁定，点击解锁") : uiText("点击锁定，防止误拖动"));
        // The layer is found by key when the button is clicked, since draft_.layers may have been
        // replaced since this row was built.
        connect(lock, &QToolButton::toggled, this, [this, lock, key](bool on) {
            lock->setToolTip(on ? uiText("已锁定，点击解锁") : uiText("点击锁定，防止误拖动"));
            for (CanvasLayer& l : draft_.layers)
                if (l.key() == key) {
                    l.locked = on;
                    break;
                }
            selectLayer(key);
            edited();
        });
        rowLayout->addWidget(lock);
        layerList->setItemWidget(item, row);
        // The current item is set with signals blocked, so selectLayer is not called back during
        // the rebuild.
        if (key == selectedLayer_) layerList->setCurrentItem(item);
        // Only Video layers with channels 0 to 3 mark a channel as present; other values are
        // ignored.
        if (layer.type == CanvasLayerType::Video && layer.channel >= 0 && layer.channel < 4)
            present[size_t(layer.channel)] = true;
    }
    layerCount->setText(uiText("图层 · %1").arg(draft_.layers.size()));
    for (int i = 0; i < 4; ++i) {
        // A channel already on the canvas cannot be added twice; its action is disabled and its
        // text marks it as added.
        channelActions[i]->setEnabled(!present[i]);
        channelActions[i]->setText(uiText("通道 %1%2").arg(i + 1).arg(present[i] ? uiText(" · 已添加") : QString()));
    }
    updateControls();
}

QWidget* CanvasEditor::createDraftToolbar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("canvasDraftTools"));
    // In a narrow workspace the format moves to a line of its own rather than being cut.
    auto* layout = new FlowLayout(bar, 4);
    layout->setContentsMargins(4, 2, 4, 2);
    draftOrientation = new QComboBox(bar);
    draftOrientation->setObjectName(QStringLiteral("canvasDraftOrientation"));
    UiLanguage::bind(draftOrientation, "accessibleName", "画布尺寸");
    // This combo shares the tools menu combo's model, so both list the same sizes. Changes here
    // are forwarded to the tools combo, whose handler makes the edit and saves.
    draftOrientation->setModel(orientation->model());
    draftOrientation->setMinimumContentsLength(4);
    draftOrientation->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    draftOrientation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    draftOrientation->setMinimumWidth(0);
    draftOrientation->setCurrentIndex(orientation->currentIndex());
    layout->addWidget(draftOrientation);
    connect(draftOrientation, &QComboBox::currentIndexChanged, orientation, &QComboBox::setCurrentIndex);
    // The undo and redo actions are looked up by object name among the editor's children; if one
    // is missing, its button is skipped.
    for (auto [name, icon, text, buttonName] :
         {std::tuple{"canvasUndo", QStyle::SP_ArrowBack, "撤销", "canvasUndoButton"},
          std::tuple{"canvasRedo", QStyle::SP_ArrowForward, "重做", "canvasRedoButton"}}) {
        QAction* action = findChild<QAction*>(QLatin1String(name));
        if (!action) continue;
        bar->addAction(action);
        action->setIcon(style()->standardIcon(icon));
        auto* tool = new QToolButton(bar);
        tool->setDefaultAction(action);
        tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
        UiLanguage::bind(tool, "accessibleName", text);
        tool->setObjectName(QLatin1String(buttonName));
        layout->addWidget(tool);
    }
    draftFormat = new QLabel(bar);
    draftFormat->setObjectName(QStringLiteral("canvasDraftFormat"));
    draftFormat->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(draftFormat);
    // The toolbar can be deleted before the editor, so the pointers are cleared to keep them from
    // pointing at deleted widgets.
    connect(bar, &QObject::destroyed, this, [this] {
        draftOrientation = nullptr;
        draftFormat = nullptr;
    });
    // This fills the new format label and combo from the current state straight away.
    updateControls();
    return bar;
}

// --- Layer operations ---------------------------------------------------------------

bool CanvasEditor::askForText(const QString& title, const QString& label, QString& text)
{
    // When askText is set, it replaces the dialog and decides both the answer and the text.
    if (askText) return askText(title, label, text);
    bool ok = false;
    const QString entered = QInputDialog::getText(this, title, label, QLineEdit::Normal, text, &ok);
    // The caller's text changes only when the dialog is accepted; a cancelled dialog leaves it as
    // it was.
    if (ok) text = entered;
    return ok;
}

bool CanvasEditor::ask(const QString& title, const QString& text)
{
    if (confirm) return confirm(title, text);
    // Only Yes counts; No, or closing the box, gives false.
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) ==
           QMessageBox::Yes;
}

bool CanvasEditor::modalOpen() const
{
    // This is true while any modal widget in the application is active, not only this editor's own
    // dialogs.
    return QApplication::activeModalWidget() != nullptr;
}
