// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the window tests: one application object for the whole program, as the program
// has, on Qt's offscreen platform (set by ctest through QT_QPA_PLATFORM).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "toolkit/application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests start the program afresh; "threadsafe" re-runs it instead of forking a process
  // that already holds Qt's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The window reads and writes its settings under the configuration folder: the tests get one
  // of their own, empty at the start, never the user's.
  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("velmora-test-config-" + std::to_string(::getpid()));
  std::filesystem::remove_all(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  velmora::toolkit::TApplication app(argc, argv);
  app.SetTitle("Velmora");
  int result = RUN_ALL_TESTS();
  app.DestroyForms();
  std::filesystem::remove_all(config);
  return result;
}
