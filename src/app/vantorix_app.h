// CVantorixApp: the application object. It starts Qt, shows the main dialog modally and ends
// the program when the dialog closes.
#pragma once

#include <QApplication>

class CVantorixApp : public QApplication {
  Q_OBJECT

 public:
  CVantorixApp(int& argc, char** argv);

  // Shows the dialog until it is closed; false, so the program ends.
  bool InitInstance();
};
