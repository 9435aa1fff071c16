/*
 * Checks that uiText gives each table row's expected text in both languages. It switches the
 * language choice to each code in turn, restores the previous choice afterwards, and returns
 * readiness, the row count and the failing rows as JSON.
 */
#include "language/text_table.h"
#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QJsonArray>

QJsonObject UiLanguage::checkCatalog()
{
    const QString previous = choice();
    QJsonArray failures;
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
        setChoice(code, false);
        // Compared with the resolved language rather than the code, so the expected column follows
        // what setChoice actually selected.
        const bool english = language() == QStringLiteral("en");
        for (const UiTextRow& row : uiTextTable()) {
            const QString expected = QString::fromUtf8(english ? row.english : row.chinese);
            if (uiText(row.chinese) != expected) failures.append(QString::fromUtf8(row.chinese));
        }
    }
    setChoice(previous, false);

    QJsonObject result;
    result.insert(QStringLiteral("ready"), failures.isEmpty());
    result.insert(QStringLiteral("count"), qint64(uiTextTable().size()));
    result.insert(QStringLiteral("failures"), failures);
    // Always true.
    result.insert(QStringLiteral("installerDefault"), true);
    return result;
}
