// The quick guide: the copy in the user's cache folder, opened in the system's
// PDF viewer, and what the user is told when that cannot be done.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "support/fixtures.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quick_guide.h"
#include "ui/kit/snack_bar.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::OpenerRecorder;
using test::readFile;
using test::runTask;

// Whether a PDF viewer is installed is not known, only that none answered:
// the user is told where the copy is.
QString noViewer(const QString& file) {
  return QStringLiteral("No program on this device opened the Quick Guide. Its copy is at ") +
         QDir::toNativeSeparators(file) + QStringLiteral(" — open it from there.");
}
const QString kNoCopy =
    QStringLiteral("The Quick Guide could not be copied out of the program, so it was not opened.");

void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// A writer for a disk that refuses every write (tests run as root, where
// file modes refuse nothing).
void refusingWriter(const QString&, const QByteArray&) { throw GuideWriteError("disk full"); }

QString guideIn(const QString& folder) { return folder + QStringLiteral("/guide/Cartolan Quick Guide.pdf"); }

TEST(QuickGuideMaterialise, WritesTheGuideFolderAndReplacesAnEarlierCopy) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("not yet/made"));
  writeBytes(guideIn(folder), QByteArray("an older, longer guide"));
  const QString file = QuickGuide::materialise(folder, QByteArray("%PDF-new"));
  EXPECT_EQ(file, guideIn(folder));
  EXPECT_EQ(readFile(file), QByteArray("%PDF-new"));
}

TEST(QuickGuideMaterialise, AFailedWriteFallsBackOnlyToACopyWithTheSameBytes) {
  const QByteArray guide("%PDF-1.7 the guide");
  const struct {
    const char* name;
    std::optional<QByteArray> there;
    bool given;
  } cases[] = {
      {"the same bytes", guide, true},
      {"the same length, other bytes", QByteArray("%PDF-1.7 the GUIDE"), false},
      {"another length", QByteArray("%PDF"), false},
      {"nothing there", std::nullopt, false},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    if (c.there) writeBytes(guideIn(dir.path()), *c.there);
    if (c.given) {
      EXPECT_EQ(QuickGuide::materialise(dir.path(), guide, refusingWriter), guideIn(dir.path())) << c.name;
    } else {
      EXPECT_THROW(QuickGuide::materialise(dir.path(), guide, refusingWriter), GuideWriteError) << c.name;
    }
  }
}

TEST(QuickGuideMaterialise, PassesOnFailuresThatAreNotTheFileSystems) {
  QTemporaryDir dir;
  const QByteArray guide("%PDF");
  writeBytes(guideIn(dir.path()), guide);
  auto broken = [](const QString&, const QByteArray&) { throw std::logic_error("a bug"); };
  EXPECT_THROW(QuickGuide::materialise(dir.path(), guide, broken), std::logic_error);
  // A folder that cannot be made is the file system's refusal.
  writeBytes(dir.filePath(QStringLiteral("blocked")), "a file where the folder should be");
  EXPECT_THROW(QuickGuide::materialise(dir.filePath(QStringLiteral("blocked")), guide), GuideWriteError);
}

// A window with its snack bars, and the user's cache folder in a folder of
// the test's own.
struct GuideWindow : ::testing::Test {
  QTemporaryDir cacheHome;
  QByteArray oldCacheHome = qgetenv("XDG_CACHE_HOME");
  MainWindow window;

  GuideWindow() {
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
  }
  ~GuideWindow() override { qputenv("XDG_CACHE_HOME", oldCacheHome); }

  QWidget* context() { return window.navigator()->topPage(); }
};

TEST_F(GuideWindow, OpensACopyInTheUsersCacheFolderWithTheAssetsBytes) {
  OpenerRecorder opener;
  ASSERT_TRUE(QuickGuide::cacheFolder().startsWith(cacheHome.path()));
  runTask(QuickGuide::open(context()));
  ASSERT_EQ(opener.opened.size(), 1);
  const QString opened = opener.opened.first().toLocalFile();
  EXPECT_EQ(opened, guideIn(QuickGuide::cacheFolder()));
  const QByteArray asset = readFile(QuickGuide::assetPath());
  EXPECT_TRUE(asset.startsWith("%PDF"));
  EXPECT_EQ(readFile(opened), asset);
  EXPECT_FALSE(window.snackBars()->currentText().has_value());
}

TEST_F(GuideWindow, AFailedWriteOverACopyOfTheSameLengthOpensNothing) {
  OpenerRecorder opener;
  const QByteArray asset = readFile(QuickGuide::assetPath());
  QByteArray other = asset;
  other[other.size() - 2] = other[other.size() - 2] == 'x' ? 'y' : 'x';
  writeBytes(guideIn(QuickGuide::cacheFolder()), other);
  QuickGuide::Places places;
  places.write = refusingWriter;
  runTask(QuickGuide::open(context(), places));
  EXPECT_TRUE(opener.opened.isEmpty());
  EXPECT_EQ(window.snackBars()->currentText(), kNoCopy);
  EXPECT_EQ(window.snackBars()->currentDuration(), std::chrono::seconds(4));
}

TEST_F(GuideWindow, WithoutAViewerOrWithoutTheAssetTheUserIsTold) {
  // No opener: the offscreen platform opens nothing.
  runTask(QuickGuide::open(context()));
  EXPECT_EQ(window.snackBars()->currentText(), noViewer(guideIn(QuickGuide::cacheFolder())));
  EXPECT_TRUE(QFile::exists(guideIn(QuickGuide::cacheFolder()))) << "the copy it names is there";

  window.snackBars()->hideCurrent();
  OpenerRecorder opener;
  QuickGuide::Places missing;
  missing.asset = cacheHome.filePath(QStringLiteral("no such guide.pdf"));
  runTask(QuickGuide::open(context(), missing));
  EXPECT_TRUE(opener.opened.isEmpty());
  EXPECT_EQ(window.snackBars()->currentText(), kNoCopy);

  // Outside any window there is no one to tell, and nothing fails.
  QWidget alone;
  runTask(QuickGuide::open(&alone, missing));
}

}  // namespace
}  // namespace cartolan
