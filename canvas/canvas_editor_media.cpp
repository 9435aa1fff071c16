/*
 * Adds a muted background video to the draft. A menu action opens a file chooser, and addMedia
 * checks that the file can be opened. It wraps the file's absolute path in a CanvasMedia and
 * inserts a layer that fills the canvas at the bottom of the stack. That layer is selected, and
 * the draft is redrawn through rebuildLayers and edited.
 */
#include "canvas/canvas_editor.h"

#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QFile>
#include <QFileInfo>
#include <QMenu>

void CanvasEditor::buildEffectControls(QMenu* menu)
{
    QAction* media = UiLanguage::bind(menu->addAction(QString()), "text", "背景视频…");
    media->setObjectName(QStringLiteral("canvasAddMedia"));
    connect(media, &QAction::triggered, this, &CanvasEditor::chooseMedia);
}

void CanvasEditor::chooseMedia()
{
    const QString path = choosers.openFileFrom(this, uiText("添加静音背景视频"), QString(),
                                               uiText("MP4 / MOV 视频 (*.mp4 *.mov *.m4v)"));
    if (!path.isEmpty()) addMedia(path);
}

bool CanvasEditor::addMedia(const QString& path)
{
    // Opening is the test of readability that also holds for an elevated process.
    const QFileInfo info(path);
    QFile probe(path);
    // An empty path, a folder or a file that cannot be opened is reported through diagnostic and
    // adds nothing.
    if (path.isEmpty() || !info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        emit diagnostic(uiText("背景视频不存在或不可读：%1").arg(path));
        return false;
    }
    probe.close();

    auto media = std::make_shared<CanvasMedia>();
    media->file = info.absoluteFilePath();
    CanvasLayer layer;
    layer.type = CanvasLayerType::Media;
    layer.channel = -1;
    layer.id = nextLayerId();
    layer.fill = true;
    layer.media = std::move(media);
    selectedLayer_ = layer.id;
    // Painted first: a background clip lies below everything already in the scene.
    draft_.layers.insert(draft_.layers.begin(), std::move(layer));
    rebuildLayers();
    edited();
    emit diagnostic(uiText("已添加静音背景视频到草稿 · %1").arg(info.fileName()));
    return true;
}
