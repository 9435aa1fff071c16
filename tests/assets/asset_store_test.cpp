// The asset folder: revisions, pictures and the last edit on disk, the references a
// document may make, and what damaged or hostile files get.
#include "assets/asset_store.h"
#include "assets/image_templates.h"
#include "asset_test_support.h"
#include "language/ui_text.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "tests/support/case_name.h"

namespace {

// Each test gets a fresh temporary directory. The store is rooted at its "assets" subfolder, and
// the helpers read and write there so the tests can see exactly what the store put on disk.
class AssetStore : public testing::Test {
protected:
    QString path(const QString& name) const { return folder.path() + "/assets/" + name; }
    QStringList files(const QString& pattern) const
    {
        // Lists plain files only, sorted by name, so comparisons and the digest do not depend on
        // directory order.
        return QDir(folder.path() + "/assets").entryList({pattern}, QDir::Files, QDir::Name);
    }
    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        // The assets folder may not exist yet if the store has written nothing, so it is created
        // before a file is planted in it.
        QDir().mkpath(folder.path() + "/assets");
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void writeDocument(const QString& name, const Assets::Document& document) const
    {
        writeFile(name, QJsonDocument(Assets::documentJson(document)).toJson());
    }
    // Pictures are written to the temporary root, outside the assets folder, so an import has to
    // bring them in itself.
    QString writePicture(const QString& name, const QImage& image, const char* format = "PNG") const
    {
        const QString file = folder.path() + "/" + name;
        EXPECT_TRUE(image.save(file, format));
        return file;
    }
    // A digest of every file of the folder, to show that a failure touched nothing.
    QByteArray folderDigest() const
    {
        // Names and contents are hashed in name order. A rename, a new file, a removed file or
        // changed bytes all change the digest. Files that cannot be opened are skipped.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString& name : files("*")) {
            QFile file(path(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            hash.addData(name.toUtf8());
            hash.addData(file.readAll());
        }
        return hash.result();
    }

    // Declared before store, so the directory exists and its path is valid when store is built
    // from it.
    QTemporaryDir folder;
    Assets::Store store{folder.path() + "/assets"};
};

// Each save writes a new revision with its own id, and loading the first id still returns the
// first text.
TEST_F(AssetStore, SavingTwiceMakesTwoRevisionsAndTheFirstStaysReadable)
{
    Assets::Document document;
    document.text = "first";
    QString error;
    const auto first = store.save(document, error);
    ASSERT_TRUE(first) << error.toStdString();
    document.text = "second";
    const auto second = store.save(document, error);
    ASSERT_TRUE(second);
    EXPECT_NE(first->id, second->id);
    EXPECT_TRUE(first->id.endsWith(".json"));
    EXPECT_EQ(first->id.size(), 36 + 5);
    EXPECT_EQ(files("*.json").size(), 2);
    // The saved asset's image is premultiplied ARGB32, the same format the renderer produces.
    EXPECT_EQ(first->image.format(), QImage::Format_ARGB32_Premultiplied);

    const auto loaded = store.load(first->id, error);
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(loaded->document.text, "first");
    EXPECT_EQ(loaded->image.size(), first->image.size());
}

// Importing stores the picture in the folder under a "source-" name, records the original file
// name, and resets crop and text box to invalid. Saving reuses that stored file rather than
// writing a second copy.
TEST_F(AssetStore, ImportedPictureIsNotCopiedAgainAtSaveButAnUnstoredOneIs)
{
    const QString picture = writePicture("photo.png", AssetTest::solidImage(30, 20));
    Assets::Document document;
    document.crop = QRect(1, 1, 5, 5);
    document.textBox = QRect(0, 0, 10, 10);
    QString error;
    ASSERT_TRUE(store.importImage(picture, document, error)) << error.toStdString();
    EXPECT_EQ(document.sourceName, "photo.png");
    EXPECT_TRUE(document.source.startsWith("source-"));
    EXPECT_EQ(document.sourceImage.size(), QSize(30, 20));
    // Crop and text box do not carry over to the newly imported picture.
    EXPECT_FALSE(document.crop.isValid());
    EXPECT_FALSE(document.textBox.isValid());
    EXPECT_EQ(files("source-*.png"), QStringList{document.source});

    const auto saved = store.save(document, error);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->document.source, document.source);
    // The save reused the imported file, so there is still only one source picture.
    EXPECT_EQ(files("source-*.png").size(), 1);

    Assets::Document unstored;
    unstored.sourceImage = AssetTest::solidImage(8, 8);
    const auto withNewPicture = store.save(unstored, error);
    ASSERT_TRUE(withNewPicture);
    // A document with an image but no source gets a new stored picture in the saved copy only.
    EXPECT_TRUE(unstored.source.isEmpty());  // the caller's document is not changed
    EXPECT_TRUE(withNewPicture->document.source.startsWith("source-"));
    EXPECT_EQ(files("source-*.png").size(), 2);
    const auto reloaded = store.load(withNewPicture->id, error);
    ASSERT_TRUE(reloaded) << error.toStdString();
    EXPECT_EQ(reloaded->document.sourceImage.size(), QSize(8, 8));
}

// x.json exists in the folder, so each refusal must come from the form of the name, not from a
// missing file.
class AssetStoreReferences : public AssetStore, public testing::WithParamInterface<const char*> {};

TEST_P(AssetStoreReferences, NameThatLeavesTheFolderIsRefused)
{
    writeFile("x.json", QJsonDocument(Assets::documentJson(Assets::Document())).toJson());
    QString error;
    EXPECT_EQ(store.load(QString::fromUtf8(GetParam()), error), nullptr);
    EXPECT_EQ(error, uiText("素材文件引用无效"));
}

INSTANTIATE_TEST_SUITE_P(Names, AssetStoreReferences,
                         testing::Values("../x.json", "C:x.json", "a\\b.json", "", "..", ".", "/etc/passwd",
                                         "sub/x.json"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Several of these names hold characters a gtest name cannot contain,
                             // so each case is named through numberedCaseName with its index.
                             return numberedCaseName(info.index, info.param);
                         });

// The limit is 262144 bytes, which is 256 KiB. Padding with spaces keeps the JSON valid, since
// whitespace may follow the value. The padded file loads, and the same bytes plus one space are
// refused as too large.
TEST_F(AssetStore, DocumentOfExactly256KiBIsReadAndOneByteMoreIsRefused)
{
    QByteArray bytes = QJsonDocument(Assets::documentJson(Assets::Document())).toJson();
    // Pads the serialised default document to exactly 262144 bytes.
    bytes.append(QByteArray(262144 - bytes.size(), ' '));
    writeFile("limit.json", bytes);
    writeFile("over.json", bytes + " ");
    QString error;
    EXPECT_TRUE(store.load("limit.json", error)) << error.toStdString();
    EXPECT_EQ(store.load("over.json", error), nullptr);
    EXPECT_EQ(error, uiText("素材文档过大"));
}

struct Damage {
    const char* name;
    QByteArray bytes;
    const char* message;
};

class AssetStoreDamage : public AssetStore, public testing::WithParamInterface<Damage> {};

// A good revision and a last edit are saved first. The digest taken before and after the failed
// loads shows that no file was written, renamed or removed, and the good revision must still load.
TEST_P(AssetStoreDamage, DamagedDocumentGetsAClearErrorAndTouchesNothing)
{
    Assets::Document good;
    good.text = "kept";
    QString error;
    const auto kept = store.save(good, error);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(store.saveLastEdit(good, error));
    writeFile("damaged.json", GetParam().bytes);
    const QByteArray before = folderDigest();

    EXPECT_EQ(store.load("damaged.json", error), nullptr);
    EXPECT_EQ(error, uiText(GetParam().message));
    Assets::Document scratch;
    EXPECT_FALSE(store.loadDocument("damaged.json", scratch, error));

    // Neither load nor loadDocument may change the folder when a document is damaged.
    EXPECT_EQ(folderDigest(), before);
    EXPECT_TRUE(store.load(kept->id, error));
}

// The first half of a good document, as a full disk or a crash mid-write leaves it.
QByteArray truncatedDocument()
{
    // Keeps the first half of the serialised default document, cutting it mid-value.
    const QByteArray whole = QJsonDocument(Assets::documentJson(Assets::Document())).toJson();
    return whole.left(whole.size() / 2);
}

// Five thousand nested empty arrays: well-formed brackets, far too deep to accept.
QByteArray deepNesting()
{
    return QByteArray(5000, '[') + QByteArray(5000, ']');
}

// Parse failures and non-object tops get the invalid-JSON message. WrongTypes and HugeSizes parse
// as objects but carry a string version, an array size or sizes of 1e12, so they get the
// format-or-size message instead.
INSTANTIATE_TEST_SUITE_P(
    Files, AssetStoreDamage,
    testing::Values(
        Damage{"NotJson", "{\"text\": \"unterminated", "素材文档不是有效 JSON"},
        Damage{"TopLevelArray", "[1, 2, 3]", "素材文档不是有效 JSON"}, Damage{"Empty", "", "素材文档不是有效 JSON"},
        Damage{"DeepNesting", deepNesting(), "素材文档不是有效 JSON"},
        Damage{"WrongTypes", "{\"version\": \"1\", \"fontSize\": [64], \"text\": {}}", "素材文档格式或尺寸无效"},
        Damage{"HugeSizes",
               "{\"version\":1,\"text\":\"x\",\"font\":\"f\",\"fontSize\":64,\"alignment\":4,"
               "\"foreground\":\"#fff\",\"background\":\"#0000\",\"stroke\":\"#000\",\"shadow\":\"#000\","
               "\"width\":1e12,\"height\":1e12,\"crop\":[0,0,0,0]}",
               "素材文档格式或尺寸无效"},
        Damage{"BinaryGarbage", QByteArray("\x00\xff\xfe{\x01", 5), "素材文档不是有效 JSON"},
        Damage{"Truncated", truncatedDocument(), "素材文档不是有效 JSON"},
        Damage{"InvalidUtf8InAText", "{\"version\": 1, \"text\": \"\xc3\x28\xff\"}", "素材文档不是有效 JSON"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// secret.png exists one level above the assets folder, so the parent reference could be followed.
// Every form is refused: parent, absolute, drive-relative, bare "..", a backslash path and a
// resource path to a thumbnail.
TEST_F(AssetStore, PictureReferenceOutsideTheFolderIsRefused)
{
    writePicture("secret.png", AssetTest::solidImage(4, 4));
    for (const char* source : {"../secret.png", "/tmp/secret.png", "C:secret.png", "..", "sub\\secret.png",
                               ":/image-templates/thumbnails/welcome-ribbon.png"}) {
        Assets::Document document;
        document.source = QString::fromUtf8(source);
        writeDocument("escape.json", document);
        QString error;
        EXPECT_EQ(store.load("escape.json", error), nullptr) << source;
        EXPECT_EQ(error, uiText("底图文件引用无效")) << source;
    }
}

// A source equal to a template's background is read from the compiled-in resources, and the loaded
// picture must have the template's size.
TEST_F(AssetStore, TemplateBackgroundIsReadFromTheCompiledInResources)
{
    ASSERT_FALSE(Assets::imageTemplates().empty());
    const Assets::ImageTemplate& item = Assets::imageTemplates().front();
    Assets::Document document;
    document.text = "Hi";
    document.width = item.size.width();
    document.height = item.size.height();
    document.source = item.background;
    writeDocument("template.json", document);
    QString error;
    const auto asset = store.load("template.json", error);
    ASSERT_TRUE(asset) << error.toStdString();
    EXPECT_EQ(asset->document.sourceImage.size(), item.size);
}

// Traced on the 40 x 30 picture: (0, 0, 40, 30) is exactly the whole picture, 41 wide passes the
// right edge by one, and (10, 1, 30, 30) covers rows 1 to 30, one past the last row 29.
TEST_F(AssetStore, CropMustLieInsideThePicture)
{
    const QString picture = writePicture("p.png", AssetTest::solidImage(40, 30));
    Assets::Document document;
    QString error;
    ASSERT_TRUE(store.importImage(picture, document, error));
    document.crop = QRect(0, 0, 40, 30);
    writeDocument("whole.json", document);
    document.crop = QRect(0, 0, 41, 30);
    writeDocument("wide.json", document);
    // This crop is 30 tall starting at row 1, so it reaches one row below the picture.
    document.crop = QRect(10, 1, 30, 30);
    writeDocument("low.json", document);
    EXPECT_TRUE(store.load("whole.json", error)) << error.toStdString();
    EXPECT_EQ(store.load("wide.json", error), nullptr);
    EXPECT_EQ(error, uiText("图片裁剪区域超出底图范围"));
    // Clearing the error first means the next check cannot pass on the message left by the
    // previous load.
    error.clear();
    EXPECT_EQ(store.load("low.json", error), nullptr);
    EXPECT_EQ(error, uiText("图片裁剪区域超出底图范围"));
}

// A document whose stored picture file is absent fails to load with the same message an unusable
// import gets.
TEST_F(AssetStore, MissingPictureFileFailsTheLoad)
{
    Assets::Document document;
    document.source = "source-gone.png";
    writeDocument("gone.json", document);
    QString error;
    EXPECT_EQ(store.load("gone.json", error), nullptr);
    EXPECT_EQ(error, uiText("请选择不超过 4096 × 4096 像素的 PNG、JPEG 或 BMP 图片"));
}

// make writes or names a file in the temporary directory and returns its path, which is then
// passed to importImage.
struct BadPicture {
    const char* name;
    std::function<QString(const QTemporaryDir&)> make;
};

class AssetStoreBadPictures : public AssetStore, public testing::WithParamInterface<BadPicture> {};

// A refused import leaves the document without a source or picture, and leaves the assets folder
// empty.
TEST_P(AssetStoreBadPictures, AreRefusedAndLeaveTheDocumentAndFolderAlone)
{
    const QString file = GetParam().make(folder);
    Assets::Document document;
    document.text = "mine";
    QString error;
    EXPECT_FALSE(store.importImage(file, document, error));
    EXPECT_EQ(error, uiText("请选择不超过 4096 × 4096 像素的 PNG、JPEG 或 BMP 图片"));
    EXPECT_TRUE(document.sourceImage.isNull());
    EXPECT_TRUE(document.source.isEmpty());
    // Nothing was copied into the assets folder, so the folder has no files at all.
    EXPECT_TRUE(files("*").isEmpty());
}

// A free function rather than a fixture member, because the parameter lambdas receive only the
// temporary directory.
QString saved(const QTemporaryDir& dir, const char* name, const QImage& image, const char* format)
{
    const QString file = dir.path() + "/" + name;
    EXPECT_TRUE(image.save(file, format));
    return file;
}

// One pixel over 4096 in either direction is refused whatever the writer format. A GIF, a text
// file with a .png extension, and a missing path are each refused with the same message.
INSTANTIATE_TEST_SUITE_P(
    Files, AssetStoreBadPictures,
    testing::Values(
        BadPicture{"WiderThan4096",
                   [](const QTemporaryDir& d) { return saved(d, "wide.png", AssetTest::solidImage(4097, 10), "PNG"); }},
        BadPicture{"TallerThan4096",
                   [](const QTemporaryDir& d) { return saved(d, "tall.bmp", AssetTest::solidImage(2, 4097), "BMP"); }},
        BadPicture{"Gif",
                   [](const QTemporaryDir& d) {
                       // A minimal 1 x 1 GIF, written by hand: Qt may lack a GIF writer.
                       const QByteArray gif = QByteArray::fromHex(
                           "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
                       QFile file(d.path() + "/p.gif");
                       EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                       file.write(gif);
                       return file.fileName();
                   }},
        BadPicture{"TextFile",
                   [](const QTemporaryDir& d) {
                       QFile file(d.path() + "/notes.png");
                       EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                       file.write("this is not a picture\n");
                       return file.fileName();
                   }},
        BadPicture{"MissingFile", [](const QTemporaryDir& d) { return d.path() + "/absent.png"; }}),
    [](const testing::TestParamInfo<BadPicture>& info) { return std::string(info.param.name); });

// The writer stores the rotation as a tag rather than turning the pixels, so the stored file is 40
// x 20. The import must apply the tag, both in memory and in the file it saves.
TEST_F(AssetStore, JpegWithAnOrientationTagIsStoredUpright)
{
    // 40 x 20 as stored, tagged "rotate 90": upright it is 20 x 40.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QString file = folder.path() + "/turned.jpg";
    QImageWriter writer(file, "jpeg");
    // Asks the JPEG writer to record a 90-degree rotation in the file instead of rotating the
    // pixels.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
    Assets::Document document;
    QString error;
    ASSERT_TRUE(store.importImage(file, document, error)) << error.toStdString();
    EXPECT_EQ(document.sourceImage.size(), QSize(20, 40));
    // The picture stored in the folder is already upright, so later loads need no tag.
    EXPECT_EQ(QImage(path(document.source)).size(), QSize(20, 40));
}

// With no last edit on disk, loading fails and leaves the error text as it was passed in. Two
// saves overwrite one file, and the picture round-trips with it.
TEST_F(AssetStore, LastEditRoundTripsAndIsReplacedByTheNextWrite)
{
    Assets::Document document;
    QString error = "as passed";
    EXPECT_FALSE(store.loadLastEdit(document, error));
    // A missing last edit is not an error to report, so the caller's error text is left untouched.
    EXPECT_EQ(error, "as passed");

    document.text = "one";
    document.sourceImage = AssetTest::solidImage(6, 6);
    ASSERT_TRUE(store.saveLastEdit(document, error));
    document.text = "two";
    ASSERT_TRUE(store.saveLastEdit(document, error));
    Assets::Document loaded;
    ASSERT_TRUE(store.loadLastEdit(loaded, error)) << error.toStdString();
    EXPECT_EQ(loaded.text, "two");
    EXPECT_EQ(loaded.sourceImage.size(), QSize(6, 6));
    // Only one document file exists: the last edit is a single fixed file, not a revision.
    EXPECT_EQ(files("*.json"), QStringList{"last-edit.json"});
}

TEST_F(AssetStore, FailedLastEditLoadReportsWhy)
{
    writeFile("last-edit.json", "not json");
    Assets::Document document;
    QString error;
    EXPECT_FALSE(store.loadLastEdit(document, error));
    EXPECT_EQ(error, uiText("素材文档不是有效 JSON"));
}

// A last edit that cannot be read (damaged, or its picture gone) is the user's latest
// work: the next remembered edit must not replace it.
TEST_P(AssetStoreDamage, UnreadableLastEditIsKeptWhenTheNextEditIsRemembered)
{
    // This runs with each kind of damaged bytes from AssetStoreDamage as the last edit.
    writeFile("last-edit.json", GetParam().bytes);
    Assets::Document document;
    QString error;
    EXPECT_FALSE(store.loadLastEdit(document, error));
    EXPECT_EQ(error, uiText(GetParam().message));
    document = Assets::Document();
    document.text = "new";
    // Saving a new last edit moves the unreadable one aside to a "last-edit.unreadable-" file,
    // byte for byte, and then writes the new one, which loads back.
    ASSERT_TRUE(store.saveLastEdit(document, error));

    const QStringList kept = files("last-edit.unreadable-*.json");
    ASSERT_EQ(kept.size(), 1);
    QFile file(store.rootFolder() + "/" + kept[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), GetParam().bytes);
    Assets::Document resumed;
    ASSERT_TRUE(store.loadLastEdit(resumed, error));
    EXPECT_EQ(resumed.text, "new");
}

// A plain file named "file" stands where the store's parent folder should be, so the assets folder
// cannot be created. Both kinds of write fail with the same message.
TEST_F(AssetStore, RootThatCannotBeMadeFailsEveryWrite)
{
    QFile blocker(folder.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store is const here, so save and saveLastEdit are called on a const store.
    const Assets::Store blocked(folder.path() + "/file/assets");
    QString error;
    EXPECT_EQ(blocked.save(Assets::Document(), error), nullptr);
    EXPECT_EQ(error, uiText("无法创建素材目录"));
    error.clear();
    EXPECT_FALSE(blocked.saveLastEdit(Assets::Document(), error));
    EXPECT_EQ(error, uiText("无法创建素材目录"));
}

// exportPng is static and writes to any path. A null image must fail while leaving the earlier
// file's bytes unchanged, and a target in a missing directory fails as well.
TEST_F(AssetStore, FailedExportLeavesTheEarlierFileAsItWas)
{
    const QString target = folder.path() + "/out.png";
    QString error;
    ASSERT_TRUE(Assets::Store::exportPng(AssetTest::solidImage(3, 3), target, error));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    EXPECT_FALSE(Assets::Store::exportPng(QImage(), target, error));
    // Only the first four characters of the template are compared, since the %1 part carries the
    // failure's own detail.
    EXPECT_TRUE(error.startsWith(uiText("PNG 保存失败：%1").left(4)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // A target inside a directory that does not exist also fails the export.
    EXPECT_FALSE(Assets::Store::exportPng(AssetTest::solidImage(3, 3), folder.path() + "/no/such/dir/x.png", error));
}

// Text over 10000 characters fails the render. Since save refuses the document, the folder stays
// empty and even the picture is not stored.
TEST_F(AssetStore, RenderFailureSavesNothing)
{
    Assets::Document document;
    document.text = QString(10001, 'x');
    document.sourceImage = AssetTest::solidImage(4, 4);
    QString error;
    EXPECT_EQ(store.save(document, error), nullptr);
    EXPECT_EQ(error, uiText("文字不能超过 10000 个字符"));
    EXPECT_TRUE(files("*").isEmpty());
}

// The default folder is the application's local data location plus "/assets". Changing the
// application name gives another folder.
TEST(AssetStoreFolder, EachProgramHasItsOwnDefaultFolder)
{
    const QString launcher = Assets::Store().rootFolder();
    EXPECT_EQ(launcher, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/assets");
    EXPECT_TRUE(launcher.contains("CorvaneLauncher/CorvaneLauncher"));
    QCoreApplication::setApplicationName("Velorin");
    const QString velorin = Assets::Store().rootFolder();
    // The original name is put back before the checks run, so a failed expectation cannot leave
    // the other name set for later tests.
    QCoreApplication::setApplicationName("CorvaneLauncher");
    EXPECT_NE(launcher, velorin);
    EXPECT_TRUE(velorin.endsWith("CorvaneLauncher/Velorin/assets"));
}

}  // namespace
