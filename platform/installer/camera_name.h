#pragma once

#include <string_view>

// The rule for the virtual camera's display name, shared by the launcher's rename
// dialog and the component installer that stores the name: 1 to 64 UTF-16 units, no
// white space at either end, no control character (U+0000..U+001F, U+007F..U+009F).
// White space is what Qt's QChar::isSpace calls so (the dialog trims with it): the
// Unicode space separators, line and paragraph separators, and TAB..CR and U+0085.
bool camera_name_valid(std::u16string_view name);
