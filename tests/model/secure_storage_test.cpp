// The secure storage and the device-token store against a real Secret Service
// (a private gnome-keyring on a private bus): what is written is read back by
// a new object, services keep apart, and a locked keyring refuses writes and
// reads as empty.
#include <gtest/gtest.h>

#include "model/secure_storage.h"
#include "model/token_store.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/test_keyring.h"

namespace cartolan {
namespace {

// The messages at warning level or above given while it lives (what
// standard error would show without any logging rules).
struct Warnings {
  static inline QStringList seen;
  QtMessageHandler previous;
  Warnings() {
    seen.clear();
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type != QtDebugMsg && type != QtInfoMsg) seen << text;
    });
  }
  ~Warnings() { qInstallMessageHandler(previous); }
};

using test::runTask;
using test::TestKeyring;

class SecureStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestKeyring::start()); }
};

TEST_F(SecureStorageTest, KeepsEntriesPerServiceAndForgetsThemOnClear) {
  const SecureStorage mine(TestKeyring::freshService());
  const SecureStorage other(TestKeyring::freshService());
  const QString entry = QStringLiteral("vantorel_device_token");

  {
    // Nothing stored, as for a user who never signed in: nothing to warn of.
    Warnings warnings;
    EXPECT_EQ(runTask(mine.read(entry)), std::nullopt);
    EXPECT_TRUE(runTask(mine.clear(entry)));  // nothing to clear is not a failure
    EXPECT_EQ(Warnings::seen, QStringList());
  }
  ASSERT_TRUE(runTask(mine.write(entry, QStringLiteral("tok-\u00e9 1"))));
  ASSERT_TRUE(runTask(other.write(entry, QStringLiteral("tok-2"))));

  EXPECT_EQ(runTask(SecureStorage(mine.service()).read(entry)), QStringLiteral("tok-\u00e9 1"));
  EXPECT_EQ(runTask(SecureStorage(other.service()).read(entry)), QStringLiteral("tok-2"));
  ASSERT_TRUE(runTask(mine.write(entry, QStringLiteral("tok-3"))));  // replaces
  EXPECT_EQ(runTask(mine.read(entry)), QStringLiteral("tok-3"));

  EXPECT_TRUE(runTask(mine.clear(entry)));
  EXPECT_EQ(runTask(SecureStorage(mine.service()).read(entry)), std::nullopt);
  EXPECT_EQ(runTask(other.read(entry)), QStringLiteral("tok-2"));
}

TEST_F(SecureStorageTest, ALockedKeyringRefusesWritesAndReadsAsEmpty) {
  const QString service = TestKeyring::freshService();
  SecureTokenStore kept{SecureStorage(service)};
  ASSERT_TRUE(runTask(kept.write(QStringLiteral("tok-before"))));
  {
    test::LockedKeyring locked;
    ASSERT_TRUE(locked.locked());
    SecureTokenStore store{SecureStorage(service)};
    {
      Warnings warnings;
      EXPECT_FALSE(runTask(store.write(QStringLiteral("tok-while-locked"))));
      EXPECT_FALSE(Warnings::seen.isEmpty()) << "a refused write is worth a warning";
      Warnings::seen.clear();
      EXPECT_EQ(runTask(store.read()), std::nullopt);
      EXPECT_EQ(Warnings::seen, QStringList()) << "a read that finds nothing is not";
    }
  }
  // Unlocked again: what was there before is still there, untouched.
  EXPECT_EQ(runTask(SecureTokenStore(SecureStorage(service)).read()), QStringLiteral("tok-before"));
}

}  // namespace
}  // namespace cartolan
