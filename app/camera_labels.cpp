/*
 * Counts how often each name occurs, then labels each camera in input order: a unique name stands
 * alone, a shared one gets a six-hex-digit SHA-256 prefix of its identifier so that equal names
 * stay distinguishable.
 */
#include "app/camera_labels.h"

#include <QCryptographicHash>
#include <QHash>

std::vector<QString> cameraLabels(const std::vector<LocalCameraDevice>& cameras)
{
    QHash<QString, int> count;
    for (const LocalCameraDevice& camera : cameras) ++count[camera.name];
    std::vector<QString> labels;
    labels.reserve(cameras.size());
    for (const LocalCameraDevice& camera : cameras) {
        if (count.value(camera.name) < 2) {
            labels.push_back(camera.name);
            continue;
        }
        const QByteArray digest =
            QCryptographicHash::hash(camera.identifier.toUtf8(), QCryptographicHash::Sha256).toHex();
        labels.push_back(QStringLiteral("%1 [%2]").arg(camera.name, QString::fromLatin1(digest.left(6))));
    }
    return labels;
}
