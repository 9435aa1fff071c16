// Seeds of the stored-file harnesses. Each is written the way the program writes it (the
// registry store, QSettings on the registry format, the canvas persistence), in a scratch
// configuration folder, then read back as a key tree and turned into the harness's
// records (fuzz_stored_values.h): a kind byte, the value's path below the harness's key
// as its name ('/' between subkeys), a data length and the data.
#include "canvas/canvas_persistence.h"
#include "platform/registry/registry_path.h"
#include "platform/registry/registry_store.h"
#include "platform/settings/app_settings.h"
#include "sources/local_camera_profile.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/fuzz_seeds.h"

#include <QColor>
#include <QDateTime>
#include <QRect>
#include <QSettings>
#include <QStringList>
#include <QTimeZone>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Points the registry store at a folder of its own, removed with the object.
class ScratchHives {
public:
    ScratchHives()
    {
        ::setenv("XDG_CONFIG_HOME", (scratch_.path() / "user").c_str(), 1);
        ::setenv("CORVANE_MACHINE_CONFIG_DIR", (scratch_.path() / "machine").c_str(), 1);
    }

private:
    FuzzScratch scratch_{"corvane-fuzz-seeds"};
};

std::string le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

std::string units(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text) out += le(unit, 2);
    return out;
}

// One record; nothing when the value does not fit the record's limits (a name of at most
// 63 units, data below 4096 bytes, list entries of single bytes).
std::optional<std::string> record(int kind, const std::u16string& name, const std::string& data)
{
    if (name.size() > 63 || data.size() > 4095) return std::nullopt;
    return static_cast<char>(kind) + std::string(1, static_cast<char>(name.size())) + units(name) + le(data.size(), 2) +
           data;
}

std::optional<std::string> valueRecord(const std::u16string& name, const RegistryValue& value)
{
    switch (value.type) {
        case RegistryType::String:
            return record(0, name, units(value.text));
        case RegistryType::Dword:
            return record(2, name, le(value.number, 4));
        case RegistryType::Qword:
            return record(3, name, le(value.number, 8));
        case RegistryType::Binary:
            return record(4, name, std::string(value.bytes.begin(), value.bytes.end()));
        case RegistryType::MultiString: {
            std::string data;
            for (size_t i = 0; i < value.list.size(); ++i) {
                if (i > 0) data += '\0';
                for (char16_t unit : value.list[i]) {
                    if (unit > 0xFF) return std::nullopt;
                    data += static_cast<char>(unit);
                }
            }
            return record(5, name, data);
        }
    }
    return std::nullopt;
}

// The path of a tree entry below the tree's key, '/' between its parts.
std::u16string entryPath(const RegistryTreeEntry& entry)
{
    std::u16string path = entry.key;
    for (char16_t& c : path)
        if (c == u'\\') c = u'/';
    return path.empty() ? entry.name : path + u'/' + entry.name;
}

// The tree below `key` as records, each after `prefix` (the branch byte of the harnesses
// that read one); empty when a value does not fit.
std::string treeRecords(const std::u16string& key, const std::string& prefix = {})
{
    std::vector<RegistryTreeEntry> entries;
    if (!registry_read_tree(RegistryHive::CurrentUser, key, &entries)) return {};
    std::string out;
    for (const RegistryTreeEntry& entry : entries) {
        const std::optional<std::string> one = valueRecord(entryPath(entry), entry.value);
        if (!one) return {};
        out += prefix + *one;
    }
    return out;
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

fs::path keyFolder(const std::u16string& key)
{
    RegistryLocation at;
    return registry_locate(RegistryHive::CurrentUser, key, &at) ? at.keyDir : fs::path();
}

// The key files themselves as raw records: each subkey's "#name" file, then every line
// of its "#values" file, for the key ("") and the subkeys named in `subkeys`.
std::string rawRecords(const std::u16string& key, const std::vector<std::u16string>& subkeys)
{
    std::string out;
    for (const std::u16string& sub : subkeys) {
        const fs::path folder = keyFolder(sub.empty() ? key : key + u'\\' + sub);
        std::u16string name = sub;
        for (char16_t& c : name)
            if (c == u'\\') c = u'/';
        name += name.empty() ? u"-" : u"/-";  // the last part names no value for raw files
        if (!sub.empty() && fs::exists(folder / "#name"))
            if (const std::optional<std::string> one = record(7, name, fileBytes(folder / "#name"))) out += *one;
        std::istringstream lines(fileBytes(folder / "#values"));
        for (std::string line; std::getline(lines, line);)
            if (const std::optional<std::string> one = record(6, name, line)) out += *one;
    }
    return out;
}

void addRegistrySeeds(FuzzSeeds& seeds)
{
    const std::u16string key = u"Software\\Seeds\\Registry";
    auto write = [&key](const std::u16string& sub, const std::u16string& name, const RegistryValue& value) {
        registry_write_value(RegistryHive::CurrentUser, sub.empty() ? key : key + u'\\' + sub, name, value);
    };
    RegistryValue text;
    text.text = u"Corvane-PC";
    write(u"", u"CameraName", text);
    text.text = u"通道一 · 画布";
    write(u"", u"Unicode \u00e9", text);
    text.text.clear();
    write(u"", u"", text);
    RegistryValue dword;
    dword.type = RegistryType::Dword;
    dword.number = 8;
    write(u"", u"CorvaneProtocol", dword);
    RegistryValue qword;
    qword.type = RegistryType::Qword;
    qword.number = 0x0123456789ABCDEFull;
    write(u"", u"Stamp", qword);
    RegistryValue binary;
    binary.type = RegistryType::Binary;
    binary.bytes = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', '=', '%'};
    write(u"Channels\\0", u"Data", binary);
    RegistryValue list;
    list.type = RegistryType::MultiString;
    list.list = {u"first", u"", u"third"};
    write(u"Channels\\0", u"List", list);
    text.text = u"line one\nline two\t=";
    write(u"Deep\\Er\\Key With Space", u"Name=With\\Marks", text);
    write(u"Deep\\Er\\Key With Space", u"name=with\\marks", dword);

    std::vector<std::string>& out = seeds["fuzz_registry_values"];
    // The first byte picks records (even) or one whole value file (odd).
    const std::string typed = treeRecords(key);
    if (!typed.empty()) out.push_back('\0' + typed);
    const std::string raw = rawRecords(key, {u"", u"Channels", u"Channels\\0", u"Deep\\Er\\Key With Space"});
    if (!raw.empty()) out.push_back('\0' + raw);
    const std::string file = fileBytes(keyFolder(key) / "#values");
    if (!file.empty()) out.push_back('\1' + file);
}

// The program's settings face below Software\Seeds\<application>.
class SeedSettings {
public:
    explicit SeedSettings(const QString& application)
        : application_(application), settings_(QStringLiteral("Seeds"), application)
    {}
    AppSettings& operator*() { return settings_; }
    AppSettings* operator->() { return &settings_; }
    // The application's key tree as records, after a save.
    std::string records(const std::u16string& below = {}, const std::string& prefix = {})
    {
        settings_.sync();
        if (settings_.status() != QSettings::NoError) return {};
        const std::u16string key = u"Software\\Seeds\\" + application_.toStdU16String();
        return treeRecords(below.empty() ? key : key + u'\\' + below, prefix);
    }

private:
    QString application_;
    AppSettings settings_;
};

void addSettingsSeeds(FuzzSeeds& seeds)
{
    SeedSettings settings(QStringLiteral("Format"));
    settings->setValue(QStringLiteral("text"), QStringLiteral("Corvane · 多源视频输出"));
    settings->setValue(QStringLiteral("empty"), QString());
    settings->setValue(QStringLiteral("number"), 42);
    settings->setValue(QStringLiteral("negative"), -7);
    settings->setValue(QStringLiteral("wide"), qlonglong(1) << 40);
    settings->setValue(QStringLiteral("unsigned"), 4000000000u);
    settings->setValue(QStringLiteral("flag"), true);
    settings->setValue(QStringLiteral("ratio"), 0.75);
    settings->setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QString(), QStringLiteral("c")});
    settings->setValue(QStringLiteral("bytes"), QByteArray("\0\x01\xff", 3));
    settings->setValue(QStringLiteral("colour"), QColor(10, 200, 30, 128));
    settings->setValue(QStringLiteral("rect"), QRect(1, 2, 30, 40));
    settings->setValue(QStringLiteral("rectF"), QRectF(0.1, 0.2, 0.5, 0.6));
    settings->setValue(QStringLiteral("size"), QSize(1920, 1080));
    settings->setValue(QStringLiteral("point"), QPoint(-3, 4));
    settings->setValue(QStringLiteral("when"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc()));
    settings->setValue(QStringLiteral("map"), QVariantMap{{QStringLiteral("width"), 1280},
                                                          {QStringLiteral("format"), QStringLiteral("NV12")}});
    settings->setValue(QStringLiteral("mixed"), QVariantList{1, QStringLiteral("two"), 3.5});
    settings->setValue(QStringLiteral("ui/layout/inputWidth"), 240);
    settings->setValue(QStringLiteral("ui/theme"), QStringLiteral("dark"));
    settings->beginWriteArray(QStringLiteral("items"), 2);
    for (int i = 0; i < 2; ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("name"), QStringLiteral("item %1").arg(i));
    }
    settings->endArray();
    std::vector<std::string>& out = seeds["fuzz_settings_format"];
    const std::string all = settings.records();
    if (!all.empty()) out.push_back(all);
}

void addChannelSeeds(FuzzSeeds& seeds)
{
    std::vector<std::string>& out = seeds["fuzz_channel_settings"];
    // Each record follows a byte that picks the branch; 0 is the top of the settings,
    // where the full paths below lead.
    const std::string top(1, '\0');
    {
        SeedSettings settings(QStringLiteral("Channels"));
        const char* const sources[] = {"", "localCamera", "androidCamera", "localCamera"};
        for (int i = 0; i < 4; ++i) {
            settings->beginGroup(QStringLiteral("channels/%1").arg(i));
            settings->setValue(QStringLiteral("receiverName"), QStringLiteral("Corvane-PC #%1").arg(i + 1));
            settings->setValue(QStringLiteral("identity"),
                               QStringLiteral("02:1a:2b:3c:4d:%1").arg(i, 2, 10, QLatin1Char('0')));
            if (*sources[i]) settings->setValue(QStringLiteral("sourceType"), QString::fromLatin1(sources[i]));
            if (i % 2) {
                LocalCameraProfile profile;
                profile.format = i == 1 ? QStringLiteral("NV12") : QStringLiteral("MJPEG");
                profile.width = 1920;
                profile.height = 1080;
                profile.fpsNumerator = 30000;
                profile.fpsDenominator = 1001;
                settings->setValue(QStringLiteral("localCameraId"), QStringLiteral("/dev/v4l/by-id/usb-cam-%1").arg(i));
                settings->setValue(QStringLiteral("localCameraName"), QStringLiteral("USB 摄像头 %1").arg(i));
                settings->setValue(QStringLiteral("localCameraProfile"), profile.settings());
            }
            settings->endGroup();
        }
        settings->setValue(QStringLiteral("videoAcceleration"), 1);
        const std::string current = settings.records({}, top);
        if (!current.empty()) out.push_back(current);
    }
    {
        // The layout of earlier versions: one receiver at the top, and keys since dropped.
        SeedSettings settings(QStringLiteral("LegacyChannels"));
        settings->setValue(QStringLiteral("receiverName"), QStringLiteral("Studio"));
        settings->setValue(QStringLiteral("identity"), QStringLiteral("02:aa:bb:cc:dd:ee"));
        settings->setValue(QStringLiteral("outputResolution"), QStringLiteral("1080x1920"));
        settings->setValue(QStringLiteral("outputFps"), 60);
        settings->setValue(QStringLiteral("mode"), 2);
        settings->setValue(QStringLiteral("usbDevice"), QStringLiteral("00008030001a2d3e0c00802e"));
        settings->setValue(QStringLiteral("channels/1/cameraFpsLimit"), 30);
        settings->setValue(QStringLiteral("channels/1/sourceWidth"), 1280);
        settings->setValue(QStringLiteral("channels/2/identity"), QString());
        const std::string legacy = settings.records({}, top);
        if (!legacy.empty()) out.push_back(legacy);
    }
}

CanvasLayer videoLayer(int channel)
{
    CanvasLayer layer;
    layer.type = CanvasLayerType::Video;
    layer.channel = channel;
    layer.id = channel;
    layer.x = 250;
    layer.y = 700;
    layer.scale = 80;
    layer.rotation = 90;
    layer.opacity = 90;
    layer.mirrored = true;
    layer.chroma.enabled = true;
    layer.chroma.color = QColor(0, 200, 40);
    layer.chroma.similarity = 350;
    layer.crop = QRectF(0.1, 0.05, 0.8, 0.9);
    layer.name = QStringLiteral("主机位");
    return layer;
}

CanvasLayer assetLayer(int id)
{
    CanvasLayer layer;
    layer.type = CanvasLayerType::Asset;
    layer.id = id;
    layer.assetId = QStringLiteral("4b3c2d1e-0f9a-4b8c-9d7e-6f5a4b3c2d1e");
    layer.fill = true;
    layer.locked = true;
    return layer;
}

CanvasLayer mediaLayer(int id, const std::shared_ptr<const CanvasMedia>& media)
{
    CanvasLayer layer;
    layer.type = CanvasLayerType::Media;
    layer.id = id;
    layer.media = media;
    layer.visible = false;
    layer.rotation = 270;
    return layer;
}

void addCanvasSeeds(FuzzSeeds& seeds)
{
    auto clip = std::make_shared<CanvasMedia>();
    clip->file = QStringLiteral("/videos/背景.mp4");
    clip->loop = false;
    clip->paused = true;
    clip->startMs = 1500;
    clip->mediaId = QStringLiteral("9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a");

    // Fixed ids, so that the seeds are the same from run to run; the third scene is
    // stored twice, and the second copy's id is one the reader has seen already.
    CanvasPersistence::Scene first;
    first.id = QStringLiteral("0d8f6a4e-1b2c-4d3e-8f9a-0b1c2d3e4f50");
    first.name = QStringLiteral("开场");
    first.sizeMode = CanvasSizeMode::Portrait;
    first.layers = {videoLayer(0), mediaLayer(4, clip)};
    first.selected = 4;
    CanvasPersistence::Scene second;
    second.id = QStringLiteral("1e9a7b5f-2c3d-4e4f-9a0b-1c2d3e4f5061");
    second.name = QStringLiteral("Landscape");
    second.sizeMode = CanvasSizeMode::Landscape;
    second.layers = {assetLayer(5), videoLayer(2)};
    CanvasPersistence::Scene shared;
    shared.id = QStringLiteral("2fab8c60-3d4e-4f50-8b1c-2d3e4f506172");
    shared.layers = {mediaLayer(6, clip)};

    const std::string top(1, '\0');  // the branch byte of the canvas group itself
    std::vector<std::string>& out = seeds["fuzz_canvas_persistence"];
    int run = 0;
    // The harness takes at most 64 records, so each seed holds a scene or two.
    auto add = [&](const std::function<void(AppSettings&)>& fill) {
        SeedSettings settings(QStringLiteral("Canvas%1").arg(++run));
        settings->beginGroup(QStringLiteral("canvas"));
        fill(*settings);
        settings->endGroup();
        const std::string records = settings.records(u"canvas", top);
        if (!records.empty()) out.push_back(records);
    };
    add([&](AppSettings& s) { CanvasPersistence::saveScenes(s, {first}); });
    add([&](AppSettings& s) { CanvasPersistence::saveScenes(s, {second}); });
    add([&](AppSettings& s) { CanvasPersistence::saveScenes(s, {shared, shared}); });
    add([&](AppSettings& s) { CanvasPersistence::save(s, {videoLayer(1), assetLayer(9)}); });
    // A scene whose second layer is dropped on reading (a channel that does not exist),
    // so the reader keeps a copy of what was stored.
    add([&](AppSettings& s) {
        CanvasPersistence::saveScenes(s, {second});
        s.setValue(QStringLiteral("scenes/1/layers/2/channel"), 7);
    });
}

}  // namespace

void addStoredSeeds(FuzzSeeds& seeds)
{
    // Each left empty, which make_fuzz_seeds reports, when its tree could not be written.
    for (const char* harness :
         {"fuzz_registry_values", "fuzz_settings_format", "fuzz_channel_settings", "fuzz_canvas_persistence"})
        seeds[harness];
    const ScratchHives hives;
    addRegistrySeeds(seeds);
    addSettingsSeeds(seeds);
    addChannelSeeds(seeds);
    addCanvasSeeds(seeds);
}
