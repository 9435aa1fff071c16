// A launcher built without an update key: its update configuration is not ready and
// it never asks the update service for anything.
#include "app/tool_modes.h"
#include "updates/update_worker.h"

#include "tests/support/gui_event_loop.h"
#include "tests/updates/local_update_server.h"
#include "tests/updates/manifest_signer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(KeylessBuild, UpdateConfigurationIsNotReady)
{
    EXPECT_TRUE(AppUpdate::releaseConfig().publicKey.isEmpty());
    testing::internal::CaptureStdout();
    const std::optional<int> code =
        runToolMode({QStringLiteral("CorvaneLauncher"), QStringLiteral("--check-update-config")});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "{\"origin\":\"https://updates.corvane.invalid\",\"publicKeySha256\":\"" +
                       QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex().toStdString() +
                       "\",\"ready\":false,\"version\":\"" CORVANE_PROJECT_VERSION "\"}\n");
}

TEST(KeylessBuild, NeverChecksNorDownloads)
{
    QTemporaryDir folder;
    LocalUpdateServer server;
    QJsonObject payload = manifest_test::validPayload();
    payload["minimum_version"] = "";
    LocalUpdateServer::Response latest;
    latest.body = manifest_test::signedDocument(manifest_test::compact(payload));
    server.answer(QStringLiteral("/api/corvane/latest"), latest);
    AppUpdate::Config config = AppUpdate::releaseConfig();
    config.origin = QUrl(server.origin());
    config.downloadDirectory = folder.filePath(QStringLiteral("updates"));
    UpdateWorker worker(config);
    std::vector<std::pair<int, QString>> reports;
    QObject::connect(&worker, &UpdateWorker::stateChanged, &worker,
                     [&reports](int state, const Updates::Release&, const QString& message, qint64) {
                         reports.emplace_back(state, message);
                     });
    worker.check();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, AppUpdate::Error);
    EXPECT_EQ(reports[0].second, QStringLiteral("自动更新配置无效。"));
    worker.download();
    // Anything sent would have reached the server by the time the worker's next
    // queued event runs; a check that went out would also show up as a report.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(server.paths().isEmpty());
    EXPECT_FALSE(QDir(config.downloadDirectory).exists());
}

}  // namespace
