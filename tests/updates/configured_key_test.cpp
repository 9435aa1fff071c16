// A program built with another update key than the test fixture's: that key, and only
// that key, verifies the release manifests it fetches.
#include "updates/update_public_key.h"
#include "updates/update_worker.h"

#include "local_update_server.h"
#include "manifest_signer.h"
#include "tests/support/gui_event_loop.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The whole file, or an empty array when it cannot be opened, which then fails the size check
// below.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ConfiguredUpdateKey, IsTheBuiltInKey)
{
    const QByteArray configured =
        Updates::publicKeyBlobFromPem(readFile(QStringLiteral(FIXTURE_DIR "/other_signing_test_key.pub.pem")));
    // The blob made from the other fixture's PEM must be 72 bytes, the length of every key blob in
    // these tests.
    ASSERT_EQ(configured.size(), 72);
    // releaseConfig() must carry that configured key and not the fixture key that manifest_signer
    // uses.
    EXPECT_EQ(AppUpdate::releaseConfig().publicKey, configured);
    EXPECT_NE(AppUpdate::releaseConfig().publicKey, manifest_test::publicKeyBlob());
}

struct SignerCase {
    const char* name;
    const char* privateKey;  // fixture file that signs the manifest
    AppUpdate::State outcome;
};

void PrintTo(const SignerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfiguredKeyCheck : public testing::TestWithParam<SignerCase> {};

TEST_P(ConfiguredKeyCheck, ManifestIsVerifiedWithTheConfiguredKey)
{
    testGuiApplication();
    QTemporaryDir folder;
    LocalUpdateServer server;
    QJsonObject payload = manifest_test::validPayload();
    // An empty minimum_version, a value the manifest rules accept.
    payload["minimum_version"] = "";
    LocalUpdateServer::Response latest;
    latest.body = manifest_test::signedDocumentWith(QStringLiteral(FIXTURE_DIR "/") + GetParam().privateKey,
                                                    manifest_test::compact(payload));
    server.answer(QStringLiteral("/api/corvane/latest"), latest);
    AppUpdate::Config config = AppUpdate::releaseConfig();
    config.origin = QUrl(server.origin());
    config.downloadDirectory = folder.filePath(QStringLiteral("updates"));
    // A bare worker with the release key, pointed at the local server and a temporary download
    // folder.
    UpdateWorker worker(config);
    std::vector<int> states;
    QObject::connect(
        &worker, &UpdateWorker::stateChanged, &worker,
        [&states](int state, const Updates::Release&, const QString&, qint64) { states.push_back(state); });
    worker.check();
    // Waits for the first reported state past Checking and compares it with the case's expected
    // outcome.
    ASSERT_TRUE(pumpUntil([&] { return !states.empty() && states.back() != AppUpdate::Checking; }));
    EXPECT_EQ(states.back(), GetParam().outcome);
}

// A manifest signed by the configured key's private half yields Available; one signed by the test
// fixture key yields Error.
INSTANTIATE_TEST_SUITE_P(
    Signers, ConfiguredKeyCheck,
    testing::Values(SignerCase{"ConfiguredKey", "other_signing_test_key.pem", AppUpdate::Available},
                    SignerCase{"TestFixtureKey", "release_signing_test_key.pem", AppUpdate::Error}),
    [](const testing::TestParamInfo<SignerCase>& info) { return std::string(info.param.name); });

}  // namespace
