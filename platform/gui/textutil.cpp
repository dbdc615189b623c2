#include "platform/gui/textutil.h"

#include <QLocale>

#include <functional>

namespace {

const QString kEllipsis = QStringLiteral("...");

// Largest n in [0, max] for which fits(n) holds, when fits is true up to some n and false
// beyond; -1 when it holds for none.
int LargestFitting(int max, const std::function<bool(int)>& fits) {
  int lo = 0, hi = max, best = -1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

QString EndEllipsis(const QString& text, const QFontMetrics& fm, int width) {
  const int n = LargestFitting(int(text.size()), [&](int k) {
    return fm.horizontalAdvance(text.left(k) + kEllipsis) <= width;
  });
  return n < 0 ? kEllipsis : text.left(n) + kEllipsis;
}

}  // namespace

QString ShortenTextToWidth(bool PathEllipsis, const QString& Text, const QFontMetrics& Canvas, int Width) {
  if (Canvas.horizontalAdvance(Text) <= Width) return Text;
  if (!PathEllipsis) return EndEllipsis(Text, Canvas, Width);
  const int slash = int(Text.lastIndexOf(QLatin1Char('/')));
  if (slash < 0) return EndEllipsis(Text, Canvas, Width);
  const QString head = Text.left(slash), tail = Text.mid(slash);
  // As much of the head as fits before "..." and the whole last component.
  const int k = LargestFitting(int(head.size()), [&](int n) {
    return Canvas.horizontalAdvance(head.left(n) + kEllipsis + tail) <= Width;
  });
  if (k >= 0) return head.left(k) + kEllipsis + tail;
  // Not even the last component fits: keep as much of its start as does.
  const int m = LargestFitting(int(tail.size()), [&](int n) {
    return Canvas.horizontalAdvance(kEllipsis + tail.left(n)) <= Width;
  });
  return kEllipsis + tail.left(std::max(m, 0));
}

QString AddThousandSeparators(const QString& S, QChar Separator) {
  QString result = S;
  // 1-based position of the character the separator goes before, from the right.
  for (qsizetype p = S.size() - 2; p > 1; p -= 3) result.insert(p - 1, Separator);
  return result;
}

QString IntToStrThousands(std::int64_t Value) {
  const QString sep = QLocale().groupSeparator();
  return AddThousandSeparators(QString::number(qlonglong(Value)), sep.isEmpty() ? QChar(',') : sep.front());
}
