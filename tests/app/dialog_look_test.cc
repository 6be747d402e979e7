// How the dialog looks at the end of a real extraction: every label, the masked password and the
// final count in the log box are drawn. With VANTORIX_SCREENSHOT set to a file name, the rendered
// dialog is also saved there (scripts/screenshot-dialog.sh makes docs/dialog.png so).
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>

#include "forge/classic_backup.h"
#include "forge/temp_dir.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::Type;
using apptest::U;
using forge::TarEntry;

// Pixels clearly darker than the background inside the rectangle.
int InkIn(const QImage& image, const QRect& rect) {
  const QRgb background = image.pixel(rect.center().x(), 1);
  int ink = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (qGray(image.pixel(x, y)) + 60 < qGray(background)) ++ink;
    }
  }
  return ink;
}

forge::ClassicFile Tar(std::vector<TarEntry> entries) {
  forge::ClassicFile f;
  f.payload = forge::ClassicPayload::Tar(std::move(entries));
  return f;
}

TEST(DialogLookTest, EveryTextIsDrawnAfterAnExtraction) {
  forge::TempDir tmp;
  const fs::path backup = tmp / "HUAWEI P40" / "backup";
  forge::ClassicBackup plan;
  plan.keys.password = "vantorix-sample";
  plan.modules.push_back({"com.tencent.mm", forge::ClassicLayout::Tar,
                          {Tar({TarEntry::File("MicroMsg/a.txt", "A"),
                                TarEntry::File("MicroMsg/b.txt", "B"),
                                TarEntry::File("shared_prefs/c.xml", "<c/>")})}});
  plan.modules.push_back({"com.tencent.mm", forge::ClassicLayout::TwinTar,
                          {Tar({TarEntry::File("MicroMsg/twin.txt", "T")})}});
  plan.modules.push_back({"com.example.notes", forge::ClassicLayout::Tar,
                          {Tar({TarEntry::File("notes.txt", "N")})}});
  forge::WriteClassicBackup(backup, plan);

  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  Type(dlg.BackupBox(), Q(backup));
  Type(dlg.OutputBox(), Q(tmp / "unpacked"));
  Type(dlg.PasswordBox(), "vantorix-sample");
  ASSERT_EQ(dlg.AppType()->currentText(), "com.tencent.mm");
  QTest::mouseClick(dlg.ExtractButton(), Qt::LeftButton);
  ASSERT_TRUE(dlg.WaitForRunEnd());
  ASSERT_EQ(dlg.LogText(), U("导出完毕，共导出3个文件！\r\n"));
  ASSERT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();

  const QImage image = dlg.grab().toImage();
  ASSERT_EQ(image.size(), dlg.size() * dlg.devicePixelRatioF());
  // Inside the widget's frame.
  auto inkOf = [&](const QWidget* w) {
    const qreal ratio = dlg.devicePixelRatioF();
    const QRect r = w->geometry().adjusted(3, 3, -3, -3);
    return InkIn(image,
                 QRect(QPoint(qRound(r.x() * ratio), qRound(r.y() * ratio)), r.size() * ratio));
  };
  for (QLabel* label : dlg.findChildren<QLabel*>()) {
    SCOPED_TRACE(label->objectName().toStdString());
    // Four characters of 9 point type leave far more ink than a frame or a speck would.
    EXPECT_GT(inkOf(label), 40);
  }
  // The count message: a dozen characters, most of them Chinese.
  EXPECT_GT(inkOf(dlg.findChild<QPlainTextEdit*>("log")), 150);
  // The password is drawn, as mask characters only.
  const QString shown = dlg.PasswordBox()->displayText();
  EXPECT_EQ(shown.size(), QStringLiteral("vantorix-sample").size());
  EXPECT_EQ(shown.count(shown.at(0)), shown.size());
  EXPECT_NE(shown.at(0), QLatin1Char('v'));
  EXPECT_GT(inkOf(dlg.PasswordBox()), 40);

  const QByteArray target = qgetenv("VANTORIX_SCREENSHOT");
  if (!target.isEmpty()) {
    EXPECT_TRUE(image.save(QString::fromLocal8Bit(target), "PNG"));
  }
}

}  // namespace
