// The main window's local cameras with scripted camera and format lists: scan debouncing,
// the connection-mode list, the capture-format list and what is stored.
#include "app/acceleration_panel.h"
#include "app/camera_labels.h"
#include "app/logger.h"
#include "app/main_window.h"

#include "language/ui_language.h"
#include "platform/settings/app_settings.h"
#include "sources/local_camera_source.h"
#include "tests/app/window_test_support.h"
#include "tests/platform/media/scripted_v4l2_io.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Only display names held by two or more cameras get a bracketed six-hex-digit suffix taken from
// the id. The third case shows that three cameras with one name each get a suffix, and an empty
// list gives no labels.
TEST(CameraLabels, OnlySharedNamesCarryTheSuffixOfTheirId)
{
    // SHA-256 of "abc" starts ba7816, of "" e3b0c4, of "a" ca9781: an independent reference.
    struct Case {
        std::vector<LocalCameraDevice> cameras;
        std::vector<QString> labels;
    };
    const Case cases[] = {
        {{{"abc", "Cam"}, {"", "Cam"}, {"a", "Other"}}, {"Cam [ba7816]", "Cam [e3b0c4]", "Other"}},
        {{{"abc", "Cam"}, {"a", "cam"}}, {"Cam", "cam"}},  // names compare exactly
        {{{"abc", "Cam"}, {"", "Cam"}, {"a", "Cam"}}, {"Cam [ba7816]", "Cam [e3b0c4]", "Cam [ca9781]"}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cameraLabels(c.cameras), c.labels);
}

// The frame rate is whole, with denominator 1. A non-empty reason marks the profile unusable, as
// the MJPEG entry of /dev/video0 shows when its row is disabled below.
LocalCameraProfile profile(const char* format, int w, int h, uint32_t fps, const char* reason = "")
{
    LocalCameraProfile p;
    p.format = QString::fromLatin1(format);
    p.width = w;
    p.height = h;
    p.fpsNumerator = fps;
    p.fpsDenominator = 1;
    p.unsupportedReason = QString::fromUtf8(reason);
    return p;
}

// Scans that can be held while the test acts.
struct Gate {
    // The mutex guards only open, while the counters are atomic so the test thread can read them
    // while a lister runs elsewhere.
    std::mutex mutex;
    std::condition_variable changed;
    // Starts open, so scans run freely until a test closes the gate.
    bool open = true;
    std::atomic<int> scans{0};
    std::atomic<int> queries{0};
    // The lister blocks here while the gate is closed, and the predicate form re-checks open after
    // every wakeup, including spurious ones.
    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
    // Changing the flag under the lock means a waiter cannot miss it between checking and
    // sleeping. Notifying after the lock is released lets woken waiters take it at once.
    void set(bool value)
    {
        {
            std::lock_guard lock(mutex);
            open = value;
        }
        changed.notify_all();
    }
};

// A shown main window whose camera and format lists come from the given listers.
class CameraWindow : public testing::Test {
protected:
    // The language and settings are reset first, and the listers are installed before show, so the
    // first scan started by initialization already uses them. The test begins only once that scan
    // and its queries are over.
    void start(MainWindow::CameraLister cameraLister, MainWindow::ProfileLister profileLister)
    {
        startInChineseWithEmptySettings();
        window = makeWindowWithoutGpu(&logger);
        window->setLocalCameraBackend(std::move(cameraLister), std::move(profileLister));
        QSignalSpy initialized(window.get(), &MainWindow::initialized);
        window->show();
        ASSERT_TRUE(initialized.wait(120000));
        ASSERT_TRUE(idle());
    }

    // Lets every scan, debounce and format query run to its end.
    bool idle()
    {
        QDeadlineTimer deadline(60000);
        while ((window->cameraScanPending() || window->profileQueryInFlight()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !window->cameraScanPending() && !window->profileQueryInFlight();
    }
    QComboBox* box(const char* name) { return window->findChild<QComboBox*>(QString::fromLatin1(name)); }
    QStringList texts(QComboBox* combo)
    {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
        return list;
    }
    QString status() { return window->findChild<QLabel*>("status")->text(); }
    // Reads channel 0's entries from the same store the window writes, for example
    // "channels/0/localCameraId".
    QVariant stored(const char* key)
    {
        AppSettings settings;
        return settings.value(QStringLiteral("channels/0/") + QLatin1String(key));
    }
    // Chooses an entry as the user does and waits for what it starts.
    void choose(int row)
    {
        box("connectionMode")->setCurrentIndex(row);
        ASSERT_TRUE(idle());
    }

    // Members are built in declaration order and destroyed in reverse: the folder exists before
    // the logger opens it, and the window, which holds the logger, is destroyed first.
    QTemporaryDir logs;
    Logger logger{logs.path(), nullptr};
    std::unique_ptr<MainWindow> window;
};

class LocalCameras : public CameraWindow {
protected:
    // Two cameras share "HD Webcam" so their rows need suffixes. /dev/video0 mixes one unusable
    // MJPEG format with two usable ones. The tests below expect /dev/video2's list to offer no
    // usable entry, and /dev/video4 to fail its query.
    void SetUp() override
    {
        cameras = {{"/dev/video0", "HD Webcam"}, {"/dev/video2", "HD Webcam"}, {"/dev/video4", "Capture Card"}};
        formats["/dev/video0"] = {profile("MJPEG", 1920, 1080, 30, "MJPEG 不走主路径"), profile("NV12", 1280, 720, 30),
                                  profile("YUY2", 640, 480, 30)};
        formats["/dev/video2"] = {profile("MJPEG", 1920, 1080, 30), profile("MJPEG", 1280, 720, 60)};
        start(
            [gate = gate, this](QString*) {
                ++gate->scans;
                gate->wait();
                std::lock_guard lock(listMutex);
                return QList<LocalCameraDevice>(cameras.begin(), cameras.end());
            },
            [gate = gate, this](const QString& id, QString* error) {
                ++gate->queries;
                std::lock_guard lock(listMutex);
                // The error is set, yet the list is still returned, and it is empty because
                // formats holds nothing for this id.
                if (id == "/dev/video4") *error = QStringLiteral("device busy");
                // operator[] inserts an empty list for an unknown id, so any camera without a
                // script simply has no formats.
                const auto& list = formats[id];
                return QList<LocalCameraProfile>(list.begin(), list.end());
            });
    }
    // Opening the gate first means no scan is left blocked in wait() while the window is
    // destroyed.
    void TearDown() override
    {
        gate->set(true);
        window.reset();
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::mutex listMutex;
    std::vector<LocalCameraDevice> cameras;
    std::map<QString, std::vector<LocalCameraProfile>> formats;
};

// Five change notices within the debounce give one scan. A refresh with the gate closed starts a
// scan that blocks, and the button shows its busy text. The three requests made during that scan
// fold into exactly one further scan, after which the button's text returns.
TEST_F(LocalCameras, ABurstOfDeviceChangesGivesOneScanAndARequestDuringAScanExactlyOneMore)
{
    const int before = gate->scans;
    for (int i = 0; i < 5; ++i) window->localCamerasChanged();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gate->scans, before + 1);

    gate->set(false);
    window->refreshLocalCameras();
    QDeadlineTimer deadline(60000);
    while (gate->scans < before + 2 && !deadline.hasExpired()) QCoreApplication::processEvents();
    // The loop waits only until the scan has started and is blocked at the gate.
    ASSERT_EQ(gate->scans, before + 2) << "the scan runs and waits";
    EXPECT_EQ(window->findChild<QPushButton*>("refreshLocalCameras")->text(), QString::fromUtf8("正在检测摄像头…"));
    window->refreshLocalCameras();
    window->refreshLocalCameras();
    window->localCamerasChanged();
    gate->set(true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(gate->scans, before + 3);
    EXPECT_EQ(window->findChild<QPushButton*>("refreshLocalCameras")->text(), QString::fromUtf8("刷新摄像头"));
}

TEST_F(LocalCameras, ChoosingCamerasFillsTheFormatsAndStoresTheChoice)
{
    QComboBox* modes = box("connectionMode");
    QComboBox* list = box("localCameraProfile");
    const QStringList entries = texts(modes);
    // Rows 0 and 1 are the two wireless modes, and rows 2 to 4 are the cameras in lister order.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0], QString::fromUtf8("iPhone 无线投屏"));
    EXPECT_EQ(entries[1], QString::fromUtf8("Android 无线投屏"));
    EXPECT_TRUE(entries[2].startsWith(QString::fromUtf8("本机摄像头 · HD Webcam [")));
    EXPECT_TRUE(entries[3].startsWith(QString::fromUtf8("本机摄像头 · HD Webcam [")));
    EXPECT_NE(entries[2], entries[3]);
    EXPECT_EQ(entries[4], QString::fromUtf8("本机摄像头 · Capture Card"));
    // The row's tooltip carries the device id, which tells the two equal-looking webcams apart.
    EXPECT_EQ(modes->itemData(4, Qt::ToolTipRole).toString(), "/dev/video4");

    // A camera with usable formats: the recommended one becomes current and is stored.
    choose(2);
    EXPECT_EQ(window->channel(0).sourceMode, 3);
    EXPECT_EQ(status(), QString::fromUtf8("请选择采集规格，点击开始打开本机摄像头。"));
    ASSERT_EQ(list->count(), 3);
    auto* model = qobject_cast<QStandardItemModel*>(list->model());
    // Row 0 is the MJPEG profile with a reason: it is listed but disabled.
    EXPECT_FALSE(model->item(0)->isEnabled()) << "MJPEG is shown but cannot be chosen";
    EXPECT_TRUE(model->item(1)->isEnabled());
    ASSERT_GE(list->currentIndex(), 1);
    const LocalCameraProfile chosen = window->channel(0).localCamera.profile;
    EXPECT_EQ(list->currentData().value<LocalCameraProfile>().format, chosen.format);
    EXPECT_EQ(stored("sourceType").toString(), "localCamera");
    EXPECT_EQ(stored("localCameraId").toString(), "/dev/video0");
    // mid(8) drops the eight-character mode prefix, five characters plus " · ", leaving the
    // suffixed label.
    EXPECT_EQ(stored("localCameraName").toString(), entries[2].mid(8)) << "the label with its suffix, as chosen";
    const QVariantMap saved = stored("localCameraProfile").toMap();
    EXPECT_EQ(saved.value("format").toString(), chosen.format);
    // The width is stored as an int, not as a string or double.
    EXPECT_EQ(saved.value("width").metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(saved.value("width").toInt(), chosen.width);

    // The user picks the other usable format; it is stored at once.
    const int other = list->currentIndex() == 1 ? 2 : 1;
    list->setCurrentIndex(other);
    EXPECT_EQ(stored("localCameraProfile").toMap().value("width").toInt(),
              list->itemData(other).value<LocalCameraProfile>().width);

    // A camera whose formats are all unusable: the choice is cleared, none can be current.
    choose(3);
    // The choice is cleared, and the list shows a placeholder in place of a format.
    EXPECT_TRUE(window->channel(0).localCamera.profile.format.isEmpty());
    EXPECT_EQ(list->currentText(), QString::fromUtf8("没有可用的主路径规格"));
    window->startOutput(3);
    EXPECT_FALSE(window->anyRunning());
    EXPECT_EQ(status(), QString::fromUtf8("请选择受支持的原生采集规格；MJPEG 不会自动回退到软件解码。"));

    // A query that fails: its error is shown and no entry is current.
    choose(4);
    // A failed query leaves one placeholder entry with no current index, and the error text goes
    // to both the status and the tooltip.
    EXPECT_EQ(texts(list), QStringList{QString::fromUtf8("无法取得采集规格")});
    EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_EQ(status(), "device busy");
    EXPECT_EQ(list->toolTip(), "device busy");

    // Back to the first camera: its formats come from the cache, forgotten only at a scan start.
    const int queries = gate->queries;
    choose(2);
    EXPECT_EQ(gate->queries, queries);
    EXPECT_EQ(list->count(), 3);
    window->refreshLocalCameras();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gate->queries, queries + 1);

    // A wireless mode keeps the camera choice in the record and in the store.
    choose(1);
    // The mode changes but the camera id stays stored, and the format list is emptied.
    EXPECT_EQ(window->channel(0).sourceMode, 4);
    EXPECT_EQ(stored("sourceType").toString(), "androidCamera");
    EXPECT_EQ(stored("localCameraId").toString(), "/dev/video0");
    EXPECT_EQ(list->count(), 0);
}

TEST_F(LocalCameras, AnUnpluggedCameraStaysAsUnavailableAndAScanRestoresIt)
{
    choose(4);  // the capture card
    // Leaves /dev/video0 current with a remembered usable format.
    choose(2);  // then the first webcam, with a usable format
    const LocalCameraProfile chosen = window->channel(0).localCamera.profile;
    ASSERT_FALSE(chosen.format.isEmpty());
    {
        std::lock_guard lock(listMutex);
        cameras = {{"/dev/video4", "Capture Card"}};
    }
    window->localCamerasChanged();
    ASSERT_TRUE(idle());
    QComboBox* modes = box("connectionMode");
    // The name as chosen, with its suffix: no rebuild found the camera to take the plain name.
    EXPECT_TRUE(texts(modes).last().startsWith(QString::fromUtf8("设备不可用 · HD Webcam [")));
    // The missing camera stays current as the last row, marked unavailable.
    EXPECT_EQ(modes->currentIndex(), modes->count() - 1);
    EXPECT_EQ(texts(box("localCameraProfile")), QStringList{QString::fromUtf8("设备不可用，请连接后刷新")});
    // Starting is refused with a prompt to reconnect and choose again.
    window->startOutput(3);
    EXPECT_EQ(status(), QString::fromUtf8("所选本机摄像头不可用，请连接设备后刷新并重新选择。"));

    {
        std::lock_guard lock(listMutex);
        // Only one "HD Webcam" returns, so its name is now unique and its row carries no suffix.
        cameras = {{"/dev/video4", "Capture Card"}, {"/dev/video0", "HD Webcam"}};
    }
    window->refreshLocalCameras();
    ASSERT_TRUE(idle());
    EXPECT_EQ(modes->currentText(), QString::fromUtf8("本机摄像头 · HD Webcam"));
    EXPECT_EQ(window->channel(0).localCameraName, "HD Webcam");
    EXPECT_TRUE(window->channel(0).localCamera.profile.matches(chosen)) << "the remembered format comes back";
}

// Three cameras as the V4L2 layer shows them, one pixel format each, listed through the
// system's own camera layer.
class V4l2CameraChoice : public CameraWindow {
protected:
    void SetUp() override
    {
        // Each node offers a single discrete 1280x720 size with a frame interval of 1/30 s. The
        // listers go through LocalCameraSource over the scripted V4L2 nodes instead of returning
        // lists directly.
        for (auto [node, card, pixelFormat] : {std::tuple{"/dev/video0", "NV12 Cam", V4L2_PIX_FMT_NV12},
                                               std::tuple{"/dev/video2", "YUY2 Cam", V4L2_PIX_FMT_YUYV},
                                               std::tuple{"/dev/video4", "H264 Cam", V4L2_PIX_FMT_H264}}) {
            platform::media::ScriptedNode& camera = io.devices[node];
            camera.card = card;
            camera.formats = {{pixelFormat, {{V4L2_FRMSIZE_TYPE_DISCRETE, 1280, 720, 0, 0, {{1, 30}}}}}};
        }
        start(
            [this](QString* error) {
                // A fresh source is built per call, and ioMutex keeps scans and queries from using
                // the scripted nodes at the same time.
                std::lock_guard lock(ioMutex);
                platform::media::V4l2CameraSource source(io);
                return LocalCameraSource::devices(error, source);
            },
            [this](const QString& id, QString* error) {
                std::lock_guard lock(ioMutex);
                platform::media::V4l2CameraSource source(io);
                return LocalCameraSource::profiles(id, error, source);
            });
    }
    // Returns -1 when no row has this plain label; the three card names differ, so none carry a
    // suffix.
    int rowOf(const QString& camera)
    {
        return texts(box("connectionMode")).indexOf(QString::fromUtf8("本机摄像头 · ") + camera);
    }
    // isHidden reflects the widget's own state even while an ancestor is hidden, unlike isVisible.
    bool shown(QWidget* widget) { return widget && !widget->isHidden(); }

    std::mutex ioMutex;
    platform::media::ScriptedIo io;
};

TEST_F(V4l2CameraChoice, OnlyAnH264CameraOffersTheDecodePolicyAndRawVideoShowsTheNote)
{
    QComboBox* policy = box("videoAcceleration");
    auto* note = window->findChild<QLabel*>("localCameraProcessing");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QString::fromUtf8("原始视频 · 无需解码\nGPU 图像处理"));
    EXPECT_TRUE(note->wordWrap());
    EXPECT_TRUE(shown(policy)) << "wireless mirroring decodes";
    EXPECT_FALSE(shown(note));

    struct Case {
        const char* camera;
        const char* format;
        bool decodes;
    };
    for (const Case& c : {Case{"NV12 Cam", "NV12", false}, Case{"YUY2 Cam", "YUY2", false},
                          Case{"H264 Cam", "H.264", true}, Case{"NV12 Cam", "NV12", false}}) {
        SCOPED_TRACE(c.camera);
        const int row = rowOf(QString::fromLatin1(c.camera));
        ASSERT_GE(row, 0) << texts(box("connectionMode")).join(" | ").toStdString();
        choose(row);
        ASSERT_EQ(window->channel(0).localCamera.profile.format, QString::fromLatin1(c.format));
        EXPECT_EQ(shown(policy), c.decodes);
        EXPECT_EQ(shown(note), !c.decodes);
    }

    // The raw camera's channel running the test pattern: that decodes nothing either, but
    // it is no camera view, so the policy is back.
    window->startTestPattern();
    EXPECT_TRUE(shown(policy));
    EXPECT_FALSE(shown(note));
    window->stopAllOutputs();
    // The policy and the note switch back only after the channel has fully stopped, so the loop
    // waits for both running and stopping to end.
    QDeadlineTimer deadline(60000);
    while ((window->anyRunning() || window->channel(0).stopping) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(window->channel(0).stopping) << "the channel's end has arrived";
    ASSERT_TRUE(idle());
    EXPECT_FALSE(shown(policy));
    EXPECT_TRUE(shown(note));

    // The note's text follows the language change at once. Chinese is restored because the steps
    // after this read Chinese row texts.
    UiLanguage::instance()->setChoice("en", false);
    EXPECT_EQ(note->text(), "Raw video · No decoding needed\nGPU image processing");
    UiLanguage::instance()->setChoice("zh_CN", false);

    // Back to wireless mirroring: the policy again, the note gone.
    choose(0);
    EXPECT_TRUE(shown(policy));
    EXPECT_FALSE(shown(note));
}

}  // namespace
