// The window can be made larger than the template, never smaller: the folder fields and the list
// widen, the log box takes the added height, and the controls keep the template's order.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include <map>
#include <string>
#include <vector>

#include "scripted_dialog.h"

namespace {

using apptest::ScriptedDialog;

// The visible controls with their places.
std::map<std::string, QRect> Places(const ScriptedDialog& dlg) {
  std::map<std::string, QRect> places;
  for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isVisible() && !w->objectName().isEmpty()) {
      places[w->objectName().toStdString()] = w->geometry();
    }
  }
  return places;
}

TEST(DialogResizeTest, GrowsFromTheTemplateSize) {
  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  const QSize design = dlg.size();
  const std::map<std::string, QRect> before = Places(dlg);
  ASSERT_GE(before.size(), 11u);

  // Odd growths: halves must still meet.
  const int dx = 301;
  const int dy = 157;
  dlg.resize(design + QSize(dx, dy));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.size() == design + QSize(dx, dy); }));
  QCoreApplication::processEvents();
  const std::map<std::string, QRect> after = Places(dlg);
  ASSERT_EQ(after.size(), before.size());

  auto grewBy = [&](const char* name) {
    return after.at(name).size() - before.at(name).size();
  };
  EXPECT_EQ(grewBy("backupFolder"), QSize(dx, 0));
  EXPECT_EQ(grewBy("outputFolder"), QSize(dx, 0));
  EXPECT_EQ(grewBy("log"), QSize(dx, dy));
  EXPECT_GT(grewBy("appType").width(), 0);
  EXPECT_EQ(grewBy("appType").height(), 0);
  // The right margin stays what the template has.
  const int margin = design.width() - before.at("browseBackup").right();
  EXPECT_EQ(dlg.width() - after.at("browseBackup").right(), margin);
  EXPECT_EQ(dlg.width() - after.at("password").right(),
            design.width() - before.at("password").right());
  EXPECT_EQ(dlg.height() - after.at("log").bottom(), design.height() - before.at("log").bottom());
  // The list and the password box still meet the label between them as they did.
  EXPECT_EQ(after.at("passwordLabel").left() - after.at("appType").right(),
            before.at("passwordLabel").left() - before.at("appType").right());

  // The template's order: what lay left of or above another control still does, and nothing
  // overlaps that did not.
  for (const auto& [a, ra] : before) {
    for (const auto& [b, rb] : before) {
      if (a == b) continue;
      SCOPED_TRACE(a + " / " + b);
      const QRect& na = after.at(a);
      const QRect& nb = after.at(b);
      if (ra.right() < rb.left()) {
        EXPECT_LT(na.right(), nb.left());
      }
      if (ra.bottom() < rb.top()) {
        EXPECT_LT(na.bottom(), nb.top());
      }
      if (!ra.intersects(rb)) {
        EXPECT_FALSE(na.intersects(nb));
      }
    }
  }

  // Smaller than the template it cannot be: the template's places come back.
  dlg.resize(design / 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.size() == design; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(Places(dlg), before);
}

}  // namespace
