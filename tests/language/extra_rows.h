#pragma once

#include <QFile>
#include <QString>

#include <utility>
#include <vector>

// The rows the code added beyond the documents' table, read from the generator's own
// input, so the built table can be checked against what was asked of it.
inline constexpr size_t kDocumentedRows = 835;

inline std::vector<std::pair<QString, QString>> extraRows()
{
    std::vector<std::pair<QString, QString>> rows;
    QFile file(QStringLiteral(EXTRA_ROWS_FILE));
    if (!file.open(QIODevice::ReadOnly)) return rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 2) continue;
        auto unescaped = [](const QByteArray& field) {
            return QString::fromUtf8(field).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        };
        rows.emplace_back(unescaped(fields[0]), unescaped(fields[1]));
    }
    return rows;
}
