// The editor dialog's construction and its form of controls.
#include "assets/editor_dialog.h"

#include "assets/asset_preview.h"
#include "assets/form_labels.h"
#include "assets/image_templates.h"
#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace Assets {

namespace {

// One sheet set on the dialog styles every control. Each selector starts with #assetEditorDialog
// so that these rules outrank a sheet set on the application. The object names used here are the
// ones the constructor and buildControls give, and must stay in step with them.
const char* const dialogStyle =
    "#assetEditorDialog, #assetEditorControls { background:#101d2c; color:#dce8f3; }"
    "#assetEditorDialog QSpinBox { background:#0e1b29; color:#eef4f9; border:1px solid #334e63; border-radius:4px; "
    "padding:5px; padding-right:22px; }"
    // A spin box with its own border and padding gets its buttons from the sheet too, or they
    // shrink to slivers without arrows.
    "#assetEditorDialog QSpinBox::up-button, #assetEditorDialog QSpinBox::down-button { width:18px; "
    "border-left:1px solid #334e63; background:#16334a; }"
    "#assetEditorDialog QSpinBox::up-button { subcontrol-origin:border; subcontrol-position:top right; "
    "border-top-right-radius:4px; }"
    "#assetEditorDialog QSpinBox::down-button { subcontrol-origin:border; subcontrol-position:bottom right; "
    "border-bottom-right-radius:4px; border-top:1px solid #334e63; }"
    "#assetEditorDialog QSpinBox::up-button:hover, #assetEditorDialog QSpinBox::down-button:hover { "
    "background:#1f4763; }"
    "#assetEditorDialog QSpinBox::up-arrow { image:url(:/asset-editor/spin-up.png); width:10px; height:6px; }"
    "#assetEditorDialog QSpinBox::down-arrow { image:url(:/asset-editor/spin-down.png); width:10px; height:6px; }"
    // A box the card's size does not use (automatic size, a template's text box) must look
    // unusable: a greyed face, dim text, no arrows.
    "#assetEditorDialog QSpinBox:disabled { background:#182736; color:#5f7689; border-color:#22364a; }"
    "#assetEditorDialog QSpinBox::up-button:disabled, #assetEditorDialog QSpinBox::down-button:disabled { "
    "background:#182736; border-color:#22364a; }"
    "#assetEditorDialog QSpinBox::up-arrow:disabled, #assetEditorDialog QSpinBox::down-arrow:disabled { "
    "image:none; }"
    // Every other field and button has the editor's own face too, in either theme: the
    // launcher's sheet would draw them as its own boxes on the navy panes. Field text is a
    // shade lighter than the labels, so that the placeholder made from it at half strength
    // still reads on the field.
    "#assetEditorDialog QLineEdit, #assetEditorDialog QComboBox, #assetEditorDialog QPlainTextEdit { "
    "background:#0e1b29; color:#eef4f9; border:1px solid #334e63; border-radius:4px; padding:5px; }"
    "#assetEditorDialog QComboBox { padding-right:22px; }"
    "#assetEditorDialog QComboBox::drop-down { width:18px; border:none; border-left:1px solid #334e63; }"
    "#assetEditorDialog QComboBox::down-arrow { image:url(:/asset-editor/spin-down.png); width:10px; height:6px; }"
    "#assetEditorDialog QComboBox QAbstractItemView { background:#0e1b29; color:#dce8f3; border:1px solid #334e63; "
    "selection-background-color:#164d5b; selection-color:#e1fff6; }"
    "#assetEditorDialog QLineEdit:focus, #assetEditorDialog QComboBox:focus, #assetEditorDialog QPlainTextEdit:focus, "
    "#assetEditorDialog QSpinBox:focus { border-color:#39c6b2; }"
    "#assetEditorDialog QPushButton { background:#193142; color:#dce8f3; border:1px solid #334e63; "
    "border-radius:4px; padding:6px 10px; font-size:12px; }"
    "#assetEditorDialog QPushButton:hover { background:#1f4763; }"
    "#assetEditorDialog QPushButton:focus { border-color:#39c6b2; }"
    "#assetEditorDialog QPushButton:disabled { background:#182736; color:#5f7689; border-color:#22364a; }"
    "#assetEditorDialog QCheckBox { color:#dce8f3; spacing:6px; }"
    // The box and its mark are the editor's own too: the launcher's light palette would draw
    // a white box whose light mark cannot be seen.
    "#assetEditorDialog QCheckBox::indicator { width:12px; height:12px; border:1px solid #6b8ca3; "
    "border-radius:3px; background:transparent; }"
    "#assetEditorDialog QCheckBox::indicator:checked { background:#39c6b2; border-color:#39c6b2; "
    "image:url(:/asset-editor/check.png); }"
    "#assetEditorDialog QCheckBox::indicator:disabled { background:#182736; border-color:#22364a; }"
    "#assetEditorDialog QCheckBox::indicator:checked:disabled { background:#2b5a5a; border-color:#2b5a5a; }"
    // The launcher's light theme would draw the pane dividers as bright bars across the dark panes.
    "#assetEditorDialog QSplitter::handle { background:#1a2c3d; }"
    "#assetEditorDialog QSplitter::handle:hover { background:#39c6b2; }"
    "#assetEditorDialog QGroupBox { color:#dce8f3; border:1px solid #334e63; border-radius:6px; margin-top:10px; "
    "padding-top:8px; }"
    "#assetEditorDialog QGroupBox::title { subcontrol-origin:margin; left:10px; padding:0 5px; }"
    // Named with the dialog, so that they rank above the dialog's rule for every push button.
    "#assetEditorDialog #assetPlainTextMode, #assetEditorDialog #assetBackgroundMode { text-align:left; "
    "padding:10px 16px; border:2px solid #334e63; border-radius:7px; color:#b4c9d7; background:#101d2c; "
    "font-size:14px; }"
    "#assetEditorDialog #assetPlainTextMode:checked, #assetEditorDialog #assetBackgroundMode:checked { "
    "border-color:#39c6b2; color:#e1fff6; background:#16434b; }"
    "#assetPreviewType { color:#a9f4df; background:#16434b; border:1px solid #356669; border-radius:4px; "
    "padding:5px 9px; }"
    "#assetPreviewMaterial, #assetTransparentHint { color:#a9c8d6; padding:8px; background:#132737; "
    "border-radius:4px; }"
    // The rules above colour only the widgets they name; every other label would keep
    // the palette's dark text on the dark panels. A type selector ranks below the
    // named rules, so those keep their own colours.
    "QLabel { color:#dce8f3; }";

// The label's text property is bound through UiLanguage to the given source text rather than set
// once here.
QLabel* boundLabel(const char* source)
{
    auto* label = new QLabel;
    UiLanguage::bind(label, "text", source);
    // Long English row labels wrap instead of pushing the form past its pane.
    label->setWordWrap(true);
    return label;
}

// A spin box in a form row has no text of its own, so its accessible name is bound the way a
// label's text is; the object name ties it to the style sheet.
QSpinBox* spinBox(const char* name, int low, int high, const char* label)
{
    auto* box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(low, high);
    UiLanguage::bind(box, "accessibleName", label);
    return box;
}

bool hasPicture(const Document& document)
{
    // Whether a card has a picture depends only on the loaded image; the file name is not
    // consulted.
    return !document.sourceImage.isNull();
}

// What a text-mode card keeps of a card that had a plate or a picture.
void stripToText(Document& document)
{
    // No picture and a background with alpha 0 is what the constructor reads as a text card, so
    // both go. A width and height of -1 are what fillControls reads as automatic size (any side
    // below 1), and padding and radius get fixed values.
    document.background = Qt::transparent;
    document.sourceImage = QImage();
    document.source.clear();
    document.sourceName.clear();
    document.crop = QRect();
    document.textBox = QRect();
    document.width = -1;
    document.height = -1;
    document.padding = 24;
    document.radius = 12;
}

}  // namespace

// Sets up two working copies before any widget exists: backgroundModeDocument ends with a picture
// or a plate whose alpha is not zero, and textModeDocument ends with neither. `document` starts as
// whichever copy matches the chosen mode.
EditorDialog::EditorDialog(Store assetStore, std::shared_ptr<const Asset> asset, QWidget* parent)
    : QDialog(parent), store(std::move(assetStore)), choosers(systemChoosers())
{
    QString resumeError;
    // With no asset given, the last edit is resumed; on failure the default document stays and the
    // message is shown at the end of construction.
    if (asset) {
        document = asset->document;
    } else {
        Document resumed;
        if (store.loadLastEdit(resumed, resumeError)) document = resumed;
    }
    editing = asset != nullptr;
    // Only an asset being edited can open in background mode, and only when it has a picture or a
    // visible plate. A resumed last edit always opens in text mode, and its plate or picture is
    // kept in backgroundModeDocument.
    backgroundMode = editing && (hasPicture(document) || document.background.alpha() != 0);
    backgroundModeDocument = document;
    // For example, a text card opened for editing has no picture and alpha 0, so its background
    // copy gets the preset while `document` keeps no plate.
    if (!hasPicture(backgroundModeDocument) && backgroundModeDocument.background.alpha() == 0) {
        applyPreset(backgroundModeDocument, 2);  // background mode starts with a visible plate
    }
    textModeDocument = document;
    if (hasPicture(textModeDocument) || textModeDocument.background.alpha() != 0) stripToText(textModeDocument);
    if (!backgroundMode) document = textModeDocument;

    // This object name is what every selector in the dialog's style sheet starts with.
    setObjectName(QStringLiteral("assetEditorDialog"));
    UiLanguage::bind(this, "windowTitle", "素材库 · 图片与文字编辑");
    setStyleSheet(QLatin1String(dialogStyle));
    resize(1260, 840);
    setMinimumSize(1040, 640);
    // The dialog shrinks to fit the screen, leaving 32 and 64 pixels spare. For an available area
    // of 1280 × 720 it becomes 1248 × 656; the minimum size still keeps it at least 1040 × 640.
    if (QScreen* shown = screen()) {
        const QRect available = shown->availableGeometry();
        resize(std::min(width(), available.width() - 32), std::min(height(), available.height() - 64));
    }

    auto* layout = new QVBoxLayout(this);
    auto* modeRow = new QHBoxLayout;
    plainTextMode = new QPushButton;
    plainTextMode->setObjectName(QStringLiteral("assetPlainTextMode"));
    backgroundModeButton = new QPushButton;
    backgroundModeButton->setObjectName(QStringLiteral("assetBackgroundMode"));
    auto* modes = new QButtonGroup(this);
    // Exclusive, so checking one mode button unchecks the other.
    modes->setExclusive(true);
    for (QPushButton* button : {plainTextMode, backgroundModeButton}) {
        button->setCheckable(true);
        // Not auto-default, so Enter goes to the default Apply button even while a mode button has
        // focus.
        button->setAutoDefault(false);
        button->setMinimumHeight(68);
        modes->addButton(button);
        modeRow->addWidget(button, 1);
    }
    // Connected to clicked, not toggled, so only a press switches modes; setting a check state
    // from code does not.
    connect(plainTextMode, &QPushButton::clicked, this, [this] { setBackgroundMode(false); });
    connect(backgroundModeButton, &QPushButton::clicked, this, [this] { setBackgroundMode(true); });
    layout->addLayout(modeRow);

    splitter = new QSplitter(Qt::Horizontal);
    layout->addWidget(splitter, 1);
    // Called after the splitter exists and before the other two panes are added. setSizes below
    // gives three sizes, one per pane in the order they were added.
    buildLibrary();

    auto* scroll = new QScrollArea;
    controlsPane = scroll;
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(330);
    auto* controls = new QWidget;
    controls->setObjectName(QStringLiteral("assetEditorControls"));
    // A plain QWidget paints a style sheet background only with this attribute set.
    controls->setAttribute(Qt::WA_StyledBackground);
    auto* controlsLayout = new QVBoxLayout(controls);
    // Nothing follows the controls: the column keeps no margin under them, so that at the
    // dialog's smallest size they all show without scrolling.
    QMargins controlsMargins = controlsLayout->contentsMargins();
    controlsMargins.setBottom(0);
    controlsLayout->setContentsMargins(controlsMargins);
    form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    controlsLayout->addLayout(form);
    // The stretch below the form keeps its rows at the top of the column.
    controlsLayout->addStretch(1);
    scroll->setWidget(controls);
    splitter->addWidget(scroll);

    auto* previewPane = new QWidget;
    auto* previewLayout = new QVBoxLayout(previewPane);
    auto* previewRow = new QHBoxLayout;
    previewRow->addWidget(boundLabel("导出效果"));
    previewRow->addStretch(1);
    previewType = new QLabel;
    previewType->setObjectName(QStringLiteral("assetPreviewType"));
    previewRow->addWidget(previewType);
    previewLayout->addLayout(previewRow);
    previewLayout->addWidget(boundLabel("预览环境 · 仅用于查看，不影响导出"));
    auto* environment = new QComboBox;
    environment->setObjectName(QStringLiteral("assetPreviewEnvironment"));
    UiLanguage::bind(environment, "accessibleName", "预览环境，不改变素材背景");
    UiLanguage::items(environment, {"棋盘格 · 检查透明区域", "深色预览环境", "浅色预览环境"});
    previewLayout->addWidget(environment);
    preview = new Preview;
    // The chosen index goes straight to the preview; it changes only what is shown, never the
    // document.
    connect(environment, &QComboBox::currentIndexChanged, preview, &Preview::setBackground);
    previewLayout->addWidget(preview, 1);
    previewMaterial = new QLabel;
    previewMaterial->setObjectName(QStringLiteral("assetPreviewMaterial"));
    previewMaterial->setWordWrap(true);
    previewLayout->addWidget(previewMaterial);
    QLabel* note = boundLabel("棋盘格和预览环境不会写入 PNG。文字支持换行；字号与图片尺寸均以像素计。");
    note->setWordWrap(true);
    previewLayout->addWidget(note);
    splitter->addWidget(previewPane);
    // The library starts a little wider than its minimum so that the template grid
    // shows two columns of thumbnails beside its scroll bar instead of one.
    splitter->setSizes({330, 370, 550});

    status = new QLabel;
    status->setObjectName(QStringLiteral("assetEditorStatus"));
    status->setWordWrap(true);
    layout->addWidget(status);

    // Made inside the dialog, so that the style sheet that takes the platform's stock icons
    // off dialog buttons applies when the Cancel button is made.
    auto* buttons = new QDialogButtonBox(this);
    buttons->setStandardButtons(QDialogButtonBox::Cancel);
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    // These texts are set once through uiText rather than bound, so they follow a language change
    // only if they are set again.
    cancelButton->setText(uiText("取消"));
    exportButton = buttons->addButton(uiText("导出 PNG…"), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(QStringLiteral("assetExportPng"));
    applyButton =
        buttons->addButton(editing ? uiText("更新编辑画布") : uiText("添加到编辑画布"), QDialogButtonBox::ActionRole);
    applyButton->setObjectName(QStringLiteral("assetApply"));
    // Default, so Enter applies the edit.
    applyButton->setDefault(true);
    // Cancel closes without applying; a last edit still waiting on its timer is written by the
    // destructor.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { exportImage(); });
    layout->addWidget(buttons);

    // buildControls creates every widget that fillControls reads, so the two must run in this
    // order.
    buildControls(form);
    fillControls();
    // Both timers are single-shot, so each start() restarts the wait: a burst of edits can end in
    // one render 80 ms after the last, and one remember after 250 ms.
    refreshTimer.setSingleShot(true);
    refreshTimer.setInterval(80);
    rememberTimer.setSingleShot(true);
    rememberTimer.setInterval(250);
    connect(&refreshTimer, &QTimer::timeout, this, [this] { startRender(); });
    connect(&rememberTimer, &QTimer::timeout, this, [this] { remember(); });

    connect(cropModeBox, &QCheckBox::toggled, this,
            [this](bool on) { preview->showImage(on ? document.sourceImage : renderedImage, on, document.crop); });
    connect(preview, &Preview::cropSelected, this, [this](QRect crop) {
        // Unchecking the box fires the connection above, which shows the rendered card again
        // before changed() follows.
        document.crop = crop;
        cropModeBox->setChecked(false);
        changed();
    });
    connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] { retranslate(); });

    refresh();
    // A failed resume is reported in the status line only after the first refresh.
    if (!resumeError.isEmpty()) status->setText(uiText("上次图片编辑未能恢复：%1").arg(resumeError));
}

EditorDialog::~EditorDialog()
{
    // An edit made in the last 250 ms is written now rather than lost.
    if (rememberTimer.isActive()) remember();
}

void EditorDialog::buildControls(QFormLayout* controlsForm)
{
    // The field is captured as a member pointer and applied to `document` at click time, so a
    // click edits whichever document is current then, not the one present when the button was
    // built.
    auto colourButton = [this](const char* name, QColor Document::*field) {
        auto* button = new QPushButton;
        button->setObjectName(QLatin1String(name));
        connect(button, &QPushButton::clicked, this, [this, button, field] { chooseColor(document.*field, button); });
        return button;
    };
    // Every spin-box binding returns early while `updating` is set, so fillControls can set values
    // without writing them back or triggering changed().
    auto onValue = [this](QSpinBox* box, int Document::*field) {
        connect(box, &QSpinBox::valueChanged, this, [this, field](int value) {
            if (updating) return;
            document.*field = value;
            changed();
        });
    };

    textEdit = new QPlainTextEdit;
    textEdit->setObjectName(QStringLiteral("assetText"));
    textEdit->setMinimumHeight(80);
    textEdit->setMaximumHeight(100);
    // The text field keeps its own font whatever font the card uses.
    textEdit->setStyleSheet(QStringLiteral("QPlainTextEdit { font-family:'Microsoft YaHei'; font-size:14px; }"));
    UiLanguage::bind(textEdit, "accessibleName", "文字内容，支持换行");
    controlsForm->addRow(boundLabel("文字内容"), textEdit);
    // setPlainText also emits textChanged, which is why this needs the `updating` guard too.
    connect(textEdit, &QPlainTextEdit::textChanged, this, [this] {
        if (updating) return;
        document.text = textEdit->toPlainText();
        changed();
    });

    useTemplateText = new QPushButton;
    useTemplateText->setObjectName(QStringLiteral("assetUseTemplateText"));
    UiLanguage::bind(useTemplateText, "text", "使用模板示例文案");
    controlsForm->addRow(useTemplateText);
    // Finds the template whose background is the document's picture and puts its sample text into
    // the field through uiText. A picture that matches no template does nothing. setPlainText then
    // emits textChanged, which stores the text and calls changed().
    connect(useTemplateText, &QPushButton::clicked, this, [this] {
        for (const ImageTemplate& item : imageTemplates()) {
            if (item.background == document.source) {
                textEdit->setPlainText(uiText(item.text.toUtf8().constData()));
                return;
            }
        }
    });

    fontBox = new QFontComboBox;
    fontBox->setObjectName(QStringLiteral("assetFont"));
    controlsForm->addRow(boundLabel("字体"), fontBox);
    connect(fontBox, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
        if (updating) return;
        document.font = font.family();
        changed();
    });

    // Font size in pixels, limited to 8 to 512.
    fontSize = spinBox("assetFontSize", 8, 512, "字号（像素）");
    controlsForm->addRow(boundLabel("字号（像素）"), fontSize);
    onValue(fontSize, &Document::fontSize);

    bold = new QCheckBox;
    bold->setObjectName(QStringLiteral("assetBold"));
    UiLanguage::bind(bold, "text", "粗体");
    // An empty label: the check box shows its own text.
    controlsForm->addRow(QString(), bold);
    connect(bold, &QCheckBox::toggled, this, [this](bool on) {
        if (updating) return;
        document.bold = on;
        changed();
    });

    alignment = new QComboBox;
    alignment->setObjectName(QStringLiteral("assetAlignment"));
    // The item data is what goes into document.alignment, and fillControls finds the item by it. A
    // stored value that matches none of the three gives findData -1, which leaves no item
    // selected.
    alignment->addItem(uiText("左对齐"), 1);
    alignment->addItem(uiText("居中"), 4);
    alignment->addItem(uiText("右对齐"), 2);
    controlsForm->addRow(boundLabel("对齐"), alignment);
    connect(alignment, &QComboBox::currentIndexChanged, this, [this] {
        if (updating) return;
        document.alignment = alignment->currentData().toInt();
        changed();
    });

    textColour = colourButton("assetTextColor", &Document::foreground);
    controlsForm->addRow(boundLabel("文字颜色 / 透明度"), textColour);

    transparentHint = boundLabel("素材背景：透明（固定）\n不含底板或底图，可直接叠加到画面。");
    transparentHint->setObjectName(QStringLiteral("assetTransparentHint"));
    transparentHint->setWordWrap(true);
    // A fixed height, so wrapped text does not stretch the row.
    transparentHint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    controlsForm->addRow(transparentHint);

    auto* group = new QGroupBox;
    group->setObjectName(QStringLiteral("assetBackgroundControls"));
    UiLanguage::bind(group, "title", "素材背景");
    // Maximum vertically, so the group never grows past what its contents need.
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    backgroundControls = group;
    auto* groupLayout = new QVBoxLayout(group);
    // The box's own top padding sets its contents off from its title; less margin inside.
    QMargins groupMargins = groupLayout->contentsMargins();
    // The group's top padding in the sheet already separates the contents from the title, so only
    // small inner margins are kept.
    groupMargins.setTop(4);
    groupMargins.setBottom(4);
    groupLayout->setContentsMargins(groupMargins);
    backgroundPanel = new QWidget;
    backgroundPanel->setObjectName(QStringLiteral("assetBackgroundPanel"));
    auto* panelForm = new QFormLayout(backgroundPanel);
    panelForm->setContentsMargins(0, 0, 0, 0);
    panelForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    backgroundColour = colourButton("assetBackgroundColor", &Document::background);
    panelForm->addRow(boundLabel("底板颜色 / 透明度"), backgroundColour);
    // Corner radius of the plate, from 0 to 512.
    radius = spinBox("assetRadius", 0, 512, "底板圆角");
    panelForm->addRow(boundLabel("底板圆角"), radius);
    onValue(radius, &Document::radius);
    groupLayout->addWidget(backgroundPanel);
    pictureLabel = new QLabel;
    pictureLabel->setObjectName(QStringLiteral("assetPictureLabel"));
    pictureLabel->setWordWrap(true);
    pictureLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    groupLayout->addWidget(pictureLabel);
    importButton = new QPushButton;
    importButton->setObjectName(QStringLiteral("assetImportImage"));
    UiLanguage::bind(importButton, "text", "导入 / 替换本地图片…");
    groupLayout->addWidget(importButton);
    connect(importButton, &QPushButton::clicked, this, [this] { chooseImage(); });
    cropModeBox = new QCheckBox;
    cropModeBox->setObjectName(QStringLiteral("assetCropMode"));
    UiLanguage::bind(cropModeBox, "text", "在预览中拖选裁剪区域");
    groupLayout->addWidget(cropModeBox);
    resetCrop = new QPushButton;
    resetCrop->setObjectName(QStringLiteral("assetResetCrop"));
    UiLanguage::bind(resetCrop, "text", "恢复完整图片");
    groupLayout->addWidget(resetCrop);
    // Clearing the crop shows the whole picture again; crop mode is left first so that the preview
    // returns to the rendered card.
    connect(resetCrop, &QPushButton::clicked, this, [this] {
        document.crop = QRect();
        cropModeBox->setChecked(false);
        changed();
    });
    clearImage = new QPushButton;
    clearImage->setObjectName(QStringLiteral("assetClearImage"));
    UiLanguage::bind(clearImage, "text", "转为纯文字（移除全部背景）");
    groupLayout->addWidget(clearImage);
    // Does the same as the text-mode button: the card drops its plate and picture.
    connect(clearImage, &QPushButton::clicked, this, [this] { setBackgroundMode(false); });
    controlsForm->addRow(group);

    advancedToggle = new QToolButton;
    advancedToggle->setObjectName(QStringLiteral("assetAdvancedToggle"));
    advancedToggle->setCheckable(true);
    UiLanguage::bind(advancedToggle, "text", "更多文字外观与尺寸");
    // The arrow points right while the advanced rows are hidden and down while they show.
    advancedToggle->setArrowType(Qt::RightArrow);
    advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedToggle->setStyleSheet(
        QStringLiteral("QToolButton { color:#b4cedb; background:#193142; border:1px solid #334e63; "
                       "border-radius:4px; padding:6px 8px; }"));
    controlsForm->addRow(advancedToggle);

    advancedControls = new QWidget;
    advancedControls->setObjectName(QStringLiteral("assetAdvancedControls"));
    auto* advancedForm = new QFormLayout(advancedControls);
    advancedForm->setContentsMargins(0, 0, 0, 0);
    advancedForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Extra spacing between lines, from 0 to 128.
    lineSpacing = spinBox("assetLineSpacing", 0, 128, "行间距");
    advancedForm->addRow(boundLabel("行间距"), lineSpacing);
    onValue(lineSpacing, &Document::lineSpacing);
    strokeColour = colourButton("assetStrokeColor", &Document::stroke);
    advancedForm->addRow(boundLabel("描边颜色"), strokeColour);
    strokeWidth = spinBox("assetStrokeWidth", 0, 32, "描边宽度");
    advancedForm->addRow(boundLabel("描边宽度"), strokeWidth);
    onValue(strokeWidth, &Document::strokeWidth);
    shadowColour = colourButton("assetShadowColor", &Document::shadow);
    advancedForm->addRow(boundLabel("阴影颜色 / 透明度"), shadowColour);
    shadowX = spinBox("assetShadowX", -128, 128, "阴影水平偏移");
    advancedForm->addRow(boundLabel("阴影水平偏移"), shadowX);
    shadowY = spinBox("assetShadowY", -128, 128, "阴影垂直偏移");
    advancedForm->addRow(boundLabel("阴影垂直偏移"), shadowY);
    // Both offsets are read from both boxes whichever one changed, so the pair is always stored
    // together.
    for (QSpinBox* box : {shadowX, shadowY}) {
        connect(box, &QSpinBox::valueChanged, this, [this] {
            if (updating) return;
            document.shadowX = shadowX->value();
            document.shadowY = shadowY->value();
            changed();
        });
    }
    padding = spinBox("assetPadding", 0, 512, "内容内边距");
    advancedForm->addRow(boundLabel("内容内边距"), padding);
    onValue(padding, &Document::padding);
    automaticSize = new QCheckBox;
    automaticSize->setObjectName(QStringLiteral("assetAutomaticSize"));
    UiLanguage::bind(automaticSize, "text", "自动按内容计算尺寸");
    advancedForm->addRow(QString(), automaticSize);
    // Sides from 1 to 4096, the same limit readImage puts on imported pictures.
    widthBox = spinBox("assetWidth", 1, 4096, "图片宽度");
    advancedForm->addRow(boundLabel("图片宽度"), widthBox);
    heightBox = spinBox("assetHeight", 1, 4096, "图片高度");
    advancedForm->addRow(boundLabel("图片高度"), heightBox);
    // Shared by the check box and both size boxes. Automatic size stores -1 for both sides,
    // otherwise the two box values; for example, unchecking with the boxes at 800 and 240 stores a
    // fixed 800 × 240 card.
    auto sizeChanged = [this] {
        // The enabling follows the check box even while the form is being filled.
        const bool free = !automaticSize->isChecked() && !document.textBox.isValid();
        widthBox->setEnabled(free);
        heightBox->setEnabled(free);
        // Placed after the enabling, so that while the form is filled the boxes still get their
        // enabled state but nothing is written back.
        if (updating) return;
        if (automaticSize->isChecked()) {
            document.width = -1;
            document.height = -1;
        } else {
            document.width = widthBox->value();
            document.height = heightBox->value();
        }
        changed();
    };
    connect(automaticSize, &QCheckBox::toggled, this, sizeChanged);
    connect(widthBox, &QSpinBox::valueChanged, this, sizeChanged);
    connect(heightBox, &QSpinBox::valueChanged, this, sizeChanged);
    controlsForm->addRow(advancedControls);
    // The advanced rows start hidden; the toggle shows the label and the field of the row
    // together.
    controlsForm->setRowVisible(advancedControls, false);
    connect(advancedToggle, &QToolButton::toggled, this, [this](bool on) {
        form->setRowVisible(advancedControls, on);
        advancedToggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    });

    // Runs after every row of the three forms exists.
    for (QFormLayout* each : {controlsForm, panelForm, advancedForm}) levelFormLabels(each);
    retranslateColourButtons();
}

// The colour buttons show their hex value as their text, so their spoken names are built here
// through uiText and are rebuilt only when this runs again.
void EditorDialog::retranslateColourButtons()
{
    const QString adjustable = uiText("，可调整透明度");
    textColour->setAccessibleName(uiText("文字颜色 / 透明度") + adjustable);
    backgroundColour->setAccessibleName(uiText("底板颜色 / 透明度") + adjustable);
    strokeColour->setAccessibleName(uiText("描边颜色") + adjustable);
    shadowColour->setAccessibleName(uiText("阴影颜色 / 透明度") + adjustable);
}

// Copies `document` into every control with `updating` set, so the change handlers return early
// and nothing is written back or rendered. `updating` must be cleared at the end, or every later
// edit would be ignored.
void EditorDialog::fillControls()
{
    updating = true;
    // Set only when different, since setPlainText resets the cursor and clears the field's undo
    // history.
    if (textEdit->toPlainText() != document.text) textEdit->setPlainText(document.text);
    fontBox->setCurrentFont(QFont(document.font));  // point size and weight left unset
    fontSize->setValue(document.fontSize);
    bold->setChecked(document.bold);
    alignment->setCurrentIndex(alignment->findData(document.alignment));
    lineSpacing->setValue(document.lineSpacing);
    // HexArgb includes alpha first, so for example a half-transparent red shows as "#80ff0000".
    textColour->setText(document.foreground.name(QColor::HexArgb));
    backgroundColour->setText(document.background.name(QColor::HexArgb));
    strokeColour->setText(document.stroke.name(QColor::HexArgb));
    shadowColour->setText(document.shadow.name(QColor::HexArgb));
    strokeWidth->setValue(document.strokeWidth);
    shadowX->setValue(document.shadowX);
    shadowY->setValue(document.shadowY);
    padding->setValue(document.padding);
    radius->setValue(document.radius);
    // Either side below 1 means automatic size. The boxes then show 800 × 240 as a starting size,
    // which unchecking automatic size would store.
    const bool automatic = document.width < 1 || document.height < 1;
    const bool noTextBox = !document.textBox.isValid();
    automaticSize->setChecked(automatic);
    widthBox->setValue(automatic ? 800 : document.width);
    heightBox->setValue(automatic ? 240 : document.height);
    // A valid text box fixes the card's size, so the check box and both size boxes are then
    // disabled.
    automaticSize->setEnabled(noTextBox);
    widthBox->setEnabled(!automatic && noTextBox);
    heightBox->setEnabled(!automatic && noTextBox);
    textEdit->setPlaceholderText(backgroundMode ? uiText("输入文字，支持换行；留空可只使用图片")
                                                : uiText("输入文字，支持换行"));
    // Runs while `updating` is still set, so any control it changes does not write back.
    updateModeControls();
    updating = false;
}

}  // namespace Assets
