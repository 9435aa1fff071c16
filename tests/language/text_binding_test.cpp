// Bound widget texts, combo items, tree headers and the language menu follow a
// language switch.
#include "language/ui_language.h"
#include "language_settings.h"
#include "signal_counter.h"
#include "tests/support/qstring_printer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace {

// A text property that counts how often it is written.
class WriteCounter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    QString text() const { return value; }
    void setText(const QString& text)
    {
        value = text;
        // Every write is counted, including one that sets the same text, so the count shows how
        // many times a switch wrote the property.
        ++writes;
    }

    int writes = 0;

private:
    QString value;
};

// Each test starts from English, in the store and in the process-wide UiLanguage object.
class TextBinding : public testing::Test {
protected:
    void SetUp() override
    {
        storeLanguageKeys({}, QStringLiteral("en"));
        language = UiLanguage::instance();
        // A later test of the same process finds the object as the last one left it.
        language->setChoice(QStringLiteral("en"), false);
        ASSERT_EQ(language->language(), QStringLiteral("en"));
    }

    // The false argument switches without saving, as the last check of the menu test shows: the
    // stored value stays zh_CN after a switch to "system".
    void switchTo(const char* code) { language->setChoice(QString::fromLatin1(code), false); }

    UiLanguage* language = nullptr;
};

TEST_F(TextBinding, LabelFollowsEachSwitchAndKeepsItsSource)
{
    QLabel label;
    // bind returns the object it was given, so calls can be chained. It keeps the source text in a
    // dynamic property named "_uiText_" followed by the property name.
    EXPECT_EQ(UiLanguage::bind(&label, "text", "直播标题"), &label);
    EXPECT_EQ(label.text(), QStringLiteral("Stream title"));
    EXPECT_EQ(label.property("_uiText_text").toByteArray(), QByteArray("直播标题"));

    const struct {
        const char* code;
        const char* shown;
    } steps[] = {{"zh_CN", "直播标题"}, {"en", "Stream title"}, {"zh_CN", "直播标题"}};
    for (const auto& step : steps) {
        // The code overwrites the text before each switch. This shows that a switch writes the
        // translation of the kept source, not of whatever the label shows at that moment.
        label.setText(QStringLiteral("replaced by the code"));
        switchTo(step.code);
        EXPECT_EQ(label.text(), QString::fromUtf8(step.shown)) << step.code;
    }
}

// The properties the windows bind, on the classes that carry them: each shows
// its translation at once and follows every switch.
TEST_F(TextBinding, EveryBoundPropertyFollowsTheLanguage)
{
    QDialog dialog;
    QToolButton toolButton;
    QCheckBox checkBox;
    QAction action(nullptr);
    QMenu menu;
    QGroupBox group;
    QComboBox combo;
    QLineEdit edit;
    QTreeWidget tree;
    QListWidget list;
    QSlider slider;
    QSpinBox spin;
    QPlainTextEdit plain;
    QLabel label;
    struct Case {
        QObject* object;
        const char* property;
    };
    // The cases cover each class and property pair the windows bind. Some objects appear more than
    // once to show that several properties of one object are bound separately.
    const Case cases[] = {
        {UiLanguage::bind(&dialog, "windowTitle", "直播标题"), "windowTitle"},
        {UiLanguage::bind(&toolButton, "text", "直播标题"), "text"},
        {UiLanguage::bind(&toolButton, "toolTip", "直播标题"), "toolTip"},
        {UiLanguage::bind(&toolButton, "accessibleName", "直播标题"), "accessibleName"},
        {UiLanguage::bind(&checkBox, "text", "直播标题"), "text"},
        {UiLanguage::bind(&action, "text", "直播标题"), "text"},
        {UiLanguage::bind(&menu, "title", "直播标题"), "title"},
        {UiLanguage::bind(&group, "title", "直播标题"), "title"},
        {UiLanguage::bind(&combo, "accessibleName", "直播标题"), "accessibleName"},
        {UiLanguage::bind(&edit, "placeholderText", "直播标题"), "placeholderText"},
        {UiLanguage::bind(&tree, "toolTip", "直播标题"), "toolTip"},
        {UiLanguage::bind(&list, "accessibleName", "直播标题"), "accessibleName"},
        {UiLanguage::bind(&slider, "accessibleName", "直播标题"), "accessibleName"},
        {UiLanguage::bind(&spin, "accessibleName", "直播标题"), "accessibleName"},
        {UiLanguage::bind(&plain, "accessibleName", "直播标题"), "accessibleName"},
        {UiLanguage::bind(&label, "accessibleDescription", "直播标题"), "accessibleDescription"},
    };
    // The first round goes to en, which the fixture already set, so it checks the translation bind
    // wrote at once. The next two rounds check real switches.
    for (const char* code : {"en", "zh_CN", "en"}) {
        switchTo(code);
        const QString expected = QString::fromUtf8(std::string_view(code) == "en" ? "Stream title" : "直播标题");
        for (const Case& c : cases)
            EXPECT_EQ(c.object->property(c.property).toString(), expected)
                << c.object->metaObject()->className() << "." << c.property << " in " << code;
    }
}

TEST_F(TextBinding, RebindingKeepsOneConnectionAndTheLastSource)
{
    WriteCounter counter;
    UiLanguage::bind(&counter, "text", "直播标题");
    // The second bind replaces the source. If a second connection had been added, the switch below
    // would write twice, so a count of 1 shows there is a single connection.
    UiLanguage::bind(&counter, "text", "文字内容");
    EXPECT_EQ(counter.text(), QStringLiteral("Text content"));
    // The counter is reset after binding, so only the writes made by the switch are counted.
    counter.writes = 0;
    switchTo("zh_CN");
    EXPECT_EQ(counter.text(), QStringLiteral("文字内容"));
    EXPECT_EQ(counter.writes, 1);
}

TEST_F(TextBinding, TwoPropertiesOfOneButtonAreIndependent)
{
    QPushButton button;
    // The inner bind returns the button, so the outer bind adds the tooltip. "_uiText_toolTip"
    // holds the tooltip's own source, separate from the text's source.
    UiLanguage::bind(UiLanguage::bind(&button, "text", "保存"), "toolTip", "保存素材并关闭");
    EXPECT_EQ(button.text(), QStringLiteral("Save"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Save asset and close"));
    EXPECT_EQ(button.property("_uiText_toolTip").toByteArray(), QByteArray("保存素材并关闭"));
    switchTo("zh_CN");
    EXPECT_EQ(button.text(), QStringLiteral("保存"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("保存素材并关闭"));
}

TEST_F(TextBinding, UnknownAndEmptySourcesShowAsTheyAre)
{
    QLabel unknown;
    QLabel empty;
    // "已添加" has no table row, so it shows as given in both languages. An empty source stays empty.
    UiLanguage::bind(&unknown, "text", "已添加");
    UiLanguage::bind(&empty, "text", "");
    switchTo("zh_CN");
    switchTo("en");
    EXPECT_EQ(unknown.text(), QStringLiteral("已添加"));
    EXPECT_EQ(empty.text(), QString());
}

TEST_F(TextBinding, DestroyedWidgetIsLeftAlone)
{
    auto label = std::make_unique<QLabel>();
    UiLanguage::bind(label.get(), "text", "直播标题");
    UiLanguage::bind(label.get(), "toolTip", "直播标题");
    // The label is destroyed before any switch, with two of its properties still bound.
    label.reset();
    // A connection that outlived the label would write into freed memory here,
    // which the sanitizer build reports.
    switchTo("zh_CN");
    switchTo("en");
    SUCCEED();
}

TEST_F(TextBinding, ComboItemsSwitchWithoutSignals)
{
    QComboBox box;
    // items fills the box with the translations of the given sources and leaves the item data
    // unset, as the loop below checks.
    UiLanguage::items(&box, {"左对齐", "居中", "右对齐"});
    // Index 2 is chosen before the counters exist, so the signals from that change are not
    // counted.
    box.setCurrentIndex(2);
    SignalCounter indexChanges(&box, &QComboBox::currentIndexChanged);
    SignalCounter textChanges(&box, &QComboBox::currentTextChanged);

    const struct {
        const char* code;
        QStringList texts;
    } steps[] = {
        {"zh_CN", {QStringLiteral("左对齐"), QStringLiteral("居中"), QStringLiteral("右对齐")}},
        {"en", {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")}},
    };
    // The first step switches from en to zh_CN and the second switches back. Each step replaces
    // the item texts in place, so the index stays at 2 and neither counted signal fires.
    for (const auto& step : steps) {
        switchTo(step.code);
        QStringList texts;
        for (int i = 0; i < box.count(); ++i) {
            texts.append(box.itemText(i));
            EXPECT_FALSE(box.itemData(i).isValid());
        }
        EXPECT_EQ(texts, step.texts) << step.code;
        EXPECT_EQ(box.currentIndex(), 2);
    }
    EXPECT_EQ(indexChanges.count(), 0);
    EXPECT_EQ(textChanges.count(), 0);
    // After the switches, the box's signals are not left blocked.
    EXPECT_FALSE(box.signalsBlocked());

    // A box its owner keeps blocked stays blocked after the switch.
    box.blockSignals(true);
    switchTo("zh_CN");
    EXPECT_TRUE(box.signalsBlocked());
    EXPECT_EQ(box.itemText(0), QStringLiteral("左对齐"));
}

TEST_F(TextBinding, EmptyItemListLeavesTheBoxEmpty)
{
    QComboBox box;
    // An empty source list gives a box with no items, and a switch adds none.
    UiLanguage::items(&box, {});
    switchTo("zh_CN");
    EXPECT_EQ(box.count(), 0);
}

TEST_F(TextBinding, TreeHeadersFollowTheLanguage)
{
    QTreeWidget tree;
    // headers sets one column per source and shows the translations in the current language.
    UiLanguage::headers(&tree, {"通道 / 输入源", "画布输出"});
    auto headerTexts = [&] {
        QStringList texts;
        for (int i = 0; i < tree.columnCount(); ++i) texts.append(tree.headerItem()->text(i));
        return texts;
    };
    EXPECT_EQ(headerTexts(), (QStringList{QStringLiteral("Channel / source"), QStringLiteral("Canvas output")}));
    switchTo("zh_CN");
    EXPECT_EQ(headerTexts(), (QStringList{QStringLiteral("通道 / 输入源"), QStringLiteral("画布输出")}));
}

TEST_F(TextBinding, QtOwnTextsFollowTheLanguage)
{
    const struct {
        const char* code;
        const char* undo;
        const char* ok;
        const char* cancel;
    } cases[] = {{"zh_CN", "撤销(&U)", "确定", "取消"}, {"en", "&Undo", "OK", "Cancel"}};
    for (const auto& c : cases) {
        switchTo(c.code);
        // The edit and the button box are made inside the loop, after the switch, so Qt's own
        // texts come from the language just chosen. startsWith allows for the shortcut text Qt
        // puts after the undo label.
        QLineEdit edit;
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        ASSERT_FALSE(menu->actions().isEmpty());
        EXPECT_TRUE(menu->actions().first()->text().startsWith(QString::fromUtf8(c.undo)))
            << menu->actions().first()->text().toStdString();
        const QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QString::fromUtf8(c.ok));
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(c.cancel));
    }
}

TEST_F(TextBinding, LanguageMenuShowsAndStoresTheChoice)
{
    QMenuBar bar;
    // addMenu appends the menu as the last action of the bar, as the checks below confirm.
    QMenu* menu = language->addMenu(&bar);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("languageMenu"));
    EXPECT_EQ(bar.actions().last(), menu->menuAction());
    // The title puts the current language first: "Language / 语言" in English and "语言 / Language" in
    // Chinese.
    EXPECT_EQ(menu->title(), QStringLiteral("Language / 语言"));

    auto action = [&](const char* name) { return menu->findChild<QAction*>(QString::fromLatin1(name)); };
    auto checkedCodes = [&] {
        QStringList codes;
        for (QAction* each : menu->actions())
            if (each->isChecked()) codes.append(each->data().toString());
        return codes;
    };
    const struct {
        const char* name;
        const char* text;
        const char* code;
    } entries[] = {{"language_system", "Follow system", "system"},
                   {"language_zh_CN", "简体中文", "zh_CN"},
                   {"language_en", "English", "en"}};
    // There are exactly three checkable entries, in the order system, zh_CN, en, and each carries
    // its code in data().
    ASSERT_EQ(menu->actions().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QAction* entry = menu->actions().at(i);
        EXPECT_EQ(entry, action(entries[i].name));
        EXPECT_EQ(entry->text(), QString::fromUtf8(entries[i].text));
        EXPECT_EQ(entry->data(), QVariant(QString::fromLatin1(entries[i].code)));
        EXPECT_TRUE(entry->isCheckable());
    }
    // Only the entry for the current choice is checked.
    EXPECT_EQ(checkedCodes(), QStringList{QStringLiteral("en")});

    // Picking an entry stores it, and the whole menu follows the new language.
    SignalCounter changes(language, &UiLanguage::changed);
    // Triggering an entry both stores the choice and switches the language, so the title and entry
    // texts change at once.
    action("language_zh_CN")->trigger();
    EXPECT_EQ(storedLanguage(), QVariant(QStringLiteral("zh_CN")));
    EXPECT_EQ(checkedCodes(), QStringList{QStringLiteral("zh_CN")});
    EXPECT_EQ(menu->title(), QStringLiteral("语言 / Language"));
    EXPECT_EQ(action("language_system")->text(), QStringLiteral("跟随系统"));

    // The same entry again writes the store again but announces nothing.
    storeLanguageKeys({}, {});
    action("language_zh_CN")->trigger();
    EXPECT_EQ(storedLanguage(), QVariant(QStringLiteral("zh_CN")));
    // The counter still reads one, because choosing the current language again emits no changed
    // signal.
    EXPECT_EQ(changes.count(), 1);

    // A choice made elsewhere moves the check mark too.
    language->setChoice(QStringLiteral("system"), false);
    EXPECT_EQ(checkedCodes(), QStringList{QStringLiteral("system")});
    EXPECT_EQ(storedLanguage(), QVariant(QStringLiteral("zh_CN")));
}

}  // namespace

#include "text_binding_test.moc"
