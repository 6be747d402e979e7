#include "app/vantorix_app.h"

#include <QIcon>
#include <QLibraryInfo>

#include "app/vantorix_dlg.h"
#include "base/codepage.h"

CVantorixApp::CVantorixApp(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt sets the locale from the environment while it starts; settle the ANSI code page after it.
  InitProcessLocale();
  setApplicationVersion(QStringLiteral(VANTORIX_FILE_VERSION));
  InstallQtTranslations(QLocale::system());
}

bool CVantorixApp::InstallQtTranslations(const QLocale& locale) {
  if (m_qtTranslatorInstalled) {
    removeTranslator(&m_qtTranslator);
    m_qtTranslatorInstalled = false;
  }
  if (!m_qtTranslator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  m_qtTranslatorInstalled = installTranslator(&m_qtTranslator);
  return m_qtTranslatorInstalled;
}

bool CVantorixApp::InitInstance() {
  CVantorixDlg dialog;
  setWindowIcon(dialog.windowIcon());
  dialog.exec();
  return false;
}
