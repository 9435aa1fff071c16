#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// Breaks a text made of items into the lines that fit `width` pixels in `font`, for the
// status texts that read as lists: "Ethernet ↓2.4 MiB/s ↑812.0 KiB/s · Total ↓3.0 GiB
// ↑420.0 MiB", "Driver 31.0.15.5222  /  Dedicated VRAM 8.0 GB", "Channel 2 · Waiting for
// video". Items are separated by a middle dot or a slash with blanks on both sides, or
// by an arrow "→" with blanks on both sides.
//
// Every line feed of the text starts a line. Within a line of the text, a line breaks
// only between items while the items fit; a dot or slash separator at a break is
// dropped, so no line starts or ends with one, while an arrow stays at the end of the
// line before, since it says where the next item comes from. An item too wide for a
// line of its own wraps at its blanks, never between a number and the unit after it
// ("3.0 GiB", "0 B", "60 fps"); a word too wide for a line breaks anywhere, never leaving
// one Chinese character alone on the last line where the line before can spare one. The
// lines come back without the blanks at their ends. Any thread (only fonts and metrics).
QStringList itemLines(const QString& text, const QFont& font, int width);

// The narrowest width at which itemLines breaks no word of `text`: its widest word, a
// number and the unit after it counting as one word.
int itemLinesMinimumWidth(const QString& text, const QFont& font);
