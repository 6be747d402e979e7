#include "app/dialog_units.h"

#include <QFont>
#include <QFontMetrics>

namespace {

// a * b / c rounded to the nearest integer, for non-negative operands.
int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

}  // namespace

DialogUnits DialogUnits::ForFont(const QFont& font) {
  QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits units;
  units.baseX = (letters / 26 + 1) / 2;
  units.baseY = metrics.height();
  return units;
}

QRect DialogUnits::Map(int x, int y, int width, int height) const {
  const int left = MulDiv(x, baseX, 4);
  const int top = MulDiv(y, baseY, 8);
  const int right = MulDiv(x + width, baseX, 4);
  const int bottom = MulDiv(y + height, baseY, 8);
  return QRect(left, top, right - left, bottom - top);
}
