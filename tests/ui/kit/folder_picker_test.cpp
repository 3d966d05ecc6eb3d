// The folder dialog: the chosen folder, or none when it is cancelled.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "index/library_scanner.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/folder_picker.h"

namespace cartolan {
namespace {

using test::answerFileDialog;
using test::runTask;

TEST(FolderPicker, GivesTheChosenFolderOrNone) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("Scans"));
  const QString scans = QDir(dir.path()).filePath("Scans");
  DesktopScanner scanner([] { return pickFolderWithDialog(nullptr); });

  answerFileDialog(scans);
  const std::optional<PickedFolder> picked = runTask(scanner.pickFolder());
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(QFileInfo(picked->path).canonicalFilePath(), QFileInfo(scans).canonicalFilePath());
  EXPECT_EQ(picked->displayName, "Scans");

  answerFileDialog(QString());
  EXPECT_EQ(runTask(scanner.pickFolder()), std::nullopt);
}

}  // namespace
}  // namespace cartolan
