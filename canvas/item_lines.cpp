#include "canvas/item_lines.h"

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr QChar kArrow(0x2192);

// The text with each blank between a number and the unit after it made a no-break space.
QString glueUnits(const QString& text)
{
    QString glued = text;
    for (qsizetype i = 1; i + 1 < glued.size(); ++i) {
        if (glued[i] == QLatin1Char(' ') && glued[i - 1].isDigit() &&
            (glued[i + 1].isLetter() || glued[i + 1] == QLatin1Char('%')))
            glued[i] = QChar::Nbsp;
    }
    return glued;
}

// Whether a line that ends before `at` parts a word of Latin letters, which then takes a
// hyphen; scripts such as Chinese break between any two characters without one.
bool partsAWord(const QString& text, qsizetype at)
{
    return at > 0 && at < text.size() && text[at - 1].script() == QChar::Script_Latin &&
           text[at].script() == QChar::Script_Latin && text[at - 1].isLetter() && text[at].isLetter();
}

// The lines of one item wider than `width`: its blanks are the break points, except one
// between a number and the unit that follows it, and a word wider than the line breaks
// anywhere, with a hyphen where Latin letters part.
QStringList wrapItem(const QString& item, const QFont& font, int width)
{
    QTextLayout layout(glueUnits(item), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal hyphen = QFontMetricsF(font).horizontalAdvance(QLatin1Char('-'));
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const bool parted = partsAWord(item, line.textStart() + line.textLength());
        // Room for the hyphen; a line of a single letter keeps it all the same.
        if (parted && width > hyphen) line.setLineWidth(width - hyphen);
        const qsizetype end = line.textStart() + line.textLength();
        // From the item itself, so the glue never reaches the caller.
        QString text = item.mid(line.textStart(), line.textLength()).trimmed();
        if (partsAWord(item, end)) text += QLatin1Char('-');
        if (!text.isEmpty()) lines << text;
    }
    layout.endLayout();
    // A character alone on the last line reads as a stray: where the line before parts a
    // run of Chinese, one more character goes down with it ("等待" over "画面", not "等待画"
    // over "面"); the line before only gets shorter, and the last is no wider than it was.
    if (lines.size() >= 2 && lines.last().size() == 1 && lines[lines.size() - 2].size() >= 3) {
        QString& before = lines[lines.size() - 2];
        if (before.back().script() == QChar::Script_Han && lines.last().front().script() == QChar::Script_Han) {
            lines.last().prepend(before.back());
            before.chop(1);
        }
    }
    return lines;
}

}  // namespace

QStringList itemLines(const QString& text, const QFont& font, int width)
{
    if (text.isEmpty()) return {};
    if (width < 1) return text.split(QLatin1Char('\n'));
    static const QRegularExpression separator(QStringLiteral(" +[\u00b7/\u2192] +"));
    const QFontMetricsF metrics(font);
    const auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; };
    QStringList lines;
    const auto finish = [&](const QString& line) {
        if (fits(line))
            lines << line;
        else
            lines << wrapItem(line, font, width);
    };
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        qsizetype from = 0;
        bool first = true;
        QString before;  // the separator ahead of the item being placed
        QRegularExpressionMatchIterator it = separator.globalMatch(paragraph);
        while (true) {
            const bool last = !it.hasNext();
            const QRegularExpressionMatch match = last ? QRegularExpressionMatch() : it.next();
            const qsizetype end = last ? paragraph.size() : match.capturedStart();
            const QString item = paragraph.mid(from, end - from).trimmed();
            if (first) {
                line = item;
                first = false;
            } else if (fits(line + before + item)) {
                line += before + item;
            } else {
                if (before.trimmed() == kArrow) line += QLatin1Char(' ') + kArrow;
                finish(line);
                line = item;
            }
            if (last) break;
            before = match.captured();
            from = match.capturedEnd();
        }
        if (line.isEmpty())
            lines << line;
        else
            finish(line);
    }
    return lines;
}

int itemLinesMinimumWidth(const QString& text, const QFont& font)
{
    QString words = glueUnits(text);
    words.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(words, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(0);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return int(std::ceil(widest));
}
