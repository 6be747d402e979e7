// Dialog units, as dialog templates give positions and sizes: a horizontal unit is a quarter of
// the font's average character width, a vertical unit an eighth of its height.
#pragma once

#include <QRect>

class QFont;

struct DialogUnits {
  int baseX = 0;  // average character width in pixels
  int baseY = 0;  // character height in pixels

  // The base units of a font, worked out as Windows does for a dialog font: the average width
  // of the 52 Latin letters, rounded, and the font's full height.
  static DialogUnits ForFont(const QFont& font);

  // A rectangle in dialog units to pixels; each edge is scaled and rounded on its own, so that
  // neighbouring controls meet exactly.
  QRect Map(int x, int y, int width, int height) const;
};
