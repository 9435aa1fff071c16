// The asset editor dialog driven offscreen: construction from new, resumed and
// existing cards, the debounce on the event loop, both card modes, presets, colours,
// pictures, export, apply, the image library and language changes. Colour and file
// dialogs are answered by the test through the dialog's choosers.
#include "assets/asset_preview.h"
#include "assets/asset_render.h"
#include "assets/editor_dialog.h"
#include "assets/image_templates.h"
#include "asset_test_support.h"
#include "language/ui_text.h"
#include "tests/support/pixel_count.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QFormLayout>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <deque>

using Assets::Document;
using Assets::EditorDialog;

// Each test gets its own temporary folder and a Store rooted at its "assets" subfolder. open()
// answers every chooser question from queues the test fills beforehand and records what was asked.
class EditorDialogTest : public testing::Test {
protected:
    // A null asset opens a new card. The choosers are installed after construction, so they only
    // answer questions asked once open() has returned.
    std::unique_ptr<EditorDialog> open(std::shared_ptr<const Assets::Asset> asset = nullptr)
    {
        auto dialog = std::make_unique<EditorDialog>(store, std::move(asset));
        Assets::Choosers choosers;
        // Records the title and the initial colour, then answers with the next queued colour. An
        // empty queue gives an invalid QColor, which the tests use as a cancelled chooser.
        choosers.colour = [this](const QColor& initial, QWidget*, const QString& title) {
            colourTitles.push_back(title);
            colourInitials.push_back(initial);
            if (colours.empty()) return QColor();
            const QColor next = colours.front();
            colours.pop_front();
            return next;
        };
        // Caption, suggested name and filter are joined with '|' so that one string comparison
        // checks all three. An empty saveAnswer stands for a cancelled save dialog.
        choosers.saveFile = [this](QWidget*, const QString& caption, const QString& suggested, const QString& filter) {
            saveQuestions.push_back(caption + "|" + suggested + "|" + filter);
            return saveAnswer;
        };
        // Same joining as the save chooser, without a suggested name. openAnswer is returned as
        // the chosen path.
        choosers.openFile = [this](QWidget*, const QString& caption, const QString& filter) {
            openQuestions.push_back(caption + "|" + filter);
            return openAnswer;
        };
        dialog->setChoosers(std::move(choosers));
        return dialog;
    }

    template <class T>
    static T* child(EditorDialog& dialog, const char* name)
    {
        // The failure message carries the object name. The EXPECT does not stop the test, and the
        // caller gets the null pointer back.
        T* widget = dialog.findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Reach into the dialog; friendship is not inherited by the test bodies.
    static Document& document(EditorDialog& d) { return d.document; }
    // As the import and library tests show, this slot holds the text-mode card, with its text and
    // without a picture, while background mode is showing a picture card.
    static Document& textSlot(EditorDialog& d) { return d.textModeDocument; }
    static bool backgroundMode(EditorDialog& d) { return d.backgroundMode; }
    static bool editing(EditorDialog& d) { return d.editing; }
    static QTimer& refreshTimer(EditorDialog& d) { return d.refreshTimer; }
    static QTimer& rememberTimer(EditorDialog& d) { return d.rememberTimer; }
    static const QImage& rendered(EditorDialog& d) { return d.renderedImage; }
    static void setBackgroundMode(EditorDialog& d, bool on) { d.setBackgroundMode(on); }
    static void selectPreset(EditorDialog& d, int preset) { d.selectPreset(preset); }
    static void fillControls(EditorDialog& d) { d.fillControls(); }
    static void exportImage(EditorDialog& d) { d.exportImage(); }
    static void apply(EditorDialog& d) { d.apply(); }
    static void refresh(EditorDialog& d) { d.refresh(); }
    static void changed(EditorDialog& d) { d.changed(); }
    static bool selectImageTemplate(EditorDialog& d, const QString& id) { return d.selectImageTemplate(id); }
    // The pointer-to-member picks which colour of the dialog's document is passed by reference,
    // together with its button. This is the same pair the dialog's own button handler would pass.
    static void chooseColor(EditorDialog& d, QColor Document::*field, const char* button)
    {
        d.chooseColor(d.document.*field, d.findChild<QPushButton*>(QLatin1String(button)));
    }
    static QString status(EditorDialog& d) { return d.findChild<QLabel*>("assetEditorStatus")->text(); }
    static bool rowVisible(EditorDialog& d, const char* name)
    {
        // Visibility comes from the form layout's row state, so the check also works on a dialog
        // that was never shown.
        return d.form->isRowVisible(d.findChild<QWidget*>(QLatin1String(name)));
    }

    // Waits on the event loop, not on the clock, for a timer to fire.
    static bool waitFor(QTimer& timer)
    {
        // The spy is attached before waiting, so a timeout during the wait is counted. The wait is
        // bounded at five seconds, and the result is false if the timer never fires.
        QSignalSpy spy(&timer, &QTimer::timeout);
        return spy.wait(5000);
    }
    // A non-null render task means a render started by the refresh timer is still running on the
    // pool.
    static bool rendering(EditorDialog& d) { return !d.renderTask.isNull(); }
    // Runs the event loop until the debounced render in flight has been shown (bounded).
    static bool renderShown(EditorDialog& d)
    {
        // Events are processed in slices of at most 10 ms for up to 10 s. A render that never
        // finishes makes this return false, so the calling ASSERT fails instead of hanging.
        QElapsedTimer elapsed;
        elapsed.start();
        while (rendering(d) && elapsed.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !rendering(d);
    }

    QString picture(const char* name, int width, int height)
    {
        // The file suffix makes QImage::save write a PNG. The picture is opaque and in the default
        // test colour.
        const QString path = folder.path() + "/" + name;
        EXPECT_TRUE(AssetTest::solidImage(width, height).save(path));
        return path;
    }
    QString lastEditText()
    {
        QFile file(store.rootFolder() + "/last-edit.json");
        if (!file.open(QIODevice::ReadOnly)) return "<none>";
        return QJsonDocument::fromJson(file.readAll()).object().value("text").toString();
    }
    std::shared_ptr<const Assets::Asset> savedAsset(const Document& card)
    {
        QString error;
        // Saving through the store gives the dialog a real stored asset with an id, which is what
        // puts it in editing mode.
        auto asset = store.save(card, error);
        EXPECT_TRUE(asset) << error.toStdString();
        return asset;
    }

    // Declared before store, so the folder exists when the store is built from its path.
    QTemporaryDir folder;
    Assets::Store store{folder.path() + "/assets"};
    // The queue is first in, first out: each colour question takes the oldest queued answer.
    std::deque<QColor> colours;
    std::vector<QString> colourTitles;
    std::vector<QColor> colourInitials;
    QString saveAnswer;
    QString openAnswer;
    std::vector<QString> saveQuestions;
    std::vector<QString> openQuestions;
};

namespace {

// With padding and radius at 0, the picture is meant to fill the card edge to edge.
Document pictureCard()
{
    Document card;
    card.text = "with picture";
    card.sourceImage = AssetTest::solidImage(64, 32);
    card.padding = 0;
    card.radius = 0;
    return card;
}

// With no asset and no remembered edit, the dialog starts a new card in transparent text mode with
// the defaults below.
TEST_F(EditorDialogTest, NewCardOpensInTextModeWithTheDefaults)
{
    auto dialog = open();
    EXPECT_FALSE(backgroundMode(*dialog));
    EXPECT_FALSE(editing(*dialog));
    EXPECT_EQ(dialog->objectName(), "assetEditorDialog");
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("素材库 · 图片与文字编辑"));
    EXPECT_EQ(child<QPlainTextEdit>(*dialog, "assetText")->toPlainText(), QString::fromUtf8("直播标题"));
    EXPECT_EQ(document(*dialog).font, "Microsoft YaHei");
    EXPECT_EQ(child<QSpinBox>(*dialog, "assetFontSize")->value(), 64);
    // Automatic size is on, so width and height show 800 × 240 but are disabled.
    EXPECT_TRUE(child<QCheckBox>(*dialog, "assetAutomaticSize")->isChecked());
    EXPECT_EQ(child<QSpinBox>(*dialog, "assetWidth")->value(), 800);
    EXPECT_EQ(child<QSpinBox>(*dialog, "assetHeight")->value(), 240);
    EXPECT_FALSE(child<QSpinBox>(*dialog, "assetWidth")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(*dialog, "assetHeight")->isEnabled());
    EXPECT_EQ(child<QPushButton>(*dialog, "assetApply")->text(), QString::fromUtf8("添加到编辑画布"));
    EXPECT_TRUE(child<QPushButton>(*dialog, "assetApply")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(*dialog, "assetPlainTextMode")->isChecked());
    EXPECT_EQ(child<QPushButton>(*dialog, "assetTextColor")->text(), "#ffffffff");
    // In text mode only the transparent hint row is shown. The plate and advanced rows stay
    // hidden.
    EXPECT_TRUE(rowVisible(*dialog, "assetTransparentHint"));
    EXPECT_FALSE(rowVisible(*dialog, "assetBackgroundControls"));
    EXPECT_FALSE(rowVisible(*dialog, "assetAdvancedControls"));
    // A first picture is already rendered when construction finishes, yet neither timer runs, so
    // opening the dialog does not count as an edit.
    EXPECT_FALSE(rendered(*dialog).isNull());
    EXPECT_FALSE(refreshTimer(*dialog).isActive());
    EXPECT_FALSE(rememberTimer(*dialog).isActive());
}

// The spin boxes wear the dialog's own border and padding, so their buttons come from the
// dialog's sheet as well: both arrows are drawn in the editor's light control colour, on
// buttons wide enough to hit, instead of slivers without arrows.
TEST_F(EditorDialogTest, SpinBoxesShowBothArrowsOnTheirButtons)
{
    auto dialog = open();
    dialog->show();
    QSpinBox* box = child<QSpinBox>(*dialog, "assetFontSize");
    // The grab is taken only after the window is exposed, so the dialog's style sheet has been
    // applied to the spin box.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    const QImage image = box->grab().toImage();
    // The arrow colour is looked for in the rightmost 20 pixels, split at half height into the up
    // and down buttons. More than four matching pixels in each half means both arrows are drawn.
    const QColor arrow(0xa9, 0xc8, 0xd6);
    const int half = image.height() / 2;
    const int top = pixels_near(image, arrow, 24, QRect(image.width() - 20, 0, 20, half));
    const int bottom = pixels_near(image, arrow, 24, QRect(image.width() - 20, half, 20, image.height() - half));
    EXPECT_GT(top, 4);
    EXPECT_GT(bottom, 4);
}

// A size box that automatic size leaves unused looks unusable: not the enabled boxes'
// face, text or arrows; unchecking automatic size gives all three back.
TEST_F(EditorDialogTest, DisabledSizeBoxesLookDifferentFromEnabledOnes)
{
    auto dialog = open();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QSpinBox* width = child<QSpinBox>(*dialog, "assetWidth");
    const QColor face(0x0e, 0x1b, 0x29), text(0xdc, 0xe8, 0xf3), arrow(0xa9, 0xc8, 0xd6);
    struct Look {
        int face, text, arrows;
    };
    // The field rectangle skips a 4-pixel border and the 20-pixel button strip plus 8 more pixels
    // on the right. Face and text pixels are counted inside it, and arrow pixels in the button
    // strip.
    const auto look = [&] {
        const QImage image = width->grab().toImage();
        const QRect field(4, 4, image.width() - 28, image.height() - 8);
        return Look{pixels_near(image, face, 12, field), pixels_near(image, text, 60, field),
                    pixels_near(image, arrow, 24, QRect(image.width() - 20, 0, 20, image.height()))};
    };
    ASSERT_FALSE(width->isEnabled());
    const Look disabled = look();
    child<QCheckBox>(*dialog, "assetAutomaticSize")->setChecked(false);
    ASSERT_TRUE(width->isEnabled());
    const Look enabled = look();
    // The area is the size of the field rectangle. For a 100 × 30 box it is 72 × 22 = 1584 pixels,
    // so the enabled face must cover more than 792 pixels and the disabled face fewer than 158.
    const int area = (width->width() - 28) * (width->height() - 8);
    EXPECT_GT(enabled.face, area / 2);
    EXPECT_LT(disabled.face, area / 10);
    EXPECT_GT(enabled.text, 0);
    EXPECT_EQ(disabled.text, 0);
    EXPECT_GT(enabled.arrows, 8);
    EXPECT_EQ(disabled.arrows, 0);
}

// Each case builds its card lazily and states whether the dialog should open it in background
// mode.
struct Opening {
    const char* name;
    std::function<Document()> card;
    bool backgroundMode;
};

class EditorDialogOpening : public EditorDialogTest, public testing::WithParamInterface<Opening> {};

TEST_P(EditorDialogOpening, ExistingAssetOpensInTheModeOfItsBackground)
{
    auto dialog = open(savedAsset(GetParam().card()));
    EXPECT_TRUE(editing(*dialog));
    EXPECT_EQ(backgroundMode(*dialog), GetParam().backgroundMode);
    EXPECT_EQ(child<QPushButton>(*dialog, "assetApply")->text(), QString::fromUtf8("更新编辑画布"));
    // Only the "Picture" case begins with 'P' and carries a source image. The opaque plate opens
    // in background mode without any picture.
    EXPECT_EQ(!document(*dialog).sourceImage.isNull(), GetParam().backgroundMode && GetParam().name[0] == 'P');
}

// The case name becomes the test-name suffix, such as
// Cards/EditorDialogOpening.ExistingAssetOpensInTheModeOfItsBackground/Picture.
INSTANTIATE_TEST_SUITE_P(Cards, EditorDialogOpening,
                         testing::Values(Opening{"Picture", pictureCard, true},
                                         Opening{"OpaquePlate",
                                                 [] {
                                                     Document d;
                                                     d.background = QColor(10, 20, 30);
                                                     return d;
                                                 },
                                                 true},
                                         Opening{"TransparentText", [] { return Document(); }, false}),
                         [](const testing::TestParamInfo<Opening>& info) { return std::string(info.param.name); });

// A remembered edit with a picture is resumed in text mode. The picture is set aside and the
// text-mode padding of 24 replaces the card's 0. Switching to background mode brings the 64 × 32
// picture back with the same text.
TEST_F(EditorDialogTest, ResumedLastEditWithAPictureOpensAsTextUntilBackgroundModeBringsItBack)
{
    Document card = pictureCard();
    card.text = "resumed";
    QString error;
    ASSERT_TRUE(store.saveLastEdit(card, error));
    auto dialog = open();
    EXPECT_FALSE(backgroundMode(*dialog));
    EXPECT_EQ(document(*dialog).text, "resumed");
    EXPECT_TRUE(document(*dialog).sourceImage.isNull());
    EXPECT_EQ(document(*dialog).padding, 24);
    setBackgroundMode(*dialog, true);
    EXPECT_EQ(document(*dialog).sourceImage.size(), QSize(64, 32));
    EXPECT_EQ(document(*dialog).text, "resumed");
}

TEST_F(EditorDialogTest, DamagedLastEditIsReportedAndTheDefaultsOpen)
{
    // The store folder is created by hand, and invalid JSON is written where the remembered edit
    // lives.
    QDir().mkpath(store.rootFolder());
    QFile file(store.rootFolder() + "/last-edit.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{broken");
    file.close();
    auto dialog = open();
    // The store's parse error is nested inside the dialog's resume message, and the default title
    // text opens instead.
    EXPECT_EQ(status(*dialog), uiText("上次图片编辑未能恢复：%1").arg(uiText("素材文档不是有效 JSON")));
    EXPECT_EQ(document(*dialog).text, QString::fromUtf8("直播标题"));
}

TEST_F(EditorDialogTest, TemplateCardDisablesTheSizeControls)
{
    Document card;
    QString error;
    // The notice-paper template fixes the card at 720 pixels wide. Automatic size, both size boxes
    // and crop mode are therefore disabled, and the row offering the template's own text is shown.
    ASSERT_TRUE(Assets::applyImageTemplate(card, "notice-paper", error));
    auto dialog = open(savedAsset(card));
    EXPECT_FALSE(child<QCheckBox>(*dialog, "assetAutomaticSize")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(*dialog, "assetWidth")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(*dialog, "assetHeight")->isEnabled());
    EXPECT_EQ(child<QSpinBox>(*dialog, "assetWidth")->value(), 720);
    EXPECT_TRUE(rowVisible(*dialog, "assetUseTemplateText"));
    EXPECT_FALSE(child<QCheckBox>(*dialog, "assetCropMode")->isEnabled());
}

// The debounced render runs on the thread pool, so a large card never holds the GUI thread;
// an edit made while it runs drops its result and waits for its own render.
TEST_F(EditorDialogTest, TheDebouncedRenderRunsOnThePoolAndAnEditMeanwhileGetsItsOwn)
{
    auto dialog = open();
    auto* edit = child<QPlainTextEdit>(*dialog, "assetText");
    edit->setPlainText("first");
    const qint64 before = rendered(*dialog).cacheKey();
    ASSERT_TRUE(waitFor(refreshTimer(*dialog)));
    // The timeout only hands the document to the pool. The shown picture keeps its cache key until
    // the result comes back.
    EXPECT_TRUE(rendering(*dialog)) << "the timer only starts the render";
    EXPECT_EQ(rendered(*dialog).cacheKey(), before);

    edit->setPlainText("a much longer second line");  // while "first" is drawn
    refreshTimer(*dialog).stop();                     // the second render waits until asked
    // The first render finishes, but its result is dropped because the text changed meanwhile, so
    // the cache key stays as before.
    ASSERT_TRUE(renderShown(*dialog));
    EXPECT_EQ(rendered(*dialog).cacheKey(), before) << "the picture of the first text came too late";
    refreshTimer(*dialog).start();
    ASSERT_TRUE(waitFor(refreshTimer(*dialog)) && renderShown(*dialog));
    QString error;
    // The reference picture is rendered synchronously from the final document. Equality proves
    // that the shown picture belongs to the last text.
    const QImage expected = Assets::render(document(*dialog), error);
    EXPECT_EQ(rendered(*dialog).size(), expected.size()) << "the picture shows the last text, not the first";
    EXPECT_EQ(rendered(*dialog), expected);
    EXPECT_NE(rendered(*dialog).cacheKey(), before);
}

TEST_F(EditorDialogTest, TypingRendersOnceAfter80msAndRemembersOnceAfter250ms)
{
    auto dialog = open();
    QSignalSpy renders(&refreshTimer(*dialog), &QTimer::timeout);
    QSignalSpy remembers(&rememberTimer(*dialog), &QTimer::timeout);
    const QImage before = rendered(*dialog);
    auto* edit = child<QPlainTextEdit>(*dialog, "assetText");
    edit->clear();
    // Each keystroke restarts both single-shot timers. Five keys typed faster than 80 ms therefore
    // give exactly one render and one remembered edit.
    for (const char* key : {"H", "e", "l", "l", "o"}) {
        edit->insertPlainText(QString::fromLatin1(key));
        EXPECT_TRUE(refreshTimer(*dialog).isActive());
        EXPECT_EQ(refreshTimer(*dialog).interval(), 80);
        EXPECT_TRUE(rememberTimer(*dialog).isActive());
        EXPECT_EQ(rememberTimer(*dialog).interval(), 250);
        EXPECT_TRUE(refreshTimer(*dialog).isSingleShot() && rememberTimer(*dialog).isSingleShot());
    }
    EXPECT_EQ(rendered(*dialog).cacheKey(), before.cacheKey());  // nothing rendered yet
    // Nothing is written before the 250 ms timer fires.
    EXPECT_EQ(lastEditText(), "<none>");
    // While waiting for the 250 ms timer, the 80 ms one fires first. renderShown then waits for
    // the pool render it started.
    ASSERT_TRUE(waitFor(rememberTimer(*dialog)) && renderShown(*dialog));
    EXPECT_EQ(renders.count(), 1);
    EXPECT_EQ(remembers.count(), 1);
    EXPECT_NE(rendered(*dialog).cacheKey(), before.cacheKey());
    EXPECT_EQ(lastEditText(), "Hello");
    EXPECT_FALSE(refreshTimer(*dialog).isActive());
}

TEST_F(EditorDialogTest, ClosingWithinTheDebounceStillRemembersTheEdit)
{
    auto dialog = open();
    child<QPlainTextEdit>(*dialog, "assetText")->setPlainText("last words");
    ASSERT_TRUE(rememberTimer(*dialog).isActive());
    // Destroying the dialog while the remember timer is still pending writes the edit anyway.
    dialog.reset();
    EXPECT_EQ(lastEditText(), "last words");
}

TEST_F(EditorDialogTest, FillingTheControlsMarksNothingAsChanged)
{
    auto dialog = open();
    document(*dialog).fontSize = 99;
    document(*dialog).padding = 3;
    document(*dialog).width = 300;
    document(*dialog).height = 100;
    // A fixed width of 300 turns automatic size off, which is why the width box becomes enabled.
    // Yet neither timer starts, because filling the controls is not an edit.
    fillControls(*dialog);
    EXPECT_EQ(child<QSpinBox>(*dialog, "assetFontSize")->value(), 99);
    EXPECT_FALSE(refreshTimer(*dialog).isActive());
    EXPECT_FALSE(rememberTimer(*dialog).isActive());
    EXPECT_TRUE(child<QSpinBox>(*dialog, "assetWidth")->isEnabled());
    // A user edit afterwards is stored and starts both timers.
    child<QSpinBox>(*dialog, "assetPadding")->setValue(10);
    EXPECT_EQ(document(*dialog).padding, 10);
    EXPECT_TRUE(refreshTimer(*dialog).isActive());
}

// One control per case: how to change it, and what the document must hold afterwards.
struct ControlEdit {
    const char* name;
    std::function<void(EditorDialog&)> edit;
    std::function<bool(const Document&)> check;
};

class EditorDialogControls : public EditorDialogTest, public testing::WithParamInterface<ControlEdit> {};

TEST_P(EditorDialogControls, EachControlEditsItsField)
{
    // Every case must also start the refresh timer, so each control edit is debounced like typing.
    auto dialog = open();
    GetParam().edit(*dialog);
    EXPECT_TRUE(GetParam().check(document(*dialog)));
    EXPECT_TRUE(refreshTimer(*dialog).isActive());
}

template <class T>
T* find(EditorDialog& dialog, const char* name)
{
    return dialog.findChild<T*>(QLatin1String(name));
}

INSTANTIATE_TEST_SUITE_P(
    Form, EditorDialogControls,
    testing::Values(
        ControlEdit{"FontSize", [](EditorDialog& d) { find<QSpinBox>(d, "assetFontSize")->setValue(100); },
                    [](const Document& doc) { return doc.fontSize == 100; }},
        ControlEdit{"LineSpacing", [](EditorDialog& d) { find<QSpinBox>(d, "assetLineSpacing")->setValue(20); },
                    [](const Document& doc) { return doc.lineSpacing == 20; }},
        ControlEdit{"StrokeWidth", [](EditorDialog& d) { find<QSpinBox>(d, "assetStrokeWidth")->setValue(7); },
                    [](const Document& doc) { return doc.strokeWidth == 7; }},
        ControlEdit{"Radius", [](EditorDialog& d) { find<QSpinBox>(d, "assetRadius")->setValue(30); },
                    [](const Document& doc) { return doc.radius == 30; }},
        ControlEdit{"ShadowXTakesBoth",
                    [](EditorDialog& d) {
                        // Y is set before X, and the check needs both values, so changing X must
                        // not lose the Y already stored.
                        find<QSpinBox>(d, "assetShadowY")->setValue(-5);
                        find<QSpinBox>(d, "assetShadowX")->setValue(6);
                    },
                    [](const Document& doc) { return doc.shadowX == 6 && doc.shadowY == -5; }},
        ControlEdit{"Bold", [](EditorDialog& d) { find<QCheckBox>(d, "assetBold")->setChecked(false); },
                    [](const Document& doc) { return !doc.bold; }},
        ControlEdit{"AlignmentRight", [](EditorDialog& d) { find<QComboBox>(d, "assetAlignment")->setCurrentIndex(2); },
                    [](const Document& doc) { return doc.alignment == 2; }},
        ControlEdit{"AlignmentLeft", [](EditorDialog& d) { find<QComboBox>(d, "assetAlignment")->setCurrentIndex(0); },
                    [](const Document& doc) { return doc.alignment == 1; }},
        ControlEdit{"FixedSize",
                    [](EditorDialog& d) {
                        // Only the width is changed, so the height stays at the default 240 when
                        // automatic size is turned off.
                        find<QCheckBox>(d, "assetAutomaticSize")->setChecked(false);
                        find<QSpinBox>(d, "assetWidth")->setValue(640);
                    },
                    [](const Document& doc) { return doc.width == 640 && doc.height == 240; }},
        ControlEdit{"Font",
                    [](EditorDialog& d) {
                        auto* box = find<QFontComboBox>(d, "assetFont");
                        // Whichever index differs from the current one is chosen, so a change is
                        // emitted whatever font is first on the test machine.
                        box->setCurrentIndex(box->currentIndex() == 0 ? 1 : 0);
                    },
                    [](const Document& doc) { return doc.font != "Microsoft YaHei" && !doc.font.isEmpty(); }}),
    [](const testing::TestParamInfo<ControlEdit>& info) { return std::string(info.param.name); });

TEST_F(EditorDialogTest, EmptyCardCannotBeAppliedOrExported)
{
    auto dialog = open();
    child<QPlainTextEdit>(*dialog, "assetText")->clear();
    // refresh() is called directly, so the status and button states are checked without waiting
    // for the timer.
    refresh(*dialog);
    EXPECT_FALSE(child<QPushButton>(*dialog, "assetApply")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*dialog, "assetExportPng")->isEnabled());
    // The fallback note is appended only when Microsoft YaHei is not installed on the test
    // machine.
    const QString fallback =
        QFontDatabase::hasFamily("Microsoft YaHei") ? QString() : uiText(" · 原字体不可用，已使用系统替代字体");
    EXPECT_EQ(status(*dialog), uiText("纯文字 · 透明底") + " · " + uiText("请输入文字") + fallback);
    apply(*dialog);
    // Applying an empty card leaves the dialog result at Rejected and saves no asset.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(dialog->savedAsset(), nullptr);
}

TEST_F(EditorDialogTest, RenderErrorShowsOnlyTheErrorAndBlocksApplyAndExport)
{
    auto dialog = open();
    child<QCheckBox>(*dialog, "assetAutomaticSize")->setChecked(false);
    // A fixed width of 40 pixels cannot hold the default text at size 64, so rendering reports
    // that the text does not fit.
    child<QSpinBox>(*dialog, "assetWidth")->setValue(40);
    refresh(*dialog);
    EXPECT_EQ(status(*dialog), uiText("文字超出指定图片尺寸，请换行、减小字号或增大尺寸"));
    EXPECT_FALSE(child<QPushButton>(*dialog, "assetApply")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*dialog, "assetExportPng")->isEnabled());
}

TEST_F(EditorDialogTest, ModeSwitchesKeepTheTextStyleAndRestoreEachModesPlate)
{
    auto dialog = open();
    setBackgroundMode(*dialog, true);
    // Background mode takes the banner preset's plate, black at alpha 160, and padding 32.
    EXPECT_EQ(document(*dialog).background.rgba(), qRgba(0, 0, 0, 160));  // the banner preset's plate
    EXPECT_EQ(document(*dialog).padding, 32);
    child<QSpinBox>(*dialog, "assetRadius")->setValue(40);
    setBackgroundMode(*dialog, false);
    EXPECT_EQ(document(*dialog).background.alpha(), 0);
    EXPECT_EQ(document(*dialog).padding, 24);
    // Back in text mode, the text mode's own padding 24 and radius 12 return, and the radius of 40
    // set in background mode stays with background mode.
    EXPECT_EQ(document(*dialog).radius, 12);
    // Typed in text mode, kept across the switch.
    child<QPlainTextEdit>(*dialog, "assetText")->setPlainText("typed");
    child<QSpinBox>(*dialog, "assetFontSize")->setValue(90);
    child<QCheckBox>(*dialog, "assetBold")->setChecked(false);
    child<QComboBox>(*dialog, "assetAlignment")->setCurrentIndex(0);
    child<QSpinBox>(*dialog, "assetLineSpacing")->setValue(30);
    document(*dialog).foreground = Qt::yellow;
    document(*dialog).strokeWidth = 9;  // a text-mode style that background mode does not take
    setBackgroundMode(*dialog, true);
    // Text and text style typed in text mode carry over to background mode. The stroke width of 9
    // does not: it becomes 0. Radius 40 comes back from the earlier background-mode edit.
    const Document& card = document(*dialog);
    EXPECT_EQ(card.text, "typed");
    EXPECT_EQ(card.fontSize, 90);
    EXPECT_FALSE(card.bold);
    EXPECT_EQ(card.alignment, 1);
    EXPECT_EQ(card.lineSpacing, 30);
    EXPECT_EQ(card.foreground.rgba(), QColor(Qt::yellow).rgba());
    EXPECT_EQ(card.radius, 40);
    EXPECT_EQ(card.strokeWidth, 0);
    EXPECT_TRUE(child<QPushButton>(*dialog, "assetBackgroundMode")->isChecked());
    EXPECT_TRUE(rowVisible(*dialog, "assetBackgroundControls"));
}

TEST_F(EditorDialogTest, TransparentPlateChoiceReturnsToTextAndBackgroundModeMakesItVisibleAgain)
{
    auto dialog = open();
    setBackgroundMode(*dialog, true);
    // The queued answer has alpha 0, which means a fully transparent plate.
    colours.push_back(QColor(200, 10, 10, 0));
    chooseColor(*dialog, &Document::background, "assetBackgroundColor");
    EXPECT_EQ(colourTitles.back(), uiText("选择颜色与透明度"));
    EXPECT_FALSE(backgroundMode(*dialog));
    setBackgroundMode(*dialog, true);
    // Turning background mode on again restores the chosen red but with alpha 160, so the plate is
    // visible again.
    EXPECT_EQ(document(*dialog).background.rgba(), qRgba(200, 10, 10, 160));
}

TEST_F(EditorDialogTest, ChosenColourIsStoredAndShownAndACancelChangesNothing)
{
    auto dialog = open();
    colours.push_back(QColor(1, 2, 3, 4));
    chooseColor(*dialog, &Document::stroke, "assetStrokeColor");
    EXPECT_EQ(document(*dialog).stroke.rgba(), qRgba(1, 2, 3, 4));
    // The button text is #AARRGGBB, so rgba(1, 2, 3, 4) reads "#04010203".
    EXPECT_EQ(child<QPushButton>(*dialog, "assetStrokeColor")->text(), "#04010203");
    EXPECT_TRUE(refreshTimer(*dialog).isActive());
    refreshTimer(*dialog).stop();
    chooseColor(*dialog, &Document::stroke, "assetStrokeColor");  // no answer: cancelled
    // The empty queue answers with an invalid colour. The chooser still received the current
    // colour as its start, and nothing is stored or scheduled.
    EXPECT_EQ(colourInitials.back().rgba(), qRgba(1, 2, 3, 4));
    EXPECT_EQ(document(*dialog).stroke.rgba(), qRgba(1, 2, 3, 4));
    EXPECT_FALSE(refreshTimer(*dialog).isActive());
}

struct ExportCase {
    const char* name;
    // An empty answer stands for a cancelled save dialog.
    const char* answer;  // relative to the test folder; empty = cancelled
    const char* written;
};

class EditorDialogExport : public EditorDialogTest, public testing::WithParamInterface<ExportCase> {};

// ".png" is appended unless the path already ends in it, in any letter case. "card" becomes
// "card.png" and "card.jpg" becomes "card.jpg.png", while "card.PNG" and "card.Png" are kept.
TEST_P(EditorDialogExport, ChosenPathGetsAPngSuffixOnlyWhenItHasNone)
{
    auto dialog = open();
    const QString answer = QString::fromLatin1(GetParam().answer);
    saveAnswer = answer.isEmpty() ? QString() : folder.path() + "/" + answer;
    exportImage(*dialog);
    ASSERT_EQ(saveQuestions.size(), 1u);
    EXPECT_EQ(saveQuestions[0],
              uiText("导出 PNG 图片") + "|" + uiText("文字图片.png") + "|" + uiText("PNG 图片 (*.png)"));
    if (answer.isEmpty()) {
        // On a cancel, no file of either letter case appears in the test folder.
        EXPECT_TRUE(QDir(folder.path()).entryList({"*.png", "*.PNG"}).isEmpty());
        return;
    }
    const QString written = folder.path() + "/" + GetParam().written;
    // The written file has the size of the picture shown in the dialog.
    EXPECT_EQ(QImage(written).size(), rendered(*dialog).size());
    EXPECT_EQ(status(*dialog), uiText("PNG 已导出：%1").arg(written));
}

INSTANTIATE_TEST_SUITE_P(Paths, EditorDialogExport,
                         testing::Values(ExportCase{"WithoutSuffix", "card", "card.png"},
                                         ExportCase{"OtherSuffix", "card.jpg", "card.jpg.png"},
                                         ExportCase{"UpperCaseSuffix", "card.PNG", "card.PNG"},
                                         ExportCase{"MixedCaseSuffix", "card.Png", "card.Png"},
                                         ExportCase{"Cancelled", "", ""}),
                         [](const testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

TEST_F(EditorDialogTest, ExportFailureShowsTheStoresMessage)
{
    auto dialog = open();
    // The parent folders do not exist, so saving fails and the store's reason appears in the
    // status.
    saveAnswer = folder.path() + "/missing/dir/card.png";
    exportImage(*dialog);
    // Only the first five characters of the translated message, ahead of its %1 part, are
    // compared, since the rest is the store's message.
    EXPECT_TRUE(status(*dialog).startsWith(uiText("PNG 保存失败：%1").left(5)));
}

TEST_F(EditorDialogTest, ExportRendersPendingEditsFirst)
{
    auto dialog = open();
    child<QPlainTextEdit>(*dialog, "assetText")->setPlainText("A much longer line than before");
    // The refresh is still pending when export is asked for.
    ASSERT_TRUE(refreshTimer(*dialog).isActive());
    saveAnswer = folder.path() + "/fresh.png";
    exportImage(*dialog);
    QString error;
    // The exported size matches a fresh render of the current document, not the stale preview
    // shown before the edit.
    EXPECT_EQ(QImage(saveAnswer).size(), Assets::render(document(*dialog), error).size());
}

TEST_F(EditorDialogTest, ImportedPictureMakesAPictureCardAndKeepsTheText)
{
    auto dialog = open();
    child<QPlainTextEdit>(*dialog, "assetText")->setPlainText("mine");
    // A crop set before the import must not survive it: the import clears the crop.
    document(*dialog).crop = QRect(1, 1, 2, 2);
    openAnswer = picture("photo.png", 90, 60);
    find<QPushButton>(*dialog, "assetImportImage")->click();
    ASSERT_EQ(openQuestions.size(), 1u);
    EXPECT_EQ(openQuestions[0], uiText("添加 / 替换本地图片") + "|" + uiText("图片 (*.png *.jpg *.jpeg *.bmp)"));
    const Document& card = document(*dialog);
    EXPECT_TRUE(backgroundMode(*dialog));
    EXPECT_EQ(card.text, "mine");
    EXPECT_EQ(card.padding, 0);
    EXPECT_EQ(card.radius, 0);
    // The import switches to background mode with a transparent plate, no padding, no radius and
    // automatic width (-1). The typed text is kept.
    EXPECT_EQ(card.width, -1);
    EXPECT_EQ(card.background.alpha(), 0);
    EXPECT_FALSE(card.crop.isValid());
    EXPECT_EQ(card.sourceImage.size(), QSize(90, 60));
    EXPECT_EQ(card.sourceName, "photo.png");
    Assets::RenderPlan plan;
    QString error;
    ASSERT_TRUE(Assets::planRender(card, plan, error));
    // Padding 0: the picture is scaled, keeping its shape, to the whole automatic card.
    const double scale = std::min(plan.size.width() / 90.0, plan.size.height() / 60.0);
    const QSizeF fitted(std::floor(90 * scale + 1e-9), std::floor(60 * scale + 1e-9));
    EXPECT_NEAR(plan.pictureTarget.width(), fitted.width(), 1.0);
    EXPECT_NEAR(plan.pictureTarget.height(), fitted.height(), 1.0);
    // The fitted picture is centred horizontally within half a pixel.
    EXPECT_NEAR(plan.pictureTarget.center().x(), plan.size.width() / 2.0, 0.5);
    EXPECT_EQ(rendered(*dialog).size(), plan.size);
    EXPECT_TRUE(child<QCheckBox>(*dialog, "assetCropMode")->isEnabled());
    // The text-mode slot keeps the typed text and gets no picture, so returning to text mode shows
    // the card without it.
    EXPECT_EQ(textSlot(*dialog).text, "mine");
    EXPECT_TRUE(textSlot(*dialog).sourceImage.isNull());
}

TEST_F(EditorDialogTest, FailedImportShowsWhyAndChangesNothing)
{
    auto dialog = open();
    // A width of 4097 is one pixel over the 4096 limit.
    openAnswer = picture("huge.png", 4097, 4);
    find<QPushButton>(*dialog, "assetImportImage")->click();
    EXPECT_EQ(status(*dialog), uiText("请选择不超过 4096 × 4096 像素的 PNG、JPEG 或 BMP 图片"));
    EXPECT_FALSE(backgroundMode(*dialog));
    EXPECT_TRUE(document(*dialog).sourceImage.isNull());
    // A failed import leaves the mode, the picture and the refresh timer untouched.
    EXPECT_FALSE(refreshTimer(*dialog).isActive());
}

TEST_F(EditorDialogTest, CropSelectedInThePreviewIsStoredAndResetClearsIt)
{
    Document card = pictureCard();
    auto dialog = open(savedAsset(card));
    auto* cropMode = child<QCheckBox>(*dialog, "assetCropMode");
    ASSERT_TRUE(cropMode->isEnabled());
    cropMode->setChecked(true);
    auto* preview = child<Assets::Preview>(*dialog, "assetPreview");
    // The signal is emitted directly, as if a rectangle had been dragged in the preview.
    emit preview->cropSelected(QRect(4, 5, 20, 10));
    EXPECT_EQ(document(*dialog).crop, QRect(4, 5, 20, 10));
    // Crop mode switches itself off once a rectangle is taken.
    EXPECT_FALSE(cropMode->isChecked());
    ASSERT_TRUE(refreshTimer(*dialog).isActive());
    const qint64 before = rendered(*dialog).cacheKey();
    ASSERT_TRUE(waitFor(refreshTimer(*dialog)) && renderShown(*dialog));
    EXPECT_NE(rendered(*dialog).cacheKey(), before);
    Assets::RenderPlan plan;
    QString error;
    ASSERT_TRUE(Assets::planRender(document(*dialog), plan, error));
    // The render plan uses the stored crop as the source rectangle of the picture.
    EXPECT_EQ(plan.pictureSource, QRect(4, 5, 20, 10));
    EXPECT_TRUE(child<QPushButton>(*dialog, "assetResetCrop")->isEnabled());
    child<QPushButton>(*dialog, "assetResetCrop")->click();
    EXPECT_FALSE(document(*dialog).crop.isValid());
}

TEST_F(EditorDialogTest, PresetsOutsideTheListChangeNothingAndAValidOneRemovesThePicture)
{
    Document card;
    QString error;
    // The limited-offer template gives a background-mode card with a picture and a text box.
    ASSERT_TRUE(Assets::applyImageTemplate(card, "limited-offer", error));
    card.text = "offer";
    auto dialog = open(savedAsset(card));
    ASSERT_TRUE(backgroundMode(*dialog));
    // -1 and 6 lie outside the preset list, so the picture stays and no refresh is scheduled.
    for (int preset : {-1, 6}) {
        selectPreset(*dialog, preset);
        EXPECT_FALSE(document(*dialog).sourceImage.isNull());
        EXPECT_FALSE(refreshTimer(*dialog).isActive());
    }
    // Preset 3 drops the template's picture, source and text box, returns to automatic width with
    // a red plate, and keeps the text.
    selectPreset(*dialog, 3);
    const Document& after = document(*dialog);
    EXPECT_TRUE(after.sourceImage.isNull());
    EXPECT_TRUE(after.source.isEmpty());
    EXPECT_FALSE(after.textBox.isValid());
    EXPECT_EQ(after.width, -1);
    EXPECT_EQ(after.background.rgba(), qRgb(0xc9, 0x37, 0x36));
    EXPECT_EQ(after.text, "offer");
    // The background list starts at preset 2, so preset 3 sits in row 1.
    EXPECT_EQ(find<QListWidget>(*dialog, "assetStyleList")->currentRow(), 1);
}

TEST_F(EditorDialogTest, PresetListFollowsTheModeAndIgnoresChangesWhileFilling)
{
    auto dialog = open();
    auto* list = child<QListWidget>(*dialog, "assetStyleList");
    // Rows map to presets by their UserRole data. In the text list, row 2 holds preset 5.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->data(Qt::UserRole).toInt(), 5);
    EXPECT_EQ(list->item(0)->text(), uiText("透明白字") + "\n" + uiText("透明底 · 不含底板或图片"));
    list->setCurrentRow(1);
    // Row 1 of the text list sets a stroke width of 5.
    EXPECT_EQ(document(*dialog).strokeWidth, 5);  // "Outlined text"
    setBackgroundMode(*dialog, true);
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toInt(), 2);
    // The text mode's chosen preset is not in the background list, so no row is current there.
    EXPECT_EQ(list->currentRow(), -1);
    setBackgroundMode(*dialog, false);
    // Returning to text mode selects row 1 again.
    EXPECT_EQ(list->currentRow(), 1);  // the text mode's choice is remembered
}

TEST_F(EditorDialogTest, ApplySavesARevisionAndAccepts)
{
    auto dialog = open();
    // Giving the card a picture makes apply store that picture as well as the document.
    document(*dialog).sourceImage = AssetTest::solidImage(20, 20);
    apply(*dialog);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_NE(dialog->savedAsset(), nullptr);
    // After saving, the dialog's document takes the stored picture's "source-" name, the same one
    // the saved asset carries.
    EXPECT_TRUE(document(*dialog).source.startsWith("source-"));  // the stored picture is adopted
    EXPECT_EQ(document(*dialog).source, dialog->savedAsset()->document.source);
    QString error;
    // The saved id loads back from the store, and the last edit holds the applied text.
    EXPECT_TRUE(store.load(dialog->savedAsset()->id, error));
    EXPECT_EQ(lastEditText(), QString::fromUtf8("直播标题"));
}

TEST_F(EditorDialogTest, FailedSaveKeepsTheDialogOpenWithTheStoresMessage)
{
    // A plain file sits where the store's parent folder should be, so the store cannot create its
    // folder.
    QFile blocker(folder.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store is replaced before open(), so the dialog uses the blocked store.
    store = Assets::Store(folder.path() + "/blocked/assets");
    auto dialog = open();
    apply(*dialog);
    // A failed save leaves the dialog result at Rejected, saves no asset, and shows the store's
    // message.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(dialog->savedAsset(), nullptr);
    EXPECT_EQ(status(*dialog), uiText("无法创建素材目录"));
}

TEST_F(EditorDialogTest, AdvancedRowsAppearWithADownArrow)
{
    auto dialog = open();
    auto* toggle = child<QToolButton>(*dialog, "assetAdvancedToggle");
    // Collapsed shows a right arrow, expanded a down arrow, and the advanced row follows the
    // toggle.
    EXPECT_EQ(toggle->arrowType(), Qt::RightArrow);
    toggle->setChecked(true);
    EXPECT_TRUE(rowVisible(*dialog, "assetAdvancedControls"));
    EXPECT_EQ(toggle->arrowType(), Qt::DownArrow);
    toggle->setChecked(false);
    EXPECT_FALSE(rowVisible(*dialog, "assetAdvancedControls"));
}

TEST_F(EditorDialogTest, LanguageChangeRetranslatesButtonsAndAHostsApplyText)
{
    auto dialog = open();
    // The host's text goes through uiText, so it is translated while English is active, and the
    // dialog shows it instead of its own apply label.
    dialog->setApplyText(uiText("保存素材并关闭"));
    {
        AssetTest::LanguageScope english("en");
        EXPECT_EQ(child<QPushButton>(*dialog, "assetExportPng")->text(), "Export PNG…");
        EXPECT_EQ(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text(), "Cancel");
        EXPECT_EQ(child<QPushButton>(*dialog, "assetApply")->text(), uiText("保存素材并关闭"));
        // Checks that the English form really differs, so the apply check above cannot pass by
        // accident.
        EXPECT_NE(uiText("保存素材并关闭"), QString::fromUtf8("保存素材并关闭"));
        EXPECT_EQ(child<QComboBox>(*dialog, "assetAlignment")->itemText(0), "Left");
        EXPECT_EQ(child<QPushButton>(*dialog, "assetTextColor")->accessibleName(),
                  uiText("文字颜色 / 透明度") + uiText("，可调整透明度"));
        EXPECT_EQ(child<QPushButton>(*dialog, "assetPlainTextMode")->text(),
                  "Text only · Selected\nTransparent · Overlay directly on video");
        EXPECT_EQ(child<QListWidget>(*dialog, "assetStyleList")->item(0)->text(),
                  "White text\nTransparent · No panel or image");
    }
    // When the scope ends, Chinese returns and the host's text is shown in its Chinese form again.
    EXPECT_EQ(child<QPushButton>(*dialog, "assetApply")->text(), QString::fromUtf8("保存素材并关闭"));
}

// The image library page.

std::vector<QString> visibleTemplates(QListWidget* list)
{
    // Collects the template ids of the rows not hidden by the filters, in list order.
    std::vector<QString> ids;
    for (int i = 0; i < list->count(); ++i) {
        if (!list->item(i)->isHidden()) ids.push_back(list->item(i)->data(Qt::UserRole).toString());
    }
    return ids;
}

TEST_F(EditorDialogTest, LibraryOnANewCardAppliesTheFirstTemplateWithTheCurrentText)
{
    auto dialog = open();
    // On a new card, opening the library switches to background mode and applies the first
    // template, keeping the current text.
    dialog->showImageLibrary();
    EXPECT_TRUE(backgroundMode(*dialog));
    EXPECT_EQ(document(*dialog).source, ":/image-templates/backgrounds/welcome-ribbon.png");
    EXPECT_EQ(document(*dialog).text, QString::fromUtf8("直播标题"));
    auto* list = child<QListWidget>(*dialog, "assetImageTemplateList");
    EXPECT_EQ(list->currentRow(), 0);
    // Eighteen templates are listed.
    EXPECT_EQ(list->count(), 18);
    EXPECT_TRUE(child<QWidget>(*dialog, "assetImageTemplates")->isVisibleTo(dialog.get()));
    // Only the first nine characters are compared, because the status goes on with notes such as
    // the one checked next.
    EXPECT_EQ(status(*dialog).left(9), uiText("带背景 · 图片模板").left(9));
    EXPECT_TRUE(status(*dialog).contains(uiText(" · 模板文字自动适应版式")));
    EXPECT_EQ(child<QLabel>(*dialog, "assetPreviewType")->text(), uiText("带背景 · 图片模板"));

    // The sample text button brings the template's own text.
    child<QPushButton>(*dialog, "assetUseTemplateText")->click();
    EXPECT_EQ(document(*dialog).text, QString::fromUtf8("欢迎来到直播间"));
}

TEST_F(EditorDialogTest, BlankTextTakesTheTemplatesSampleText)
{
    auto dialog = open();
    // Text made only of spaces and line breaks counts as blank, so the template's sample text
    // replaces it.
    child<QPlainTextEdit>(*dialog, "assetText")->setPlainText("  \n ");
    ASSERT_TRUE(selectImageTemplate(*dialog, "thanks-board"));
    EXPECT_EQ(document(*dialog).text, QString::fromUtf8("感谢陪伴\n记得常来"));
    child<QPlainTextEdit>(*dialog, "assetText")->setPlainText(" padded ");
    ASSERT_TRUE(selectImageTemplate(*dialog, "notice-paper"));
    EXPECT_EQ(document(*dialog).text, " padded ");  // kept untrimmed
    // An unknown id returns false, shows a message, and leaves the template applied before in
    // place.
    EXPECT_FALSE(selectImageTemplate(*dialog, "nope"));
    EXPECT_EQ(status(*dialog), uiText("未找到图片模板"));
    EXPECT_EQ(document(*dialog).source, ":/image-templates/backgrounds/notice-paper.png");
}

TEST_F(EditorDialogTest, TemplateOnAnExistingAssetKeepsTheTextAndTextModeReturnsTheOldCard)
{
    Document card;
    card.text = "existing";
    card.strokeWidth = 7;
    auto dialog = open(savedAsset(card));
    // On an existing asset, opening the library applies no template until one is chosen.
    dialog->showImageLibrary();
    EXPECT_TRUE(backgroundMode(*dialog));
    EXPECT_TRUE(document(*dialog).sourceImage.isNull());  // no template applied by itself
    auto* list = child<QListWidget>(*dialog, "assetImageTemplateList");
    list->setCurrentRow(4);
    EXPECT_EQ(document(*dialog).source, ":/image-templates/backgrounds/fan-ribbon.png");
    EXPECT_EQ(document(*dialog).text, "existing");
    // The template card drops the stroke width to 0. Text mode later restores the old card's 7 and
    // shows no picture.
    EXPECT_EQ(document(*dialog).strokeWidth, 0);
    setBackgroundMode(*dialog, false);
    EXPECT_EQ(document(*dialog).strokeWidth, 7);
    EXPECT_TRUE(document(*dialog).sourceImage.isNull());
}

TEST_F(EditorDialogTest, SameTemplateAgainDoesNothingAndTheKeyboardChoosesAnother)
{
    auto dialog = open();
    dialog->showImageLibrary();
    auto* list = child<QListWidget>(*dialog, "assetImageTemplateList");
    // Stopping the timer first shows that choosing the current row again schedules nothing.
    refreshTimer(*dialog).stop();
    list->setCurrentRow(0);
    EXPECT_FALSE(refreshTimer(*dialog).isActive());
    list->setFocus();
    // The list takes the Right key to the next template, which is applied.
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(document(*dialog).source, ":/image-templates/backgrounds/follow-ribbon.png");
}

TEST_F(EditorDialogTest, CategoryAndSearchFilterTheTemplates)
{
    auto dialog = open();
    dialog->showImageLibrary();
    auto* category = child<QComboBox>(*dialog, "assetTemplateCategory");
    auto* search = child<QLineEdit>(*dialog, "assetTemplateSearch");
    auto* list = child<QListWidget>(*dialog, "assetImageTemplateList");
    ASSERT_EQ(category->count(), 5);
    EXPECT_EQ(category->itemText(0), uiText("全部分类"));
    // The "all categories" entry has no data, which means no category filter. The other entries
    // carry the Chinese category name as data.
    EXPECT_FALSE(category->itemData(0).isValid());
    EXPECT_EQ(category->itemData(4).toString(), QString::fromUtf8("公告提醒"));
    category->setCurrentIndex(4);
    EXPECT_EQ(visibleTemplates(list),
              (std::vector<QString>{"notice-paper", "schedule-board", "be-right-back", "chat-rules"}));
    // Filtering only hides rows. Row 0 stays current even though welcome-ribbon is hidden in this
    // category.
    EXPECT_EQ(list->currentRow(), 0);  // filtering leaves the current item

    category->setCurrentIndex(0);
    // The surrounding spaces are trimmed before matching, and the search applies across all
    // categories.
    search->setText(QString::fromUtf8(" 直播 "));
    EXPECT_EQ(visibleTemplates(list), (std::vector<QString>{"welcome-ribbon", "share-ribbon", "special-price",
                                                            "new-product", "notice-paper", "chat-rules"}));
    search->clear();
    EXPECT_EQ(visibleTemplates(list).size(), 18u);
}

TEST_F(EditorDialogTest, EnglishSearchAndALanguageChangeKeepTheCategoryAndFilter)
{
    auto dialog = open();
    dialog->showImageLibrary();
    auto* category = child<QComboBox>(*dialog, "assetTemplateCategory");
    auto* search = child<QLineEdit>(*dialog, "assetTemplateSearch");
    auto* list = child<QListWidget>(*dialog, "assetImageTemplateList");
    category->setCurrentIndex(1);
    const std::vector<QString> before = visibleTemplates(list);
    QSignalSpy comboChanges(category, &QComboBox::currentIndexChanged);
    AssetTest::LanguageScope english("en");
    // Retranslating the category names emits no index change, so the chosen category and the
    // visible templates stay as they were.
    EXPECT_EQ(comboChanges.count(), 0);
    EXPECT_EQ(category->currentIndex(), 1);
    EXPECT_EQ(category->itemText(1), "Welcome & engagement");
    EXPECT_EQ(visibleTemplates(list), before);
    EXPECT_EQ(list->item(3)->text(), "Share the stream");
    EXPECT_EQ(list->item(3)->toolTip(),
              "Share the stream · Welcome & engagement\nShare the fun · Join us\nKeeps your current text. Text, font, "
              "and colors remain editable");
    // As checked here, "SHARE" matches "Share the stream", so the English search ignores letter
    // case.
    search->setText("SHARE");
    EXPECT_EQ(visibleTemplates(list), std::vector<QString>{"share-ribbon"});
}

}  // namespace
