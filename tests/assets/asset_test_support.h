/*
 * Shared helpers for the asset tests. A scope guard switches the program language for one test and
 * resets it to Simplified Chinese, the language the test main starts with. A field-by-field check
 * compares two documents so that a failure names the field that differs. A filler makes solid test
 * pictures.
 */
#pragma once

#include "assets/asset_document.h"
#include "language/ui_language.h"
#include "tests/support/qstring_printer.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace AssetTest {

// Switches the program language for one test and back to Chinese afterwards.
class LanguageScope {
public:
    // The choice takes effect at once. The destructor resets it to zh_CN rather than to whatever
    // was active before, so nesting two scopes leaves Chinese after the inner one ends.
    explicit LanguageScope(const char* language)
    {
        UiLanguage::instance()->setChoice(QString::fromLatin1(language), false);
    }
    ~LanguageScope() { UiLanguage::instance()->setChoice(QStringLiteral("zh_CN"), false); }
};

// Every field of the JSON form, compared one by one so that a failure names it.
inline void expectSameDocument(const Assets::Document& actual, const Assets::Document& expected)
{
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_EQ(actual.font, expected.font);
    EXPECT_EQ(actual.fontSize, expected.fontSize);
    EXPECT_EQ(actual.bold, expected.bold);
    EXPECT_EQ(actual.alignment, expected.alignment);
    EXPECT_EQ(actual.lineSpacing, expected.lineSpacing);
    EXPECT_EQ(actual.padding, expected.padding);
    EXPECT_EQ(actual.strokeWidth, expected.strokeWidth);
    EXPECT_EQ(actual.radius, expected.radius);
    // Colours are compared through rgba(), so the packed 32-bit value with alpha decides equality
    // and a failure prints it as a number.
    EXPECT_EQ(actual.foreground.rgba(), expected.foreground.rgba());
    EXPECT_EQ(actual.background.rgba(), expected.background.rgba());
    EXPECT_EQ(actual.stroke.rgba(), expected.stroke.rgba());
    EXPECT_EQ(actual.shadow.rgba(), expected.shadow.rgba());
    EXPECT_EQ(actual.shadowX, expected.shadowX);
    EXPECT_EQ(actual.shadowY, expected.shadowY);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.source, expected.source);
    EXPECT_EQ(actual.sourceName, expected.sourceName);
    EXPECT_EQ(actual.crop, expected.crop);
    EXPECT_EQ(actual.textBox, expected.textBox);
}

// The size is taken as given, so tests can ask for sizes beyond the store's limits, such as 4097 ×
// 4.
inline QImage solidImage(int width, int height, QColor colour = QColor(40, 120, 200))
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

}  // namespace AssetTest
