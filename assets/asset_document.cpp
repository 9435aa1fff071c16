#include "assets/asset_document.h"

#include <QCoreApplication>

namespace Assets {

Document::Document() : text(QCoreApplication::translate("Corvane", "直播标题")) {}

}  // namespace Assets
