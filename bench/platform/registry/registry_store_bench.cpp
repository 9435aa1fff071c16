// Saving a settings tree that has not changed (what every settings save does for the keys
// it did not touch) against reading the same tree, in the same run: both read every value
// file once and walk the same folders, and an unchanged save writes nothing. "ratio" is
// the save's time over the read's.
#include "platform/registry/registry_store.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A config folder of the run's own, removed at its end.
class ConfigFolder {
public:
    ConfigFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "corvane-registry-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
        ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    }
    ~ConfigFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

private:
    fs::path path_;
};

// Four channels and nine scenes of eight layers, five values each, as the launcher and the
// canvas keep them: 85 keys, two to five levels below the application's key.
std::vector<RegistryTreeEntry> settingsTree()
{
    std::vector<std::u16string> keys;
    for (int c = 0; c < 4; ++c) keys.push_back(u"channels\\" + std::u16string(1, char16_t(u'0' + c)));
    for (int s = 0; s < 9; ++s) {
        const std::u16string scene = u"canvas\\scenes\\" + std::u16string(1, char16_t(u'1' + s));
        keys.push_back(scene);
        for (int l = 0; l < 8; ++l) keys.push_back(scene + u"\\layers\\" + std::u16string(1, char16_t(u'1' + l)));
    }
    std::vector<RegistryTreeEntry> entries;
    for (const std::u16string& key : keys) {
        for (int v = 0; v < 5; ++v) {
            RegistryValue value;
            if (v % 2) {
                value.type = RegistryType::Dword;
                value.number = uint64_t(v * 100);
            } else {
                value.text = u"value " + std::u16string(1, char16_t(u'a' + v));
            }
            entries.push_back({key, u"name" + std::u16string(1, char16_t(u'0' + v)), value});
        }
    }
    return entries;
}

void BM_SaveUnchangedTreeAgainstRead(benchmark::State& state)
{
    const ConfigFolder folder;
    const std::u16string key = u"Software\\Bench\\Launcher";
    const std::vector<RegistryTreeEntry> tree = settingsTree();
    if (!registry_replace_tree(RegistryHive::CurrentUser, key, tree)) {
        state.SkipWithError("the tree could not be stored");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration saving{}, reading{};
    std::vector<RegistryTreeEntry> read;
    const auto save = [&] {
        const auto start = Clock::now();
        const bool saved = bool(registry_replace_tree(RegistryHive::CurrentUser, key, tree));
        saving += Clock::now() - start;
        return saved;
    };
    const auto load = [&] {
        const auto start = Clock::now();
        const bool ok = bool(registry_read_tree(RegistryHive::CurrentUser, key, &read));
        reading += Clock::now() - start;
        return ok && read.size() == tree.size();
    };
    // The two take turns going first, so that neither always finds the files the other
    // has just brought into the cache.
    bool saveFirst = true;
    for (auto _ : state) {
        const bool whole = saveFirst ? save() && load() : load() && save();
        saveFirst = !saveFirst;
        if (!whole) {
            state.SkipWithError("the tree did not read back whole");
            return;
        }
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    const double saveMs = std::chrono::duration<double, std::milli>(saving).count();
    const double readMs = std::chrono::duration<double, std::milli>(reading).count();
    state.counters["save_ms"] = saveMs / n;
    state.counters["read_ms"] = readMs / n;
    state.counters["ratio"] = readMs > 0 ? saveMs / readMs : 0.0;
}
BENCHMARK(BM_SaveUnchangedTreeAgainstRead)->Unit(benchmark::kMillisecond);

}  // namespace
