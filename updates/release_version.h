#pragma once

#include <QString>

namespace Updates {

// True for "major.minor.patch" with parts 0..65535 written without leading zeros.
// Any thread.
bool validVersion(const QString& text);

// True only when both texts are valid versions and `candidate` is strictly newer,
// comparing the parts as numbers. Any thread.
bool newer(const QString& candidate, const QString& current);

}  // namespace Updates
