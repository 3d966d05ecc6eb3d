// Entry point of every test binary: a Qt application object exists for the
// whole run, so tests may use event loops, timers, processes and coroutines.
#include <gtest/gtest.h>

#include "index/process_end.h"

#ifdef CARTOLAN_TEST_WIDGETS
#include <QApplication>

#include "ui/kit/theme.h"
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests never need a display; listing the tests at build time runs this too.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
#ifdef CARTOLAN_TEST_WIDGETS
  // Screens are tested as the program shows them.
  cartolan::applyCartolanTheme(1.0);
#endif
  // Work that a test left running beside it (a page inside the PDF engine)
  // must not meet the static objects' destruction.
  return cartolan::finishBlockingWork(RUN_ALL_TESTS());
}
