#include "app/vantorix_app.h"

#include <QIcon>

#include "app/vantorix_dlg.h"
#include "base/codepage.h"

CVantorixApp::CVantorixApp(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt sets the locale from the environment while it starts; settle the ANSI code page after it.
  InitProcessLocale();
  setApplicationVersion(QStringLiteral(VANTORIX_FILE_VERSION));
}

bool CVantorixApp::InitInstance() {
  CVantorixDlg dialog;
  setWindowIcon(dialog.windowIcon());
  dialog.exec();
  return false;
}
