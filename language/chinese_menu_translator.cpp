/*
 * Supplies Chinese for a fixed set of Qt's own widget texts. translate answers only for the listed
 * Qt contexts and looks the source text up in a static table; any other context or unknown text
 * gives an empty string, which Qt treats as no translation, so other translators and the source
 * text still apply.
 */
#include "language/chinese_menu_translator.h"

#include <QByteArray>
#include <QHash>

#include <array>
#include <cstring>

namespace {

bool isQtTextContext(const char* context)
{
    static constexpr std::array contexts{"QLineEdit", "QWidgetTextControl", "QAbstractSpinBox", "QPlatformTheme",
                                         "QDialogButtonBox"};
    // A null context is never matched; known contexts must match exactly, byte for byte.
    if (context == nullptr) return false;
    for (const char* known : contexts)
        if (std::strcmp(context, known) == 0) return true;
    return false;
}

const QHash<QByteArray, QString>& chineseTexts()
{
    // Keys keep Qt's ampersand mnemonics as written, so "Select All" and "&Select All" need
    // separate entries.
    static const QHash<QByteArray, QString> text{
        {"&Undo", QStringLiteral("撤销(&U)")},
        {"&Redo", QStringLiteral("重做(&R)")},
        {"Cu&t", QStringLiteral("剪切(&T)")},
        {"&Copy", QStringLiteral("复制(&C)")},
        {"Copy &Link Location", QStringLiteral("复制链接地址(&L)")},
        {"&Paste", QStringLiteral("粘贴(&P)")},
        {"Delete", QStringLiteral("删除")},
        {"Select All", QStringLiteral("全选")},
        {"&Select All", QStringLiteral("全选(&S)")},
        {"&Step up", QStringLiteral("增加(&S)")},
        {"Step &down", QStringLiteral("减少(&D)")},
        {"OK", QStringLiteral("确定")},
        {"Cancel", QStringLiteral("取消")},
        {"Close", QStringLiteral("关闭")},
        {"Save", QStringLiteral("保存")},
        {"&Yes", QStringLiteral("是(&Y)")},
        {"&No", QStringLiteral("否(&N)")},
        {"Yes", QStringLiteral("是")},
        {"No", QStringLiteral("否")},
    };
    return text;
}

}  // namespace

QString ChineseMenuTranslator::translate(const char* context, const char* sourceText, const char*, int) const
{
    if (!isQtTextContext(context)) return {};
    const auto& text = chineseTexts();
    // A null source text is looked up as an empty key, which the table does not hold.
    const auto it = text.constFind(QByteArray(sourceText ? sourceText : ""));
    return it == text.cend() ? QString() : *it;
}

bool ChineseMenuTranslator::isEmpty() const
{
    // Installing this translator must count as a language change for Qt.
    return false;
}
