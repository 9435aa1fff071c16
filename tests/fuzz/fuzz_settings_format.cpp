// The settings format over the registry store: a key tree built from the input (typed
// values, "@Variant(…)" texts, raw lines, damaged key names) is read through a QSettings
// on the registry format. Every value then survives one more setting and a save, read
// from the store by a second QSettings, with the same stored form; and the values the
// settings cannot name (a key's default value, a name with a '\') stay in the store as
// they were.
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings/registry_settings_format.h"
#include "platform/settings/settings_values.h"
#include "tests/fuzz/fuzz_stored_values.h"
#include "tests/fuzz/settings_read_again.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_stored::scratchRoot();
    fuzz_stored::clearHives();
    const QString application = QStringLiteral("Run");
    fuzz_stored::Bytes in(data, size);
    const std::u16string key = u"Software\\Fuzz\\" + application.toStdU16String();
    fuzz_stored::storeRecords(in, RegistryHive::CurrentUser, key);
    std::vector<RegistryTreeEntry> unnamed;
    {
        std::vector<RegistryTreeEntry> stored;
        if (!registry_read_tree(RegistryHive::CurrentUser, key, &stored)) std::abort();
        for (RegistryTreeEntry& entry : stored)
            if (entry.name.empty() || entry.name.find(u'\\') != std::u16string::npos)
                unnamed.push_back(std::move(entry));
    }

    QSettings::SettingsMap read;
    fuzz_stored::readSettingsAgain(application);
    {
        QSettings settings(registrySettingsFile(QStringLiteral("Fuzz"), application), registrySettingsFormat());
        if (settings.status() != QSettings::NoError) return 0;
        for (const QString& key : settings.allKeys()) read.insert(key, settings.value(key));
        settings.setValue(QStringLiteral("fuzz/added"), 7);
        settings.sync();
        if (settings.status() != QSettings::NoError) return 0;
    }
    fuzz_stored::readSettingsAgain(application);
    QSettings again(registrySettingsFile(QStringLiteral("Fuzz"), application), registrySettingsFormat());
    for (auto it = read.constBegin(); it != read.constEnd(); ++it) {
        if (it.key().compare(QStringLiteral("fuzz/added"), Qt::CaseInsensitive) == 0) continue;
        if (!again.contains(it.key())) std::abort();
        if (!(settingsRegistryValue(again.value(it.key())) == settingsRegistryValue(it.value()))) std::abort();
    }
    if (again.value(QStringLiteral("fuzz/added")) != QVariant(7)) std::abort();
    std::vector<RegistryTreeEntry> stored;
    if (!registry_read_tree(RegistryHive::CurrentUser, key, &stored)) std::abort();
    for (const RegistryTreeEntry& entry : unnamed)
        if (std::find(stored.begin(), stored.end(), entry) == stored.end()) std::abort();
    return 0;
}
