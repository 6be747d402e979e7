// The application object for the dialog tests: made once before the first test and destroyed
// after the last, on the offscreen platform unless another one is asked for. The dialog
// remembers its folders in the settings file: the tests keep theirs in a folder of their own,
// removed at the end, never in the user's.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/vantorix_app.h"

namespace apptest {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string config = (std::filesystem::temp_directory_path() / "vantorix-app-tests-XXXXXX").string();
    ASSERT_NE(mkdtemp(config.data()), nullptr);
    m_configHome = config;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    m_app = new CVantorixApp(m_argc, m_argv);
  }
  void TearDown() override {
    delete m_app;
    m_app = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(m_configHome, ec);
  }

 private:
  int m_argc = 1;
  char m_name[16] = "app_tests";
  char* m_argv[2] = {m_name, nullptr};
  CVantorixApp* m_app = nullptr;
  std::filesystem::path m_configHome;
};

inline ::testing::Environment* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace apptest
