// Which language the program shows, from the stored choice and the system
// locale, and what a switch announces. Tests in this process run on a
// Traditional Chinese system; program starts run in processes of their own.
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "language_settings.h"
#include "signal_counter.h"
#include "tests/support/qstring_printer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace {

// The four lines the probe prints, in order: the choice, the effective language, the title text,
// and the stored ui/language value.
struct Started {
    QString choice;
    QString language;
    QString title;
    QString stored;
};

// Runs a program start in a process of its own, so that the system locale is
// the one the environment names and the settings home is a fresh folder.
Started startProgram(const QStringList& localeEnvironment, const QVariant& installerLanguage,
                     const QVariant& storedLanguage, const QString& program)
{
    // The folder is deleted when home leaves scope, which is only after the probe has finished.
    QTemporaryDir home;
    EXPECT_TRUE(home.isValid());
    {
        // The per-user store of the program, where the settings home puts it.
        QSettings store(home.filePath(QStringLiteral("CorvaneLauncher/CorvaneLauncher.conf")), QSettings::IniFormat);
        if (installerLanguage.isValid()) store.setValue(QStringLiteral("ui/installerLanguage"), installerLanguage);
        if (storedLanguage.isValid()) store.setValue(QStringLiteral("ui/language"), storedLanguage);
        // Flushes to the file before the child process reads it.
        store.sync();
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All four locale variables are cleared first, so the test machine's own locale cannot leak
    // in. LANGUAGE is then set only by the case that uses it: with LANG=en_US and
    // LANGUAGE=zh_TW:en, zh_CN is expected.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        environment.remove(QString::fromLatin1(name));
    for (const QString& assignment : localeEnvironment)
        environment.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    environment.insert(QStringLiteral("HOME"), home.path());
    // HOME and XDG_CONFIG_HOME both point at the temporary folder, so the settings path under it
    // is the file written above.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());

    QProcess probe;
    probe.setProcessEnvironment(environment);
    // The single argument names the program whose start the probe runs.
    probe.start(QStringLiteral(LANGUAGE_CHOICE_PROBE), {program});
    EXPECT_TRUE(probe.waitForFinished(120000)) << probe.errorString().toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n');
    // Short output returns an empty Started, so the field checks fail instead of indexing past the
    // list.
    if (lines.size() < 4) return {};
    return {lines[0], lines[1], lines[2], lines[3]};
}

// The choice a program starts with, from the two stored keys, and the language
// it shows, from that choice and the system's first UI language.
TEST(UiLanguageChoice, StartsFromTheStoredChoiceAndTheSystemLocale)
{
    struct Case {
        const char* name;
        QStringList locale;
        QVariant installerLanguage;
        QVariant language;
        const char* choice;
        const char* effective;
    };
    const QStringList chinaSystem{QStringLiteral("LANG=zh_CN.UTF-8")};
    const QStringList taiwanSystem{QStringLiteral("LANG=zh_TW.UTF-8")};
    const QStringList americanSystem{QStringLiteral("LANG=en_US.UTF-8")};
    // Rules traced by the cases. Any Chinese locale resolves to zh_CN and every other locale to
    // en. Only the exact values "en", "zh_CN" and "system" count as a choice, and anything else
    // means system. ui/language overrides ui/installerLanguage, which applies only when
    // ui/language is absent.
    const Case cases[] = {
        {"nothing stored, Chinese system", chinaSystem, {}, {}, "system", "zh_CN"},
        {"nothing stored, Traditional Chinese system", taiwanSystem, {}, {}, "system", "zh_CN"},
        {"nothing stored, Hong Kong system", {QStringLiteral("LC_ALL=zh_HK.UTF-8")}, {}, {}, "system", "zh_CN"},
        {"nothing stored, English system", americanSystem, {}, {}, "system", "en"},
        {"nothing stored, German system", {QStringLiteral("LANG=de_DE.UTF-8")}, {}, {}, "system", "en"},
        {"nothing stored, C locale", {QStringLiteral("LC_ALL=C")}, {}, {}, "system", "en"},
        {"first UI language decides",
         {QStringLiteral("LANG=en_US.UTF-8"), QStringLiteral("LANGUAGE=zh_TW:en")},
         {},
         {},
         "system",
         "zh_CN"},
        {"installer English on a Chinese system", chinaSystem, QStringLiteral("en"), {}, "en", "en"},
        {"installer Chinese on an English system", americanSystem, QStringLiteral("zh_CN"), {}, "zh_CN", "zh_CN"},
        {"installer system", americanSystem, QStringLiteral("system"), {}, "system", "en"},
        {"unknown installer value", chinaSystem, QStringLiteral("english"), {}, "system", "zh_CN"},
        {"stored English on a Chinese system", chinaSystem, {}, QStringLiteral("en"), "en", "en"},
        {"stored wins over installer", americanSystem, QStringLiteral("en"), QStringLiteral("zh_CN"), "zh_CN", "zh_CN"},
        {"stored system over installer", taiwanSystem, QStringLiteral("en"), QStringLiteral("system"), "system",
         "zh_CN"},
        {"upper case means system", americanSystem, {}, QStringLiteral("EN"), "system", "en"},
        {"dash form means system", americanSystem, {}, QStringLiteral("zh-CN"), "system", "en"},
        {"empty means system", chinaSystem, {}, QString(), "system", "zh_CN"},
        {"number means system", americanSystem, {}, 7, "system", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a fresh process with its own settings folder, so no case sees
        // another's state.
        const Started started =
            startProgram(c.locale, c.installerLanguage, c.language, QStringLiteral("CorvaneLauncher"));
        EXPECT_EQ(started.choice, QString::fromLatin1(c.choice));
        EXPECT_EQ(started.language, QString::fromLatin1(c.effective));
        EXPECT_EQ(started.title,
                  QString::fromUtf8(c.effective == std::string_view("en") ? "Stream title" : "直播标题"));
        // Starting never writes the store, not even a normalized value.
        EXPECT_EQ(started.stored, c.language.isValid() ? c.language.toString() : QStringLiteral("<none>"));
    }
}

TEST(UiLanguageChoice, VelorinReadsTheLaunchersChoice)
{
    // The store is written under the launcher's path, yet the Velorin start reads "en" from it.
    const Started started =
        startProgram({QStringLiteral("LANG=zh_CN.UTF-8")}, {}, QStringLiteral("en"), QStringLiteral("Velorin"));
    EXPECT_EQ(started.choice, QStringLiteral("en"));
    EXPECT_EQ(started.language, QStringLiteral("en"));
    EXPECT_EQ(started.title, QStringLiteral("Stream title"));
}

TEST(UiLanguageChoice, SystemLanguageOfLocales)
{
    struct Case {
        QLocale locale;
        const char* expected;
    };
    // Script and territory do not matter: Simplified, Taiwan and Hong Kong Chinese all give zh_CN.
    // Japanese, German and the C locale fall back to en.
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
        EXPECT_EQ(UiLanguage::systemLanguage(c.locale), QString::fromLatin1(c.expected))
            << c.locale.name().toStdString();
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
    // Steps run in sequence on one object, starting from system, which shows zh_CN here. Step 1
    // changes only the choice. Step 2 repeats it: no signal, but it is stored. Steps 3, 4 and 6
    // change the language, so changed comes before choiceChanged. Step 5, "bogus", normalizes to
    // the current system choice and signals nothing.
    const Step steps[] = {
        {"zh_CN", false, "zh_CN", {choice}},  // system already shows Chinese
        {"zh_CN", true, "zh_CN", {}},         // same code again
        {"en", true, "en", {changed, choice}},  {"system", false, "zh_CN", {changed, choice}},
        {"bogus", false, "zh_CN", {}},  // means "system", already chosen
        {"en", false, "en", {changed, choice}},
    };
    // No stored choice, so the object starts by following the system.
    storeLanguageKeys({}, {});
    UiLanguage language(nullptr);
    QStringList order;
    QObject::connect(&language, &UiLanguage::changed, [&] {
        // Bound texts re-apply on this signal, so the translator must be in place.
        order.append(changed + QLatin1Char(':') + uiText("直播标题"));
    });
    QObject::connect(&language, &UiLanguage::choiceChanged, [&] { order.append(choice); });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.choice);
        order.clear();
        // Kept so that a step without persist can be shown to leave the store untouched.
        const QVariant storedBefore = storedLanguage();
        language.setChoice(QString::fromLatin1(step.choice), step.persist);
        EXPECT_EQ(language.language(), QString::fromLatin1(step.effective));
        QStringList expected;
        for (const QString& name : step.signalOrder)
            expected.append(name == changed ? changed + QLatin1Char(':') + uiText("直播标题") : name);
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
    // The Qt button text follows the Chinese menu translator and Corvane texts follow the English
    // one, so exactly one of them answers. "Apply" and the text missing from the table come back
    // as their source. The last case switches back to show the swap is undone.
    const Case cases[] = {
        {"zh_CN", "直播标题", "确定"},
        {"en", "Stream title", "OK"},
        {"zh_CN", "直播标题", "确定"},
    };
    for (const Case& c : cases) {
        language.setChoice(QString::fromLatin1(c.choice), false);
        EXPECT_EQ(uiText("直播标题"), QString::fromUtf8(c.corvane)) << c.choice;
        EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "OK"), QString::fromUtf8(c.qtButton)) << c.choice;
        EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "Apply"), QStringLiteral("Apply")) << c.choice;
        EXPECT_EQ(uiText("不在表中的文字"), QStringLiteral("不在表中的文字")) << c.choice;
    }
}

TEST(UiLanguageChoice, LocaleChangeReResolvesOnlyAFollowedSystem)
{
    storeLanguageKeys({}, QStringLiteral("en"));
    UiLanguage language(nullptr);
    SignalCounter changes(&language, &UiLanguage::changed);
    SignalCounter choices(&language, &UiLanguage::choiceChanged);

    QEvent localeChange(QEvent::LocaleChange);
    // Returning false lets the event continue to other receivers. The stored explicit "en" keeps
    // the language at en.
    EXPECT_FALSE(language.eventFilter(QCoreApplication::instance(), &localeChange));
    EXPECT_EQ(language.language(), QStringLiteral("en"));  // an explicit choice ignores the system

    language.setChoice(QStringLiteral("system"), false);
    // Counters are cleared after the switch, so only signals caused by the event are counted.
    changes.clear();
    choices.clear();
    EXPECT_FALSE(language.eventFilter(QCoreApplication::instance(), &localeChange));
    EXPECT_EQ(language.language(), QStringLiteral("zh_CN"));
    EXPECT_EQ(changes.count(), 0);  // the system still resolves to the language shown
    EXPECT_EQ(choices.count(), 0);
    // Neither the non-persisting switch nor the event rewrote the stored "en".
    EXPECT_EQ(storedLanguage(), QVariant(QStringLiteral("en")));
}

TEST(UiLanguageChoice, InstanceIsOneObjectOwnedByTheApplication)
{
    storeLanguageKeys(QStringLiteral("en"), {});
    // Two calls return the same object, parented to the application. It reads the installer key
    // "en" and leaves ui/language unwritten.
    UiLanguage* first = UiLanguage::instance();
    EXPECT_EQ(first, UiLanguage::instance());
    EXPECT_EQ(first->parent(), QCoreApplication::instance());
    EXPECT_EQ(first->language(), QStringLiteral("en"));
    EXPECT_FALSE(storedLanguage().isValid());
}

}  // namespace
