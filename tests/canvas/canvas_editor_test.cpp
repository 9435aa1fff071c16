/*
 * Tests of the canvas editor built by EditorFixture's make(), driving it through its public calls,
 * the preview's layerMoved signal and the composer's draftFrameReady and publishFailureChanged
 * signals, then checking the draft, the output, the undo stack, the status labels and the stored
 * settings. Undo tests read the open scene's QUndoStack through stack(). Publish tests fill
 * composer->next before emitting draftFrameReady, so the editor sees a rendered frame for a given
 * layout. Settings tests write AppSettings directly, or call saveLayout, reset the editor and call
 * make() again to read back what the editor stored.
 */
#include "tests/canvas/editor_fixture.h"

#include "camera/camera_media_types.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/registry/registry_store.h"
#include "platform/settings/app_settings.h"
#include "sources/stream_engine.h"
#include "tests/support/qstring_printer.h"
#include "tests/video/gpu/gpu_frame_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

TEST_F(EditorFixture, ADragIsOneUndoStepAndTwoDragsWithANudgeAreThree)
{
    make();
    // Adding a source is itself one undo step, so the stack holds exactly one entry before the
    // drag.
    editor->addSource(0);
    ASSERT_EQ(stack()->count(), 1);
    // The drag starts at the layer's place (500, 500) and moves through x 600 and x 700. All of
    // its moves fold into one command, so the count goes from 1 to 2.
    drag(0, {{510, 500}, {600, 520}, {700, 540}});
    EXPECT_EQ(stack()->count(), 2) << "every move of one drag merges";
    emit preview.layerMoved(0, QPoint(710, 540));  // an arrow-key nudge, outside a gesture
    // A second drag adds its own step: 2, plus the nudge, plus this drag gives 4.
    drag(0, {{400, 400}, {300, 300}});
    EXPECT_EQ(stack()->count(), 4);

    // Undo walks back in reverse. Undoing the second drag restores x 710, the place the nudge
    // left.
    stack()->undo();
    EXPECT_EQ(editor->draft().layers[0].x, 710);
    stack()->undo();
    EXPECT_EQ(editor->draft().layers[0].x, 700);
    stack()->undo();
    EXPECT_EQ(editor->draft().layers[0].x, 500) << "undoing the drag puts the layer where the drag began";
    EXPECT_EQ(editor->draft().layers[0].y, 500);
}

TEST_F(EditorFixture, OneHundredAndOneStepsKeepTheLastHundred)
{
    make();
    editor->addSource(0);
    // A hundred separate moves outside any gesture are a hundred steps. With the add step that
    // makes 101, and a count of 100 shows the stack dropped the oldest one.
    for (int i = 1; i <= 100; ++i) emit preview.layerMoved(0, QPoint(i, 500));
    EXPECT_EQ(stack()->count(), 100);
    while (stack()->canUndo()) stack()->undo();
    ASSERT_EQ(editor->draft().layers.size(), 1u) << "the step that added the layer fell off";
    EXPECT_EQ(editor->draft().layers[0].x, 500) << "the state before the first move kept";
}

TEST_F(EditorFixture, SelectionAloneIsNoStepAndUndoRestoresTheRecordedSelection)
{
    make();
    editor->addSource(0);
    editor->addSource(1);
    const int steps = stack()->count();
    // Only a selection change here; the step count checked next must not grow.
    editor->selectLayer(0);
    EXPECT_EQ(stack()->count(), steps);
    // This move is recorded while layer 0 is selected; the command keeps that selection.
    emit preview.layerMoved(0, QPoint(100, 100));
    editor->selectLayer(1);
    stack()->undo();
    EXPECT_EQ(editor->selectedLayer(), 0) << "the selection stored in the command, not the current one";

    // A change of the size mode alone is one step; undoing it sets the box back quietly.
    QSignalSpy changes(orientation(), &QComboBox::currentIndexChanged);
    // Changing the size mode from index 2 to 1 is one step. The spy created before it counts
    // currentIndexChanged, so a count of 1 after the undo shows the undo set the box without
    // emitting.
    orientation()->setCurrentIndex(1);
    const int afterMode = stack()->count();
    // The mode change is labelled like a layer edit in the stack.
    EXPECT_EQ(stack()->text(afterMode - 1), uiText("编辑图层"));
    stack()->undo();
    EXPECT_EQ(orientation()->currentIndex(), 2);
    EXPECT_EQ(changes.count(), 1) << "only the user's change, not the undo";
}

TEST_F(EditorFixture, UndoHistoryIsPerScene)
{
    make();
    editor->addSource(0);
    // The new scene starts with its own empty undo stack, so only the two adds that follow are
    // counted in it.
    editor->createScene(false);
    editor->addSource(2);
    editor->addSource(3);
    EXPECT_EQ(stack()->count(), 2);
    // The group's undo acts on the active stack, which belongs to the open scene.
    editor->undoGroup()->undo();
    EXPECT_EQ(editor->draft().layers.size(), 1u);
    // Switching scenes makes scene 0's stack the active one in the group.
    ASSERT_TRUE(editor->selectScene(0, false));
    editor->undoGroup()->undo();
    EXPECT_TRUE(editor->draft().layers.empty()) << "Ctrl+Z works on the open scene's history";
    ASSERT_TRUE(editor->selectScene(1, false));
    EXPECT_EQ(editor->draft().layers.size(), 1u);
    // Scene 1's undone add is still there to redo after switching away and back.
    EXPECT_TRUE(stack()->canRedo());
}

TEST_F(EditorFixture, PublishWaitsForTheComposerToRenderTheKeyedDraft)
{
    make();
    editor->addSource(0);
    // The first layer is keyed and left in mask view 2. The published output must come out with
    // view 0.
    CanvasLayer keyed = editor->draft().layers[0];
    keyed.chroma.enabled = true;
    keyed.chroma.view = 2;  // left in mask view
    editor->applyEdit({keyed}, 1, 0);
    QSignalSpy changed(editor.get(), &CanvasEditor::outputChanged);
    QSignalSpy lines(editor.get(), &CanvasEditor::diagnostic);

    // A keyed draft is not live at once: publish asks the composer to render it and the button
    // shows the preparing text.
    editor->publish();
    EXPECT_FALSE(editor->outputLive());
    EXPECT_EQ(publishButton()->text(), uiText("正在准备…"));
    ASSERT_TRUE(composer->draft) << "a pending publish renders the draft with the preview hidden";

    // The composer renders something else first: still waiting.
    emit composer->draftFrameReady();
    EXPECT_FALSE(editor->outputLive());

    GpuFrameFixture gpu;
    // A layout equal to the draft plus a 1920 × 1080 frame is what the editor takes as the render
    // of its pending draft. The earlier emit, with nothing set, did not count.
    composer->next.layout = std::make_shared<CanvasLayout>(editor->draft());
    composer->next.frame = gpu.rgba(QImage(1920, 1080, QImage::Format_RGBA8888));
    emit composer->draftFrameReady();
    ASSERT_TRUE(editor->outputLive());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(editor->output()->size, QSize(1920, 1080));
    EXPECT_EQ(editor->output()->layers[0].chroma.view, 0) << "the output always shows the keyed result";
    EXPECT_EQ(editor->draft().layers[0].chroma.view, 0);
    ASSERT_TRUE(composer->output);
    // The diagnostic line joins the start text with the size and frame-rate text and the layer
    // count, here 1.
    EXPECT_EQ(lines.last().at(0).toString(),
              uiText("开始画布输出") + uiText(" · %1 · %2 个图层").arg("1920 × 1080 · 60 fps").arg(1));
    EXPECT_EQ(publishButton()->text(), uiText("应用到输出"));
    // After going live the button text returns to apply, and the button is disabled because
    // nothing differs.
    EXPECT_FALSE(publishButton()->isEnabled()) << "draft and output agree";
}

TEST_F(EditorFixture, AnEditCancelsAPendingPublishAndAGpuErrorIsShown)
{
    make();
    // Leaves a publish of a keyed channel pending, so the button shows the preparing text.
    publishKeyedChannel();
    ASSERT_EQ(publishButton()->text(), uiText("正在准备…"));
    // A move while the publish is pending cancels it, and the button offers to start the output
    // again.
    emit preview.layerMoved(0, QPoint(10, 10));
    EXPECT_EQ(publishButton()->text(), uiText("开始画布输出"));

    editor->publish();
    composer->next.layout = std::make_shared<CanvasLayout>(editor->draft());
    // The frame comes back with a status text and no frame. The editor stays off and shows the
    // text inside the GPU error message.
    composer->next.status = "no shader";
    // The spy is made after publish, so the error is the only diagnostic it may catch.
    QSignalSpy lines(editor.get(), &CanvasEditor::diagnostic);
    emit composer->draftFrameReady();
    EXPECT_FALSE(editor->outputLive());
    const QString text = uiText("无法应用 GPU 效果：%1").arg("no shader");
    EXPECT_EQ(editor->findChild<QLabel*>("canvasStatus")->text(), text);
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines.at(0).at(0).toString(), text);
}

// Publishes the draft and has the composer render it: the output goes live.
void goLive(EditorFixture& fixture, GpuFrameFixture& gpu)
{
    // Order matters: publish first, so the editor is waiting, then set the render result, then
    // emit.
    fixture.editor->publish();
    fixture.composer->next.layout = std::make_shared<CanvasLayout>(fixture.editor->draft());
    fixture.composer->next.frame = gpu.rgba(QImage(1920, 1080, QImage::Format_RGBA8888));
    emit fixture.composer->draftFrameReady();
    // A fatal assertion here only leaves this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_TRUE(fixture.editor->outputLive());
}

// While the output's frames find no room in shared memory the status line says that the
// camera is black and why, ahead of everything else; the composer's word that frames go
// out again, or a stop, brings the usual line back.
TEST_F(EditorFixture, WhileTheOutputFindsNoSharedMemoryTheStatusSaysTheCameraIsBlack)
{
    using Cause = SharedImageMemory::PublishFailure::Cause;
    make();
    const auto status = [this] { return editor->findChild<QLabel*>("canvasStatus"); };
    const QString black = uiText("画布摄像头黑屏：共享内存已满");
    // The detailed shortage text, 12288 bytes needed and 0 free, is what the composer sends. The
    // status shows the black-camera line in its place.
    const QString noRoom = uiText("共享内存空间不足：需要 %1 字节，可用 %2 字节").arg(12288).arg(0);
    GpuFrameFixture gpu;
    publishKeyedChannel();
    ASSERT_NO_FATAL_FAILURE(goLive(*this, gpu));
    EXPECT_EQ(status()->text(), uiText("草稿与输出一致"));

    // A NoRoom failure puts the black line in both the text and the tooltip.
    emit composer->publishFailureChanged(Cause::NoRoom, noRoom);
    EXPECT_EQ(status()->text(), black);
    EXPECT_EQ(status()->toolTip(), black);
    emit preview.layerMoved(0, QPoint(10, 10));  // the draft now differs: still black first
    EXPECT_EQ(status()->text(), black);
    // Cause::None ends the shortage. The earlier move left the draft different, so the status says
    // changes are not applied.
    emit composer->publishFailureChanged(Cause::None, QString());
    EXPECT_EQ(status()->text(), uiText("草稿修改尚未应用"));

    emit composer->publishFailureChanged(Cause::NoRoom, noRoom);
    // Stopping while a shortage is reported must clear it together with the output.
    editor->stopOutput();
    EXPECT_NE(status()->text(), black) << "a stopped output shows nothing";
    // Going live again starts with no failure carried over from the stopped output.
    ASSERT_NO_FATAL_FAILURE(goLive(*this, gpu));
    EXPECT_EQ(status()->text(), uiText("草稿与输出一致")) << "the stop ended the shortage of the old output";
}

// The status line names what the last failed publication failed for, not the first of a
// run of failures: a shortage followed by a frame lock that timed out no longer says that
// shared memory is full, and the shortage that comes back says so again. Each line reads
// in the language switched to while it shows.
TEST_F(EditorFixture, TheStatusNamesTheCauseOfTheLastFailedPublication)
{
    using Cause = SharedImageMemory::PublishFailure::Cause;
    make();
    const auto status = [this] { return editor->findChild<QLabel*>("canvasStatus"); };
    // Every cause other than NoRoom and None shows this retry line with the composer's own text
    // appended after the dot.
    const QString retrying = QStringLiteral("画布摄像头发布失败，正在重试 · %1");
    // A read-back failure text that no translation touches; it appears unchanged in both
    // languages.
    const QString readBack = QStringLiteral("Map: HRESULT 0x887a0005");
    // Steps run in order, so each one checks that the line follows the latest cause and not an
    // earlier one.
    const struct {
        const char* name;
        Cause cause;
        QString failure;  // as the composer words it
        QString chinese, english;
    } steps[] = {
        {"shortage", Cause::NoRoom, QStringLiteral("共享内存空间不足：需要 12288 字节，可用 0 字节"),
         QStringLiteral("画布摄像头黑屏：共享内存已满"),
         QStringLiteral("Canvas camera is black: shared memory is full")},
        {"frame lock timed out after the shortage", Cause::LockTimedOut, QStringLiteral("等待共享帧锁超时"),
         retrying.arg(QStringLiteral("等待共享帧锁超时")),
         QStringLiteral("Unable to publish the canvas camera; retrying · Timed out waiting for the shared frame lock")},
        {"shortage again", Cause::NoRoom, QStringLiteral("共享内存空间不足：需要 12288 字节，可用 4096 字节"),
         QStringLiteral("画布摄像头黑屏：共享内存已满"),
         QStringLiteral("Canvas camera is black: shared memory is full")},
        {"another write failure", Cause::Other, QStringLiteral("共享帧写入失败"),
         retrying.arg(QStringLiteral("共享帧写入失败")),
         QStringLiteral("Unable to publish the canvas camera; retrying · Unable to write the shared frame")},
        {"read-back failure", Cause::Other, readBack, retrying.arg(readBack),
         QStringLiteral("Unable to publish the canvas camera; retrying · ") + readBack},
        {"published again", Cause::None, QString(), QStringLiteral("草稿与输出一致"),
         QStringLiteral("Draft matches output")},
    };
    // Puts the language back to Chinese even if an assertion stops the test while English is
    // chosen.
    const auto restore = qScopeGuard([] { UiLanguage::instance()->setChoice("zh_CN", false); });
    GpuFrameFixture gpu;
    publishKeyedChannel();
    ASSERT_NO_FATAL_FAILURE(goLive(*this, gpu));
    // For each cause the status is checked in Chinese, again after switching to English, and once
    // more after switching back. This shows the label is reworded on each language change.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        emit composer->publishFailureChanged(step.cause, step.failure);
        EXPECT_EQ(status()->text(), step.chinese);
        UiLanguage::instance()->setChoice("en", false);
        EXPECT_EQ(status()->text(), step.english);
        UiLanguage::instance()->setChoice("zh_CN", false);
        EXPECT_EQ(status()->text(), step.chinese);
    }
}

TEST_F(EditorFixture, ChoosingAScenePublishesNothingButTheHotkeyAppliesIt)
{
    make();
    orientation()->setCurrentIndex(0);  // channels without video yet: a fixed size
    editor->addSource(0);
    editor->createScene(false);
    orientation()->setCurrentIndex(0);
    editor->addSource(1);
    editor->addSource(2);
    ASSERT_TRUE(editor->selectScene(0, false));
    // Unlike the keyed draft above, this publish is live at once, with no draftFrameReady.
    editor->publish();
    ASSERT_TRUE(editor->outputLive());
    const CanvasLayout live = *editor->output();

    // Selecting a scene only swaps the draft. The live output stays equal and the apply button
    // turns on.
    ASSERT_TRUE(editor->selectScene(1, false));
    EXPECT_TRUE(*editor->output() == live) << "the scene list changes only the draft";
    EXPECT_TRUE(publishButton()->isEnabled());

    // The shortcut only reaches the editor when its window is shown and active.
    editor->show();
    editor->activateWindow();
    QApplication::setActiveWindow(editor.get());
    ASSERT_TRUE(editor->selectScene(0, false));
    // Ctrl+Alt+2 opens scene index 1 and also publishes it, unlike selectScene.
    QTest::keyClick(editor.get(), Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(editor->currentScene(), 1);
    ASSERT_TRUE(editor->outputLive());
    EXPECT_EQ(editor->output()->layers.size(), 2u) << "Ctrl+Alt+2 applied scene 2 to the output";
    EXPECT_EQ(editor->findChild<QLabel*>("canvasSceneStatus")->text(),
              uiText("当前输出：%1").arg(editor->scenes()[1].name));
}

TEST_F(EditorFixture, HotkeysServeTheFirstNineScenesAndAreKeptWhileTheCountStays)
{
    make();
    // Eleven new scenes plus the one the editor starts with make twelve.
    for (int i = 0; i < 11; ++i) editor->createScene(false);
    ASSERT_EQ(editor->scenes().size(), 12u);
    QObject* holder = editor->findChild<QObject*>("canvasSceneHotkeys");
    ASSERT_NE(holder, nullptr);
    // Hotkeys cover only the first nine scenes, whatever the scene count.
    EXPECT_EQ(holder->property("sceneCount").toInt(), 9);
    editor->createScene(false);
    EXPECT_EQ(editor->findChild<QObject*>("canvasSceneHotkeys"), holder) << "not registered again";

    editor->show();
    QApplication::setActiveWindow(editor.get());
    // Ctrl+Alt+n opens scene n−1, checked out of order: 9, then 3, then 1.
    for (int n : {9, 3, 1}) {
        QTest::keyClick(editor.get(), Qt::Key(Qt::Key_0 + n), Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(editor->currentScene(), n - 1) << "Ctrl+Alt+" << n;
    }
    // Turning the canvas off removes the hotkey holder object.
    editor->setCanvasEnabled(false);
    EXPECT_EQ(editor->findChild<QObject*>("canvasSceneHotkeys"), nullptr);
}

TEST_F(EditorFixture, RemovingARefusedSwitchKeepsTheOpenScene)
{
    make();
    editor->createScene(false);
    editor->createScene(false);
    ASSERT_TRUE(editor->selectScene(1, false));
    editor->addSource(3);
    const QString openId = editor->scenes()[1].id;
    QDialog modal;
    // Saying yes while opening an application-modal dialog leaves the editor unable to switch
    // scenes, so the removal must not happen.
    editor->confirm = [&](const QString&, const QString&) {
        // The user answers yes while another modal window is open.
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        return true;
    };
    editor->removeScene();
    modal.hide();
    ASSERT_EQ(editor->scenes().size(), 3u) << "the switch was refused, so nothing is removed";
    EXPECT_EQ(editor->scenes()[size_t(editor->currentScene())].id, openId);
    // Saving writes the open draft into its scene, so the counts below show which scene holds the
    // layer.
    editor->saveLayout();
    EXPECT_EQ(editor->scenes()[0].layers.size(), 0u) << "the neighbour kept its own layers";
    EXPECT_EQ(editor->scenes()[1].layers.size(), 1u);

    editor->confirm = [](const QString&, const QString&) { return true; };
    const QString first = editor->scenes()[0].id;
    ASSERT_TRUE(editor->selectScene(0, false));
    // Scene 0 is removed while open. The editor moves to the scene after it, now index 0, which
    // still holds the one layer.
    editor->removeScene();
    ASSERT_EQ(editor->scenes().size(), 2u);
    EXPECT_EQ(editor->currentScene(), 0) << "the former second scene is now scene 1";
    EXPECT_NE(editor->scenes()[0].id, first);
    EXPECT_EQ(editor->draft().layers.size(), 1u);
}

TEST_F(EditorFixture, LayerCommandsOnTheSelection)
{
    make();
    for (int c : {0, 1, 2, 3}) editor->addSource(c);
    // The first layer goes to (500, 500). The next three share x 750 and stack downward in steps
    // of 300: y 175, 475, 775.
    const std::vector<std::pair<int, int>> placed = {{500, 500}, {750, 175}, {750, 475}, {750, 775}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::make_pair(editor->draft().layers[i].x, editor->draft().layers[i].y), placed[i]);
    const int steps = stack()->count();
    // Adding a channel that is already placed, then raising the layer already on top, both leave
    // the step count unchanged.
    editor->addSource(2);
    editor->moveLayerToEnd(true);  // channel 3 is already on top
    EXPECT_EQ(stack()->count(), steps);

    editor->selectLayer(2);
    // Layer 2 holds channel 2. Sending it to the bottom gives the key order 2, 0, 1, 3.
    editor->moveLayerToEnd(false);
    std::vector<int> keys;
    for (const CanvasLayer& l : editor->draft().layers) keys.push_back(l.key());
    EXPECT_EQ(keys, (std::vector<int>{2, 0, 1, 3}));

    editor->selectLayer(0);
    CanvasLayer locked = editor->draft().layers[1];
    std::vector<CanvasLayer> layers = editor->draft().layers;
    layers[1].locked = true;
    // Locks the layer at index 1 while index 0 is selected.
    editor->applyEdit(layers, 2, 0);
    editor->removeLayer();
    editor->moveLayer(1);
    EXPECT_EQ(editor->draft().layers.size(), 4u) << "a locked layer is neither removed nor moved";

    editor->selectLayer(2);
    editor->removeLayer();
    EXPECT_EQ(editor->selectedLayer(), 3) << "removing selects the topmost layer left";
    EXPECT_TRUE(editor->findChild<QAction*>("canvasAddSource2")->isEnabled());
    stack()->undo();
    EXPECT_EQ(editor->draft().layers[0].key(), 2) << "undo puts the layer back at its place";

    // A name of only spaces is trimmed to empty, which clears the name.
    editor->askText = [](const QString&, const QString&, QString& text) {
        text = "   ";
        return true;
    };
    std::vector<CanvasLayer> named = editor->draft().layers;
    named[0].name = "Guest";
    editor->applyEdit(named, 2, 2);
    editor->renameLayer();
    EXPECT_TRUE(editor->draft().layers[0].name.isEmpty());
    // A 200-character name is cut to 128 characters.
    editor->askText = [](const QString&, const QString&, QString& text) {
        text = QString(200, 'n');
        return true;
    };
    editor->renameLayer();
    EXPECT_EQ(editor->draft().layers[0].name.size(), 128);
}

TEST_F(EditorFixture, ScenesLayersAndSelectionSurviveAReopen)
{
    make();
    editor->addSource(1);
    emit preview.layerMoved(1, QPoint(123, 456));
    // Passing true copies the open scene. The copy keeps the layer and gets the copy suffix on its
    // name.
    editor->createScene(true);
    editor->addSource(3);
    orientation()->setCurrentIndex(1);
    editor->selectLayer(1);
    editor->saveLayout();
    const auto scenes = editor->scenes();
    // Destroying the editor after saveLayout leaves only what was stored for the next make() to
    // read.
    editor.reset();

    {
        AppSettings settings;
        // Format 4, landscape chosen, largest-source sizing off, and the copied scene's id as the
        // selection.
        EXPECT_EQ(settings.value("canvas/version").toInt(), 4);
        EXPECT_EQ(settings.value("canvas/landscape").toInt(), 1);
        EXPECT_EQ(settings.value("canvas/followLargest").toInt(), 0);
        EXPECT_EQ(settings.value("canvas/selectedScene").toString(), scenes[1].id);
    }
    make();
    ASSERT_EQ(editor->scenes().size(), 2u);
    EXPECT_EQ(editor->currentScene(), 1);
    EXPECT_EQ(editor->scenes()[0].name, scenes[0].name);
    EXPECT_EQ(editor->scenes()[1].name, scenes[0].name + uiText(" 副本"));
    EXPECT_EQ(editor->selectedLayer(), 1);
    EXPECT_EQ(orientation()->currentIndex(), 1);
    ASSERT_EQ(editor->draft().layers.size(), 2u);
    EXPECT_EQ(editor->draft().layers[0].x, 123);
    EXPECT_EQ(editor->draft().layers[0].y, 456);
}

// A layer entry the reader cannot take (another version's type, a damaged value) is not
// written back by the next save; the stored group is kept beside it first, once, and
// the user is told where.
TEST_F(EditorFixture, UnreadableLayerEntriesAreKeptBeforeTheFirstSave)
{
    {
        // One stored scene with two layer entries, written by hand; the second has a type the
        // reader does not know.
        AppSettings settings;
        settings.remove("canvasKept");
        settings.setValue("canvas/scenes/size", 1);
        settings.setValue("canvas/scenes/1/id", "stored");
        settings.setValue("canvas/scenes/1/layers/size", 2);
        settings.setValue("canvas/scenes/1/layers/1/channel", 2);
        settings.setValue("canvas/scenes/1/layers/2/type", "hologram");
        settings.sync();
    }
    make();
    QSignalSpy lines(editor.get(), &CanvasEditor::diagnostic);
    // The diagnostic is delivered after make() returns, so events are processed once the spy is
    // connected.
    QCoreApplication::processEvents();
    ASSERT_EQ(editor->draft().layers.size(), 1u);
    editor->saveLayout();
    {
        AppSettings settings;
        // The whole group was copied under canvasKept/1 before the save overwrote it.
        EXPECT_EQ(settings.value("canvasKept/1/scenes/1/layers/2/type").toString(), "hologram");
        EXPECT_EQ(settings.value("canvasKept/1/scenes/1/id").toString(), "stored");
        EXPECT_FALSE(settings.contains("canvas/scenes/1/layers/2/type")) << "the save writes what was read";
    }
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines.at(0).at(0).toString(),
              uiText("画布设置中有 %1 个图层条目无法读取，原设置已另存于 %2").arg(1).arg("canvasKept/1"));

    // The saved scenes read whole: a restart makes no further copy.
    editor.reset();
    make();
    AppSettings settings;
    EXPECT_TRUE(settings.contains("canvasKept/1/scenes/1/layers/2/type"));
    EXPECT_TRUE(settings.childGroups().contains("canvasKept"));
    settings.beginGroup("canvasKept");
    EXPECT_EQ(settings.childGroups(), QStringList{"1"});
    settings.endGroup();
    // Removes the kept copy so later tests begin without one.
    settings.remove("canvasKept");
}

// "outputSize" tells the camera filter the size of a running output. With no output, a
// fixed size mode makes a stale value wrong, so saving removes it; following the
// largest source keeps the last one, the best guess until an output runs again.
struct StaleOutputSizeCase {
    const char* name;
    int sizeMode;
    bool kept;
};

void PrintTo(const StaleOutputSizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StaleOutputSize : public EditorFixture, public testing::WithParamInterface<StaleOutputSizeCase> {};

TEST_P(StaleOutputSize, SavingWithoutOutputKeepsItOnlyWhenFollowingTheLargestSource)
{
    // Packs height 720 into the high 16 bits and width 1280 into the low 16, which comes to
    // 47187200.
    const int stale = int((720u << 16) | 1280u);
    make();
    orientation()->setCurrentIndex(GetParam().sizeMode);
    ASSERT_EQ(orientation()->currentIndex(), GetParam().sizeMode);
    {
        AppSettings settings;
        // Written after make() and after the mode change, so only the saveLayout below decides
        // whether it stays.
        settings.setValue("canvas/outputSize", stale);
        settings.sync();
    }
    editor->saveLayout();
    AppSettings settings;
    if (GetParam().kept)
        EXPECT_EQ(settings.value("canvas/outputSize").toInt(), stale);
    else
        EXPECT_FALSE(settings.contains("canvas/outputSize")) << settings.value("canvas/outputSize").toInt();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StaleOutputSize,
    testing::Values(StaleOutputSizeCase{"Portrait", int(CanvasSizeMode::Portrait), false},
                    StaleOutputSizeCase{"Landscape", int(CanvasSizeMode::Landscape), false},
                    StaleOutputSizeCase{"FollowLargest", int(CanvasSizeMode::FollowLargest), true}),
    [](const testing::TestParamInfo<StaleOutputSizeCase>& info) { return std::string(info.param.name); });

// Every layer row's lock button lies wholly inside the list's viewport, or says why not.
testing::AssertionResult locksInsideList(QListWidget* list)
{
    QWidget* viewport = list->viewport();
    for (int i = 0; i < list->count(); ++i) {
        QWidget* row = list->itemWidget(list->item(i));
        auto* lock = row ? row->findChild<QToolButton*>("canvasLayerLocked") : nullptr;
        if (!lock || !lock->isVisible()) return testing::AssertionFailure() << "row " << i << " shows no lock";
        // Maps the lock's top-left corner into viewport coordinates and checks its whole rectangle
        // against the viewport's.
        const QRect place(lock->mapTo(viewport, QPoint()), lock->size());
        if (!viewport->rect().contains(place))
            return testing::AssertionFailure() << "row " << i << ": lock at x " << place.x() << ".." << place.right()
                                               << ", viewport 0.." << viewport->width() - 1;
    }
    return testing::AssertionSuccess();
}

// Rows built from saved layers while the editor is still hidden follow the list's width
// once it is shown and whenever it changes, not the width they were first laid out at.
TEST_F(EditorFixture, RowsOfSavedLayersKeepTheirLockInsideTheListAtShowAndAfterResizes)
{
    make();
    editor->addSource(0);
    editor->addSource(2);
    editor->saveLayout();
    editor.reset();

    make();
    auto* list = editor->findChild<QListWidget*>("canvasLayerList");
    ASSERT_EQ(list->count(), 2);
    // Widening and then narrowing again checks that rows follow a shrink as well as a growth.
    for (int width : {260, 520, 260}) {
        SCOPED_TRACE(width);
        editor->resize(width, 700);
        editor->show();
        // Several passes let the show, the resize and the deferred layout requests all finish.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        ASSERT_LE(list->viewport()->width(), width);
        EXPECT_TRUE(locksInsideList(list));
        // The lock sits at the right end of its row, not somewhere in the middle.
        QWidget* row = list->itemWidget(list->item(0));
        // The row must span the viewport to within 12 pixels, so the lock sits at the right end.
        EXPECT_GE(row->width(), list->viewport()->width() - 12);
    }
}

// The camera filter reads the canvas size the editor stored, as 32-bit integers.
TEST_F(EditorFixture, ALandscapeCanvasChosenInTheEditorIsTheSizeTheCameraOffers)
{
    {
        AppSettings probe;
        // Writes a value through AppSettings and looks for it in the registry. If it is not found,
        // the camera cannot read the editor's value, and the test skips.
        probe.setValue("canvas/landscape", int(1));
        probe.sync();
        uint32_t value = 0;
        const std::u16string key = u"Software\\CorvaneLauncherTests\\VideoSettings\\canvas";
        if (!registry_read_dword(RegistryHive::CurrentUser, key, u"landscape", &value))
            GTEST_SKIP() << "the settings store does not keep its values in the registry layer yet";
    }
    make();
    editor->addSource(0);
    orientation()->setCurrentIndex(1);
    editor->saveLayout();
    // Reads back through the camera's own reader; landscape must give 1920 × 1080.
    const camera::CanvasSize size = camera::camera_read_canvas_size();
    EXPECT_EQ(size.width, 1920);
    EXPECT_EQ(size.height, 1080);
}

}  // namespace
