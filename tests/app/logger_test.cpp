/*
 * Tests the Logger. Each write becomes one line, made of a timestamp, a bracketed category and the
 * message with its line breaks turned into spaces; the line is announced through lineAdded and
 * queued in memory. A flush, or the destructor, appends the queue to filePath(), and the folder is
 * created only when there is something to write. The queue keeps at most kMaxBytes, dropping its
 * oldest lines and cutting an over-long line at a UTF-8 boundary. When the file and the queue
 * together pass the cap, the flush first shifts the file to .1 and .1 to .2, and a failed flush
 * leaves the queue intact.
 */
#include "app/logger.h"

#include "language/ui_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "tests/support/case_name.h"

namespace {

// A missing file reads as a marker instead of empty bytes, so a comparison against expected
// content fails with readable output.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The ASSERTs only return from this helper, so a failed write surfaces as a test failure but does
// not stop the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The timestamp and category prefix of a line: "yyyy-MM-dd HH:mm:ss.zzz [cat] ".
constexpr int kPrefix = 23 + 1;

class LoggerTest : public testing::Test {
protected:
    QTemporaryDir temp;
    QString dir() const { return temp.path() + "/logs"; }
};

TEST_F(LoggerTest, LineHasTimeCategoryAndOneLineMessage)
{
    Logger logger(dir(), nullptr);
    QStringList announced;
    QObject::connect(&logger, &Logger::lineAdded, [&](const QString& line) { announced << line; });
    // "\r\n" becomes two spaces because each break character is replaced on its own, and %1 and %2
    // stay literal, so no argument substitution happens.
    logger.write("GPU", "a\r\nb %1 %2\nc");
    ASSERT_EQ(announced.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(\A\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[GPU\] a  b %1 %2 c\z)")
                    .match(announced[0])
                    .hasMatch())
        << announced[0].toStdString();
    // The file holds exactly the announced line plus one line feed.
    ASSERT_TRUE(logger.flush());
    EXPECT_EQ(readFile(logger.filePath()), announced[0].toUtf8() + "\n");
}

TEST_F(LoggerTest, FlushWithNothingQueuedCreatesNothing)
{
    Logger logger(dir(), nullptr);
    // An empty flush succeeds without creating even the log folder.
    EXPECT_TRUE(logger.flush());
    EXPECT_FALSE(QDir(dir()).exists());
}

TEST_F(LoggerTest, DestructorWritesTheQueue)
{
    QString path;
    {
        Logger logger(dir(), nullptr);
        logger.write("应用", "bye");
        path = logger.filePath();
        // The write only queues the line, so nothing is on disk until the logger is destroyed.
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_TRUE(readFile(path).endsWith("bye\n"));
}

// An over-long line is cut at a character boundary below the cap, line feed included.
TEST_F(LoggerTest, OverlongLineIsCutWithoutSplittingACharacter)
{
    Logger logger(dir(), nullptr);
    const int categoryBytes = QByteArray("[GPU] ").size();
    // Fill exactly to the cap: prefix + category + message + line feed.
    const int exact = int(Logger::kMaxBytes) - kPrefix - categoryBytes - 1;
    logger.write("GPU", QString(exact, QLatin1Char('x')));
    EXPECT_EQ(logger.queuedBytes(), Logger::kMaxBytes);

    for (int shift = 0; shift < 3; ++shift) {
        Logger cut(dir() + QString::number(shift), nullptr);
        // Three-byte characters, shifted so the cut falls at each byte of one.
        const QString message = QString(shift, QLatin1Char('y')) + QString(exact / 3 + 2, QChar(0x4e2d));
        cut.write("GPU", message);
        ASSERT_EQ(cut.queuedLines(), 1u);
        EXPECT_LE(cut.queuedBytes(), Logger::kMaxBytes);
        // Dropping a partial character loses at most two bytes, which keeps the cut within three
        // bytes of the cap.
        EXPECT_GE(cut.queuedBytes(), Logger::kMaxBytes - 3);
        ASSERT_TRUE(cut.flush());
        const QByteArray stored = readFile(cut.filePath());
        EXPECT_TRUE(stored.endsWith('\n'));
        const QByteArray body = stored.left(stored.size() - 1);
        // A round trip that gives back the same bytes proves the body is valid UTF-8, so no
        // character was split.
        EXPECT_EQ(QString::fromUtf8(body).toUtf8(), body) << "shift " << shift;
        EXPECT_FALSE(body.contains('\n'));
    }
}

TEST_F(LoggerTest, QueueKeepsOnlyTheNewestTwoMebibytes)
{
    Logger logger(dir(), nullptr);
    const QString chunk(100000, QLatin1Char('z'));
    for (int i = 0; i < 30; ++i) logger.write("GPU", QString::number(i).rightJustified(3, QLatin1Char('0')) + chunk);
    EXPECT_LE(logger.queuedBytes(), Logger::kMaxBytes);
    const qint64 lineBytes = kPrefix + 6 + 3 + 100000 + 1;
    EXPECT_EQ(logger.queuedLines(), size_t(Logger::kMaxBytes / lineBytes));
    ASSERT_TRUE(logger.flush());
    const QByteArray stored = readFile(logger.filePath());
    EXPECT_TRUE(stored.contains("] 029z"));
    EXPECT_FALSE(stored.contains("] 009z"));
    EXPECT_TRUE(stored.contains("] 010z"));
}

// Rotation happens exactly when the file and the queue together pass the cap.
struct RotationCase {
    qint64 existing;
    qint64 queuedTarget;
    bool rotates;
};

void PrintTo(const RotationCase& c, std::ostream* os)
{
    *os << c.existing << "+" << c.queuedTarget;
}

class LoggerRotation : public LoggerTest, public testing::WithParamInterface<RotationCase> {};

TEST_P(LoggerRotation, ShiftsFilesByOne)
{
    const RotationCase c = GetParam();
    Logger logger(dir(), nullptr);
    ASSERT_TRUE(QDir().mkpath(dir()));
    const QString path = logger.filePath();
    writeFile(path, QByteArray(c.existing, 'L'));
    writeFile(path + ".1", "one");
    writeFile(path + ".2", "two");
    // The fixed bytes of one line are the 24-byte prefix, "[GPU] " and the line feed, so the
    // message length makes queuedBytes hit the target exactly.
    const int overhead = kPrefix + 6 + 1;
    logger.write("GPU", QString(int(c.queuedTarget - overhead), QLatin1Char('q')));
    ASSERT_EQ(logger.queuedBytes(), c.queuedTarget);
    ASSERT_TRUE(logger.flush());
    // Rotation moves .1 to .2, dropping the old .2, and the current file to .1, then writes the
    // queue alone into a fresh file.
    if (c.rotates) {
        EXPECT_EQ(readFile(path + ".2"), "one");
        EXPECT_EQ(readFile(path + ".1"), QByteArray(c.existing, 'L'));
        EXPECT_EQ(readFile(path).size(), c.queuedTarget);
    } else {
        EXPECT_EQ(readFile(path + ".2"), "two");
        EXPECT_EQ(readFile(path + ".1"), "one");
        EXPECT_EQ(readFile(path).size(), c.existing + c.queuedTarget);
    }
    // The queue is emptied after a successful flush, whether or not it rotated.
    EXPECT_EQ(logger.queuedBytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoggerRotation,
                         testing::Values(RotationCase{2000000, 200000, true}, RotationCase{2000000, 97152, false},
                                         RotationCase{2000000, 97153, true}, RotationCase{0, 100, false}),
                         CaseName());

TEST_F(LoggerTest, RotationWithoutEarlierFilesCreatesOnlyWhatExists)
{
    Logger logger(dir(), nullptr);
    ASSERT_TRUE(QDir().mkpath(dir()));
    writeFile(logger.filePath(), QByteArray(Logger::kMaxBytes, 'L'));
    logger.write("GPU", "x");
    ASSERT_TRUE(logger.flush());
    // Only the current file existed, so rotation makes .1 and never invents a .2.
    EXPECT_TRUE(QFile::exists(logger.filePath() + ".1"));
    EXPECT_FALSE(QFile::exists(logger.filePath() + ".2"));
}

TEST_F(LoggerTest, FailedFlushKeepsTheQueue)
{
    // A plain file where the folder should be.
    writeFile(temp.path() + "/blocked", "x");
    // The folder path is a plain file, so creating the folder and the flush fail.
    Logger logger(temp.path() + "/blocked", nullptr);
    logger.write("GPU", "kept");
    const qint64 queued = logger.queuedBytes();
    EXPECT_FALSE(logger.flush());
    EXPECT_EQ(logger.queuedBytes(), queued);
    EXPECT_EQ(logger.queuedLines(), 1u);
    // Removes the blocking file so the temporary folder can be cleaned up.
    QFile::remove(temp.path() + "/blocked");
}

// The category is translated at write time, so earlier lines keep their language, and "GPU" is the
// same in both languages.
TEST_F(LoggerTest, CategoryFollowsTheLanguageAndGpuStays)
{
    UiLanguage language(nullptr);
    language.setChoice("en", false);
    Logger logger(dir(), nullptr);
    QStringList lines;
    QObject::connect(&logger, &Logger::lineAdded, [&](const QString& line) { lines << line; });
    logger.write("应用", "x");
    logger.write("GPU", "y");
    language.setChoice("zh_CN", false);
    logger.write("应用", "z");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains("[Application] x"));
    EXPECT_TRUE(lines[1].contains("[GPU] y"));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("[应用] z")));
}

}  // namespace
