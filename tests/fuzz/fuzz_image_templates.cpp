// The image-template catalog reader on any document, and the card check each entry
// goes through before it is applied: entries read without harm and a card that passes
// the check reads back from its JSON form unchanged.
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "assets/image_templates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray catalog(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const Assets::ImageTemplate& item : Assets::imageTemplatesFromJson(catalog)) {
        Assets::Document card;
        QString error;
        if (!Assets::imageTemplateDocument(item, card, error)) {
            if (error.isEmpty()) std::abort();
            continue;
        }
        Assets::Document again;
        if (!Assets::readDocument(Assets::documentJson(card), again, error) ||
            Assets::documentJson(again) != Assets::documentJson(card))
            std::abort();
    }
    return 0;
}
