// Which language the program shows, from the stored choice and the system
// locale (a Traditional Chinese system here), and what a switch announces.
#include "language/ui_language.h"
#include "language_settings.h"
#include "qstring_printer.h"

#include <QCoreApplication>
#include <QEvent>
#include "signal_counter.h"
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString translated(const char* source)
{
    return QCoreApplication::translate("Corvane", source);
}

TEST(UiLanguageChoice, StartsFromTheStoredChoice)
{
    struct Case {
        const char* name;
        QVariant installerLanguage;
        QVariant language;
        const char* choice;
        const char* effective;
    };
    const Case cases[] = {
        {"nothing stored", {}, {}, "system", "zh_CN"},
        {"installer English", QStringLiteral("en"), {}, "en", "en"},
        {"installer Chinese", QStringLiteral("zh_CN"), {}, "zh_CN", "zh_CN"},
        {"stored English", {}, QStringLiteral("en"), "en", "en"},
        {"stored wins over installer", QStringLiteral("en"), QStringLiteral("zh_CN"), "zh_CN", "zh_CN"},
        {"stored system over installer", QStringLiteral("en"), QStringLiteral("system"), "system", "zh_CN"},
        {"upper case", {}, QStringLiteral("EN"), "system", "zh_CN"},
        {"dash form", {}, QStringLiteral("zh-CN"), "system", "zh_CN"},
        {"empty", {}, QString(), "system", "zh_CN"},
        {"unknown installer value", QStringLiteral("english"), {}, "system", "zh_CN"},
        {"number", {}, 7, "system", "zh_CN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeLanguageKeys(c.installerLanguage, c.language);
        const UiLanguage language(nullptr);
        EXPECT_EQ(language.choice(), QString::fromLatin1(c.choice));
        EXPECT_EQ(language.language(), QString::fromLatin1(c.effective));
        // Starting never writes the store, not even a normalized value.
        EXPECT_EQ(storedLanguage().isValid(), c.language.isValid());
        EXPECT_EQ(storedLanguage().toString(), c.language.toString());
        EXPECT_EQ(translated("直播标题"),
                  QString::fromUtf8(c.effective == std::string_view("en") ? "Stream title" : "直播标题"));
    }
}

TEST(UiLanguageChoice, SystemLanguageOfLocales)
{
    struct Case {
        QLocale locale;
        const char* expected;
    };
    const Case cases[] = {
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China), "zh_CN"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan), "zh_CN"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::HongKong), "zh_CN"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "en"},
        {QLocale(QLocale::German, QLocale::Germany), "en"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "en"},
        {QLocale::c(), "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiLanguage::systemLanguage(c.locale), QString::fromLatin1(c.expected)) << c.locale.name().toStdString();
}

TEST(UiLanguageChoice, SwitchesAnnounceWhatChanged)
{
    struct Step {
        const char* choice;
        bool persist;
        const char* effective;
        QStringList signalOrder;
    };
    const QString changed = QStringLiteral("changed");
    const QString choice = QStringLiteral("choiceChanged");
    const Step steps[] = {
        {"zh_CN", false, "zh_CN", {choice}},           // system already shows Chinese
        {"zh_CN", true, "zh_CN", {}},                  // same code again
        {"en", true, "en", {changed, choice}},
        {"system", false, "zh_CN", {changed, choice}},
        {"bogus", false, "zh_CN", {}},                 // means "system", already chosen
        {"en", false, "en", {changed, choice}},
    };
    storeLanguageKeys({}, {});
    UiLanguage language(nullptr);
    QStringList order;
    QObject::connect(&language, &UiLanguage::changed, [&] {
        // Bound texts re-apply on this signal, so the translator must be in place.
        order.append(changed + QLatin1Char(':') + translated("直播标题"));
    });
    QObject::connect(&language, &UiLanguage::choiceChanged, [&] { order.append(choice); });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.choice);
        order.clear();
        const QVariant storedBefore = storedLanguage();
        language.setChoice(QString::fromLatin1(step.choice), step.persist);
        EXPECT_EQ(language.language(), QString::fromLatin1(step.effective));
        QStringList expected;
        for (const QString& name : step.signalOrder)
            expected.append(name == changed ? changed + QLatin1Char(':') + translated("直播标题") : name);
        EXPECT_EQ(order, expected);
        if (step.persist)
            EXPECT_EQ(storedLanguage(), QVariant(QString::fromLatin1(step.choice)));
        else
            EXPECT_EQ(storedLanguage(), storedBefore);
    }
}

TEST(UiLanguageChoice, ExactlyOneTranslatorAnswers)
{
    storeLanguageKeys({}, QStringLiteral("zh_CN"));
    UiLanguage language(nullptr);
    struct Case {
        const char* choice;
        const char* corvane;
        const char* qtButton;
    };
    const Case cases[] = {
        {"zh_CN", "直播标题", "确定"},
        {"en", "Stream title", "OK"},
        {"zh_CN", "直播标题", "确定"},
    };
    for (const Case& c : cases) {
        language.setChoice(QString::fromLatin1(c.choice), false);
        EXPECT_EQ(translated("直播标题"), QString::fromUtf8(c.corvane)) << c.choice;
        EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "OK"), QString::fromUtf8(c.qtButton)) << c.choice;
        EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "Apply"), QStringLiteral("Apply")) << c.choice;
        EXPECT_EQ(translated("不在表中的文字"), QStringLiteral("不在表中的文字")) << c.choice;
    }
}

TEST(UiLanguageChoice, LocaleChangeReResolvesOnlyAFollowedSystem)
{
    storeLanguageKeys({}, QStringLiteral("en"));
    UiLanguage language(nullptr);
    SignalCounter changes(&language, &UiLanguage::changed);
    SignalCounter choices(&language, &UiLanguage::choiceChanged);

    QEvent localeChange(QEvent::LocaleChange);
    EXPECT_FALSE(language.eventFilter(QCoreApplication::instance(), &localeChange));
    EXPECT_EQ(language.language(), QStringLiteral("en"));  // an explicit choice ignores the system

    language.setChoice(QStringLiteral("system"), false);
    changes.clear();
    choices.clear();
    EXPECT_FALSE(language.eventFilter(QCoreApplication::instance(), &localeChange));
    EXPECT_EQ(language.language(), QStringLiteral("zh_CN"));
    EXPECT_EQ(changes.count(), 0);  // the system still resolves to the language shown
    EXPECT_EQ(choices.count(), 0);
    EXPECT_EQ(storedLanguage(), QVariant(QStringLiteral("en")));
}

TEST(UiLanguageChoice, InstanceIsOneObjectOwnedByTheApplication)
{
    storeLanguageKeys(QStringLiteral("en"), {});
    UiLanguage* first = UiLanguage::instance();
    EXPECT_EQ(first, UiLanguage::instance());
    EXPECT_EQ(first->parent(), QCoreApplication::instance());
    EXPECT_EQ(first->language(), QStringLiteral("en"));
    EXPECT_FALSE(storedLanguage().isValid());
}

}  // namespace
