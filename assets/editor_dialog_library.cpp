// The editor dialog's left-hand panel: the presets of the current mode and, in
// background mode, the image-template page with its filter.
#include "assets/editor_dialog.h"
#include "assets/image_templates.h"
#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace Assets {

namespace {

// Extra roles on template rows, beside the id in Qt::UserRole: the untranslated category, used for
// filtering, and the sample text, used for searching.
constexpr int categoryRole = Qt::UserRole + 1;
constexpr int sampleRole = Qt::UserRole + 2;

// A selected item names its text colour: the launcher's dark theme gives selected text its
// dark "on accent" colour, which cannot be read on the editor's teal.
const char* const listStyle =
    "QListWidget { background:#0c1825; color:#dce8f3; border:1px solid #334e63; border-radius:6px; }"
    "QListWidget::item { padding:7px; border:1px solid transparent; border-radius:4px; }"
    "QListWidget::item:selected { background:#164d5b; border-color:#39c6b2; color:#e1fff6; }"
    "QListWidget::item:hover { background:#23384a; }";

// Differs from listStyle only in item padding and corner radius, which suits the denser thumbnail
// grid.
const char* const templateListStyle =
    "QListWidget { background:#0c1825; color:#dce8f3; border:1px solid #334e63; border-radius:6px; }"
    "QListWidget::item { padding:4px; border:1px solid transparent; border-radius:5px; }"
    "QListWidget::item:selected { background:#164d5b; border-color:#39c6b2; color:#e1fff6; }"
    "QListWidget::item:hover { background:#23384a; }";

// Every template's caption has room for two lines, wrapped at the width of its thumbnail:
// measured on one line, as a list view measures its items, a name longer than the thumbnail
// would be cut inside a word. The grid keeps one size in either language.
class CaptionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The item is measured twice: once with its own text wrapped at the thumbnail's width with
    // unbounded height, and once with a forced two-line sample. Each dimension takes the larger,
    // so a one-line name still reserves two lines.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem caption(option);
        initStyleOption(&caption, index);
        caption.rect = QRect(QPoint(), QSize(caption.decorationSize.width(), QWIDGETSIZE_MAX));
        QStyleOptionViewItem twoLines(caption);
        // A line separator forces the break, so the sample always takes two lines whatever the
        // width.
        twoLines.text = QStringLiteral("M") + QChar(QChar::LineSeparator) + QStringLiteral("M");
        const QWidget* view = option.widget;
        // Without a view widget, the application style does the measuring.
        QStyle* style = view ? view->style() : QApplication::style();
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &caption, QSize(), view)
            .expandedTo(style->sizeFromContents(QStyle::CT_ItemViewItem, &twoLines, QSize(), view));
    }
};

QString translated(const QString& source)
{
    // Template strings are looked up as translation sources through their UTF-8 text.
    return uiText(source.toUtf8().constData());
}

QString tooltip(const ImageTemplate& item)
{
    // The tooltip reads "name · category", then the sample text, then a note that the current text
    // is kept.
    return translated(item.name) + QStringLiteral(" · ") + translated(item.category) + QLatin1Char('\n') +
           translated(item.text) + uiText("\n选择后保留当前文案，可修改文字、字体和颜色");
}

}  // namespace

void EditorDialog::buildLibrary()
{
    // The panel's layout is title, preset list, hint, and a trailing stretch. The template page is
    // later inserted before the hint, and updateModeControls expects the stretch to remain the
    // last item.
    library = new QWidget;
    library->setObjectName(QStringLiteral("assetImageLibrary"));
    library->setMinimumWidth(312);
    auto* layout = new QVBoxLayout(library);
    layout->setContentsMargins(0, 8, 8, 0);
    libraryTitle = new QLabel;
    libraryTitle->setObjectName(QStringLiteral("assetLibraryTitle"));
    layout->addWidget(libraryTitle);
    styleList = new QListWidget;
    styleList->setObjectName(QStringLiteral("assetStyleList"));
    UiLanguage::bind(styleList, "accessibleName", "当前模式的预设样式");
    // A fixed height holds the three presets of either mode, so switching modes does not move what
    // lies below.
    styleList->setFixedHeight(170);
    styleList->setUniformItemSizes(true);
    styleList->setStyleSheet(QLatin1String(listStyle));
    layout->addWidget(styleList);
    libraryHint = new QLabel;
    libraryHint->setWordWrap(true);
    libraryHint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(libraryHint);
    layout->addStretch(1);
    connect(styleList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Ignored while `updating`, so a selection made while controls are being filled never
        // applies a preset.
        if (item && !updating) selectPreset(item->data(Qt::UserRole).toInt());
    });
    splitter->addWidget(library);
}

void EditorDialog::buildImageLibrary()
{
    // Built only once; later calls return at once.
    if (templatePage) return;
    templatePage = new QWidget;
    templatePage->setObjectName(QStringLiteral("assetImageTemplates"));
    templatePage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(templatePage);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel;
    UiLanguage::bind(title, "text", "图片模板");
    layout->addWidget(title);

    templateCategory = new QComboBox;
    templateCategory->setObjectName(QStringLiteral("assetTemplateCategory"));
    UiLanguage::bind(templateCategory, "accessibleName", "图片素材分类");
    // Index 0 stands for all categories, carries no data, and is the only item that disables
    // category filtering.
    templateCategory->addItem(uiText("全部分类"));
    layout->addWidget(templateCategory);

    templateSearch = new QLineEdit;
    templateSearch->setObjectName(QStringLiteral("assetTemplateSearch"));
    UiLanguage::bind(templateSearch, "accessibleName", "搜索图片素材");
    UiLanguage::bind(templateSearch, "placeholderText", "搜索名称或文案…");
    layout->addWidget(templateSearch);

    templateList = new QListWidget;
    templateList->setObjectName(QStringLiteral("assetImageTemplateList"));
    UiLanguage::bind(templateList, "accessibleName", "选择图片模板，保留已输入的文案");
    templateList->setViewMode(QListView::IconMode);
    templateList->setResizeMode(QListView::Adjust);
    templateList->setMovement(QListView::Static);
    templateList->setIconSize(QSize(136, 82));
    // Room for a caption of two lines under the thumbnail: the English names do not fit on one.
    templateList->setGridSize(QSize(146, 134));
    templateList->setUniformItemSizes(true);
    templateList->setWordWrap(true);
    templateList->setSpacing(2);
    templateList->setItemDelegate(new CaptionDelegate(templateList));
    templateList->setStyleSheet(QLatin1String(templateListStyle));
    // One row per template, in imageTemplates() order. retranslateTemplates and updateModeControls
    // rely on row i matching list[i]. Each category is added once, with its untranslated name as
    // data.
    for (const ImageTemplate& item : imageTemplates()) {
        auto* row = new QListWidgetItem(QIcon(item.thumbnail), item.name);
        row->setData(Qt::UserRole, item.id);
        row->setData(categoryRole, item.category);
        row->setData(sampleRole, item.text);
        templateList->addItem(row);
        if (templateCategory->findData(item.category, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
            templateCategory->addItem(item.category, item.category);
        }
    }
    layout->addWidget(templateList, 1);

    connect(templateCategory, &QComboBox::currentIndexChanged, this, [this] { filterTemplates(); });
    connect(templateSearch, &QLineEdit::textChanged, this, [this] { filterTemplates(); });
    connect(templateList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item) selectImageTemplate(item->data(Qt::UserRole).toString());
    });

    // Index 2 places the page after the title and preset list and before the hint. Its stretch of
    // 1 takes the space the trailing stretch gives up in background mode.
    static_cast<QBoxLayout*>(library->layout())->insertWidget(2, templatePage, 1);
    retranslateTemplates();
    // Rows hold translated text, so they are redone on each language change.
    connect(UiLanguage::instance(), &UiLanguage::changed, this, [this] { retranslateTemplates(); });
}

void EditorDialog::filterTemplates()
{
    // An empty query matches every row, since every string contains the empty string.
    const QString query = templateSearch->text().trimmed();
    const bool allCategories = templateCategory->currentIndex() == 0;
    const QString category = templateCategory->currentData(Qt::UserRole).toString();
    for (int i = 0; i < templateList->count(); ++i) {
        QListWidgetItem* item = templateList->item(i);
        const bool inCategory = allCategories || item->data(categoryRole).toString() == category;
        // The search covers the row's translated name and sample text, case-insensitively.
        // Example: "sea" finds a row whose sample is "Sea breeze".
        const QString searched = item->text() + item->data(sampleRole).toString();
        const bool found = searched.contains(query, Qt::CaseInsensitive);
        item->setHidden(!(inCategory && found));
    }
}

void EditorDialog::retranslateTemplates()
{
    {
        // Blocked so renaming the entries does not fire a filter for each one; filterTemplates
        // runs once at the end.
        const QSignalBlocker blocker(templateCategory);
        templateCategory->setItemText(0, uiText("全部分类"));
        for (int i = 1; i < templateCategory->count(); ++i) {
            templateCategory->setItemText(i, translated(templateCategory->itemData(i).toString()));
        }
    }
    const auto& list = imageTemplates();
    // Capped at both lengths, so a mismatch can never index past either one.
    for (int i = 0; i < templateList->count() && i < static_cast<int>(list.size()); ++i) {
        QListWidgetItem* row = templateList->item(i);
        row->setText(translated(list[i].name));
        row->setData(sampleRole, translated(list[i].text));
        row->setToolTip(tooltip(list[i]));
    }
    // Filtering runs again because the search compares translated text, which has just changed.
    filterTemplates();
}

bool EditorDialog::selectImageTemplate(const QString& id)
{
    // A fresh document is built from the template. On failure the error is shown and the card is
    // left unchanged.
    Document card;
    QString error;
    if (!applyImageTemplate(card, id, error)) {
        showError(error);
        return false;
    }
    // Only non-blank text replaces the template's sample, so whitespace alone keeps the sample.
    if (!document.text.trimmed().isEmpty()) card.text = document.text;
    // The text card is kept only when leaving text mode, as importImage does.
    if (!backgroundMode) textModeDocument = document;
    document = card;
    backgroundModeDocument = Document();
    backgroundMode = true;
    backgroundPreset = -1;
    cropModeBox->setChecked(false);
    fillControls();
    changed();
    refresh();
    return true;
}

void EditorDialog::showImageLibrary()
{
    setBackgroundMode(true);
    buildImageLibrary();  // also when the dialog already was in background mode
    // `editing` is tested so that only a new card without a picture gets the first template.
    if (!editing && document.sourceImage.isNull() && templateList->count() > 0) {
        selectImageTemplate(templateList->item(0)->data(Qt::UserRole).toString());
    }
}

}  // namespace Assets
