#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>

// The launcher's run log. Lines are kept in memory (at most 2 MiB, the oldest dropped)
// and written to "launcher.log" only when the user saves the log and at exit, rotated
// to ".1" and ".2" past 2 MiB. GUI thread only: `write` holds no lock.
// Owned by the main function; everyone else holds it by pointer.
class Logger : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 2097152;

    // Logs into the "logs" folder of the per-user application data folder.
    explicit Logger(QObject* parent = nullptr);
    // Logs into `directory` (tests).
    Logger(const QString& directory, QObject* parent);
    // Writes what is still queued; a failure is not reported.
    ~Logger() override;

    QString filePath() const;
    // Formats, queues and announces one line; never touches the disk.
    void write(const QString& category, const QString& message);
    // Writes each line of a multi-line report that is not empty as a line of its own, in
    // order, so that the report keeps its lines in the log view and the file (`write`
    // joins them into one).
    void writeLines(const QString& category, const QString& report);
    // Appends the queue to the file, rotating first when it would pass 2 MiB. On
    // failure the queue stays for a later attempt.
    bool flush();

    qint64 queuedBytes() const { return queuedBytes_; }
    size_t queuedLines() const { return queue.size(); }

signals:
    // The formatted line without its line feed; emitted synchronously by `write`.
    void lineAdded(const QString& line);

private:
    const QString directory;
    std::deque<QByteArray> queue;
    qint64 queuedBytes_ = 0;
};
