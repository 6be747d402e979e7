// How the dialog looks: every text is drawn. With VANTORIX_SCREENSHOT set to a file name, the
// rendered dialog is also saved there (scripts/screenshot-dialog.sh makes docs/dialog.png so).
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <filesystem>

#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"
#include "scripted_dialog.h"

namespace {

namespace fs = std::filesystem;
using apptest::Q;
using apptest::ScriptedDialog;
using apptest::U;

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

TEST(DialogLookTest, EveryLabelIsDrawn) {
  forge::TempDir tmp;
  const fs::path backup = tmp / "HUAWEI P40" / "backup";
  forge::InfoXml info;
  for (const char* app : {"com.tencent.mm", "com.example.notes"}) {
    info.modules.push_back({app, std::string(96, 'a'), "c"});
    forge::WriteDescriptorFile(backup / (std::string(app) + ".tar"), "tar");
  }
  forge::WriteDescriptorFile(backup / "com.tencent.mm#TwinApp.tar", "tar");
  forge::WriteInfoXml(backup, info);

  ScriptedDialog dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.BackupBox()->setText(Q(backup));
  dlg.OutputBox()->setText(Q(tmp / "out"));
  dlg.PasswordBox()->setText("password");
  ASSERT_EQ(dlg.AppType()->currentText(), "com.tencent.mm");

  const QImage image = dlg.grab().toImage();
  ASSERT_EQ(image.size(), dlg.size() * dlg.devicePixelRatioF());
  for (QLabel* label : dlg.findChildren<QLabel*>()) {
    SCOPED_TRACE(label->objectName().toStdString());
    // Four characters of 9 point type leave far more ink than a frame or a speck would.
    EXPECT_GT(InkIn(image, label->geometry()), 40);
  }

  const QByteArray target = qgetenv("VANTORIX_SCREENSHOT");
  if (!target.isEmpty()) {
    EXPECT_TRUE(image.save(QString::fromLocal8Bit(target), "PNG"));
  }
}

}  // namespace
