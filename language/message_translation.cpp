#include "language/message_translation.h"

#include "language/text_table.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

const QRegularExpression& placeholder()
{
    static const QRegularExpression marker(QStringLiteral("%[1-9][0-9]?"));
    return marker;
}

// A text cut at its argument markers: literals.size() == markers.size() + 1.
struct MarkedText {
    QStringList literals;
    QStringList markers;
};

MarkedText splitAtMarkers(const QString& text)
{
    MarkedText result;
    qsizetype end = 0;
    auto it = placeholder().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        result.literals.append(text.mid(end, match.capturedStart() - end));
        result.markers.append(match.captured());
        end = match.capturedEnd();
    }
    result.literals.append(text.mid(end));
    return result;
}

// One side of a template compiled for recognizing a filled-in text; the
// pattern is compiled once because a language change runs every shown message
// through the templates.
struct TemplateMatcher {
    QString prefix;          // literal before the first marker
    QString firstSeparator;  // literal between the first two markers
    QStringList literals;    // every literal piece, prefix first and suffix last
    QRegularExpression pattern;
    QStringList names;

    // Whether the literals can sit in the text in their order, the prefix at
    // its start and the suffix at its end. Every text the pattern matches
    // passes, and most texts fail here without running the pattern.
    bool mayMatch(QStringView text) const
    {
        const QString& suffix = literals.last();
        if (text.size() < prefix.size() + suffix.size() || !text.startsWith(prefix) || !text.endsWith(suffix))
            return false;
        const QStringView middle = text.mid(prefix.size(), text.size() - prefix.size() - suffix.size());
        qsizetype from = 0;
        for (qsizetype i = 1; i + 1 < literals.size(); ++i) {
            const qsizetype at = middle.indexOf(literals[i], from);
            if (at < 0) return false;
            from = at + literals[i].size();
        }
        return true;
    }
};

TemplateMatcher compileMatcher(const MarkedText& source)
{
    TemplateMatcher matcher;
    matcher.prefix = source.literals.first();
    matcher.literals = source.literals;
    matcher.names = source.markers;
    if (source.markers.size() >= 2) matcher.firstSeparator = source.literals[1];
    QString pattern = QStringLiteral("\\A");
    for (qsizetype i = 0; i < source.markers.size(); ++i)
        pattern += QRegularExpression::escape(source.literals[i]) + QStringLiteral("(.*?)");
    pattern += QRegularExpression::escape(source.literals.last()) + QStringLiteral("\\z");
    matcher.pattern = QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
    matcher.pattern.optimize();
    return matcher;
}

struct Template {
    QString chinese;
    MarkedText chineseParts;
    MarkedText englishParts;
    TemplateMatcher fromChinese;
    TemplateMatcher fromEnglish;
    // This one template carries a table text (the source kind) in its first
    // argument, which follows the language too.
    bool translatesFirstArgument = false;
};

struct Messages {
    QHash<QString, QString> toEnglish;
    QHash<QString, QString> toChinese;
    std::vector<Template> templates;
};

Messages buildMessages()
{
    Messages messages;
    const auto rows = uiTextTable();
    messages.toEnglish.reserve(qsizetype(rows.size()));
    messages.toChinese.reserve(qsizetype(rows.size()));
    for (const UiTextRow& row : rows) {
        const QString chinese = QString::fromUtf8(row.chinese);
        const QString english = QString::fromUtf8(row.english);
        messages.toEnglish.insert(chinese, english);
        messages.toChinese.insert(english, chinese);
        if (chinese.isEmpty() || !chinese.contains(u'%')) continue;
        Template entry;
        entry.chinese = chinese;
        entry.chineseParts = splitAtMarkers(chinese);
        entry.englishParts = splitAtMarkers(english);
        // Rows whose percent signs are all plain characters have nothing to fill.
        if (entry.chineseParts.markers.isEmpty() && entry.englishParts.markers.isEmpty()) continue;
        entry.fromChinese = compileMatcher(entry.chineseParts);
        entry.fromEnglish = compileMatcher(entry.englishParts);
        entry.translatesFirstArgument = chinese == QStringLiteral("%1 %2 × %3 · 供预览与画布合成");
        messages.templates.push_back(std::move(entry));
    }
    // Longest Chinese text first, so that a longer template wins over a shorter
    // one that also fits; equal lengths keep table order, so the choice is the
    // same on every platform.
    std::stable_sort(messages.templates.begin(), messages.templates.end(),
                     [](const Template& a, const Template& b) { return a.chinese.size() > b.chinese.size(); });
    return messages;
}

const Messages& messages()
{
    static const Messages built = buildMessages();
    return built;
}

// The lazy match splits "%1 %2" at the first separator, which cuts a
// multi-word English first argument ("Local camera capturing 1920") in two.
// When that split leaves no table text in %1, take the longest split that
// does, so the argument that is meant to follow the language still does.
void preferTableTextAsFirstArgument(QStringList& values, const TemplateMatcher& source,
                                    const QHash<QString, QString>& primary)
{
    if (source.names.size() < 2 || source.names[0] != QStringLiteral("%1") || primary.contains(values[0])) return;
    const QString& separator = source.firstSeparator;
    if (separator.isEmpty()) return;
    const QString joined = values[0] + separator + values[1];
    qsizetype best = -1;
    for (qsizetype at = joined.indexOf(separator, values[0].size() + 1); at >= 0;
         at = joined.indexOf(separator, at + 1))
        if (primary.contains(joined.left(at))) best = at;
    if (best < 0) return;
    values[0] = joined.left(best);
    values[1] = joined.mid(best + separator.size());
}

QString rebuild(const MarkedText& target, const TemplateMatcher& source, const QStringList& values,
                const QHash<QString, QString>* firstArgumentTranslation)
{
    QString result;
    for (qsizetype i = 0; i < target.markers.size(); ++i) {
        result += target.literals[i];
        const QString& marker = target.markers[i];
        const qsizetype group = source.names.indexOf(marker);
        if (group < 0 || group >= values.size()) {
            result += marker;
            continue;
        }
        const QString& value = values[group];
        if (firstArgumentTranslation && marker == QStringLiteral("%1"))
            result += firstArgumentTranslation->value(value, value);
        else
            result += value;
    }
    result += target.literals.last();
    return result;
}

}  // namespace

QString retranslateMessageText(const QString& text, bool towardsEnglish)
{
    if (text.isEmpty()) return text;
    const Messages& all = messages();
    const auto& primary = towardsEnglish ? all.toEnglish : all.toChinese;
    const auto& secondary = towardsEnglish ? all.toChinese : all.toEnglish;

    if (const auto it = primary.constFind(text); it != primary.cend()) return *it;
    if (secondary.contains(text)) return text;

    for (const Template& entry : all.templates) {
        const TemplateMatcher& source = towardsEnglish ? entry.fromChinese : entry.fromEnglish;
        if (source.names.isEmpty() || !source.mayMatch(text)) continue;
        const QRegularExpressionMatch match = source.pattern.match(text);
        if (!match.hasMatch()) continue;
        QStringList values = match.capturedTexts().mid(1);
        if (entry.translatesFirstArgument) preferTableTextAsFirstArgument(values, source, primary);
        const MarkedText& target = towardsEnglish ? entry.englishParts : entry.chineseParts;
        return rebuild(target, source, values, entry.translatesFirstArgument ? &primary : nullptr);
    }
    return text;
}
