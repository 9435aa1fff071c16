// Card, picture and background-clip layers of the canvas editor, and the status line
// of the output states.
#include "tests/canvas/editor_fixture.h"

#include "assets/asset_store.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "tests/support/qstring_printer.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a picture asset in memory without saving it. It gets a fresh id, empty text and a red
// image of the given size.
std::shared_ptr<const Assets::Asset> pictureAsset(int width, int height)
{
    auto asset = std::make_shared<Assets::Asset>();
    asset->id = newCanvasId() + QStringLiteral(".json");
    asset->document.text.clear();
    asset->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    asset->image.fill(Qt::red);
    return asset;
}

// Saves a text card through the asset store. If the save fails, a failure carrying the store's
// error is recorded, and the result may be null.
std::shared_ptr<const Assets::Asset> savedCard(const QString& text)
{
    Assets::Document document;
    document.text = text;
    QString error;
    auto asset = Assets::Store().save(document, error);
    EXPECT_TRUE(asset) << error.toStdString();
    return asset;
}

// Writes arbitrary bytes under a name. The `QFile` closes when it leaves scope, so the data is on
// disk by the time the path is returned.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Saves a real blue PNG of the given size, so that the picture import can read it.
QString writePicture(const QTemporaryDir& dir, const QString& name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Returns the first argument of the last `diagnostic` signal caught by the spy, or an empty string
// if none was sent.
QString lastLine(const QSignalSpy& lines)
{
    return lines.isEmpty() ? QString() : lines.last().at(0).toString();
}

struct LayersTest : EditorFixture {
    // Reads the text of the editor's status label.
    QString status() { return editor->findChild<QLabel*>("canvasStatus")->text(); }
    QTemporaryDir dir;
};

// --- Cards -------------------------------------------------------------------------------

TEST_F(LayersTest, ACardLayerComesBackWithItsPictureAfterAReopen)
{
    make();
    const auto card = savedCard(QStringLiteral("今晚八点开播"));
    ASSERT_TRUE(card);
    editor->addAsset(card);
    // After this second scene is created, each of the two scenes holds the card layer, as the
    // check after reopening shows.
    editor->createScene(true);
    editor->saveLayout();
    // Saves the layout and destroys the editor. `make()` then builds a new one from the saved
    // settings and the asset folder.
    editor.reset();

    make();
    ASSERT_EQ(editor->scenes().size(), 2u);
    for (const auto& scene : editor->scenes()) {
        ASSERT_EQ(scene.layers.size(), 1u);
        const CanvasLayer& layer = scene.layers[0];
        EXPECT_EQ(layer.assetId, card->id);
        ASSERT_TRUE(layer.asset) << "the card is read back from the asset folder";
        EXPECT_EQ(layer.asset->image.size(), card->image.size());
        EXPECT_EQ(layer.asset->document.text, card->document.text);
        EXPECT_EQ(canvasLayerName(layer), QStringLiteral("今晚八点开播"));
    }
    // Comparing the shared pointers shows that the two scenes were given one loaded asset object,
    // not two copies.
    EXPECT_EQ(editor->scenes()[0].layers[0].asset, editor->scenes()[1].layers[0].asset)
        << "both scenes share one loaded revision";
}

TEST_F(LayersTest, ACardIsShownAtItsOwnSizeOrFittedToTheCanvas)
{
    struct Case {
        int sizeMode;
        QSize picture;
        int scale;
    };
    // Each row holds an orientation index, a picture size and the expected scale in percent. The
    // rows cover a tall picture, a very large one, a one-pixel one, the other orientation and a
    // wide one.
    const Case cases[] = {
        {0, {540, 960}, 50}, {0, {4000, 3000}, 100}, {0, {1, 1}, 1}, {1, {960, 540}, 50}, {0, {1080, 600}, 100},
    };
    for (const Case& c : cases) {
        editor.reset();
        clearSettings();
        make();
        orientation()->setCurrentIndex(c.sizeMode);
        editor->addSource(0);
        // Starts listening only after setup, so `lastLine` sees the line sent by adding the asset.
        QSignalSpy lines(editor.get(), &CanvasEditor::diagnostic);
        const int steps = stack()->count();
        editor->addAsset(pictureAsset(c.picture.width(), c.picture.height()));
        ASSERT_EQ(editor->draft().layers.size(), 2u);
        const CanvasLayer& layer = editor->draft().layers.back();
        EXPECT_EQ(layer.scale, c.scale) << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(layer.type, CanvasLayerType::Asset);
        EXPECT_EQ(layer.id, 4);
        EXPECT_EQ(layer.channel, -1);
        EXPECT_EQ(layer.x, 500);
        EXPECT_EQ(editor->selectedLayer(), 4);
        EXPECT_EQ(stack()->count(), steps + 1);
        EXPECT_EQ(lastLine(lines), uiText("已添加素材到编辑画布 · %1").arg(uiText("图片素材")));
    }
    // A null asset is ignored: no layer is added.
    editor->addAsset(nullptr);
    EXPECT_EQ(editor->draft().layers.size(), 2u);
}

TEST_F(LayersTest, ImportingThreePicturesWithAnUnreadableSecondAddsTwoAndWarnsOnce)
{
    make();
    const QStringList files = {writePicture(dir, "a.png", {200, 100}), writeFile(dir, "b.png", "not a picture"),
                               writePicture(dir, "c.png", {100, 100})};
    QString caption;
    // Stubs the multi-file chooser. It records the caption and returns the three paths, the middle
    // of which is not an image.
    editor->choosers.openFiles = [&](QWidget*, const QString& title, const QString&) {
        caption = title;
        return files;
    };
    std::vector<size_t> layersAtWarning;
    // Records how many layers exist when the warning appears, which shows when during the import
    // the single box was shown.
    editor->warn = [&](const QString& title, const QString&) {
        EXPECT_EQ(title, uiText("无法添加图片"));
        layersAtWarning.push_back(editor->draft().layers.size());
    };
    QSignalSpy lines(editor.get(), &CanvasEditor::diagnostic);
    editor->importImages();

    EXPECT_EQ(caption, uiText("添加图片到编辑画布"));
    ASSERT_EQ(editor->draft().layers.size(), 2u);
    // A value of 1 means the warning came after the first picture was added and before the third.
    EXPECT_EQ(layersAtWarning, std::vector<size_t>{1}) << "one box, between the first and the third picture";
    EXPECT_EQ(editor->draft().layers[0].asset->image.size(), QSize(200, 100));
    EXPECT_EQ(editor->draft().layers[1].asset->image.size(), QSize(100, 100));
    EXPECT_EQ(editor->selectedLayer(), editor->draft().layers[1].id) << "the last one on top and selected";
    EXPECT_TRUE(editor->draft().layers[0].asset->document.text.isEmpty());
    EXPECT_EQ(editor->draft().layers[0].asset->document.padding, 0);
    int failures = 0;
    for (const auto& line : lines)
        if (line.at(0).toString().startsWith(uiText("添加图片失败 · %1").arg(QString()))) ++failures;
    EXPECT_EQ(failures, 1);

    // A cancelled file dialog adds nothing.
    editor->choosers.openFiles = [](QWidget*, const QString&, const QString&) { return QStringList(); };
    editor->importImages();
    EXPECT_EQ(editor->draft().layers.size(), 2u);
}

TEST_F(LayersTest, CancelledAssetDialogsChangeNothing)
{
    make();
    editor->addAsset(savedCard(QStringLiteral("卡片")));
    const CanvasLayout before = editor->draft();
    const int steps = stack()->count();
    int runs = 0;
    // Rejects every dialog the editor runs and counts them, so all three asset actions must open a
    // dialog and leave the draft and the undo stack as they were.
    editor->runDialog = [&](QDialog& dialog) {
        ++runs;
        dialog.reject();
        return int(QDialog::Rejected);
    };
    editor->createAsset();
    editor->openImageLibrary();
    editor->editAsset();
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(editor->draft() == before);
    EXPECT_EQ(stack()->count(), steps);
}

TEST_F(LayersTest, EditingACardOpensNothingForLockedChannelOrMissingSelection)
{
    make();
    editor->addSource(0);
    editor->addAsset(savedCard(QStringLiteral("卡片")));
    int runs = 0;
    // Counts dialog runs. Editing a source layer, a locked card or nothing selected must never
    // open one.
    editor->runDialog = [&](QDialog&) { return ++runs, int(QDialog::Rejected); };
    editor->selectLayer(0);
    editor->editAsset();
    CanvasLayer locked = editor->draft().layers[1];
    locked.locked = true;
    editor->applyEdit({editor->draft().layers[0], locked}, 2, 4);
    editor->editAsset();
    editor->selectLayer(-1);
    editor->editAsset();
    EXPECT_EQ(runs, 0);
}

// The asset editor runs its own event loop; whatever changes the draft meanwhile, the
// saved card goes to the layer it was opened for, or nowhere.
TEST_F(LayersTest, AnEditedCardLandsOnItsOwnLayerWhateverHappenedDuringTheDialog)
{
    struct Case {
        const char* what;
        std::function<void(CanvasEditor&, const QString& clip)> during;
        bool applied;
    };
    const QString clip = writeFile(dir, "clip.mp4", "clip");
    const Case cases[] = {
        {"nothing", [](CanvasEditor&, const QString&) {}, true},
        {"a clip inserted below it", [](CanvasEditor& e, const QString& path) { e.addMedia(path); }, true},
        {"the scene switched", [](CanvasEditor& e, const QString&) { e.selectScene(1, false); }, false},
        {"the layer removed", [](CanvasEditor& e, const QString&) { e.removeLayer(); }, false},
        {"a duplicate made", [](CanvasEditor& e, const QString&) { e.duplicateLayer(); }, true},
    };
    for (const Case& c : cases) {
        editor.reset();
        clearSettings();
        make();
        // Scene 1 stays empty, so switching to it removes the card from the draft.
        editor->createScene(false);  // scene 1: empty
        ASSERT_TRUE(editor->selectScene(0, false));
        editor->addSource(0);
        const auto original = savedCard(QStringLiteral("旧"));
        editor->addAsset(original);
        const int key = editor->selectedLayer();
        QSignalSpy lines(editor.get(), &CanvasEditor::diagnostic);
        // Runs the case's change while the dialog is open, then clicks apply. The dialog's own
        // result is returned, as after a real click.
        editor->runDialog = [&](QDialog& dialog) {
            c.during(*editor, clip);
            dialog.findChild<QPushButton*>("assetApply")->click();
            return dialog.result();
        };
        // The card sits above the source layer, at index 1.
        ASSERT_EQ(editor->selectedIndex(), 1);
        editor->editAsset();

        if (c.applied) {
            ASSERT_EQ(editor->currentScene(), 0) << c.what;
            const CanvasLayer* layer = nullptr;
            for (const CanvasLayer& l : editor->draft().layers)
                if (l.key() == key) layer = &l;
            ASSERT_TRUE(layer) << c.what;
            EXPECT_NE(layer->asset, original) << c.what;
            EXPECT_EQ(layer->assetId, layer->asset->id) << c.what;
            // The diagnostic names the card by its old text.
            EXPECT_EQ(lastLine(lines), uiText("已更新编辑画布素材 · %1").arg(QStringLiteral("旧"))) << c.what;
            for (const CanvasLayer& l : editor->draft().layers)
                if (l.key() != key) {
                    EXPECT_NE(l.asset, layer->asset) << c.what << ": no other layer took the new revision";
                    if (l.type == CanvasLayerType::Asset) {
                        EXPECT_EQ(l.asset, original) << c.what << ": a duplicate keeps the old revision";
                    }
                }
        } else {
            EXPECT_EQ(status(), uiText("素材已保存，但所编辑的图层已不在当前草稿中，未更新画布")) << c.what;
            EXPECT_EQ(lastLine(lines), status()) << c.what;
            for (const CanvasLayer& l : editor->draft().layers) EXPECT_NE(l.type, CanvasLayerType::Asset) << c.what;
            // Only the scene-switch row ends on scene 1. Going back shows that the saved revision
            // did not reach the card in scene 0.
            if (editor->currentScene() == 1) {
                ASSERT_TRUE(editor->selectScene(0, false));
                ASSERT_EQ(editor->draft().layers.size(), 2u);
                EXPECT_EQ(editor->draft().layers[1].asset, original) << "the other scene's card is untouched";
            }
        }
        // Destroys the editor while `c`, `lines` and the hook's captures still exist.
        editor.reset();
    }
}

// --- Background clips -----------------------------------------------------------------------

TEST_F(LayersTest, AClipGoesBelowEveryLayerWithTheNextKeyAndItsOwnRecord)
{
    make();
    const QString clip = writeFile(dir, "clip.mp4", "clip");
    QSignalSpy lines(editor.get(), &CanvasEditor::diagnostic);
    ASSERT_TRUE(editor->addMedia(clip));
    ASSERT_EQ(editor->draft().layers.size(), 1u);
    // In an empty scene the first clip gets id 4.
    EXPECT_EQ(editor->draft().layers[0].id, 4) << "an empty scene's first clip";
    EXPECT_EQ(lastLine(lines), uiText("已添加静音背景视频到草稿 · %1").arg("clip.mp4"));

    editor->addSource(1);
    // Copies the clip with id 9 and its own copy of the media record, so that the next clip's key
    // must come from the highest key in use.
    CanvasLayer nine = editor->draft().layers[0];
    nine.id = 9;
    nine.media = std::make_shared<CanvasMedia>(*nine.media);
    editor->applyEdit({nine, editor->draft().layers[1]}, 2, 1);
    const int steps = stack()->count();
    // The new clip goes to index 0, below every layer, with key 9 + 1 = 10. It is selected and
    // recorded as one undo step.
    ASSERT_TRUE(editor->addMedia(clip));
    ASSERT_EQ(editor->draft().layers.size(), 3u);
    const CanvasLayer& layer = editor->draft().layers[0];
    EXPECT_EQ(layer.id, 10);
    EXPECT_EQ(editor->selectedLayer(), 10);
    EXPECT_EQ(stack()->count(), steps + 1);
    EXPECT_EQ(layer.type, CanvasLayerType::Media);
    EXPECT_EQ(layer.channel, -1);
    EXPECT_TRUE(layer.fill);
    EXPECT_EQ(layer.scale, 100);
    EXPECT_EQ(layer.crop, QRectF(0, 0, 1, 1));
    EXPECT_FALSE(layer.chroma.enabled);
    ASSERT_TRUE(layer.media);
    EXPECT_EQ(layer.media->file, QFileInfo(clip).absoluteFilePath());
    EXPECT_TRUE(layer.media->loop);
    EXPECT_FALSE(layer.media->paused);
    EXPECT_EQ(layer.media->startMs, 0);
    // Adding the same file twice still gives two separate media records with different ids.
    EXPECT_NE(layer.media->mediaId, editor->draft().layers[1].media->mediaId) << "the same file twice: two records";
    EXPECT_FALSE(layer.media->mediaId.contains('{'));
}

TEST_F(LayersTest, AFolderAMissingOrAnUnreadableFileIsRefused)
{
    make();
    const QString unreadable = writeFile(dir, "locked.mp4", "clip");
    // Removes every permission so that opening the file for reading fails.
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
    const QString cases[] = {dir.path(), dir.filePath("missing.mp4"), unreadable};
    for (const QString& path : cases) {
        if (path == unreadable && QFile(path).open(QIODevice::ReadOnly)) {
            // An elevated user reads every file; the permission case runs in the
            // unprivileged run of this test.
            continue;
        }
        QSignalSpy lines(editor.get(), &CanvasEditor::diagnostic);
        EXPECT_FALSE(editor->addMedia(path)) << path.toStdString();
        EXPECT_TRUE(editor->draft().layers.empty());
        // A directory, a missing path and an unreadable file are all refused with the same text,
        // and none of them adds a layer.
        EXPECT_EQ(lastLine(lines), uiText("背景视频不存在或不可读：%1").arg(path));
    }
    // No refusal left an undo step.
    EXPECT_EQ(stack()->count(), 0);
}

TEST_F(LayersTest, DroppedVideosBecomeClipsAndOtherFilesPictures)
{
    make();
    std::vector<QString> refused;
    editor->warn = [&](const QString&, const QString& text) { refused.push_back(text); };
    // The upper-case `.MOV` extension is still treated as a video. `.mkv` is not, so it takes the
    // picture path, where it cannot be read and produces the one warning.
    const QString movie = writeFile(dir, "CLIP.MOV", "clip");
    const QString other = writeFile(dir, "clip.mkv", "clip");
    const QString picture = writePicture(dir, "card.PNG", {40, 30});
    emit preview.imagesDropped({movie, other, picture});
    ASSERT_EQ(editor->draft().layers.size(), 2u);
    // The clip lands below the picture because clips are inserted at index 0.
    EXPECT_EQ(editor->draft().layers[0].type, CanvasLayerType::Media);
    EXPECT_EQ(editor->draft().layers[0].media->file, QFileInfo(movie).absoluteFilePath());
    EXPECT_EQ(editor->draft().layers[1].type, CanvasLayerType::Asset);
    EXPECT_EQ(refused.size(), 1u) << "clip.mkv went to the picture path, which refuses it";
}

TEST_F(LayersTest, TheAddMenuHoldsTheCardAndClipEntriesInOrder)
{
    make();
    const QString clip = writeFile(dir, "intro.m4v", "clip");
    QString filter;
    // Records the filter the clip chooser is given and returns the clip file.
    editor->choosers.openFileFrom = [&](QWidget*, const QString&, const QString&, const QString& f) {
        filter = f;
        return clip;
    };
    auto* menu = editor->findChild<QMenu*>("canvasAddSource");
    ASSERT_TRUE(menu);
    QStringList names;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) names << a->objectName();
    // Separators are skipped, so only the order of the named entries is checked.
    EXPECT_EQ(names, (QStringList{"canvasAddSource0", "canvasAddSource1", "canvasAddSource2", "canvasAddSource3",
                                  "canvasImageLibrary", "canvasCreateText", "canvasAddImage", "canvasAddMedia"}));
    menu->findChild<QAction*>("canvasAddMedia")->trigger();
    EXPECT_EQ(filter, uiText("MP4 / MOV 视频 (*.mp4 *.mov *.m4v)"));
    ASSERT_EQ(editor->draft().layers.size(), 1u);
    EXPECT_EQ(editor->draft().layers[0].type, CanvasLayerType::Media);
}

// --- Output states -------------------------------------------------------------------------

TEST_F(LayersTest, TheStatusLineNamesEachIdleState)
{
    struct Case {
        bool allowed;
        bool registered;
        bool layer;
        int sizeMode;
        const char* text;
    };
    // Each row holds the availability flags, whether a layer exists, an orientation index and the
    // idle text expected. Publish is enabled only when both flags are set, a layer exists and
    // orientation 0 is in use.
    const Case cases[] = {
        {true, false, true, 0, "请在「组件」菜单安装 / 修复画布摄像头"},
        {false, false, false, 0, "请在「组件」菜单安装 / 修复画布摄像头"},
        {false, true, true, 0, "正在安装组件，请完成 Windows 授权并等待…"},
        {true, true, false, 0, "添加视频、文字或本地图片后可输出"},
        {true, true, true, 2, "收到图层视频后可开始输出"},
        {true, true, true, 0, "准备就绪"},
    };
    for (const Case& c : cases) {
        editor.reset();
        clearSettings();
        make();
        orientation()->setCurrentIndex(c.sizeMode);
        if (c.layer) editor->addSource(0);
        editor->setAvailability(c.allowed, c.registered);
        EXPECT_EQ(status(), uiText(c.text)) << c.text;
        EXPECT_EQ(publishButton()->isEnabled(), c.allowed && c.registered && c.layer && c.sizeMode == 0) << c.text;
    }
}

// Rename… waits while the camera is not registered or an installation runs; it says which,
// in the language of the moment, and offers the renaming again once it can.
TEST_F(LayersTest, TheRenameButtonSaysWhyItWaits)
{
    struct Case {
        bool allowed;
        bool registered;
        const char* tip;
    };
    const Case cases[] = {
        {true, false, "摄像头注册后才能改名。请先在「组件」菜单安装 / 修复画布摄像头。"},
        {false, false, "摄像头注册后才能改名。请先在「组件」菜单安装 / 修复画布摄像头。"},
        {false, true, "组件安装完成后才能改名。"},
        {true, true, "修改直播伴侣摄像头列表中的名称；保存后重新打开伴侣的摄像头列表"},
    };
    // Sets the language back to zh_CN when the test ends, including when an assertion returns
    // early.
    const auto restore = qScopeGuard([] { UiLanguage::instance()->setChoice("zh_CN", false); });
    make();
    auto* rename = editor->findChild<QPushButton*>("renameOutputCamera");
    ASSERT_NE(rename, nullptr);
    for (const char* language : {"zh_CN", "en"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + " " + c.tip);
            // Each state is set up in zh_CN and the language is switched only afterwards, so the
            // tooltip must be translated again when the language changes, not fixed when the state
            // was set.
            UiLanguage::instance()->setChoice("zh_CN", false);
            editor->setAvailability(c.allowed, c.registered);
            editor->setCameraName(QStringLiteral("Studio"), c.allowed && c.registered);
            UiLanguage::instance()->setChoice(language, false);
            EXPECT_EQ(rename->isEnabled(), c.allowed && c.registered);
            EXPECT_EQ(rename->toolTip(), uiText(c.tip));
            // Under English, a tooltip that still matched the source text would show that the text
            // is missing from the English table.
            if (QLatin1String(language) == QLatin1String("en")) {
                EXPECT_NE(rename->toolTip(), QString::fromUtf8(c.tip)) << "the English table has the text";
            }
        }
}

}  // namespace
