// The folder dialog: the chosen folder, or none when it is cancelled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include "index/library_scanner.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/folder_picker.h"

namespace cartolan {
namespace {

using test::answerFileDialog;
using test::runTask;

// The picker goes into the scanner as a callback, so one call covers both
// DesktopScanner::pickFolder and the real dialog behind it.
TEST(FolderPicker, GivesTheChosenFolderOrNone) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("Scans"));
  const QString scans = QDir(dir.path()).filePath("Scans");
  DesktopScanner scanner([] { return pickFolderWithDialog(nullptr); });

  // The answer is arranged first because runTask returns only the finished result, when the dialog
  // is already closed.
  answerFileDialog(scans);
  const std::optional<PickedFolder> picked = runTask(scanner.pickFolder());
  ASSERT_TRUE(picked.has_value());
  // Canonical paths are compared because a temporary folder may be reached through a symbolic
  // link, which makes two spellings of one folder differ.
  EXPECT_EQ(QFileInfo(picked->path).canonicalFilePath(), QFileInfo(scans).canonicalFilePath());
  EXPECT_EQ(picked->displayName, "Scans");

  answerFileDialog(QString());
  EXPECT_EQ(runTask(scanner.pickFolder()), std::nullopt);
}

// The dialog opens in the user's home folder, whatever folder the program was
// started in.
TEST(FolderPicker, OpensInTheHomeFolder) {
  QTemporaryDir elsewhere;
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
  QString opened;
  // The zero timer fires once events are processed, which is while runTask waits on the dialog; it
  // reads the folder and then rejects, so the wait can end.
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || !dialog->isVisible()) continue;
      opened = dialog->directory().absolutePath();
      dialog->reject();
    }
  });
  EXPECT_EQ(runTask(pickFolderWithDialog(nullptr)), std::nullopt);
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  QDir::setCurrent(before);
  EXPECT_EQ(QFileInfo(opened).canonicalFilePath(), QFileInfo(QDir::homePath()).canonicalFilePath());
}

}  // namespace
}  // namespace cartolan
