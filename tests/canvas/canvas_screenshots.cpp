// Renders the monitor workspace with the canvas editor beside it, as the main window
// places them, with a draft of three layers (the test pattern on channel 1, a text card,
// channel 2 still waiting for video), and the layer effects dialog of a keyed channel
// and of a background clip, and writes PNG files in Chinese and English.
//   canvas_screenshots OUTPUT_FOLDER
// Run under Xvfb with the CJK font installed; see tests/canvas/screenshots.sh.
#include "canvas/canvas_editor.h"
#include "canvas/canvas_preview.h"
#include "canvas/monitor_workspace.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/settings/app_settings.h"
#include "sources/stream_engine.h"
#include "tests/video/clip_files.h"

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

std::shared_ptr<const Assets::Asset> card(const QString& text)
{
    auto asset = std::make_shared<Assets::Asset>();
    asset->id = QStringLiteral("screenshot-card.json");
    asset->document.text = text;
    QImage image(720, 180, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 0, 0, 150));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(72);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, asset->document.text);
    painter.end();
    asset->image = image;
    return asset;
}

void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("CORVANE_CAMERA_TEST", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    StreamEngine engines[4] = {{nullptr, 0}, {nullptr, 1}, {nullptr, 2}, {nullptr, 3}};
    engines[0].start(StreamEngine::TestPattern, QString(), QString(), QString(), PhoneDevice(),
                     VideoAcceleration::Automatic, QString(), LocalCameraConfig());
    QTemporaryDir clips;
    const QString clipFile = clips.filePath(QStringLiteral("stage-background.mp4"));
    ClipFileOptions clipOptions;
    clipOptions.width = 320;
    clipOptions.height = 180;
    clipOptions.frames = 40;
    clipOptions.fps = 20;
    if (const QString error = writeClipFile(clipFile, clipOptions); !error.isEmpty())
        qWarning("clip: %s", qPrintable(error));
    for (const char* language : {"zh_CN", "en"}) {
        UiLanguage::instance()->setChoice(QLatin1String(language), false);
        AppSettings().remove(QStringLiteral("canvas"));  // the default scene, named in this language
        const auto text = card(QLatin1String(language) == QLatin1String("en") ? QStringLiteral("Live at 8 pm")
                                                                              : QStringLiteral("今晚 8 点 新品直播"));
        QWidget window;
        window.resize(1360, 860);
        auto* columns = new QHBoxLayout;
        auto* workspace = new MonitorWorkspace(&window);
        CanvasEditor* editor = workspace->editor();
        editor->bindSources({&engines[0], &engines[1], &engines[2], &engines[3]});
        editor->setAvailability(true, true);
        columns->addWidget(workspace, 1);
        editor->setParent(&window);
        editor->setFixedWidth(300);
        editor->show();
        columns->addWidget(editor);
        auto* root = new QVBoxLayout(&window);
        root->setContentsMargins(0, 0, 0, 0);
        root->addLayout(columns, 1);
        root->addWidget(editor->createOutputBar(&window));

        CanvasLayer pattern;
        pattern.channel = 0;
        pattern.id = 0;
        CanvasLayer title;
        title.type = CanvasLayerType::Asset;
        title.id = 4;
        title.assetId = text->id;
        title.asset = text;
        title.y = 820;
        title.scale = 80;
        CanvasLayer second;
        second.channel = 1;
        second.id = 1;
        second.x = 750;
        second.y = 230;
        second.scale = 42;
        editor->applyEdit({pattern, title, second}, 0, 4);
        window.show();
        pump(1500);
        window.grab().save(folder + QStringLiteral("/workspace-%1.png").arg(QLatin1String(language)));
        editor->grab().save(folder + QStringLiteral("/layers-panel-%1.png").arg(QLatin1String(language)));

        // The effects dialog as the user sees it: once for the keyed channel, once for
        // the background clip, each left open long enough for the composer's preview.
        const auto shoot = [&](const QString& name) {
            editor->runDialog = [&](QDialog& dialog) {
                dialog.show();
                pump(4000);
                dialog.grab().save(folder + QStringLiteral("/%1-%2.png").arg(name, QLatin1String(language)));
                return int(QDialog::Rejected);
            };
            editor->editLayerEffects();
            editor->runDialog = nullptr;
        };
        pattern.chroma.enabled = true;
        pattern.chroma.color = QColor(0, 0, 255);
        editor->applyEdit({pattern, title, second}, 0, 0);
        shoot(QStringLiteral("effects-channel"));
        editor->addMedia(clipFile);
        pump(2000);
        shoot(QStringLiteral("effects-video"));
    }
    engines[0].stop();
    return 0;
}
