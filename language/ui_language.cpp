/*
 * Holds the user's language choice, resolves it to an effective language, and installs the one
 * matching Qt translator. The constructor reads the stored choice and passes it to setChoice,
 * which swaps translators and emits changed and choiceChanged. Other files react to these signals.
 * An event filter on the application object resolves a "system" choice again when the locale
 * changes.
 */
#include "language/ui_language.h"

#include "language/chinese_menu_translator.h"
#include "language/english_translator.h"
#include "language/message_translation.h"
#include "platform/settings/app_settings.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// Any other value, including an empty or unknown stored one, becomes "system".
QString normalizedChoice(const QString& choice)
{
    if (choice == QStringLiteral("zh_CN") || choice == QStringLiteral("en")) return choice;
    return QStringLiteral("system");
}

}  // namespace

UiLanguage* UiLanguage::instance()
{
    // Created on the first call and parented to the application object, which deletes it.
    static UiLanguage* const language = new UiLanguage(QCoreApplication::instance());
    return language;
}

UiLanguage::UiLanguage(QObject* parent)
    : QObject(parent),
      englishTranslator(std::make_unique<EnglishTranslator>()),
      chineseTranslator(std::make_unique<ChineseMenuTranslator>())
{
    // Filtering the application object is what lets eventFilter see LocaleChange.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    // Both programs open the one settings store, so they share one language choice.
    const AppSettings settings;
    // "ui/language" falls back to "ui/installerLanguage", and that falls back to "system".
    const QVariant installerDefault = settings.value(QStringLiteral("ui/installerLanguage"), QStringLiteral("system"));
    setChoice(settings.value(QStringLiteral("ui/language"), installerDefault).toString(), false);
}

UiLanguage::~UiLanguage() = default;

void UiLanguage::setChoice(const QString& choice, bool persist)
{
    const QString normalized = normalizedChoice(choice);
    // Example: "system" on a locale whose first UI language is Chinese resolves to "zh_CN".
    const QString resolved = normalized == QStringLiteral("system") ? systemLanguage(QLocale::system()) : normalized;
    // On the first call effectiveLanguage is still empty, so a translator is always installed
    // then.
    const bool languageChanged = resolved != effectiveLanguage;
    const bool choiceChangedNow = normalized != currentChoice;

    currentChoice = normalized;
    if (persist) {
        AppSettings settings;
        settings.setValue(QStringLiteral("ui/language"), normalized);
    }
    if (languageChanged) {
        // Both translators are removed before one is installed, so at most one is active.
        QCoreApplication::removeTranslator(englishTranslator.get());
        QCoreApplication::removeTranslator(chineseTranslator.get());
        effectiveLanguage = resolved;
        QCoreApplication::installTranslator(resolved == QStringLiteral("en") ? englishTranslator.get()
                                                                             : chineseTranslator.get());
        emit changed();
    }
    // The two signals are independent: going from "en" to "system" on an English locale emits only
    // choiceChanged.
    if (choiceChangedNow) emit choiceChanged();
}

QString UiLanguage::systemLanguage(const QLocale& locale)
{
    // Dash-separated tags ("zh-Hant-TW"), which is what Qt 6.4 returns.
    const QStringList languages = locale.uiLanguages();
    // "zh-Hant-TW" parses as Chinese too, so Traditional Chinese also maps to "zh_CN".
    const QLocale first = languages.isEmpty() ? locale : QLocale(languages.first());
    return first.language() == QLocale::Chinese ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

bool UiLanguage::eventFilter(QObject* watched, QEvent* event)
{
    // Only a "system" choice follows the locale. The base result is returned, so the event is not
    // consumed.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange &&
        currentChoice == QStringLiteral("system"))
        setChoice(currentChoice, false);
    return QObject::eventFilter(watched, event);
}

QString UiLanguage::retranslateMessage(const QString& text) const
{
    return retranslateMessageText(text, effectiveLanguage == QStringLiteral("en"));
}
