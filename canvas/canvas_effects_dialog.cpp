/*
 * Opens a modal dialog that edits one canvas layer's colour keying, placement and source crop,
 * plus playback for a background video layer, and shows the result in an embedded preview. Each
 * control change is written straight into the draft layer and the composer is reconfigured, so the
 * preview follows every step. The composer's draftFrameReady signal redraws the preview and the
 * status line. On cancel the layer is restored from a copy taken at opening. On accept, playback
 * settings become a new media object only if they differ from the layer's current ones.
 */
#include "canvas/canvas_editor.h"

#include "assets/form_labels.h"
#include "canvas/canvas_preview.h"
#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kGreenKey(0, 255, 0);
const QColor kBlueKey(0, 0, 255);

// Gives the lower-case #rrggbb form used as the colour button's text, e.g. QColor(0, 255, 0)
// becomes "#00ff00".
QString hexColour(const QColor& colour)
{
    return colour.name(QColor::HexRgb).toLower();
}

// Maps a key colour to the preset combo's index, so it must follow that combo's item order: exact
// green is 0, exact blue is 1, and any other colour is 2, the custom entry.
int presetOf(const QColor& colour)
{
    if (colour == kGreenKey) return 0;
    if (colour == kBlueKey) return 1;
    return 2;
}

// Rounds to the nearest millisecond instead of truncating, e.g. 1.25 s gives 1250.
int64_t milliseconds(double seconds)
{
    return std::llround(seconds * 1000.0);
}

// The controls of one open dialog, shared by its handlers.
struct EffectsControls {
    QCheckBox* chroma = nullptr;
    QComboBox* preset = nullptr;
    QPushButton* colour = nullptr;
    QSlider* similarity = nullptr;
    QSlider* smoothness = nullptr;
    QSlider* spill = nullptr;
    QComboBox* view = nullptr;
    QCheckBox* fill = nullptr;
    QCheckBox* mirror = nullptr;
    QDoubleSpinBox* x = nullptr;
    QDoubleSpinBox* y = nullptr;
    QDoubleSpinBox* left = nullptr;
    QDoubleSpinBox* right = nullptr;
    QDoubleSpinBox* top = nullptr;
    QDoubleSpinBox* bottom = nullptr;
    QLabel* status = nullptr;
    // Clip rows; null without them.
    QLineEdit* file = nullptr;
    QCheckBox* loop = nullptr;
    QCheckBox* paused = nullptr;
    QDoubleSpinBox* position = nullptr;
};

// Builds a slider with a range of 1 to 1000 and a label beside it that shows its number. The
// container widget is returned through row so the caller can add it to the form. A value outside
// the range is clamped by the slider, and the label starts from the unclamped value.
QSlider* sliderRow(QWidget* parent, const char* name, int value, QWidget*& row)
{
    row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName(QLatin1String(name));
    slider->setRange(1, 1000);
    slider->setValue(value);
    auto* number = new QLabel(QString::number(value), row);
    number->setMinimumWidth(32);
    layout->addWidget(slider, 1);
    layout->addWidget(number, 0);
    // The label is the connection's context, so the connection ends when the row is destroyed.
    QObject::connect(slider, &QSlider::valueChanged, number, [number](int v) { number->setText(QString::number(v)); });
    return slider;
}

// A 0 to 100 box with one decimal. A value outside the range is clamped, and extra decimals are
// rounded away, e.g. 12.34 shows as 12.3.
QDoubleSpinBox* percentBox(QWidget* parent, const char* name, double value)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(0, 100);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" %"));
    box->setValue(value);
    return box;
}

// The text is bound through UiLanguage, so it follows the interface language instead of being set
// once.
QCheckBox* checkBox(QWidget* parent, const char* name, const char* text, bool checked)
{
    auto* box = UiLanguage::bind(new QCheckBox(parent), "text", text);
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    return box;
}

QLabel* boundLabel(QWidget* parent, const char* text)
{
    return UiLanguage::bind(new QLabel(parent), "text", text);
}

}  // namespace

void CanvasEditor::editLayerEffects()
{
    const int opened = selectedIndex();
    // Nothing is selected, or the selected layer is locked: there is nothing to edit.
    if (opened < 0 || draft_.layers[size_t(opened)].locked) return;
    publishPending = false;
    saveLayout();

    // This copy is what Cancel restores, and it supplies every control's starting value.
    const CanvasLayer backup = draft_.layers[size_t(opened)];
    const int key = backup.key();
    // The dialog finds its layer by key at every step: nothing it holds goes stale
    // if the draft changes under the modal loop.
    const auto layer = [this, key]() -> CanvasLayer* {
        for (CanvasLayer& candidate : draft_.layers)
            if (candidate.key() == key) return &candidate;
        return nullptr;
    };
    // Forced on so configureComposer produces draft frames for the dialog's preview. The earlier
    // value is restored once the dialog closes.
    const bool wasVisible = previewVisible;
    previewVisible = true;
    configureComposer();

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("canvasEffectsDialog"));
    UiLanguage::bind(&dialog, "windowTitle", "图层效果与背景播放");
    dialog.resize(860, 680);
    dialog.setMinimumSize(660, 480);
    auto* root = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    root->addLayout(row, 1);
    auto* scroll = new QScrollArea(&dialog);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(280);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("canvasEffectsControls"));
    content->setAttribute(Qt::WA_StyledBackground);
    auto* form = new QFormLayout(content);
    scroll->setWidget(content);
    row->addWidget(scroll, 0);
    auto* effectsPreview = new CanvasPreview(&dialog);
    effectsPreview->setMinimumSize(280, 280);
    row->addWidget(effectsPreview, 1);
    auto* hint = boundLabel(&dialog, "先在预览中调整，确定保留到草稿；取消恢复原设置。");
    hint->setWordWrap(true);
    root->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    UiLanguage::bind(buttons->button(QDialogButtonBox::Ok), "text", "确定");
    UiLanguage::bind(buttons->button(QDialogButtonBox::Cancel), "text", "取消");
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    root->addWidget(buttons);

    EffectsControls c;
    const CanvasChromaKey& key0 = backup.chroma;
    c.chroma = checkBox(content, "chromaEnabled", "启用绿幕 / 色键抠像", key0.enabled);
    form->addRow(c.chroma);
    c.preset = new QComboBox(content);
    c.preset->setObjectName(QStringLiteral("chromaPreset"));
    UiLanguage::items(c.preset, {"绿幕", "蓝幕", "自定义颜色"});
    c.preset->setCurrentIndex(presetOf(key0.color));
    form->addRow(boundLabel(content, "键色"), c.preset);
    c.colour = new QPushButton(hexColour(key0.color), content);
    c.colour->setObjectName(QStringLiteral("chromaColor"));
    form->addRow(boundLabel(content, "选择颜色"), c.colour);
    QWidget* sliderWidget = nullptr;
    // sliderWidget is reused as the out-parameter. Each call sets it to a new row before that row
    // is added.
    c.similarity = sliderRow(content, "chromaSimilarity", key0.similarity, sliderWidget);
    form->addRow(uiText("相似度"), sliderWidget);
    c.smoothness = sliderRow(content, "chromaSmoothness", key0.smoothness, sliderWidget);
    form->addRow(uiText("边缘平滑"), sliderWidget);
    c.spill = sliderRow(content, "chromaSpill", key0.spill, sliderWidget);
    form->addRow(uiText("去绿边 / 溢色"), sliderWidget);
    c.view = new QComboBox(content);
    c.view->setObjectName(QStringLiteral("chromaView"));
    UiLanguage::items(c.view, {"合成结果", "原始图层", "透明掩码"});
    c.view->setCurrentIndex(0);
    form->addRow(boundLabel(content, "检查效果"), c.view);
    // The keying, the placement and the crop: a dialog taller than its controls spreads the
    // room between these groups instead of leaving it under the last one.
    form->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    c.fill = checkBox(content, "layerFill", "铺满画布（允许裁掉边缘）", backup.fill);
    form->addRow(c.fill);
    c.mirror = checkBox(content, "layerMirror", "水平镜像", backup.mirrored);
    form->addRow(c.mirror);
    // Positions are stored in tenths of a percent, e.g. a stored 500 shows as 50.0 %. apply
    // multiplies by 10 to convert back.
    c.x = percentBox(content, "layerPositionX", backup.x / 10.0);
    form->addRow(uiText("中心 X"), c.x);
    c.y = percentBox(content, "layerPositionY", backup.y / 10.0);
    form->addRow(uiText("中心 Y"), c.y);
    form->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    const QRectF crop = backup.crop;
    // The crop is a normalised source rectangle, and the boxes show the margin cut from each side.
    // For example, x 0.1 and width 0.7 give left 10 and right (1 - 0.8) * 100 = 20.
    c.left = percentBox(content, "layerCropLeft", crop.x() * 100);
    form->addRow(uiText("裁剪原图 · 左"), c.left);
    c.right = percentBox(content, "layerCropRight", (1 - (crop.x() + crop.width())) * 100);
    form->addRow(uiText("裁剪原图 · 右"), c.right);
    c.top = percentBox(content, "layerCropTop", crop.y() * 100);
    form->addRow(uiText("裁剪原图 · 上"), c.top);
    c.bottom = percentBox(content, "layerCropBottom", (1 - (crop.y() + crop.height())) * 100);
    form->addRow(uiText("裁剪原图 · 下"), c.bottom);
    // At least one percent of the source stays in each direction.
    const auto limitCrop = [&c] {
        // Lowering a maximum can clamp a value. The blockers stop that from firing apply again
        // from inside apply. Example: with right at 30, left can rise to at most 69.
        const QSignalBlocker blockLeft(c.left), blockRight(c.right), blockTop(c.top), blockBottom(c.bottom);
        c.left->setMaximum(99 - c.right->value());
        c.right->setMaximum(99 - c.left->value());
        c.top->setMaximum(99 - c.bottom->value());
        c.bottom->setMaximum(99 - c.top->value());
    };
    // Sets the starting maxima before any handler is connected.
    limitCrop();
    auto* resetCrop = UiLanguage::bind(new QPushButton(content), "text", "恢复完整原图");
    resetCrop->setObjectName(QStringLiteral("layerResetCrop"));
    form->addRow(resetCrop);
    c.status = new QLabel(content);
    c.status->setWordWrap(true);
    form->addRow(c.status);

    // The state at opening supplies the clip's live position, duration and any error. Without a
    // composer these lookups find nothing.
    const CanvasSnapshot opening = composer ? composer->snapshot() : CanvasSnapshot();
    const std::shared_ptr<const CanvasMedia> openedMedia = backup.media;
    int64_t referenceMs = 0;
    int64_t shownMs = 0;  // the position box's value at opening, in ms
    if (backup.type == CanvasLayerType::Media && openedMedia) {
        // The live position is preferred, and the stored start is used only when the composer
        // reports no position for this key.
        referenceMs = opening.clipPositions.contains(key) ? opening.clipPositions.value(key) : openedMedia->startMs;
        c.file = new QLineEdit(openedMedia->file, content);
        c.file->setObjectName(QStringLiteral("mediaFile"));
        c.file->setToolTip(openedMedia->file);
        form->addRow(boundLabel(content, "视频文件"), c.file);
        auto* replace = UiLanguage::bind(new QPushButton(content), "text", "替换视频…");
        form->addRow(replace);
        c.loop = checkBox(content, "mediaLoop", "循环播放", openedMedia->loop);
        form->addRow(c.loop);
        c.paused = checkBox(content, "mediaPaused", "暂停在指定位置", openedMedia->paused);
        form->addRow(c.paused);
        c.position = new QDoubleSpinBox(content);
        c.position->setObjectName(QStringLiteral("mediaPosition"));
        const long long duration = opening.clipDurations.value(key);
        // An unknown or zero duration still allows positions up to 86400 seconds.
        c.position->setRange(0, duration > 0 ? duration / 1000.0 : 86400.0);
        c.position->setDecimals(3);
        c.position->setSuffix(uiText(" 秒"));
        c.position->setValue(referenceMs / 1000.0);
        // Records the value after the box has rounded or clamped it, so the close step can tell
        // whether the user changed it.
        shownMs = milliseconds(c.position->value());
        form->addRow(boundLabel(content, "播放 / 定位起点"), c.position);
        auto* restart = UiLanguage::bind(new QPushButton(content), "text", "从头播放");
        restart->setObjectName(QStringLiteral("mediaRestart"));
        form->addRow(restart);
        auto* previewPlayback = UiLanguage::bind(new QPushButton(content), "text", "预览播放设置");
        previewPlayback->setObjectName(QStringLiteral("mediaPreview"));
        form->addRow(previewPlayback);
        auto* muted = boundLabel(content, "静音播放。确定后更新草稿，点击「应用到输出」才切换直播。");
        muted->setWordWrap(true);
        form->addRow(muted);
        if (const QString error = opening.clipErrors.value(key); !error.isEmpty()) {
            auto* errorLabel = new QLabel(error, content);
            errorLabel->setWordWrap(true);
            form->addRow(errorLabel);
        }
        // Only the path text changes. The draft changes only through the playback preview button
        // or on OK.
        connect(replace, &QPushButton::clicked, &dialog, [this, &dialog, &c] {
            const QString path = choosers.openFileFrom(&dialog, uiText("替换背景视频"), c.file->text(),
                                                       uiText("视频 (*.mp4 *.mov *.m4v)"));
            if (!path.isEmpty()) c.file->setText(path);
        });
        // Resets the controls only: position 0 and playing. The draft is untouched until the
        // settings are previewed or the dialog is accepted.
        connect(restart, &QPushButton::clicked, &dialog, [&c] {
            c.position->setValue(0);
            c.paused->setChecked(false);
        });
        // Writes the current playback controls into the draft as a new media object, so the
        // composer plays them now. The new pointer no longer equals openedMedia, and the close
        // step uses that difference.
        connect(previewPlayback, &QPushButton::clicked, &dialog, [this, &c, layer] {
            CanvasLayer* target = layer();
            if (!target) return;
            auto media = std::make_shared<CanvasMedia>();
            media->file = QFileInfo(c.file->text()).absoluteFilePath();
            media->loop = c.loop->isChecked();
            media->paused = c.paused->isChecked();
            media->startMs = milliseconds(c.position->value());
            target->media = std::move(media);
            configureComposer();
        });
    }

    // Copies every control except the key colour into the layer, then reconfigures the composer
    // and redraws. The key colour is written only by setKeyColour. Returns without effect if the
    // layer is no longer in the draft.
    const auto apply = [this, &c, layer, limitCrop] {
        CanvasLayer* target = layer();
        if (!target) return;
        target->chroma.enabled = c.chroma->isChecked();
        target->chroma.similarity = c.similarity->value();
        target->chroma.smoothness = c.smoothness->value();
        target->chroma.spill = c.spill->value();
        target->chroma.view = c.view->currentIndex();
        target->fill = c.fill->isChecked();
        target->mirrored = c.mirror->isChecked();
        target->x = int(std::lround(c.x->value() * 10));
        target->y = int(std::lround(c.y->value() * 10));
        // The maxima change quietly: a box they clamp is read below, in this same step.
        limitCrop();
        const double left = c.left->value() / 100, right = c.right->value() / 100;
        const double top = c.top->value() / 100, bottom = c.bottom->value() / 100;
        // Margins become the kept rectangle. For example, left 0.1, right 0.2, top 0 and bottom
        // 0.5 give QRectF(0.1, 0, 0.7, 0.5).
        target->crop = QRectF(left, top, 1 - (left + right), 1 - (top + bottom));
        configureComposer();
        refreshFrame();
    };
    // Writes the colour, updates the button's text, then runs apply so the new key reaches the
    // composer.
    const auto setKeyColour = [&c, layer, apply](const QColor& colour) {
        if (CanvasLayer* target = layer()) target->chroma.color = colour;
        c.colour->setText(hexColour(colour));
        apply();
    };
    // The picker starts from the layer's colour, or from green if the layer is gone. An invalid
    // result, such as a cancelled picker, changes nothing. A chosen colour switches the preset to
    // custom.
    connect(c.colour, &QPushButton::clicked, &dialog, [this, &dialog, &c, layer, setKeyColour] {
        const CanvasLayer* target = layer();
        const QColor current = target ? target->chroma.color : kGreenKey;
        const QColor chosen = choosers.colour(current, &dialog, uiText("选择要移除的背景色"));
        if (!chosen.isValid()) return;
        c.preset->setCurrentIndex(2);
        setKeyColour(chosen);
    });
    // activated fires only on a user choice, not on setCurrentIndex, so the index set in the
    // colour handler does not come back here. The custom entry opens the picker instead of setting
    // a colour.
    connect(c.preset, &QComboBox::activated, &dialog, [&c, setKeyColour](int index) {
        if (index == 2)
            c.colour->click();
        else
            setKeyColour(index == 0 ? kGreenKey : kBlueKey);
    });
    // Each setValue fires apply, which recomputes the maxima as the margins drop to zero.
    connect(resetCrop, &QPushButton::clicked, &dialog, [&c] {
        for (QDoubleSpinBox* box : {c.left, c.right, c.top, c.bottom}) box->setValue(0);
    });
    // Every live control feeds apply, so the preview follows each change without waiting for OK.
    for (QCheckBox* box : {c.chroma, c.fill, c.mirror}) connect(box, &QCheckBox::toggled, &dialog, apply);
    for (QSlider* slider : {c.similarity, c.smoothness, c.spill})
        connect(slider, &QSlider::valueChanged, &dialog, apply);
    connect(c.view, &QComboBox::currentIndexChanged, &dialog, apply);
    for (QDoubleSpinBox* box : {c.x, c.y, c.left, c.right, c.top, c.bottom})
        connect(box, &QDoubleSpinBox::valueChanged, &dialog, apply);

    const bool mediaLayer = backup.type == CanvasLayerType::Media;
    // The status line shows, in order of priority: the composer's status, this clip's error, then
    // position over duration for a video layer. For any other layer with neither of the first two,
    // the label keeps its earlier text.
    const auto refreshPreview = [this, &c, effectsPreview, key, mediaLayer] {
        if (!composer) return;
        const CanvasSnapshot snapshot = composer->snapshot();
        effectsPreview->showScene(draft_, snapshot, -1, false);
        if (!snapshot.status.isEmpty())
            c.status->setText(snapshot.status);
        else if (const QString error = snapshot.clipErrors.value(key); !error.isEmpty())
            c.status->setText(error);
        else if (mediaLayer)
            c.status->setText(uiText("当前 %1 / %2 秒")
                                  .arg(snapshot.clipPositions.value(key) / 1000.0, 0, 'f', 2)
                                  .arg(snapshot.clipDurations.value(key) / 1000.0, 0, 'f', 2));
    };
    // Redraws on every draft frame. The dialog is the context, so the connection ends when the
    // dialog is destroyed.
    if (composer) connect(composer.get(), &CanvasComposerPort::draftFrameReady, &dialog, refreshPreview);
    refreshPreview();

    Assets::levelFormLabels(form);
    // Every control shows at the dialog's smallest size: the controls' column is never shorter
    // than the controls, up to the height the dialog opens with; only a background video
    // layer's longer list of controls may scroll.
    const int controlsHeight = content->sizeHint().height();
    scroll->setMinimumHeight(controlsHeight);
    // Example: if the layout needs 700 pixels but the dialog is 680 tall, over is 20, and the
    // scroll area's minimum drops by 20 so the dialog fits.
    if (const int over = root->minimumSize().height() - dialog.height(); over > 0)
        scroll->setMinimumHeight(controlsHeight - over);
    // Never below 660 by 480, and large enough for the layout's minimum.
    dialog.setMinimumSize(QSize(660, 480).expandedTo(root->minimumSize()));

    const int result = runModal(dialog);

    // The layer may have left the draft while the dialog was open, and then nothing is written
    // back.
    if (CanvasLayer* target = layer()) {
        if (result != QDialog::Accepted) {
            *target = backup;
        } else if (c.position && target->media) {
            int64_t position = milliseconds(c.position->value());
            int64_t reference = referenceMs;
            // If the media was replaced during the dialog by the playback preview, the comparison
            // uses that object's start.
            if (target->media != openedMedia)
                reference = target->media->startMs;
            else if (position == shownMs)
                // Untouched: the box may have rounded or clamped a start it cannot show.
                position = reference;
            const CanvasMedia& current = *target->media;
            // A new media object is made only when something differs. Otherwise the existing
            // shared object, and with it its identity, is kept.
            if (c.file->text() != current.file || c.loop->isChecked() != current.loop ||
                c.paused->isChecked() != current.paused || position != reference) {
                auto media = std::make_shared<CanvasMedia>();
                media->file = QFileInfo(c.file->text()).absoluteFilePath();
                media->loop = c.loop->isChecked();
                media->paused = c.paused->isChecked();
                media->startMs = position;
                target->media = std::move(media);
            }
        }
        // The inspection view is reset to the composite result, on both OK and Cancel.
        target->chroma.view = 0;
    }
    previewVisible = wasVisible;
    // Rebuilds the layer list from the draft, whichever way the dialog closed.
    rebuildLayers();
    edited();
}
