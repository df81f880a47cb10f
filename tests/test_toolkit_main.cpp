// The main of the window tests: one application object for the whole program, as the program
// has, on Qt's offscreen platform (set by ctest through QT_QPA_PLATFORM).
#include <gtest/gtest.h>

#include "toolkit/application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests start the program afresh; "threadsafe" re-runs it instead of forking a process
  // that already holds Qt's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  velmora::toolkit::TApplication app(argc, argv);
  app.SetTitle("Velmora");
  int result = RUN_ALL_TESTS();
  app.DestroyForms();
  return result;
}
