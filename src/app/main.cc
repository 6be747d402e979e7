#include "app/vantorix_app.h"
#include "base/codepage.h"
#include "platform/process_secrets.h"

int main(int argc, char** argv) {
  InitProcessLocale();
  // Before any password is read: no core dump may hold one.
  platform::ProtectProcessSecrets();
  CVantorixApp app(argc, argv);
  app.InitInstance();
  return 0;
}
