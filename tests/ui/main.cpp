// The window tests run on Qt's offscreen platform unless told otherwise. ctest's discovery runs
// this program during the build without the tests' environment, so the platform is chosen
// here, before the application object exists.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/Application.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vesper::ui::Application app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // a test that closes the window must not end the rest
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
