// The self-check behind "--check-translations", and message re-translation
// following the language of the program.
#include "language/ui_language.h"
#include "language_settings.h"
#include "tests/support/qstring_printer.h"

#include <QJsonArray>
#include <QMenu>
#include <QMenuBar>
#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CatalogCheck, PassesAndLeavesChoiceStoreAndMenuAsTheyWere)
{
    // The store starts with only "ui/language" set to zh_CN, so the later reads of the store show
    // whether checkCatalog wrote anything there.
    storeLanguageKeys({}, QStringLiteral("zh_CN"));
    // instance() hands out one object per process, so this test may receive the choice and
    // bindings an earlier test left; the setChoice call below resets it.
    UiLanguage* language = UiLanguage::instance();
    language->setChoice(QStringLiteral("zh_CN"), false);  // when another test made the object first
    QMenuBar bar;
    QMenu* menu = language->addMenu(&bar);

    const QJsonObject result = language->checkCatalog();
    // 835 is the same figure as kDocumentedRows; the second test shows the count does not change
    // when the effective language is en.
    EXPECT_EQ(result.value(QStringLiteral("count")).toInt(), 835);
    EXPECT_EQ(result.value(QStringLiteral("failures")).toArray(), QJsonArray());
    EXPECT_TRUE(result.value(QStringLiteral("ready")).toBool());
    EXPECT_TRUE(result.value(QStringLiteral("installerDefault")).toBool());
    // QJsonObject returns its keys in sorted order, so this compares the exact set of four fields
    // and fails on any added or missing one.
    EXPECT_EQ(result.keys(), (QStringList{QStringLiteral("count"), QStringLiteral("failures"),
                                          QStringLiteral("installerDefault"), QStringLiteral("ready")}));

    // After the check, the choice, the effective language, the stored value and the menu check
    // marks are all still zh_CN, as they were before the call.
    EXPECT_EQ(language->choice(), QStringLiteral("zh_CN"));
    EXPECT_EQ(language->language(), QStringLiteral("zh_CN"));
    EXPECT_EQ(storedLanguage(), QVariant(QStringLiteral("zh_CN")));
    EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("language_zh_CN"))->isChecked());
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("language_en"))->isChecked());
}

// Another translator answering for our context would show texts the table
// does not hold; the check must say so instead of reporting ready.
class ForeignTranslator : public QTranslator {
public:
    // Answers only the one context and source pair and returns an empty string for everything
    // else, which Qt treats as no translation, so exactly that row differs.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (std::strcmp(context, "Corvane") == 0 && source && std::strcmp(source, "直播标题") == 0)
            return QStringLiteral("Live title");
        return {};
    }
    // Nothing is loaded into this translator, so it overrides isEmpty to report itself as holding
    // translations.
    bool isEmpty() const override { return false; }
};

TEST(CatalogCheck, ReportsRowsAnotherTranslatorOverrides)
{
    storeLanguageKeys({}, QStringLiteral("en"));
    UiLanguage* language = UiLanguage::instance();
    language->setChoice(QStringLiteral("en"), false);
    ForeignTranslator foreign;
    QCoreApplication::installTranslator(&foreign);

    const QJsonObject result = language->checkCatalog();
    EXPECT_FALSE(result.value(QStringLiteral("ready")).toBool());
    // The overridden source text is named among the failures, and the count stays at 835 because
    // the table itself is unchanged.
    EXPECT_TRUE(result.value(QStringLiteral("failures")).toArray().contains(QStringLiteral("直播标题")));
    EXPECT_EQ(result.value(QStringLiteral("count")).toInt(), 835);
    EXPECT_EQ(language->choice(), QStringLiteral("en"));
}

TEST(UiLanguageMessages, FollowTheShownLanguage)
{
    storeLanguageKeys({}, QStringLiteral("en"));
    UiLanguage* language = UiLanguage::instance();
    language->setChoice(QStringLiteral("en"), false);
    const QString shown = QStringLiteral("素材文档保存失败：disk full");

    const QString english = language->retranslateMessage(shown);
    EXPECT_EQ(english, QStringLiteral("Unable to save asset document: disk full"));
    language->setChoice(QStringLiteral("zh_CN"), false);
    EXPECT_EQ(language->retranslateMessage(english), shown);
    EXPECT_EQ(language->retranslateMessage(QString()), QString());
}

}  // namespace
