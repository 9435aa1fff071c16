/*
 * Parses and compares "major.minor.patch" texts; validVersion and newer both go through
 * versionParts, so they accept exactly the same texts.
 */
#include "updates/release_version.h"

#include <QRegularExpression>

#include <array>

namespace Updates {
namespace {

// Built once, then only read, so every thread may match with it.
const QRegularExpression& versionPattern()
{
    // Each part is 0 or up to five digits without a leading zero, so 99999 can match and is then
    // refused by the range check.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(0|[1-9][0-9]{0,4})\\.(0|[1-9][0-9]{0,4})\\.(0|[1-9][0-9]{0,4})\\z"));
    return pattern;
}

bool versionParts(const QString& text, std::array<int, 3>* parts)
{
    const QRegularExpressionMatch match = versionPattern().match(text);
    if (!match.hasMatch()) return false;
    for (int i = 0; i < 3; ++i) {
        const int value = match.captured(i + 1).toInt();
        if (value > 65535) return false;
        (*parts)[i] = value;
    }
    return true;
}

}  // namespace

bool validVersion(const QString& text)
{
    std::array<int, 3> parts{};
    return versionParts(text, &parts);
}

bool newer(const QString& candidate, const QString& current)
{
    std::array<int, 3> a{};
    std::array<int, 3> b{};
    if (!versionParts(candidate, &a) || !versionParts(current, &b)) return false;
    // std::array compares element by element as numbers, so 1.10.0 is newer than 1.9.9.
    return a > b;
}

}  // namespace Updates
