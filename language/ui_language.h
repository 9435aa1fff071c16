#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocale>
#include <QObject>
#include <QString>

#include <initializer_list>
#include <memory>

class QComboBox;
class QEvent;
class QMenu;
class QMenuBar;
class QTranslator;
class QTreeWidget;

// The user-interface language of the program: the user's choice ("system",
// "zh_CN" or "en"), the effective language it resolves to, and the one
// translator installed for it. Every window binds its fixed texts through it and
// re-expresses texts composed at run time when `changed` fires.
class UiLanguage : public QObject {
    Q_OBJECT

public:
    // The one object of the program; the application object must exist.
    static UiLanguage* instance();

    // Reads the stored choice and installs its translator. Programs go through
    // instance(); a separate object is for tools and tests that need a fresh start.
    explicit UiLanguage(QObject* parent);
    ~UiLanguage() override;

    // Normalizes (anything but "zh_CN" and "en" means "system") and applies a
    // choice; persist writes it to "ui/language".
    void setChoice(const QString& choice, bool persist);
    QString choice() const { return currentChoice; }
    // "zh_CN" or "en".
    QString language() const { return effectiveLanguage; }
    // "zh_CN" for any Chinese first UI language of the locale, else "en".
    static QString systemLanguage(const QLocale& locale);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Sets a text property of an object to the translation of a Chinese source
    // text and keeps it translated. The property name must outlive the object
    // (pass a literal).
    template <class T>
    static T* bind(T* object, const char* property, const char* source)
    {
        bindProperty(object, property, source);
        return object;
    }
    // Appends one translated item per source text to an empty combo box and
    // keeps the item texts translated without emitting its change signals.
    static void items(QComboBox* box, std::initializer_list<const char*> sources);
    // Sets translated header labels and keeps them translated.
    static void headers(QTreeWidget* tree, std::initializer_list<const char*> sources);
    // Appends the language menu to a menu bar.
    QMenu* addMenu(QMenuBar* bar);

    // The same message in the current language; see retranslateMessageText.
    QString retranslateMessage(const QString& text) const;
    // Checks every table row through the installed translators in both
    // languages, then restores the previous choice without storing it.
    QJsonObject checkCatalog();

signals:
    void changed();
    void choiceChanged();

private:
    static void bindProperty(QObject* object, const char* property, const char* source);

    QString currentChoice;
    QString effectiveLanguage;
    // Deleted in reverse order: the Chinese translator first.
    std::unique_ptr<QTranslator> englishTranslator;
    std::unique_ptr<QTranslator> chineseTranslator;
};
