#include "app/vantorix_app.h"
#include "base/codepage.h"

int main(int argc, char** argv) {
  InitProcessLocale();
  CVantorixApp app(argc, argv);
  app.InitInstance();
  return 0;
}
