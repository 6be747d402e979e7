// CVantorixApp: the application object. It starts Qt, shows the main dialog modally and ends
// the program when the dialog closes.
#pragma once

#include <QApplication>
#include <QLocale>
#include <QTranslator>

class CVantorixApp : public QApplication {
  Q_OBJECT

 public:
  CVantorixApp(int& argc, char** argv);

  // Shows the dialog until it is closed; false, so the program ends.
  bool InitInstance();

  // Qt's own texts (standard buttons, the folder picker) in the locale's language, from the
  // qtbase translations Qt was installed with; replaces the ones installed before. False, with
  // Qt's English texts, when there are none for the locale.
  bool InstallQtTranslations(const QLocale& locale);

 private:
  QTranslator m_qtTranslator;
  bool m_qtTranslatorInstalled = false;
};
