/*
 * Pairs the operation with av_strerror's text, which is cut to 63 characters.
 */
#include "video/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

QString avError(const QString& operation, int code)
{
    char text[64] = {};
    av_strerror(code, text, sizeof(text));
    return QStringLiteral("%1：%2 (%3)").arg(operation, QString::fromLatin1(text)).arg(code);
}
