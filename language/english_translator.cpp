/*
 * Builds, once at construction, a hash from each table row's Chinese bytes to its English text,
 * and answers lookups for one fixed context only.
 */
#include "language/english_translator.h"

#include "language/text_table.h"

#include <cstring>

EnglishTranslator::EnglishTranslator()
{
    const auto rows = uiTextTable();
    english.reserve(qsizetype(rows.size()));
    for (const UiTextRow& row : rows)
        english.insert(QByteArrayView(row.chinese, qsizetype(std::strlen(row.chinese))),
                       QString::fromUtf8(row.english));
}

QString EnglishTranslator::translate(const char* context, const char* sourceText, const char*, int) const
{
    // A null or different context gets an empty string, so Qt falls back to other translators.
    if (context == nullptr || std::strcmp(context, "Corvane") != 0) return {};
    const QByteArrayView key =
        sourceText ? QByteArrayView(sourceText, qsizetype(std::strlen(sourceText))) : QByteArrayView();
    const auto it = english.constFind(key);
    return it == english.cend() ? QString() : *it;
}

bool EnglishTranslator::isEmpty() const
{
    // Installing this translator must count as a language change for Qt.
    return false;
}
