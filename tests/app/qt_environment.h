// The application object for the dialog tests: made once before the first test and destroyed
// after the last, on the offscreen platform unless another one is asked for.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "app/vantorix_app.h"

namespace apptest {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    m_app = new CVantorixApp(m_argc, m_argv);
  }
  void TearDown() override {
    delete m_app;
    m_app = nullptr;
  }

 private:
  int m_argc = 1;
  char m_name[16] = "app_tests";
  char* m_argv[2] = {m_name, nullptr};
  CVantorixApp* m_app = nullptr;
};

inline ::testing::Environment* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace apptest
