// A layout that keeps a dialog template's positions at the template's size and lets chosen
// edges follow the window as it grows: each edge of a widget moves by a fixed share (0, a half
// or all) of the width or height beyond the template's size. The template's size is the
// minimum, so the design is what the user sees at the least.
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

class AnchoredLayout : public QLayout {
 public:
  // How far each edge follows the growth: 0 stays, 1 follows it whole, 0.5 half of it.
  struct Edges {
    double left = 0, right = 0, top = 0, bottom = 0;
  };

  explicit AnchoredLayout(QSize designSize) : m_designSize(designSize) {}
  ~AnchoredLayout() override;

  // The widget at `design` (pixels, at the template's size), its edges following as given.
  void Place(QWidget* widget, const QRect& design, Edges edges);

  // Where a widget placed here lies when the layout's area has the given size.
  QRect GeometryAt(const QRect& design, Edges edges, QSize size) const;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(m_items.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override { return m_designSize; }
  QSize minimumSize() const override { return m_designSize; }
  void setGeometry(const QRect& rect) override;

 private:
  struct Item {
    QLayoutItem* item;
    QRect design;
    Edges edges;
  };
  QSize m_designSize;
  QList<Item> m_items;
};
