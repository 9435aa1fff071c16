/*
 * Adds picture layers to the canvas draft from three sources: a local file imported through the
 * asset store, a new text card made in the asset editor dialog, or that dialog's image library.
 * The selected asset layer can also be edited again. Every path ends in addAsset, which puts a new
 * layer on top, selects it, then calls rebuildLayers and edited. Dialogs go through runModal, so a
 * runDialog callback can replace exec. A dialog runs its own event loop, so editAsset has to find
 * its layer again by key afterwards.
 */
#include "canvas/canvas_editor.h"

#include "assets/asset_store.h"
#include "assets/editor_dialog.h"
#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cmath>

void CanvasEditor::buildAssetControls(QMenu* menu)
{
    // Adds a menu action whose text follows the UI language, gives it an object name so it can be
    // found by name, and connects its trigger to the given member function.
    auto action = [&](const char* text, const char* name, void (CanvasEditor::*run)()) {
        QAction* a = UiLanguage::bind(menu->addAction(QString()), "text", text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, run);
    };
    action("素材库图片…", "canvasImageLibrary", &CanvasEditor::openImageLibrary);
    action("文字图片…", "canvasCreateText", &CanvasEditor::createAsset);
    action("本地图片…", "canvasAddImage", &CanvasEditor::importImages);
}

int CanvasEditor::runModal(QDialog& dialog)
{
    // A set runDialog callback stands in for the blocking exec, and its return is compared with
    // QDialog::Accepted just like exec's result code.
    return runDialog ? runDialog(dialog) : dialog.exec();
}

void CanvasEditor::addAsset(std::shared_ptr<const Assets::Asset> asset)
{
    if (!asset) return;
    CanvasLayer layer;
    layer.type = CanvasLayerType::Asset;
    // -1 ties the layer to no input channel.
    layer.channel = -1;
    layer.id = nextLayerId();
    layer.asset = asset;
    layer.assetId = asset->id;

    // A picture that fits the canvas shows at its own pixel size, a larger one fitted.
    QSizeF canvas(draft_.size);
    // A canvas with no size yet falls back to 1080×1920 for the fitting below.
    if (canvas.width() < 1 || canvas.height() < 1) canvas = QSizeF(1080, 1920);
    const QSizeF picture(asset->image.size());
    const qreal fitted = picture.scaled(canvas, Qt::KeepAspectRatio).width();
    // scale is the picture's width as a percentage of its fitted width. A 540×960 picture on
    // 1080×1920 fits at width 1080, so scale is 50. A 2160×3840 picture also fits at 1080, giving
    // 200, which is clamped to 100. An empty picture gives fitted 0 and keeps the default scale.
    if (fitted > 0) layer.scale = int(std::clamp<long>(std::lround(100.0 * picture.width() / fitted), 1, 100));

    // The new layer is selected before rebuildLayers and edited run, so both see it as the
    // selection.
    selectedLayer_ = layer.id;
    draft_.layers.push_back(std::move(layer));
    rebuildLayers();
    edited();
    // The layer has been moved into the vector, so its name is read from back().
    emit diagnostic(uiText("已添加素材到编辑画布 · %1").arg(canvasLayerName(draft_.layers.back())));
}

bool CanvasEditor::addImage(const QString& path)
{
    const Assets::Store store;
    Assets::Document document;
    // A plain picture card: no caption, margin or rounded corners.
    document.text.clear();
    document.padding = 0;
    document.radius = 0;
    QString error;
    std::shared_ptr<const Assets::Asset> asset;
    // save runs only after a successful import. If either step fails, asset stays null and error
    // holds the reason.
    if (store.importImage(path, document, error)) asset = store.save(document, error);
    if (asset) {
        addAsset(std::move(asset));
        return true;
    }
    emit diagnostic(uiText("添加图片失败 · %1").arg(error));
    // A set warn callback replaces the message box.
    if (warn)
        warn(uiText("无法添加图片"), error);
    else
        QMessageBox::warning(this, uiText("无法添加图片"), error, QMessageBox::Ok, QMessageBox::NoButton);
    return false;
}

void CanvasEditor::importImages()
{
    const QStringList paths =
        choosers.openFiles(this, uiText("添加图片到编辑画布"), uiText("图片 (*.png *.jpg *.jpeg *.bmp)"));
    // Each file is added on its own, so one failing file reports its error without stopping the
    // rest. A cancelled chooser yields no paths and adds nothing.
    for (const QString& path : paths) addImage(path);
}

void CanvasEditor::createAsset()
{
    // The null second argument gives the dialog nothing to edit, unlike editAsset, which passes
    // the layer's asset.
    Assets::EditorDialog dialog(Assets::Store(), nullptr, this);
    dialog.setChoosers(choosers);
    // addAsset returns at once on a null asset, so an accepted dialog that saved nothing adds no
    // layer.
    if (runModal(dialog) == QDialog::Accepted) addAsset(dialog.savedAsset());
}

void CanvasEditor::openImageLibrary()
{
    Assets::EditorDialog dialog(Assets::Store(), nullptr, this);
    dialog.setChoosers(choosers);
    dialog.showImageLibrary();
    if (runModal(dialog) == QDialog::Accepted) addAsset(dialog.savedAsset());
}

void CanvasEditor::editAsset()
{
    const int i = selectedIndex();
    if (i < 0) return;
    const CanvasLayer& layer = draft_.layers[size_t(i)];
    // Locked layers, non-asset layers and asset layers without an asset are left alone.
    if (layer.locked || layer.type != CanvasLayerType::Asset || !layer.asset) return;
    // The key and the scene id are taken before the dialog opens, so the layer can be matched once
    // it closes.
    const int key = layer.key();
    const QString sceneId = scenes_.empty() ? QString() : scenes_[size_t(currentScene_)].id;

    Assets::EditorDialog dialog(Assets::Store(), layer.asset, this);
    dialog.setChoosers(choosers);
    if (runModal(dialog) != QDialog::Accepted || !dialog.savedAsset()) return;

    // The dialog ran its own event loop, in which a scene hotkey or a host may have
    // changed the draft: the edit belongs to the layer of that key in the same scene.
    CanvasLayer* target = nullptr;
    // Only when the same scene is still open are the asset layers searched for the key. If several
    // match, the last one wins. In any other scene target stays null.
    if ((scenes_.empty() ? QString() : scenes_[size_t(currentScene_)].id) == sceneId)
        for (CanvasLayer& candidate : draft_.layers)
            if (candidate.key() == key && candidate.type == CanvasLayerType::Asset) target = &candidate;
    if (!target) {
        // The asset is already saved in the store; only the canvas is left unchanged. The message
        // becomes the status line through updateControls.
        statusOverride = uiText("素材已保存，但所编辑的图层已不在当前草稿中，未更新画布");
        updateControls();
        emit diagnostic(statusOverride);
        return;
    }
    target->asset = dialog.savedAsset();
    target->assetId = target->asset->id;
    // The name is taken after the new asset is set, so the diagnostic shows the edited asset.
    const QString name = canvasLayerName(*target);
    rebuildLayers();
    edited();
    emit diagnostic(uiText("已更新编辑画布素材 · %1").arg(name));
}
