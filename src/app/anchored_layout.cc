#include "app/anchored_layout.h"

#include <QWidget>
#include <QWidgetItem>
#include <QtMath>

AnchoredLayout::~AnchoredLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void AnchoredLayout::Place(QWidget* widget, const QRect& design, Edges edges) {
  addChildWidget(widget);
  m_items.append(Item{new QWidgetItem(widget), design, edges});
  invalidate();
}

// Items come only through Place, which knows where they go; one added otherwise stays where
// its widget is at the template's size.
void AnchoredLayout::addItem(QLayoutItem* item) {
  const QRect at = item->widget() ? item->widget()->geometry() : QRect();
  m_items.append(Item{item, at, Edges{}});
}

QLayoutItem* AnchoredLayout::itemAt(int index) const {
  return index >= 0 && index < m_items.size() ? m_items[index].item : nullptr;
}

QLayoutItem* AnchoredLayout::takeAt(int index) {
  if (index < 0 || index >= m_items.size()) return nullptr;
  return m_items.takeAt(index).item;
}

QRect AnchoredLayout::GeometryAt(const QRect& design, Edges edges, QSize size) const {
  const int dx = qMax(0, size.width() - m_designSize.width());
  const int dy = qMax(0, size.height() - m_designSize.height());
  // Edges with the same share move alike, so neighbours that met still meet.
  auto shift = [](int growth, double share) { return qFloor(growth * share); };
  const int left = design.x() + shift(dx, edges.left);
  const int right = design.x() + design.width() + shift(dx, edges.right);
  const int top = design.y() + shift(dy, edges.top);
  const int bottom = design.y() + design.height() + shift(dy, edges.bottom);
  return QRect(left, top, right - left, bottom - top);
}

void AnchoredLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  for (const Item& i : m_items) {
    const QRect at = GeometryAt(i.design, i.edges, rect.size()).translated(rect.topLeft());
    // A widget gets its rectangle exactly: the template's sizes win over the widget's own
    // preferred ones (a line edit would keep its hinted height), hidden ones included.
    if (QWidget* w = i.item->widget()) {
      w->setGeometry(at);
    } else {
      i.item->setGeometry(at);
    }
  }
}
