#include "assets/asset_document.h"

#include "language/ui_text.h"

namespace Assets {

// The default text follows the language in force when the document is made.
Document::Document() : text(uiText("直播标题")) {}

}  // namespace Assets
