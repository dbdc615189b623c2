#pragma once
// Text helpers of the status bar: shortening a text to a pixel width with an ellipsis, and
// integers with thousands separators.
#include <QChar>
#include <QFontMetrics>
#include <QString>

#include <cstdint>

// Text shortened so that it fits Width pixels in the font of Canvas; a text that fits is
// returned unchanged. PathEllipsis: "..." replaces characters in the middle and as much as
// possible of the last path component (from the last '/') is kept; otherwise "..."
// replaces the end.
QString ShortenTextToWidth(bool PathEllipsis, const QString& Text, const QFontMetrics& Canvas, int Width);

// S with Separator inserted before every third digit from the right ("1234567" gives
// "1,234,567" with a comma). For the digits of a non-negative number.
QString AddThousandSeparators(const QString& S, QChar Separator);

// Value in decimal with the current locale's thousands separator.
QString IntToStrThousands(std::int64_t Value);
