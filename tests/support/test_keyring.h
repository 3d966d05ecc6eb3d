// A private Secret Service for the tests of the secure storage: once per test
// process, a D-Bus session bus of its own and a gnome-keyring-daemon on it
// with its login keyring unlocked by a password, homed in a temporary
// folder. The process's DBUS_SESSION_BUS_ADDRESS points at that bus before
// the first keychain call, so nothing touches the user's own keyring. Both
// run under a keeper program that ends them, and removes their folder, when
// the process ends, whether it returns, calls _exit, dies of a signal or is
// killed.
//
//   ASSERT_TRUE(test::TestKeyring::start());
//   SecureStorage storage(test::TestKeyring::freshService());
//
// A LockedKeyring locks the keyring's default collection for its lifetime:
// the platform then refuses every write, as on a computer whose keyring
// stays locked.
#pragma once

#include <QString>

namespace cartolan::test {

class TestKeyring {
 public:
  // Starts the bus and the keyring the first time; true when they run.
  static bool start();
  // A keychain service name no other caller in this process has had, so each
  // test (and each device of a test) keeps its own entries.
  static QString freshService();
  // Locks or unlocks the default collection; true when it took.
  static bool setLocked(bool locked);
};

class LockedKeyring {
 public:
  LockedKeyring();
  ~LockedKeyring();
  LockedKeyring(const LockedKeyring&) = delete;
  LockedKeyring& operator=(const LockedKeyring&) = delete;
  bool locked() const { return m_locked; }

 private:
  bool m_locked = false;
};

}  // namespace cartolan::test
