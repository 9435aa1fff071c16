// The layer effects dialog of the canvas editor, driven through its controls while it
// is open, with a scripted composer.
#include "tests/canvas/editor_fixture.h"

#include "language/ui_text.h"
#include "tests/support/qstring_printer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Looks up a dialog control by its object name. When no child of type T has that name, the test
// gets a non-fatal failure naming it and the caller receives null.
template <class T>
T* control(QDialog& dialog, const char* name)
{
    T* found = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// Adds helpers that drive the effects dialog through the editor's `runDialog` hook, look layers up
// by key and create a clip file in a temporary folder.
struct EffectsTest : EditorFixture {
    // Opens the dialog on the selected layer, runs `during` while it is open, then
    // closes it with OK or Cancel. False when no dialog opened.
    bool edit(const std::function<void(QDialog&)>& during, bool ok)
    {
        // The hook sets this flag only when the editor actually runs a dialog, so a call to
        // `editLayerEffects` that returns without building one leaves it false.
        bool opened = false;
        // The hook stands in for the dialog's own event loop. `during` inspects and drives the
        // live dialog, and the returned code is the one the editor gets back as the way the dialog
        // closed.
        editor->runDialog = [&](QDialog& dialog) {
            opened = true;
            if (during) during(dialog);
            return int(ok ? QDialog::Accepted : QDialog::Rejected);
        };
        editor->editLayerEffects();
        // The lambda captures `opened`, `during` and `ok` by reference, and these die when this
        // call returns, so the hook is cleared before a later call could run it.
        editor->runDialog = nullptr;
        return opened;
    }

    // Does a linear search of the draft by `key()`. On a miss it records a failure and returns the
    // first layer so the test can go on, which needs the draft to hold at least one layer.
    const CanvasLayer& layer(int key)
    {
        for (const CanvasLayer& l : editor->draft().layers)
            if (l.key() == key) return l;
        ADD_FAILURE() << "no layer " << key;
        return editor->draft().layers.front();
    }

    // Writes a four-byte file under a video name and adds it as a background clip. The key
    // returned is the selected layer, which `addMedia` leaves on the new clip.
    int addClip()
    {
        const QString path = dir.filePath("clip.mp4");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("clip");
        file.close();
        EXPECT_TRUE(editor->addMedia(path));
        return editor->selectedLayer();
    }

    // Lives as long as the fixture, so files written here stay on disk for the whole test.
    QTemporaryDir dir;
};

TEST_F(EffectsTest, NothingOpensWithoutASelectionOrOnALockedLayer)
{
    make();
    editor->addSource(0);
    // With no layer selected, opening the dialog must not reach `runDialog`.
    editor->selectLayer(-1);
    EXPECT_FALSE(edit(nullptr, true));
    CanvasLayer locked = editor->draft().layers[0];
    locked.locked = true;
    // Locks the only layer. The dialog must stay closed while a layer is selected but locked.
    editor->applyEdit({locked}, 2, 0);
    EXPECT_FALSE(edit(nullptr, true));
    // The toolbar button takes the same path while the layer is still locked, with no hook
    // installed.
    editor->findChild<QPushButton*>("canvasLayerEffects")->click();
    locked.locked = false;
    editor->applyEdit({locked}, 2, 0);
    // Once the layer is unlocked the dialog opens. It is closed with Cancel.
    EXPECT_TRUE(edit(nullptr, false));
}

TEST_F(EffectsTest, OpeningCancelsAWaitingPublishAndSavesAtOnce)
{
    make();
    // Starts a publish that is still waiting, as the preparing text on the button shows.
    publishKeyedChannel();
    ASSERT_EQ(publishButton()->text(), uiText("正在准备…"));
    // Clearing the settings means the version read inside the dialog can only come from a save
    // made when the dialog opened.
    clearSettings();
    ASSERT_TRUE(edit(
        [&](QDialog&) {
            AppSettings settings;
            EXPECT_EQ(settings.value("canvas/version").toInt(), 4) << "written when the dialog opened";
            ASSERT_TRUE(composer->draft) << "the composer renders the draft for the dialog's preview";
        },
        false));
    // After the dialog closes, the waiting publish has been cancelled rather than resumed: the
    // button shows the start text and no output is live.
    EXPECT_EQ(publishButton()->text(), uiText("开始画布输出"));
    EXPECT_FALSE(editor->outputLive());
    ASSERT_FALSE(composer->draft) << "the preview flag is back to hidden";
}

TEST_F(EffectsTest, TheKeyPresetsFollowTheKeyColour)
{
    // Each row holds the key colour on opening (`initial`) and the preset index shown for it
    // (`shown`). It also holds the colour and index expected after the entry is activated
    // (`result`, `box`).
    struct Case {
        QColor initial;
        int shown;
        int chosen;           // entry activated
        QColor dialogColour;  // what the colour dialog answers (invalid = cancelled)
        QColor result;
        int box;
    };
    // Index 0 is pure green and index 1 is pure blue, and index 2 asks the colour chooser. For
    // example, row three starts at (10,200,30), which matches neither preset, so the box shows 2.
    // Activating 2 with a cancelled chooser keeps that colour. In row four the chooser answers
    // red, so red is applied and the box stays on 2.
    const Case cases[] = {
        {QColor(0, 255, 0), 0, 1, QColor(), QColor(0, 0, 255), 1},
        {QColor(0, 0, 255), 1, 0, QColor(), QColor(0, 255, 0), 0},
        {QColor(10, 200, 30), 2, 2, QColor(), QColor(10, 200, 30), 2},
        {QColor(0, 255, 0), 0, 2, QColor(255, 0, 0), QColor(255, 0, 0), 2},
    };
    // Each row rebuilds the editor from cleared settings, so no key colour carries over from the
    // previous row.
    for (const Case& c : cases) {
        editor.reset();
        clearSettings();
        make();
        editor->addSource(0);
        CanvasLayer layer0 = editor->draft().layers[0];
        layer0.chroma.color = c.initial;
        editor->applyEdit({layer0}, 2, 0);
        QString title;
        editor->choosers.colour = [&](const QColor&, QWidget*, const QString& t) {
            title = t;
            return c.dialogColour;
        };
        ASSERT_TRUE(edit(
            [&](QDialog& dialog) {
                auto* preset = control<QComboBox>(dialog, "chromaPreset");
                EXPECT_EQ(preset->currentIndex(), c.shown);
                EXPECT_EQ(control<QPushButton>(dialog, "chromaColor")->text(), c.initial.name().toLower());
                preset->setCurrentIndex(c.chosen);
                // `setCurrentIndex` alone does not emit `activated`, which Qt sends only for user
                // picks, so the signal is emitted by hand to act like a real choice.
                emit preset->activated(c.chosen);
                EXPECT_EQ(preset->currentIndex(), c.box);
                EXPECT_EQ(control<QPushButton>(dialog, "chromaColor")->text(), c.result.name().toLower());
                EXPECT_EQ(layer(0).chroma.color, c.result) << "applied while the dialog is open";
            },
            true));
        EXPECT_EQ(layer(0).chroma.color, c.result);
        // The title is set only when the chooser is called, so an empty title proves entries 0 and
        // 1 never open it.
        EXPECT_EQ(title.isEmpty(), c.chosen != 2);
        if (c.chosen == 2) {
            EXPECT_EQ(title, uiText("选择要移除的背景色"));
        }
    }
}

TEST_F(EffectsTest, CropPositionAndViewMapToTheLayer)
{
    make();
    editor->addSource(0);
    ASSERT_TRUE(edit(
        [&](QDialog& dialog) {
            auto* left = control<QDoubleSpinBox>(dialog, "layerCropLeft");
            auto* right = control<QDoubleSpinBox>(dialog, "layerCropRight");
            auto* top = control<QDoubleSpinBox>(dialog, "layerCropTop");
            auto* bottom = control<QDoubleSpinBox>(dialog, "layerCropBottom");
            // Counts composer configurations, so that each spin box change leads to exactly one
            // apply.
            const int before = composer->configures;
            left->setValue(60);
            EXPECT_EQ(composer->configures, before + 1) << "one change, one apply step";
            // Crop values are percentages that keep at least 1 % of the source. With left at 60,
            // right can reach only 100 − 60 − 1 = 39, so 45 is clamped to 39 and the width is 1 −
            // 0.60 − 0.39 = 0.01.
            EXPECT_DOUBLE_EQ(right->maximum(), 39);
            right->setValue(45);
            EXPECT_DOUBLE_EQ(right->value(), 39);
            EXPECT_NEAR(layer(0).crop.width(), 0.01, 1e-9) << "1 % of the source stays";
            EXPECT_NEAR(layer(0).crop.x(), 0.6, 1e-9);
            // Top 10 and bottom 20 give y = 0.1 and height = 1 − 0.1 − 0.2 = 0.7.
            top->setValue(10);
            bottom->setValue(20);
            EXPECT_NEAR(layer(0).crop.y(), 0.1, 1e-9);
            EXPECT_NEAR(layer(0).crop.height(), 0.7, 1e-9);
            control<QPushButton>(dialog, "layerResetCrop")->click();
            EXPECT_EQ(layer(0).crop, QRectF(0, 0, 1, 1));
            // After the reset no other crop is set, so the right limit is back to 100 − 0 − 1 =
            // 99.
            EXPECT_DOUBLE_EQ(right->maximum(), 99);

            // The position boxes show percent with one decimal, and the layer keeps tenths: 33.4
            // becomes 334, and 0.05 becomes 0.5, which rounds to 1.
            control<QDoubleSpinBox>(dialog, "layerPositionX")->setValue(33.4);
            control<QDoubleSpinBox>(dialog, "layerPositionY")->setValue(0.05);
            control<QComboBox>(dialog, "chromaView")->setCurrentIndex(2);
            EXPECT_EQ(layer(0).chroma.view, 2);
            control<QCheckBox>(dialog, "layerMirror")->setChecked(true);
            control<QSlider>(dialog, "chromaSpill")->setValue(700);
        },
        true));
    EXPECT_EQ(layer(0).x, 334);
    EXPECT_EQ(layer(0).y, 1) << "0.05 % rounds half away from zero";
    EXPECT_EQ(layer(0).chroma.view, 0) << "the inspection view never survives the dialog";
    EXPECT_TRUE(layer(0).mirrored);
    EXPECT_EQ(layer(0).chroma.spill, 700);
    // Every live change made inside the dialog counts as a single undo step after OK.
    EXPECT_EQ(stack()->count(), 2) << "adding the layer, then the whole dialog as one step";
    // Reopening shows 33.4 again, so the stored 334 maps back to the percent shown.
    ASSERT_TRUE(edit(
        [&](QDialog& dialog) { EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(dialog, "layerPositionX")->value(), 33.4); },
        false));
}

TEST_F(EffectsTest, CancelRestoresTheLayerAndItsClipRecordWithoutAnUndoStep)
{
    make();
    const int key = addClip();
    const CanvasLayer before = layer(key);
    const int steps = stack()->count();
    // Stubs the colour chooser so the key colour button applies a fixed colour with no dialog.
    editor->choosers.colour = [](const QColor&, QWidget*, const QString&) { return QColor(200, 0, 200); };
    ASSERT_TRUE(edit(
        [&](QDialog& dialog) {
            control<QSlider>(dialog, "chromaSimilarity")->setValue(900);
            control<QPushButton>(dialog, "chromaColor")->click();
            control<QCheckBox>(dialog, "mediaLoop")->setChecked(false);
            // Preview applies the clip settings at once and gives the layer a new media record.
            control<QPushButton>(dialog, "mediaPreview")->click();
            EXPECT_NE(layer(key).media, before.media) << "the preview plays the new settings";
            EXPECT_FALSE(layer(key).media->loop);
        },
        false));
    EXPECT_TRUE(layer(key) == before) << "every field, the clip record by identity";
    // Cancel adds no undo step, even though the changes were applied while the dialog was open.
    EXPECT_EQ(stack()->count(), steps);
}

TEST_F(EffectsTest, OkKeepsAnUntouchedClipAndANewLoopFlagStartsWhereTheClipIs)
{
    struct Case {
        const char* what;
        // A value of -1 means the composer reports no position for this clip.
        long long playing;  // the snapshot's position, -1 = none
        long long duration;
        int64_t startMs;
        bool toggleLoop;
        bool kept;
        int64_t newStart;
    };
    // The position box's maximum is the known duration in seconds, or 86400 (one day) when the
    // duration is 0. Rows that only go past that maximum with their start or position keep the
    // clip record, so clamping in the box does not count as an edit. When loop changes, the new
    // record starts at the reported position, or at the old `startMs` (2500) when there is none.
    const Case cases[] = {
        {"untouched", 4200, 60000, 0, false, true, 0},
        {"loop changed", 12345, 60000, 0, true, false, 12345},
        {"no snapshot position", -1, 0, 2500, true, false, 2500},
        {"start past the box's maximum", -1, 10000, 20000, false, true, 0},
        {"playing past the known duration", 15000, 10000, 0, false, true, 0},
        {"start past a day", -1, 0, 90'000'000, false, true, 0},
    };
    for (const Case& c : cases) {
        editor.reset();
        clearSettings();
        make();
        const int key = addClip();
        CanvasLayer clip = layer(key);
        // Copies the record into a new pointer that the test holds, so that keeping or replacing
        // it after OK can be checked by identity.
        auto media = std::make_shared<CanvasMedia>(*clip.media);
        media->startMs = c.startMs;
        clip.media = media;
        editor->applyEdit({clip}, 2, key);
        if (c.playing >= 0) composer->next.clipPositions.insert(key, c.playing);
        // Sets the duration the scripted composer reports for this clip. Zero leaves it unknown.
        composer->next.clipDurations.insert(key, c.duration);
        double maximum = 0;
        ASSERT_TRUE(edit(
            [&](QDialog& dialog) {
                maximum = control<QDoubleSpinBox>(dialog, "mediaPosition")->maximum();
                if (c.toggleLoop) control<QCheckBox>(dialog, "mediaLoop")->setChecked(false);
            },
            true));
        // For example, a duration of 10000 ms gives 10.0 s, and 0 falls back to 86400 s.
        EXPECT_DOUBLE_EQ(maximum, c.duration > 0 ? c.duration / 1000.0 : 86400.0) << c.what;
        const CanvasLayer& after = layer(key);
        if (c.kept) {
            EXPECT_EQ(after.media, media) << c.what << ": the clip is not restarted";
        } else {
            ASSERT_NE(after.media, media) << c.what;
            EXPECT_NE(after.media->mediaId, media->mediaId) << c.what;
            EXPECT_EQ(after.media->startMs, c.newStart) << c.what;
            EXPECT_FALSE(after.media->loop) << c.what;
            EXPECT_EQ(after.media->file, media->file) << c.what;
        }
    }
}

TEST_F(EffectsTest, TheClipRowsShowTheFileTheErrorAndThePosition)
{
    make();
    const int key = addClip();
    // Sets the position and duration the scripted composer reports (1.5 s of 4 s), plus a decoding
    // error, before the dialog reads them.
    composer->next.clipPositions.insert(key, 1500);
    composer->next.clipDurations.insert(key, 4000);
    composer->next.clipErrors.insert(key, QStringLiteral("无法解码"));
    QString replaced = dir.filePath("other.mov");
    // The file chooser must start from the clip's absolute path. It answers with a path that need
    // not exist.
    editor->choosers.openFileFrom = [&](QWidget*, const QString&, const QString& start, const QString&) {
        EXPECT_EQ(start, QFileInfo(dir.filePath("clip.mp4")).absoluteFilePath());
        return replaced;
    };
    ASSERT_TRUE(edit(
        [&](QDialog& dialog) {
            EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(dialog, "mediaPosition")->value(), 1.5);
            bool errorShown = false;
            for (QLabel* label : dialog.findChildren<QLabel*>())
                errorShown |= label->text() == QStringLiteral("无法解码");
            EXPECT_TRUE(errorShown);
            // Clears the error and announces a new frame. The dialog refreshes its labels from the
            // composer on that signal, which replaces the error line with the position line,
            // formatted to two decimals.
            composer->next.clipErrors.clear();
            emit composer->draftFrameReady();
            bool positionShown = false;
            for (QLabel* label : dialog.findChildren<QLabel*>())
                positionShown |= label->text() == uiText("当前 %1 / %2 秒").arg("1.50", "4.00");
            EXPECT_TRUE(positionShown);
            // The replace button is found by its text.
            for (QPushButton* b : dialog.findChildren<QPushButton*>())
                if (b->text() == uiText("替换视频…")) b->click();
            EXPECT_EQ(control<QLineEdit>(dialog, "mediaFile")->text(), replaced);
            control<QCheckBox>(dialog, "mediaPaused")->setChecked(true);
            // Restart unchecks pause and sets the position back to 0. After OK this is saved as a
            // `startMs` of 0 along with the replaced file.
            control<QPushButton>(dialog, "mediaRestart")->click();
            EXPECT_FALSE(control<QCheckBox>(dialog, "mediaPaused")->isChecked());
            EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(dialog, "mediaPosition")->value(), 0);
        },
        true));
    EXPECT_EQ(layer(key).media->file, replaced);
    EXPECT_EQ(layer(key).media->startMs, 0);
}

}  // namespace
