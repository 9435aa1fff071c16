#include "assets/asset_document.h"

#include "language/ui_text.h"

namespace Assets {

Document::Document() : text(uiText("直播标题")) {}

}  // namespace Assets
