#include <gtest/gtest.h>

#include "base/codepage.h"

int main(int argc, char** argv) {
  InitProcessLocale();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
