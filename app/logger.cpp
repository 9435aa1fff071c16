/*
 * Turns log messages into timestamped single lines and keeps their UTF-8 bytes in a queue capped
 * at kMaxBytes by dropping the oldest. That queue is appended to launcher.log only when flush
 * runs, which the destructor also does. write never touches the disk and reports each line through
 * lineAdded; flush rotates the file first if the append would pass the cap. queuedBytes_ stays
 * equal to the summed sizes of the queued entries.
 */
#include "app/logger.h"

#include "language/ui_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

Logger::Logger(QObject* parent)
    : Logger(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs"), parent)
{}

Logger::Logger(const QString& directory, QObject* parent) : QObject(parent), directory(directory) {}

Logger::~Logger()
{
    flush();
}

QString Logger::filePath() const
{
    return directory + QStringLiteral("/launcher.log");
}

void Logger::write(const QString& category, const QString& message)
{
    QString cleaned = message;
    // Line breaks become spaces so one call is one line in the file; writeLines splits a report
    // before calling this.
    cleaned.replace(QLatin1Char('\r'), QLatin1Char(' '));
    cleaned.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray categoryUtf8 = category.toUtf8();
    // The category is the source text looked up in context "Corvane"; a category with no
    // translation comes back unchanged.
    const QString translated = QCoreApplication::translate("Corvane", categoryUtf8.constData());
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // One substitution, so a "%" in the message is never substituted again.
    const QString line = QStringLiteral("%1 [%2] %3").arg(time, translated, cleaned);

    QByteArray stored = line.toUtf8();
    stored.append('\n');
    if (stored.size() > kMaxBytes) {
        // Leaves room for the line feed and steps back over UTF-8 continuation bytes (10xxxxxx),
        // so no character is cut in half and the entry stays within kMaxBytes.
        qsizetype n = kMaxBytes - 1;
        while (n > 0 && (uchar(stored[n]) & 0xC0) == 0x80) --n;
        stored.truncate(n);
        stored.append('\n');
    }
    queuedBytes_ += stored.size();
    queue.push_back(std::move(stored));
    // Every entry is at most kMaxBytes, so eviction stops before the newest entry is dropped.
    while (queuedBytes_ > kMaxBytes) {
        queuedBytes_ -= queue.front().size();
        queue.pop_front();
    }
    emit lineAdded(line);
}

void Logger::writeLines(const QString& category, const QString& report)
{
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) write(category, line);
    }
}

bool Logger::flush()
{
    if (queue.empty()) return true;
    if (!QDir().mkpath(directory)) return false;
    const QString path = filePath();
    const QFileInfo current(path);
    const qint64 existing = current.exists() ? current.size() : 0;
    // Example: 1.5 MiB on disk plus 0.6 MiB queued rotates first, and the new file starts with
    // only the queue.
    if (existing + queuedBytes_ > kMaxBytes) {
        const QString first = path + QStringLiteral(".1");
        const QString second = path + QStringLiteral(".2");
        if (QFile::exists(second) && !QFile::remove(second)) return false;
        if (QFile::exists(first) && !QFile::rename(first, second)) return false;
        if (QFile::exists(path) && !QFile::rename(path, first)) return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    for (const QByteArray& entry : queue) {
        if (file.write(entry) != entry.size()) return false;
    }
    if (!file.flush()) return false;
    queue.clear();
    queuedBytes_ = 0;
    return true;
}
