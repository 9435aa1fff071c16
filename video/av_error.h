#pragma once

#include <QString>

// "<operation>：<FFmpeg text> (<code>)" for a failed FFmpeg call.
QString avError(const QString& operation, int code);
