// Seeds of the asset harnesses: cards as the store writes them (text, picture with crop
// and text box, template background), each as a saved revision and as the last edit;
// and the template catalog the program is built with.
#include "assets/asset_document.h"
#include "assets/image_templates.h"
#include "tests/fuzz/fuzz_seeds.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

std::string json(const Assets::Document& document)
{
    return QJsonDocument(Assets::documentJson(document)).toJson(QJsonDocument::Indented).toStdString();
}

std::string png()
{
    QImage picture(48, 32, QImage::Format_ARGB32);
    picture.fill(QColor(40, 90, 160));
    for (int y = 8; y < 20; ++y)
        for (int x = 8; x < 32; ++x) picture.setPixelColor(x, y, QColor(250, 200, 30, 180));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The harness reads the input up to a NUL as the document and the rest as "picture.png";
// an odd last byte makes it the last edit, an even one a saved revision.
std::string asRevision(std::string input, bool lastEdit)
{
    if (input.empty() || (static_cast<unsigned char>(input.back()) % 2 != 0) != lastEdit)
        input += lastEdit ? '\t' : '\n';
    return input;
}

}  // namespace

void addAssetSeeds(FuzzSeeds& seeds)
{
    Assets::Document text;
    Assets::applyPreset(text, 2);
    text.text = QStringLiteral("今晚八点开播\nLive at 8");
    text.alignment = 1;
    text.background = QColor(20, 20, 20, 200);
    text.shadowX = 3;
    text.shadowY = 4;

    Assets::Document sized = text;
    sized.width = 640;
    sized.height = 200;
    sized.bold = false;
    sized.fontSize = 40;

    // A picture card of its own size with a text box, and one sized by its picture.
    Assets::Document picture;
    picture.text = QStringLiteral("Corvane");
    picture.source = QStringLiteral("picture.png");
    picture.sourceName = QStringLiteral("banner.png");
    picture.crop = QRect(4, 2, 40, 28);
    picture.width = 480;
    picture.height = 320;
    picture.textBox = QRect(100, 600, 800, 300);
    Assets::Document plainPicture = picture;
    plainPicture.width = -1;
    plainPicture.height = -1;
    plainPicture.textBox = QRect();
    plainPicture.text.clear();

    std::vector<std::string>& documents = seeds["fuzz_asset_document"];
    for (bool lastEdit : {false, true}) {
        documents.push_back(asRevision(json(text), lastEdit));
        documents.push_back(asRevision(json(sized), lastEdit));
        documents.push_back(asRevision(json(picture) + '\0' + png(), lastEdit));
        documents.push_back(asRevision(json(plainPicture) + '\0' + png(), lastEdit));
    }

    const std::vector<Assets::ImageTemplate>& templates = Assets::imageTemplates();
    if (!templates.empty()) {
        Assets::Document card;
        QString error;
        if (Assets::imageTemplateDocument(templates.front(), card, error))
            documents.push_back(asRevision(json(card), false));
    }
    // Left empty, which make_fuzz_seeds reports, when the catalog cannot be read.
    std::vector<std::string>& catalogs = seeds["fuzz_image_templates"];
    QFile catalog(QStringLiteral(":/image-templates/catalog.json"));
    if (catalog.open(QIODevice::ReadOnly)) {
        const QByteArray all = catalog.readAll();
        const QJsonDocument parsed = QJsonDocument::fromJson(all);
        catalogs.push_back(all.toStdString());
        // The first entry alone, a short document that mutations can change widely.
        if (parsed.isArray() && !parsed.array().isEmpty())
            catalogs.push_back(
                QJsonDocument(QJsonArray{parsed.array().first()}).toJson(QJsonDocument::Compact).toStdString());
    }
}
