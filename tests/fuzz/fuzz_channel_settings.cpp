// The channel part of the settings as the launcher reads it at start-up, from a key
// tree built out of the input: legacy keys move, each channel reads with its defaults,
// and values that were stored keep what they hold (only missing ones and an identity
// that gives no text are filled in). A second start reads the same names and identities
// from the store.

#include <array>
#include <cstdint>
#include <cstdlib>

#include "app/channel_settings.h"
#include "platform/settings/app_settings.h"
#include "platform/settings/settings_values.h"
#include "tests/fuzz/fuzz_stored_values.h"
#include "tests/fuzz/settings_read_again.h"

namespace {

// The records go below the top of the settings or below one channel's group.
const char16_t* const kBranches[] = {u"", u"\\channels\\0", u"\\channels\\1", u"\\channels\\2", u"\\channels\\3"};
const std::vector<std::u16string> kNames = {u"receiverName",      u"identity",        u"sourceType",
                                            u"localCameraId",     u"localCameraName", u"localCameraProfile",
                                            u"videoAcceleration", u"cameraFpsLimit",  u"mode"};

std::array<StoredChannel, 4> start(const QString& application)
{
    AppSettings settings(QStringLiteral("Fuzz"), application);
    migrateLegacyChannelSettings(settings);
    std::array<StoredChannel, 4> channels;
    for (int i = 0; i < 4; ++i) channels[size_t(i)] = loadChannelSettings(settings, i);
    settings.sync();
    return channels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_stored::scratchRoot();
    fuzz_stored::clearHives();
    const QString application = QStringLiteral("Run");
    const std::u16string key = u"Software\\Fuzz\\" + application.toStdU16String();
    fuzz_stored::Bytes in(data, size);
    fuzz_stored::StoredRecords records(RegistryHive::CurrentUser, key);
    while (!in.done()) records.read(in, kBranches[in.byte() % 5], 1, kNames);
    records.store();

    // What each channel had stored under its two written names, before the start.
    std::array<std::array<RegistryValue, 2>, 4> stored;
    std::array<std::array<bool, 2>, 4> present{};
    for (int i = 0; i < 4; ++i) {
        const std::u16string group = key + u"\\channels\\" + char16_t(u'0' + i);
        present[size_t(i)][0] =
            registry_read_value(RegistryHive::CurrentUser, group, u"receiverName", &stored[size_t(i)][0]).ok();
        present[size_t(i)][1] =
            registry_read_value(RegistryHive::CurrentUser, group, u"identity", &stored[size_t(i)][1]).ok();
    }

    fuzz_stored::readSettingsAgain(application);
    const std::array<StoredChannel, 4> first = start(application);
    fuzz_stored::readSettingsAgain(application);
    const std::array<StoredChannel, 4> second = start(application);
    for (int i = 0; i < 4; ++i) {
        const StoredChannel& a = first[size_t(i)];
        const StoredChannel& b = second[size_t(i)];
        if (a.identity.isEmpty() || a.sourceMode < 0 || a.receiverName != b.receiverName) std::abort();
        // The identity a channel starts with stays from start to start.
        if (a.identity != b.identity) std::abort();
        const std::u16string group = key + u"\\channels\\" + char16_t(u'0' + i);
        for (int k = 0; k < 2; ++k) {
            if (!present[size_t(i)][size_t(k)]) continue;
            // An identity that gives no text is the one stored value that start-up fills in.
            if (k == 1 && settingsVariant(stored[size_t(i)][size_t(k)]).toString().isEmpty()) continue;
            RegistryValue now;
            if (!registry_read_value(RegistryHive::CurrentUser, group, k ? u"identity" : u"receiverName", &now) ||
                !(settingsRegistryValue(settingsVariant(now)) ==
                  settingsRegistryValue(settingsVariant(stored[size_t(i)][size_t(k)]))))
                std::abort();
        }
    }
    return 0;
}
