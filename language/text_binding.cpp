/*
 * Binds fixed Chinese source texts of object properties, combo box items, tree headers and the
 * language menu to the current UI language. Each binding translates once through uiText when it is
 * set up. It then connects to UiLanguage::changed, so the texts are translated again in place
 * whenever the effective language switches. Each connection has the target object as its context,
 * so it ends when that object is destroyed. The language menu calls setChoice and follows
 * choiceChanged to keep its check marks in step.
 */
#include "language/ui_language.h"

#include "language/ui_text.h"

#include <QActionGroup>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <vector>

namespace {

// Translates in order, so text i of the result belongs to source i, which setItemText relies on.
QStringList translated(const std::vector<QByteArray>& sources)
{
    QStringList texts;
    texts.reserve(qsizetype(sources.size()));
    for (const QByteArray& source : sources) texts.append(uiText(source.constData()));
    return texts;
}

// Each QByteArray makes its own copy of the text, so the handlers do not depend on the caller's
// pointers.
std::vector<QByteArray> copied(std::initializer_list<const char*> sources)
{
    return std::vector<QByteArray>(sources.begin(), sources.end());
}

}  // namespace

void UiLanguage::bindProperty(QObject* object, const char* property, const char* source)
{
    UiLanguage* language = instance();
    // The source is kept in a dynamic property, e.g. "_uiText_title" for the property "title".
    const QByteArray sourceProperty = QByteArrayLiteral("_uiText_") + property;
    // Only the first binding of a property connects a handler; binding it again only replaces the
    // stored source, which the one handler reads on each change.
    if (!object->property(sourceProperty.constData()).isValid()) {
        // The property name is captured as a raw pointer, which is why it must outlive the object.
        connect(language, &UiLanguage::changed, object, [object, property, sourceProperty] {
            const QByteArray stored = object->property(sourceProperty.constData()).toByteArray();
            object->setProperty(property, uiText(stored.constData()));
        });
    }
    object->setProperty(sourceProperty.constData(), QByteArray(source));
    object->setProperty(property, uiText(source));
}

void UiLanguage::items(QComboBox* box, std::initializer_list<const char*> sources)
{
    UiLanguage* language = instance();
    std::vector<QByteArray> kept = copied(sources);
    for (const QString& text : translated(kept)) box->addItem(text);
    // Items are retranslated by index, so they must be the first ones in the box and stay in this
    // order.
    connect(language, &UiLanguage::changed, box, [box, kept = std::move(kept)] {
        if (kept.empty()) return;
        // Callers must not see an index change while only the words change.
        const QSignalBlocker blocker(box);
        const QStringList texts = translated(kept);
        for (qsizetype i = 0; i < texts.size(); ++i) box->setItemText(int(i), texts[i]);
    });
}

void UiLanguage::headers(QTreeWidget* tree, std::initializer_list<const char*> sources)
{
    UiLanguage* language = instance();
    std::vector<QByteArray> kept = copied(sources);
    tree->setHeaderLabels(translated(kept));
    connect(language, &UiLanguage::changed, tree,
            [tree, kept = std::move(kept)] { tree->setHeaderLabels(translated(kept)); });
}

QMenu* UiLanguage::addMenu(QMenuBar* bar)
{
    struct Entry {
        const char* source;
        const char* objectName;
        const char* code;
    };
    static constexpr Entry entries[] = {
        {"跟随系统", "language_system", "system"},
        {"简体中文", "language_zh_CN", "zh_CN"},
        {"English", "language_en", "en"},
    };

    // The title starts empty and bind fills it in.
    QMenu* menu = bar->addMenu(QString());
    bind(menu, "title", "语言 / Language");
    menu->setObjectName(QStringLiteral("languageMenu"));
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const Entry& entry : entries) {
        QAction* action = menu->addAction(QString());
        bind(action, "text", entry.source);
        action->setObjectName(QString::fromLatin1(entry.objectName));
        action->setCheckable(true);
        action->setData(QString::fromLatin1(entry.code));
        group->addAction(action);
        // This sets the first check mark; afterwards choiceChanged resyncs every action, also when
        // setChoice is called from elsewhere.
        action->setChecked(currentChoice == QLatin1String(entry.code));
        connect(this, &UiLanguage::choiceChanged, action,
                [this, action] { action->setChecked(action->data().toString() == currentChoice); });
    }
    // Choosing an action applies its code ("system", "zh_CN" or "en") and stores it.
    connect(group, &QActionGroup::triggered, this,
            [this](QAction* action) { setChoice(action->data().toString(), true); });
    return menu;
}
