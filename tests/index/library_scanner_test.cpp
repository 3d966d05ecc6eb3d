// The folder walk over real folders: what it delivers and leaves out, its
// order, and how it ends early.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "index/library_scanner.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

// Builds small folder trees in a temporary directory, walks them with DesktopScanner and compares
// what was delivered. The walk helper runs each scan to its end and gathers what both callbacks
// were given in a Walked, so the checks come after the scan is over. A test ends a walk early
// either through the cancel question or by a listener that returns false. The last test leaves the
// walk aside and checks how a picked path becomes a folder with a name.
void writeFile(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

struct Walked {
  QList<ScanEntry> entries;
  QList<std::pair<int, int>> progress;
  // Same order as entries, so an index found here also serves there.
  QStringList relPaths() const {
    QStringList paths;
    for (const ScanEntry& entry : entries) paths << entry.relPath;
    return paths;
  }
};

// Left null, the two callbacks mean that the walk is not cancelled and that it keeps its listener.
Walked walk(const QString& root, LibraryScanner::IsCancelled cancelled = nullptr,
            std::function<bool(const ScanEntry&)> keepListening = nullptr) {
  Walked walked;
  DesktopScanner scanner;
  runTask(scanner.walk(
      root, [&walked](int files, int folders) { walked.progress.append({files, folders}); },
      cancelled ? cancelled : [] { return false; },
      [&walked, keepListening](const ScanEntry& entry) {
        // Stored before the listener answers, so the entry it refuses is still in the list.
        walked.entries.append(entry);
        return keepListening ? keepListening(entry) : true;
      }));
  return walked;
}

TEST(DesktopScanner, DeliversVisibleFilesLevelByLevelWithoutLinksOrDotNames) {
  QTemporaryDir dir;
  const QString root = dir.filePath("granted");
  writeFile(root + "/top.pdf", "12345");
  writeFile(root + "/.DS_Store");
  writeFile(root + "/a/one.txt");
  writeFile(root + "/a/b/deep.png");
  writeFile(root + "/a/.git/config");
  // A dot folder hides everything beneath it, even names without a dot.
  writeFile(root + "/.cache/a/hidden.pdf");
  writeFile(root + "/z.docx");
  writeFile(dir.filePath("elsewhere/outside.pdf"));
  ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), root + "/linked-folder"));
  ASSERT_TRUE(QFile::link(root + "/top.pdf", root + "/a/linked.pdf"));

  const Walked walked = walk(root);
  QStringList paths = walked.relPaths();
  // All files of the root before any of a sub-folder, then level by level.
  ASSERT_EQ(paths.size(), 4) << paths.join(", ").toStdString();
  // Compared as a set, so the order of files within one folder does not matter.
  EXPECT_EQ(QSet<QString>(paths.begin(), paths.begin() + 2), (QSet<QString>{"top.pdf", "z.docx"}));
  EXPECT_EQ(paths[2], "a/one.txt");
  EXPECT_EQ(paths[3], "a/b/deep.png");
  // One progress call per folder visited: the root, a, a/b.
  ASSERT_EQ(walked.progress.size(), 3);
  // The pair is files delivered and sub-folders found so far: after the root, 2 files and the one
  // folder `a`, with dot and linked folders not counted.
  EXPECT_EQ(walked.progress.first(), std::make_pair(2, 1));
  EXPECT_EQ(walked.progress.last(), std::make_pair(4, 2));

  const ScanEntry& top = walked.entries[paths.indexOf("top.pdf")];
  EXPECT_EQ(top.uri, root + "/top.pdf");
  EXPECT_EQ(top.name, "top.pdf");
  EXPECT_EQ(top.sizeBytes, 5);
  EXPECT_EQ(top.modifiedAt, QFileInfo(root + "/top.pdf").lastModified().toMSecsSinceEpoch());
  const ScanEntry& deep = walked.entries[3];
  EXPECT_EQ(deep.uri, root + "/a/b/deep.png");
  EXPECT_EQ(deep.name, "deep.png");
}

TEST(DesktopScanner, AMissingFolderGivesNothing) {
  QTemporaryDir dir;
  const Walked missing = walk(dir.filePath("not-there"));
  EXPECT_TRUE(missing.entries.isEmpty());
  EXPECT_EQ(missing.progress, (QList<std::pair<int, int>>{{0, 0}}));
}

TEST(DesktopScanner, AFolderThatCannotBeListedIsSkipped) {
  QTemporaryDir dir;
  writeFile(dir.filePath("root/open/a.txt"));
  writeFile(dir.filePath("root/locked/b.txt"));
  writeFile(dir.filePath("root/c.txt"));
  QFile::setPermissions(dir.filePath("root/locked"), QFileDevice::Permissions());
  const Walked walked = walk(dir.filePath("root"));
  // Restored before a check can leave the test, so that the temporary directory can be removed.
  QFile::setPermissions(dir.filePath("root/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner);
  QStringList paths = walked.relPaths();
  paths.sort();
  if (paths.contains("locked/b.txt")) GTEST_SKIP() << "running with rights that ignore permissions";
  EXPECT_EQ(paths, (QStringList{"c.txt", "open/a.txt"}));
}

TEST(DesktopScanner, EndsBeforeTheNextFolderWhenCancelledAndAtOnceWhenNoOneListens) {
  QTemporaryDir dir;
  writeFile(dir.filePath("r/1.txt"));
  writeFile(dir.filePath("r/2.txt"));
  writeFile(dir.filePath("r/sub/3.txt"));
  int asked = 0;
  // The first question gives 1 > 1, false, and the root's 2 files are delivered; the second gives
  // 2 > 1, true, and the walk ends before sub.
  const Walked cancelled = walk(dir.filePath("r"), [&asked] { return ++asked > 1; });
  EXPECT_EQ(cancelled.entries.size(), 2);
  EXPECT_EQ(asked, 2);

  const Walked first = walk(dir.filePath("r"), nullptr, [](const ScanEntry&) { return false; });
  EXPECT_EQ(first.entries.size(), 1);
  // Progress is told after a folder's files, so a walk ended on the first entry tells none.
  EXPECT_TRUE(first.progress.isEmpty());
}

TEST(DesktopScanner, PickedFolderNames) {
  EXPECT_EQ(PickedFolder::fromPath("/home/ana/Tax"), (PickedFolder{"/home/ana/Tax", "Tax"}));
  // The root has no last path component, so the whole path serves as its name.
  EXPECT_EQ(PickedFolder::fromPath("/"), (PickedFolder{"/", "/"}));
  DesktopScanner noPicker;
  EXPECT_EQ(runTask(noPicker.pickFolder()), std::nullopt);
  DesktopScanner picker([]() -> QCoro::Task<std::optional<QString>> { co_return QString("/srv/Scans"); });
  EXPECT_EQ(runTask(picker.pickFolder()), (PickedFolder{"/srv/Scans", "Scans"}));
  DesktopScanner cancelling([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  EXPECT_EQ(runTask(cancelling.pickFolder()), std::nullopt);
}

}  // namespace
}  // namespace cartolan
