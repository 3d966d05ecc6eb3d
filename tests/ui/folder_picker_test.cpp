// The folder dialog: the chosen folder, or none when it is cancelled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include "index/library_scanner.h"
#include "support/run_task.h"
#include "ui/folder_picker.h"

namespace cartolan {
namespace {

using test::runTask;

// Answers the dialog as soon as it shows: chooses `folder`, or cancels when it is empty.
void answerDialog(const QString& folder) {
  QTimer::singleShot(0, [folder] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || !dialog->isVisible()) continue;
      if (folder.isEmpty()) {
        dialog->reject();
      } else {
        dialog->setDirectory(folder);
        dialog->selectFile(folder);
        static_cast<QDialog*>(dialog)->accept();  // as the Choose button does
      }
    }
  });
}

TEST(FolderPicker, GivesTheChosenFolderOrNone) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("Scans"));
  const QString scans = QDir(dir.path()).filePath("Scans");
  DesktopScanner scanner([] { return pickFolderWithDialog(nullptr); });

  answerDialog(scans);
  const std::optional<PickedFolder> picked = runTask(scanner.pickFolder());
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(QFileInfo(picked->path).canonicalFilePath(), QFileInfo(scans).canonicalFilePath());
  EXPECT_EQ(picked->displayName, "Scans");

  answerDialog(QString());
  EXPECT_EQ(runTask(scanner.pickFolder()), std::nullopt);
}

}  // namespace
}  // namespace cartolan
