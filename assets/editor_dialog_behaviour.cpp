// What the editor dialog does while it is open: debounced render and remember, the
// two card modes, presets, colours, pictures, export and apply.
#include "platform/tasks/ui_task.h"
#include "assets/asset_preview.h"
#include "assets/asset_render.h"
#include "assets/editor_dialog.h"
#include "assets/image_templates.h"
#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Assets {

namespace {

bool hasPicture(const Document& document)
{
    return !document.sourceImage.isNull();
}

// These are the indices into presetNames() that each mode's style list offers, exactly three per
// mode. updateModeControls relies on that count, and on the first entry, to tell which mode's list
// is showing.
constexpr int textPresets[] = {0, 1, 5};
constexpr int backgroundPresets[] = {2, 3, 4};

}  // namespace

// A document counts as having a picture only while its decoded source image is loaded; a source
// name or path on its own does not.
void EditorDialog::changed()
{
    if (updating) return;
    ++edits;
    refreshTimer.start();
    rememberTimer.start();
}

// Renders synchronously for callers that need the preview to match the document at once. Bumping
// `edits` here makes a pool render that finishes later fail its `started == edits` check, so it
// cannot overwrite this newer image.
void EditorDialog::refresh()
{
    refreshTimer.stop();
    ++edits;  // a render in flight shows an older document now
    QString error;
    renderedImage = Assets::render(document, error);
    showRender(error);
}

namespace {

// Carries a pool render's image and error to the completion callback.
struct RenderResult {
    QImage image;
    QString error;
};

// A card's picture can take 64 MB, and handing that memory back to the system takes longer
// than a frame: the last reference goes on a pool thread.
void releaseOnPool(QImage image)
{
    // A null image holds no memory worth moving off this thread.
    if (image.isNull()) return;
    QThreadPool::globalInstance()->start([image = std::move(image)]() mutable { image = QImage(); });
}

}  // namespace

// At most one pool render runs at a time. While one is in flight this only sets renderAgain; that
// render's callback then drops its result and starts over from the current document. The lambda
// renders a copy, so later edits never touch what the pool thread reads.
void EditorDialog::startRender()
{
    refreshTimer.stop();
    if (renderTask) {
        renderAgain = true;
        return;
    }
    const quint64 started = edits;
    const Document copy = document;
    renderTask = runUiTask(
        this,
        [copy] {
            RenderResult result;
            result.image = Assets::render(copy, result.error);
            return result;
        },
        [this, started](RenderResult result) {
            // Cleared first so the startRender call below can start a new task.
            renderTask = nullptr;
            // Example: a render starts with edits at 4, and the debounce fires again before it
            // ends. Its now-outdated image is dropped and the current document is rendered
            // instead.
            if (std::exchange(renderAgain, false)) {
                releaseOnPool(std::move(result.image));
                startRender();
                return;
            }
            // Example: started is 4, the user typed twice, and edits is now 6. The image is
            // dropped, because changed() restarted the debounce, which renders again.
            if (started != edits) {  // an edit since: its own render follows
                releaseOnPool(std::move(result.image));
                return;
            }
            // The old image is swapped out, not overwritten, so it can be released on the pool
            // only after showRender has pointed the preview at the new one.
            QImage old = std::exchange(renderedImage, std::move(result.image));
            showRender(result.error);  // the preview lets go of the old picture too
            releaseOnPool(std::move(old));
        });
}

void EditorDialog::showRender(const QString& error)
{
    // In crop mode the preview shows the uncropped source picture with its crop rectangle, not the
    // rendered card.
    const bool cropping = cropModeBox->isChecked();
    preview->showImage(cropping ? document.sourceImage : renderedImage, cropping, document.crop);

    const bool picture = hasPicture(document);
    // Apply and export need a rendered image plus some text or a picture. An empty text card with
    // no picture disables both even if a render produced an image.
    const bool content = !renderedImage.isNull() && (!document.text.isEmpty() || picture);
    applyButton->setEnabled(content);
    exportButton->setEnabled(content);
    // Cropping is offered only for a picture without a template text box.
    cropModeBox->setEnabled(picture && !document.textBox.isValid());
    clearImage->setEnabled(backgroundMode);
    resetCrop->setEnabled(document.crop.isValid());

    pictureLabel->setText(picture ? uiText("图片底图：%1").arg(document.sourceName) : uiText("未使用图片底图"));

    // The status mode label has four cases: text card; background with a colour plate; background
    // with a local picture; background with an image template, which is a picture with a text box.
    QString mode;
    if (!backgroundMode)
        mode = uiText("纯文字 · 透明底");
    else if (!picture)
        mode = uiText("带背景 · 颜色底板");
    else if (!document.textBox.isValid())
        mode = uiText("带背景 · 本地图片");
    else
        mode = uiText("带背景 · 图片模板");
    previewType->setText(mode);

    if (!backgroundMode) {
        previewMaterial->setText(uiText("素材背景：透明，无底图"));
    } else if (!picture) {
        // Example: a plate alpha of 160 has alphaF of about 0.627, which rounds to 63%.
        const long opacity = std::lround(document.background.alphaF() * 100.0);
        previewMaterial->setText(uiText("素材背景：颜色底板 · 不透明度 %1%").arg(opacity));
    } else {
        previewMaterial->setText(uiText("素材背景：%1 · 图案边缘可保留透明区域").arg(document.sourceName));
    }

    // An error replaces the whole status line.
    if (!error.isEmpty()) {
        status->setText(error);
        return;
    }
    QString line = mode + QStringLiteral(" · ");
    if (content) {
        line += uiText("%1 × %2 像素 · PNG 保留透明度 · 编辑会自动记住")
                    .arg(renderedImage.width())
                    .arg(renderedImage.height());
    } else {
        line += backgroundMode ? uiText("请输入文字或添加本地图片") : uiText("请输入文字");
    }
    if (document.textBox.isValid()) line += uiText(" · 模板文字自动适应版式");
    if (!QFontDatabase::hasFamily(document.font)) line += uiText(" · 原字体不可用，已使用系统替代字体");
    status->setText(line);
}

void EditorDialog::remember()
{
    // Stopping the timer keeps a pending remember from writing the same document again. A failed
    // save is only reported in the status line.
    rememberTimer.stop();
    QString error;
    if (!store.saveLastEdit(document, error)) status->setText(error);
}

void EditorDialog::showError(const QString& text)
{
    status->setText(text);
}

void EditorDialog::setApplyText(const QString& text)
{
    applyButton->setText(text);
}

void EditorDialog::setBackgroundMode(bool on)
{
    // Each mode keeps its own document. The current one is stored in the slot of the mode being
    // left, and the other mode's document is restored. Text and its styling then carry over, so
    // typing survives a switch, while plate, picture and size stay per mode.
    if (on == backgroundMode) return;
    const Document kept = document;
    (backgroundMode ? backgroundModeDocument : textModeDocument) = document;
    document = on ? backgroundModeDocument : textModeDocument;
    document.text = kept.text;
    document.font = kept.font;
    document.fontSize = kept.fontSize;
    document.bold = kept.bold;
    document.alignment = kept.alignment;
    document.lineSpacing = kept.lineSpacing;
    document.foreground = kept.foreground;
    // A picture-less background card with a fully transparent plate would look like a text card,
    // so the plate is given alpha 160 to make the mode visible.
    if (on && !hasPicture(document) && document.background.alpha() == 0) document.background.setAlpha(160);
    backgroundMode = on;
    cropModeBox->setChecked(false);
    fillControls();
    // changed() schedules the remember. refresh() then stops the debounce that changed() started
    // and renders at once, so the new mode shows without delay.
    changed();
    refresh();
}

void EditorDialog::chooseColor(QColor& field, QPushButton* button)
{
    const QColor chosen = choosers.colour(field, this, uiText("选择颜色与透明度"));
    // An invalid colour means the chooser was cancelled.
    if (!chosen.isValid()) return;
    field = chosen;
    // Comparing addresses tells whether the field being edited is the plate colour.
    if (&field == &document.background && !hasPicture(document) && chosen.alpha() == 0) {
        setBackgroundMode(false);  // a fully transparent plate is a text card
        return;
    }
    button->setText(chosen.name(QColor::HexArgb));
    changed();
}

void EditorDialog::exportImage()
{
    // A pending debounce or a running pool render means renderedImage may be stale. The
    // synchronous render also recomputes whether export is enabled, which is checked next.
    if (refreshTimer.isActive() || renderTask) refresh();  // the picture exported matches the controls
    if (!exportButton->isEnabled()) return;
    QString path = choosers.saveFile(this, uiText("导出 PNG 图片"), uiText("文字图片.png"), uiText("PNG 图片 (*.png)"));
    if (path.isEmpty()) return;
    // Example: "card" becomes "card.png", while "card.PNG" is kept as it is.
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
    QString error;
    if (Store::exportPng(renderedImage, path, error))
        status->setText(uiText("PNG 已导出：%1").arg(path));
    else
        status->setText(error);
}

void EditorDialog::apply()
{
    // An empty card does nothing, matching the disabled button.
    if (document.text.isEmpty() && !hasPicture(document)) return;
    refreshTimer.stop();
    QString error;
    // On failure the dialog stays open with the error shown. On success savedAsset() becomes
    // non-null before accept().
    saved = store.save(document, error);
    if (!saved) {
        status->setText(error);
        return;
    }
    document = saved->document;  // adopts the stored picture name
    remember();
    accept();
}

void EditorDialog::chooseImage()
{
    const QString path =
        choosers.openFile(this, uiText("添加 / 替换本地图片"), uiText("图片 (*.png *.jpg *.jpeg *.bmp)"));
    if (!path.isEmpty()) importImage(path);
}

void EditorDialog::importImage(const QString& path)
{
    // The import goes into a copy, so a failed import leaves the card untouched.
    Document copy = document;
    QString error;
    if (!store.importImage(path, copy, error)) {
        status->setText(error);
        return;
    }
    // The text card is kept only when leaving text mode, so switching back restores it. Here the
    // mode is set directly, without setBackgroundMode.
    if (!backgroundMode) textModeDocument = document;
    // The plate is cleared and the size made automatic, so the card's size comes from the picture.
    copy.padding = 0;
    copy.radius = 0;
    copy.width = -1;
    copy.height = -1;
    copy.background = Qt::transparent;
    document = copy;
    backgroundMode = true;
    // No preset matches a picture card, so none is highlighted.
    backgroundPreset = -1;
    cropModeBox->setChecked(false);
    fillControls();
    changed();
    refresh();
}

void EditorDialog::selectPreset(int preset)
{
    // An index outside presetNames() is ignored.
    if (preset < 0 || preset >= presetNames().size()) return;
    applyPreset(document, preset);
    // Picture, template source, fixed size, crop and text box are all cleared, so a preset always
    // yields a plain card.
    document.sourceImage = QImage();
    document.source.clear();
    document.sourceName.clear();
    document.width = -1;
    document.height = -1;
    document.crop = QRect();
    document.textBox = QRect();
    (backgroundMode ? backgroundPreset : textPreset) = preset;
    cropModeBox->setChecked(false);
    fillControls();
    changed();
    refresh();
}

// The controls' pane is never narrower than its widest control in this mode and language,
// with room for its scroll bar: a control cut off at its side would run into the divider.
void EditorDialog::fitControlsPane()
{
    // Example: a minimum hint of 300 plus a 14-pixel scroll bar gives 314, raised to 330. A hint
    // of 400 gives 414.
    if (QWidget* controls = controlsPane->widget())
        controlsPane->setMinimumWidth(
            std::max(330, controls->minimumSizeHint().width() + controlsPane->verticalScrollBar()->sizeHint().width()));
}

void EditorDialog::updateModeControls()
{
    plainTextMode->setChecked(!backgroundMode);
    backgroundModeButton->setChecked(backgroundMode);
    plainTextMode->setText(backgroundMode ? uiText("纯文字\n透明底 · 直接叠加到画面")
                                          : uiText("纯文字 · 已选\n透明底 · 直接叠加到画面"));
    backgroundModeButton->setText(backgroundMode ? uiText("带背景 · 已选\n文字 + 底板 / 模板 / 本地图片")
                                                 : uiText("带背景\n文字 + 底板 / 模板 / 本地图片"));

    libraryTitle->setText(backgroundMode ? uiText("背景样式") : uiText("文字样式"));
    libraryHint->setText(backgroundMode ? uiText("选择模板保留当前文案。\n本地图片可在中间属性区导入。")
                                        : uiText("这里只展示透明文字样式。\n底板和图片模板请切换“带背景”。"));

    {
        // Blocked so that rebuilding the list or setting its row does not fire selectPreset.
        const QSignalBlocker blocker(styleList);
        const int* presets = backgroundMode ? backgroundPresets : textPresets;
        // The list is rebuilt only when it does not already hold this mode's presets, detected by
        // its first preset (0 for text, 2 for background). retranslate clears the list to force a
        // rebuild.
        const bool current = styleList->count() == 3 && styleList->item(0)->data(Qt::UserRole).toInt() == presets[0];
        if (!current) {
            styleList->clear();
            const QStringList names = presetNames();
            const QString detail =
                backgroundMode ? uiText("颜色底板 · 可调整透明度与圆角") : uiText("透明底 · 不含底板或图片");
            for (int i = 0; i < 3; ++i) {
                auto* item = new QListWidgetItem(names.at(presets[i]) + QLatin1Char('\n') + detail);
                item->setData(Qt::UserRole, presets[i]);
                item->setSizeHint(QSize(0, 54));
                styleList->addItem(item);
            }
        }
        // The row stays -1, clearing the selection, after an import or template left this mode
        // with no preset.
        const int chosen = backgroundMode ? backgroundPreset : textPreset;
        int row = -1;
        for (int i = 0; i < 3; ++i) {
            if (presets[i] == chosen) row = i;
        }
        styleList->setCurrentRow(row);
    }

    const bool picture = hasPicture(document);
    const bool noTextBox = !document.textBox.isValid();
    form->setRowVisible(backgroundControls, backgroundMode);
    form->setRowVisible(transparentHint, !backgroundMode);
    form->setRowVisible(useTemplateText, backgroundMode && isTemplateSource(document.source));
    // The plate controls are hidden only for a picture card whose plate is fully transparent.
    backgroundPanel->setVisible(!picture || document.background.alpha() != 0);
    pictureLabel->setVisible(picture);
    cropModeBox->setVisible(picture && noTextBox);
    resetCrop->setVisible(picture && noTextBox);

    // The template page is built the first time background mode is shown, then only hidden and
    // shown.
    if (backgroundMode) buildImageLibrary();
    auto* libraryLayout = static_cast<QBoxLayout*>(library->layout());
    if (templatePage) {
        templatePage->setVisible(backgroundMode);
        libraryLayout->setStretchFactor(templatePage, backgroundMode ? 1 : 0);
    }
    // The last layout item is the stretch added by buildLibrary.
    const int last = libraryLayout->count() - 1;
    if (QSpacerItem* spacer = libraryLayout->itemAt(last)->spacerItem()) {
        // In text mode the space under the presets stays empty; in background mode
        // the template page takes it.
        spacer->changeSize(0, 0, QSizePolicy::Minimum, backgroundMode ? QSizePolicy::Ignored : QSizePolicy::Expanding);
        libraryLayout->setStretch(last, backgroundMode ? 0 : 1);
    }
    libraryLayout->invalidate();

    // Once the form has laid out its rows for this mode, the controls' pane takes the width of
    // its widest control: measured at once, the form would keep row heights of the other mode.
    QMetaObject::invokeMethod(
        this, [this] { fitControlsPane(); }, Qt::QueuedConnection);

    // Highlights the template whose background is the card's source, or none. Signals are blocked
    // so this does not reapply the template.
    if (templateList) {
        const QSignalBlocker blocker(templateList);
        int row = -1;
        const auto& list = imageTemplates();
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].background == document.source) {
                row = static_cast<int>(i);
                break;
            }
        }
        templateList->setCurrentRow(row);
    }
}

void EditorDialog::retranslate()
{
    cancelButton->setText(uiText("取消"));
    exportButton->setText(uiText("导出 PNG…"));
    // The apply text may have been set through setApplyText, so it is retranslated from its
    // current value rather than reset.
    applyButton->setText(UiLanguage::instance()->retranslateMessage(applyButton->text()));
    alignment->setItemText(0, uiText("左对齐"));
    alignment->setItemText(1, uiText("居中"));
    alignment->setItemText(2, uiText("右对齐"));
    retranslateColourButtons();
    textEdit->setPlaceholderText(backgroundMode ? uiText("输入文字，支持换行；留空可只使用图片")
                                                : uiText("输入文字，支持换行"));
    {
        const QSignalBlocker blocker(styleList);
        styleList->clear();
    }
    updateModeControls();
    refresh();
}

}  // namespace Assets
