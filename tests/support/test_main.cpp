// Entry point of every test binary: a Qt application object exists for the
// whole run, so tests may use event loops, timers, processes and coroutines.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <cstdio>
#include <string_view>

#include "index/process_end.h"

#ifdef CARTOLAN_TEST_WIDGETS
#include <QApplication>

#include "ui/kit/theme.h"
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// An address where no bus ever listens: a connection to it fails at once.
constexpr const char* kNoSessionBus = "unix:path=/nonexistent/cartolan-tests-have-no-session-bus";

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // --fonts=<fontconfig file>: the fonts the screens are laid out with, in
  // place of the machine's own (read once, when the application starts).
  const std::string_view fontsFlag = "--fonts=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (!arg.starts_with(fontsFlag)) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string_view path = arg.substr(fontsFlag.size());
    const QByteArray file(path.data(), qsizetype(path.size()));
    if (!QFile::exists(QString::fromLocal8Bit(file))) {
      std::fprintf(stderr, "no font configuration at %s\n", file.constData());
      return 2;
    }
    qputenv("FONTCONFIG_FILE", file);
  }
  argc = kept;
  argv[argc] = nullptr;
  // No session bus but the test keyring's own (support/test_keyring.h), which
  // sets its address when it starts: not the user's, and none started on
  // demand, which D-Bus does with dbus-launch when no address is set, and
  // which then outlives the tests.
  qputenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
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
