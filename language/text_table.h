#pragma once

#include <span>

// One row of the built-in text table: a Chinese source text and its English,
// both zero-terminated UTF-8 with static storage.
struct UiTextRow {
    const char* chinese;
    const char* english;
};

// Every row, in table order. Later rows win where two share an English text.
std::span<const UiTextRow> uiTextTable();
