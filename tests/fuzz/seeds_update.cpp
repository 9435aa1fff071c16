// Seeds of the manifest harness, signed with the test key: whole manifest files (the
// first byte 0), inner documents that the harness signs itself (1), and a signature, the
// key blob and the message it covers (2).
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/updates/manifest_signer.h"

#include <QJsonObject>

namespace {

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

}  // namespace

void addUpdateSeeds(FuzzSeeds& seeds)
{
    QJsonObject plain = manifest_test::validPayload();
    QJsonObject noMinimum = plain;
    noMinimum["minimum_version"] = "";
    QJsonObject large = plain;
    large["version"] = "65535.65535.65535";
    large["installer"] = "Corvane-65535.65535.65535-Setup.exe";
    large["minimum_version"] = "65535.0.0";
    large["notes"] = QStringLiteral("修复了无线接入的断线问题，并改进了画布输出。");
    large["size"] = 734003200;
    large["sha256"] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::vector<std::string>& out = seeds["fuzz_update_manifest"];
    for (const QJsonObject& payload : {plain, noMinimum, large}) {
        const QByteArray inner = manifest_test::compact(payload);
        out.push_back('\0' + text(manifest_test::signedDocument(inner)));
        out.push_back('\1' + text(inner));
        out.push_back('\2' + text(manifest_test::sign(inner) + manifest_test::publicKeyBlob() + inner));
    }
}
