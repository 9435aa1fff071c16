#pragma once

#include <QStringList>

#include <optional>

// The command-line tool modes, tried in this order: "--check-update-config",
// "--verify-update-manifest <file>", "--check-translations". When one is present it
// prints one compact JSON line and returns the exit code (0 ready, else 1); none gives
// an empty result. The language singleton must exist.
std::optional<int> runToolMode(const QStringList& arguments);
