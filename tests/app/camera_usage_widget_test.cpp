// The camera usage panel against the canvas camera's real consumer table in a namespace of
// the test: which entries are listed, what a row says, and a table held by someone else.
#include "app/camera_usage_widget.h"

#include "app/logger.h"
#include "language/ui_language.h"
#include "platform/ipc/shared_mapping.h"
#include "platform/process/process_info.h"
#include "tests/support/pixel_count.h"
#include "tests/support/reaped_pid.h"
#include "tests/video/transport/transport_test_support.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/camera_usage_memory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QImage>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace {

// The format codes the rows name NV12 and YUY2.
constexpr uint32_t kNv12 = 0x3231564Eu;
constexpr uint32_t kYuy2 = 0x32595559u;

CameraUsageMemory::Entry live(uint64_t token, uint32_t state = 2, uint32_t width = 1920, uint32_t height = 1080,
                              uint32_t fps = 30, uint32_t format = kNv12)
{
    // The entry carries this process's start time and id, so the widget sees a live consumer. The
    // later fields are state, width, height, fps and format.
    return {process_current_start_time(), token, process_current_id(), state, width, height, fps, format};
}

class CameraUsageWidgetTest : public testing::Test {
protected:
    void SetUp() override
    {
        UiLanguage::instance()->setChoice("zh_CN", false);
        // Connected before the widget is built, so lines logged by its first scan are counted too.
        QObject::connect(&logger, &Logger::lineAdded, [this](const QString& line) { lines << line; });
        widget = std::make_unique<CameraUsageWidget>(&logger, nullptr);
        ASSERT_TRUE(settle());
        std::u16string name;
        // Usage table index 4, the same one the holder in the lock test opens.
        ASSERT_TRUE(CameraObjectNames::usageMapping(4, &name));
        uint32_t error = 0;
        // Opened as an existing mapping, so the test writes into the very table the widget scans.
        ASSERT_TRUE(
            table.open(IpcObjectKind::Mapping, name, CameraUsageMemory::kTableBytes, IpcOpenMode::OpenExisting, &error))
            << error;
    }
    void TearDown() override { widget.reset(); }

    // Lets the scan in flight end and its result be shown.
    bool settle()
    {
        QDeadlineTimer deadline(60000);
        // Events are processed in 20 ms slices for up to 60 s. The result is false if a scan is
        // still running at the deadline.
        while (widget->scanInFlight() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !widget->scanInFlight();
    }
    bool scanNow()
    {
        // Waiting first means refresh() starts a new scan instead of meeting one already in
        // flight, so the result reflects the latest put().
        if (!settle()) return false;
        widget->refresh();
        return settle();
    }
    void put(std::initializer_list<CameraUsageMemory::Entry> entries)
    {
        auto* t = static_cast<CameraUsageTable*>(table.data());
        // The whole table is cleared first, so put({}) leaves no entries at all.
        std::fill(std::begin(t->entries), std::end(t->entries), CameraUsageMemory::Entry{});
        size_t slot = 3;  // not from the first slot: order is the table's
        for (const auto& e : entries) t->entries[slot++] = e;
    }
    QTreeWidget* list() const { return widget->findChild<QTreeWidget*>("cameraUsageList"); }
    QString count() const { return widget->findChild<QLabel*>("cameraUsageCount")->text(); }
    // Counts log lines that contain text anywhere, not only exact matches.
    int logged(const QString& text) const { return int(lines.filter(text).size()); }

    TransportNamespace ns;
    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    QStringList lines;
    std::unique_ptr<CameraUsageWidget> widget;
    IpcFileMapping table;
};

TEST_F(CameraUsageWidgetTest, NobodyConnectedIsShownAndLoggedOnce)
{
    EXPECT_EQ(count(), QString::fromUtf8("暂无连接"));
    EXPECT_FALSE(widget->findChild<QLabel*>("cameraUsageEmpty")->isHidden());
    EXPECT_TRUE(list()->isHidden());
    ASSERT_TRUE(scanNow());
    ASSERT_TRUE(scanNow());
    EXPECT_EQ(logged(QString::fromUtf8("暂无软件连接虚拟摄像头")), 1);
}

TEST_F(CameraUsageWidgetTest, OnlyValidEntriesOfLiveProcessesAreListed)
{
    struct Case {
        const char* name;
        CameraUsageMemory::Entry entry;
        bool listed;
    };
    CameraUsageMemory::Entry reused = live(7);
    // The same pid with a different start time must count as a different process, so the entry is
    // dropped.
    reused.processCreated += 1;  // the id now belongs to a later process
    CameraUsageMemory::Entry dead = live(7);
    // reapedPid gives the id of a process that has already exited.
    dead.pid = reapedPid();
    CameraUsageMemory::Entry pid0 = live(7);
    pid0.pid = 0;
    // Taken together, the cases bound validity: state 1 to 3, width and height 4 to 4096, fps 1 to
    // 120, a non-zero format, and a nonzero pid and token.
    const Case cases[] = {
        {"valid", live(7), true},
        {"pid 0", pid0, false},
        {"token 0", live(0), false},
        {"state 0", live(7, 0), false},
        {"state 4", live(7, 4), false},
        {"state 1", live(7, 1), true},
        {"state 3", live(7, 3), true},
        {"width 3", live(7, 2, 3), false},
        {"width 4097", live(7, 2, 4097), false},
        {"width 4", live(7, 2, 4, 4), true},
        {"height 4097", live(7, 2, 4096, 4097), false},
        {"size 4096", live(7, 2, 4096, 4096), true},
        {"fps 0", live(7, 2, 1920, 1080, 0), false},
        {"fps 121", live(7, 2, 1920, 1080, 121), false},
        {"fps 120", live(7, 2, 1920, 1080, 120), true},
        {"format 0", live(7, 2, 1920, 1080, 30, 0), false},
        {"dead pid", dead, false},
        {"reused pid", reused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second valid entry beside it keeps every scan a change that is shown.
        put({live(99, 1, 640, 480, 15, kYuy2), c.entry});
        ASSERT_TRUE(scanNow());
        // The companion entry is always listed, so a listed case gives 2 rows and a dropped one
        // gives 1.
        EXPECT_EQ(list()->topLevelItemCount(), c.listed ? 2 : 1);
    }
}

TEST_F(CameraUsageWidgetTest, RowsNameTheProgramStateAndFormat)
{
    put({live(11, 2, 1920, 1080, 30, kNv12), live(12, 3, 1280, 720, 60, kYuy2), live(13, 1, 640, 480, 5, 0x1234)});
    ASSERT_TRUE(scanNow());
    ASSERT_EQ(list()->topLevelItemCount(), 3);
    // Every entry carries this process's pid, so the program column is this test executable's file
    // name.
    const QString program = QCoreApplication::applicationFilePath().section('/', -1);
    const QTreeWidgetItem* first = list()->topLevelItem(0);
    EXPECT_EQ(first->text(0), program);
    EXPECT_EQ(first->text(1), QString::fromUtf8("采集中"));
    EXPECT_EQ(first->text(2), QString::fromUtf8("1920 × 1080 · 30 fps · NV12"));
    // For NV12 at 1920 × 1080 the stride is 1920 and the frame is 1920 × 1080 × 1.5 = 3110400
    // bytes. For YUY2 at 1280 wide the stride is 2560, and 2560 × 720 = 1843200. An unknown format
    // at 640 wide gets a 2560 stride, 4 bytes a pixel, and 2560 × 480 = 1228800.
    EXPECT_EQ(first->toolTip(2),
              QString::fromUtf8("1920 × 1080 · 30 fps · NV12\n行步长 1920 字节 · 每帧 3110400 字节"));
    EXPECT_EQ(first->foreground(1).color(), QColor(0x77, 0xe5, 0xb5));
    EXPECT_EQ(list()->topLevelItem(1)->text(1), QString::fromUtf8("已暂停"));
    EXPECT_EQ(list()->topLevelItem(1)->toolTip(2),
              QString::fromUtf8("1280 × 720 · 60 fps · YUY2\n行步长 2560 字节 · 每帧 1843200 字节"));
    EXPECT_EQ(list()->topLevelItem(2)->text(1), QString::fromUtf8("已连接 · 未采集"));
    EXPECT_EQ(list()->topLevelItem(2)->toolTip(2),
              QString::fromUtf8("640 × 480 · 5 fps · Unknown\n行步长 2560 字节 · 每帧 1228800 字节"));
    // Three entries from one pid count as one app with three connections.
    EXPECT_EQ(count(), QString::fromUtf8("1 个软件 · 3 路连接"));
    EXPECT_TRUE(widget->findChild<QLabel*>("cameraUsageEmpty")->isHidden());
    EXPECT_EQ(logged(QString::fromUtf8("画布 · %1 (PID %2) · 采集中 · 1920 × 1080 · 30 fps · NV12；")
                         .arg(program)
                         .arg(process_current_id())),
              1);

    // Unchanged: nothing new is logged.
    const int before = int(lines.size());
    // A rescan of an unchanged table adds no log lines, which shows that only changes are logged.
    ASSERT_TRUE(scanNow());
    EXPECT_EQ(int(lines.size()), before);

    // Switching the language retranslates the shown rows and count without a new scan.
    UiLanguage::instance()->setChoice("en", false);
    EXPECT_EQ(count(), QStringLiteral("Apps: 1 · Connections: 3"));
    EXPECT_EQ(list()->topLevelItem(0)->text(1), QStringLiteral("Capturing"));
    EXPECT_EQ(list()->topLevelItem(2)->toolTip(1), QStringLiteral("Connected · Not capturing"));
    UiLanguage::instance()->setChoice("zh_CN", false);
}

TEST_F(CameraUsageWidgetTest, AHeldTableShows1460OnceAndKeepsTheRows)
{
    put({live(21), live(22)});
    ASSERT_TRUE(scanNow());
    ASSERT_EQ(list()->topLevelItemCount(), 2);

    CameraUsageMemory holder(4);
    ASSERT_TRUE(holder.Open());
    ASSERT_TRUE(holder.Lock());
    // The widget cannot read the table while the holder has it locked. Two scans under the lock
    // keep the old two rows, show the 1460 message, and log it only once.
    put({});  // what changes under the lock is not seen
    ASSERT_TRUE(scanNow());
    ASSERT_TRUE(scanNow());
    const QString busy = QString::fromUtf8("画布连接状态暂不可用（1460）");
    EXPECT_EQ(count(), busy);
    EXPECT_EQ(logged(busy), 1);
    EXPECT_EQ(list()->topLevelItemCount(), 2);
    EXPECT_FALSE(list()->isHidden());

    holder.Unlock();
    // After unlocking, the next scan reads the cleared table, so the count returns to nobody
    // connected and the list hides.
    ASSERT_TRUE(scanNow());
    EXPECT_EQ(count(), QString::fromUtf8("暂无连接"));
    EXPECT_TRUE(list()->isHidden());
}

// A narrow inspector cannot hold the three columns side by side: each connection then
// stands on three lines of the first column, and no column reaches past the list.
TEST_F(CameraUsageWidgetTest, ColumnsFitTheWidthOrStackIntoOne)
{
    put({live(7, 1), live(8, 3, 1280, 720, 60, kYuy2)});
    ASSERT_TRUE(scanNow());
    static_cast<QWidget*>(widget.get())->show();  // the widget's own show() takes a scan result
    const struct {
        int width;
        bool stacked;
    } cases[] = {{200, true}, {900, false}, {200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        widget->resize(c.width, 400);
        QCoreApplication::processEvents();
        QTreeWidget* usage = list();
        EXPECT_EQ(usage->header()->isSectionHidden(2), c.stacked);
        EXPECT_EQ(usage->isHeaderHidden(), c.stacked);
        // The header must never be wider than the viewport, which rules out horizontal overflow.
        EXPECT_LE(usage->header()->length(), usage->viewport()->width());
        const int lines = c.stacked ? 3 : 1;
        // A stacked row spans three text lines of the first column; a side-by-side row needs at
        // least one.
        EXPECT_GE(usage->visualItemRect(usage->topLevelItem(1)).height(), lines * usage->fontMetrics().height());
        // Both rows are in view: the list's height follows the row height.
        EXPECT_LE(usage->visualItemRect(usage->topLevelItem(1)).bottom(), usage->viewport()->height());
    }
}

// The capture colour is light: on a light list (the light theme) it would hardly show, so it
// is drawn darker there, side by side and stacked alike; a dark list keeps it.
TEST_F(CameraUsageWidgetTest, TheCaptureStateStaysReadableOnALightList)
{
    put({live(7, 2)});
    ASSERT_TRUE(scanNow());
    static_cast<QWidget*>(widget.get())->show();  // the widget's own show() takes a scan result
    // lightGreen is the darker green expected in place of the capture colour on a light list.
    const QColor capture(0x77, 0xe5, 0xb5), lightGreen(0x0f, 0x7b, 0x47);
    const struct {
        QColor base, text;
        bool light;
    } palettes[] = {{Qt::white, Qt::black, true}, {QColor(0x20, 0x20, 0x20), Qt::white, false}};
    for (const auto& p : palettes) {
        for (int width : {900, 200}) {
            SCOPED_TRACE(std::to_string(width) + (p.light ? " light" : " dark"));
            QPalette palette = list()->palette();
            palette.setColor(QPalette::Base, p.base);
            palette.setColor(QPalette::AlternateBase, p.base);
            palette.setColor(QPalette::Text, p.text);
            list()->setPalette(palette);
            widget->resize(width, 400);
            QCoreApplication::processEvents();
            const QImage image = list()->viewport()->grab().toImage();
            // Exactly one of the two greens must appear within a tolerance of 24: the capture
            // colour on the dark list, the darker green on the light one.
            EXPECT_EQ(pixels_near(image, capture, 24) > 0, !p.light);
            EXPECT_EQ(pixels_near(image, lightGreen, 24) > 0, p.light);
        }
    }
}

}  // namespace
