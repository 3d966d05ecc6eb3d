// Entry point of every test binary: a Qt application object exists for the
// whole run, so tests may use event loops, timers, processes and coroutines.
#include <gtest/gtest.h>

#ifdef CARTOLAN_TEST_WIDGETS
#include <QApplication>

#include "ui/theme.h"
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// The sanitizers' defaults for every test binary; the environment still
// overrides them. Dynamic thread-local storage is not traced: reading it
// while collecting leaks at exit crashed the tracer in some builds.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0";
}
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests never need a display; listing the tests at build time runs this too.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
#ifdef CARTOLAN_TEST_WIDGETS
  // Screens are tested as the program shows them.
  cartolan::applyCartolanTheme(1.0);
#endif
  return RUN_ALL_TESTS();
}
