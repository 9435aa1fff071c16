/*
 * Lists the machine's cameras and their native capture formats for a user to pick from, and picks
 * a default format. Both listing functions take a CameraDeviceSource; the forms without one use
 * camera_system_source(). Camera listing skips entries that have no link or that isSoftwareCamera
 * flags. Format listing reads native types by index until the reader reports the end, keeps one of
 * each matching profile, and sorts them with display_before. recommendedProfile scans any list on
 * its own terms with recommend_over, so display order only decides ties, where the earlier entry
 * wins.
 */
#include "sources/local_camera_source.h"

#include "sources/camera_media.h"
#include "language/ui_text.h"
#include "video/transport/camera_channels.h"

#include <algorithm>
#include <memory>

using namespace platform::media;

namespace {

// The identifiers under which this system's 64-bit camera filter is registered.
const char* const kOwnFilterClassIds[] = {
    "{8FE84A64-D837-4E03-9227-B1D92A540010}", "{8FE84A64-D837-4E03-9227-B1D92A540012}",
    "{8FE84A64-D837-4E03-9227-B1D92A540013}", "{8FE84A64-D837-4E03-9227-B1D92A540014}",
    "{8FE84A64-D837-4E03-9227-B1D92A540015}",
};

// Friendly names of other virtual cameras, compared whole and without case; a name that only
// contains one of them is not matched.
const char* const kOtherVirtualCameras[] = {
    "OBS Virtual Camera", "Unity Video Capture", "ManyCam Virtual Webcam", "XSplit VCam", "NVIDIA Broadcast",
};

bool same_text(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Area as a 64-bit product: sizes the driver reports are not trusted to fit 32 bits.
int64_t area(const LocalCameraProfile& p)
{
    return int64_t(p.width) * int64_t(p.height);
}

// Usable profiles come first, then larger area, higher rate, and finally format names in
// descending case-sensitive order, e.g. YUY2, NV12, MJPEG, H.264. Equal keys give false, so
// stable_sort keeps enumeration order among them.
bool display_before(const LocalCameraProfile& a, const LocalCameraProfile& b)
{
    bool ua = a.usable(), ub = b.usable();
    if (ua != ub) return ua;
    if (area(a) != area(b)) return area(a) > area(b);
    if (a.frameRate() != b.frameRate()) return a.frameRate() > b.frameRate();
    return QString::compare(a.format, b.format, Qt::CaseSensitive) > 0;
}

// Rank used only as the last tie-break of the recommendation: NV12 over YUY2 over every other
// format, H.264 included.
int format_rank(const QString& format)
{
    if (format == QLatin1String("NV12")) return 2;
    if (format == QLatin1String("YUY2")) return 1;
    return 0;
}

// True when candidate c should replace the best b.
bool recommend_over(const LocalCameraProfile& c, const LocalCameraProfile& b)
{
    // At least 29.5 fps counts as smooth, so 30000/1001 (about 29.97) qualifies. A smooth profile
    // beats any non-smooth one whatever its size, so 1280×720 at 30 fps wins over 1920×1080 at 15
    // fps.
    constexpr double kSmoothRate = 29.5;
    bool cSmooth = c.frameRate() >= kSmoothRate, bSmooth = b.frameRate() >= kSmoothRate;
    if (cSmooth != bSmooth) return cSmooth;
    if (area(c) != area(b)) return area(c) > area(b);
    if (c.frameRate() != b.frameRate()) return c.frameRate() > b.frameRate();
    // Equal rank gives false, so the profile already chosen stays.
    return format_rank(c.format) > format_rank(b.format);
}

}  // namespace

QList<LocalCameraDevice> LocalCameraSource::devices(QString* error)
{
    return devices(error, camera_system_source());
}

QList<LocalCameraDevice> LocalCameraSource::devices(QString* error, CameraDeviceSource& source)
{
    // Cleared first so that a caller sees empty text on success.
    if (error) error->clear();
    CameraList list = source.listCameras();
    if (failed(list.result)) {
        if (error) *error = CameraMedia::error("检测本机摄像头", list.result);
        return {};
    }
    QList<LocalCameraDevice> devices;
    for (const CameraEntry& entry : list.cameras) {
        // A missing link becomes empty and is skipped below, which keeps every listed identifier
        // non-empty.
        QString link = QString::fromStdString(entry.symbolicLink.value_or(std::string()));
        QString name = entry.friendlyName ? QString::fromStdString(*entry.friendlyName) : uiText("摄像头");
        // A missing hardware flag counts as hardware; only an explicit 0 marks a software source.
        bool software = entry.hardwareSource.value_or(1) == 0;
        if (link.isEmpty() || isSoftwareCamera(link, name, software)) continue;
        devices.append(LocalCameraDevice{link, name});
    }
    return devices;
}

bool LocalCameraSource::isSoftwareCamera(const QString& symbolicLink, const QString& friendlyName, bool softwareSource)
{
    if (softwareSource) return true;
    // Link fragments and names of the application's own cameras. Every comparison ignores case,
    // and numbered copies of the phone camera match by prefix.
    if (symbolicLink.contains(QLatin1String("corvane:"), Qt::CaseInsensitive)) return true;
    if (symbolicLink.contains(QLatin1String("@device:sw:"), Qt::CaseInsensitive)) return true;
    if (same_text(friendlyName, QStringView(CameraChannels::Name()).toString())) return true;
    if (same_text(friendlyName, QStringLiteral("Corvane 画布")) ||
        same_text(friendlyName, QStringLiteral("Corvane Camera")) ||
        same_text(friendlyName, QStringLiteral("Corvane iPhone Camera")) ||
        friendlyName.startsWith(QLatin1String("Corvane iPhone Camera #"), Qt::CaseInsensitive))
        return true;
    // A link that contains any of the filter's class identifiers, anywhere in it, is excluded.
    for (const char* classId : kOwnFilterClassIds) {
        if (symbolicLink.contains(QLatin1String(classId), Qt::CaseInsensitive)) return true;
    }
    for (const char* name : kOtherVirtualCameras) {
        if (same_text(friendlyName, QLatin1String(name))) return true;
    }
    return false;
}

QList<LocalCameraProfile> LocalCameraSource::profiles(const QString& deviceIdentifier, QString* error)
{
    return profiles(deviceIdentifier, error, camera_system_source());
}

QList<LocalCameraProfile> LocalCameraSource::profiles(const QString& deviceIdentifier, QString* error,
                                                      CameraDeviceSource& source)
{
    if (error) error->clear();
    std::unique_ptr<CameraReader> reader;
    MediaResult opened = source.open(deviceIdentifier.toStdString(), reader);
    if (failed(opened) || !reader) {
        // A call that reports success but yields no reader is reported with the generic failure
        // code.
        if (error) *error = CameraMedia::error("查询摄像头采集规格", failed(opened) ? opened : kFail);
        return {};
    }
    QList<LocalCameraProfile> profiles;
    // Indices climb until the end marker. Any other failure discards every profile gathered so far
    // and returns an empty list.
    for (uint32_t index = 0;; ++index) {
        NativeMediaType type;
        MediaResult read = reader->nativeType(index, type);
        if (read == kNoMoreTypes) break;
        if (failed(read)) {
            if (error) *error = CameraMedia::error("枚举采集规格", read);
            return {};
        }
        LocalCameraProfile profile = CameraMedia::profile(type);
        // The duplicate check is linear over the kept profiles and uses matches. When the same
        // format, size and rate come again with a different reason, the first entry is kept.
        bool seen = std::any_of(profiles.begin(), profiles.end(),
                                [&](const LocalCameraProfile& p) { return p.matches(profile); });
        if (!seen) profiles.append(profile);
    }
    std::stable_sort(profiles.begin(), profiles.end(), display_before);
    return profiles;
}

int LocalCameraSource::recommendedProfile(const QList<LocalCameraProfile>& profiles)
{
    // Unusable profiles are never chosen, so -1 is the result for an empty list or one where
    // nothing is usable.
    int best = -1;
    for (int i = 0; i < profiles.size(); ++i) {
        if (!profiles[i].usable()) continue;
        if (best < 0 || recommend_over(profiles[i], profiles[best])) best = i;
    }
    return best;
}
