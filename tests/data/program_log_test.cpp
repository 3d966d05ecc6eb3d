// Qt's own lines go to the program's log, silent unless asked for; the
// program's own messages still reach the terminal as before.
#include "diagnostics/program_log.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "support/standard_error_capture.h"

namespace cartolan {
namespace {

TEST(ProgramLog, QtsOwnLinesGoToTheProgramsLogInsteadOfTheTerminal) {
  installProgramLog();
  installProgramLog();  // once is enough; a second call changes nothing
  const QLoggingCategory imageIo("qt.gui.imageio");

  test::StandardErrorCapture silent;
  qCWarning(imageIo, "QImageIOHandler: Rejecting image as it exceeds the current allocation limit");
  qCInfo(imageIo, "an image plugin's notice");
  const QString unasked = silent.finish();
  EXPECT_EQ(unasked.toStdString(), "");

  QLoggingCategory::setFilterRules(QStringLiteral("cartolan.qt.info=true"));
  test::StandardErrorCapture asked;
  qCWarning(imageIo, "QImageIOHandler: Rejecting image");
  const QString logged = asked.finish();
  QLoggingCategory::setFilterRules(QString());
  EXPECT_TRUE(logged.contains(QLatin1String("qt.gui.imageio QImageIOHandler: Rejecting image")))
      << logged.toStdString();

  // Not Qt's: the program's own warnings, and Qt's critical lines.
  test::StandardErrorCapture terminal;
  const QLoggingCategory mine("cartolan.test");
  qCWarning(mine, "a warning of the program");
  qCCritical(imageIo, "a critical line of Qt");
  const QString printed = terminal.finish();
  EXPECT_TRUE(printed.contains(QLatin1String("a warning of the program"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QLatin1String("a critical line of Qt"))) << printed.toStdString();
}

}  // namespace
}  // namespace cartolan
