/*
 * Runs one private session bus and keyring for the process and locks or unlocks the default
 * collection over D-Bus. TestKeyring::start() makes a single attempt and keeps its outcome in one
 * shared Keyring: startKeyring() prepares a temporary home, startKeeper() spawns the keeper and
 * reads the bus address from it, and a named connection to that address then carries the calls.
 * setLocked() goes through start() first, so it needs no earlier call, and LockedKeyring pairs a
 * lock with an unlock in its destructor.
 */
#include "support/test_keyring.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace cartolan::test {

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
// gnome-keyring's own interface for unlocking without a prompt.
const QString kInternalInterface = QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
// Used at both ends: startKeeper() writes it to the keeper, and setLocked() sends it to unlock the
// collection.
const QByteArray kPassword = "cartolan-test-keyring";
const QString kConnectionName = QStringLiteral("cartolan-test-keyring");

// A Secret Service secret: (session, parameters, value, content type).
struct Secret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

// The order of the fields makes the D-Bus signature (oayays), so reordering them would change the
// type the service receives.
QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

}  // namespace
}  // namespace cartolan::test

// The macro specialises a Qt template and has to stand at global scope, which is why the
// namespaces are closed above and opened again below.
Q_DECLARE_METATYPE(cartolan::test::Secret)

namespace cartolan::test {
namespace {

// The bus and the keyring run under a keeper program (session_keeper.cpp),
// which ends them when this process ends, however it ends: this process
// holds the only writing end of the keeper's standard input.
struct Keyring {
  QString home;
  QString address;
  pid_t keeper = -1;
  int lifeline = -1;
  bool running = false;

  // At an ordinary end the keeper is let go and waited for, so that nothing
  // it kept outlives this process; at any other end the system closes the
  // lifeline all the same.
  ~Keyring() {
    // Closing comes before waiting, because the end of its input is what tells the keeper to stop.
    if (lifeline >= 0) ::close(lifeline);
    if (keeper <= 0) return;
    // At most 3000 tries 10 ms apart, about 30 seconds, so a stuck keeper cannot hold up the exit
    // for good. A nonzero result is the reaped child or an error, and either ends the wait.
    for (int i = 0; i < 3000; ++i) {
      if (::waitpid(keeper, nullptr, WNOHANG) != 0) return;
      ::usleep(10000);
    }
  }
};

Keyring& keyring() {
  static Keyring instance;
  return instance;
}

// Starts the keeper with `environment`; true once it reported its bus.
bool startKeeper(Keyring& ring, const QProcessEnvironment& environment) {
  int lifeline[2];
  int said[2];
  // Close-on-exec keeps these ends out of other programs this process starts; a stray copy of the
  // writing end would hold the keeper's input open after this process is gone. The dup2 actions
  // below give the keeper its two ends without that flag.
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return false;
  if (::pipe2(said, O_CLOEXEC) != 0) {
    ::close(lifeline[0]);
    ::close(lifeline[1]);
    return false;
  }
  const QByteArray program = QByteArrayLiteral(CARTOLAN_SESSION_KEEPER);
  const QByteArray home = QFile::encodeName(ring.home);
  std::vector<QByteArray> variables;
  for (const QString& variable : environment.toStringList()) variables.push_back(variable.toLocal8Bit());
  // envp holds bare pointers into `variables`, which therefore has to live until posix_spawn
  // returns. The null entry ends the list.
  std::vector<char*> envp;
  for (QByteArray& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(home.constData()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, lifeline[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, said[1], STDOUT_FILENO);
  // Not this process's standard error, which a test may be reading when the
  // keyring starts.
  const QByteArray log = QFile::encodeName(QDir(ring.home).filePath(QStringLiteral("keeper.log")));
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(lifeline[0]);
  ::close(said[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (spawned != 0) {
    ::close(lifeline[1]);
    ::close(said[0]);
    ADD_FAILURE() << "the session keeper did not start: " << std::strerror(spawned);
    return false;
  }
  // Stored before the next step that can fail, so that the destructor closes the lifeline and
  // reaps the keeper on those paths too.
  ring.keeper = pid;
  ring.lifeline = lifeline[1];
  const QByteArray password = kPassword + '\n';
  if (::write(ring.lifeline, password.constData(), size_t(password.size())) != password.size()) {
    ::close(said[0]);
    ADD_FAILURE() << "the session keeper took no password";
    return false;
  }
  // Its one line, within a limit far above a start on a busy machine.
  QByteArray line;
  QElapsedTimer clock;
  clock.start();
  // Reads byte by byte up to the newline. Each poll waits at most a second so that the 300-second
  // limit is checked; a timeout tries again, while end of file, as when the keeper exits early,
  // leaves the loop with what has come so far.
  while (!line.endsWith('\n') && clock.elapsed() < 300000) {
    pollfd wait{said[0], POLLIN, 0};
    if (::poll(&wait, 1, 1000) <= 0) continue;
    char c = 0;
    if (::read(said[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(said[0]);
  line = line.trimmed();
  if (!line.startsWith("address ")) {
    QFile logFile(QString::fromLocal8Bit(log));
    const QByteArray written = logFile.open(QIODevice::ReadOnly) ? logFile.readAll() : QByteArray();
    ADD_FAILURE() << "no private bus: the session keeper said \"" << line.toStdString() << "\", and wrote:\n"
                  << written.toStdString();
    return false;
  }
  // sizeof counts the closing null, so 9 - 1 = 8 characters are dropped: "address
  // unix:path=/tmp/b" gives "unix:path=/tmp/b".
  ring.address = QString::fromUtf8(line.mid(int(sizeof("address ") - 1)));
  return true;
}

bool startKeyring(Keyring& ring) {
  // The keeper removes the folder once the bus and the keyring are gone.
  QTemporaryDir made(QDir(QDir::tempPath()).filePath(QStringLiteral("cartolan-keyring-XXXXXX")));
  if (!made.isValid()) return false;
  made.setAutoRemove(false);
  ring.home = made.path();
  const QDir home(ring.home);
  for (const char* folder : {"data", "config", "cache", "run"}) home.mkpath(QLatin1String(folder));
  // The XDG convention wants the runtime folder open to its owner alone, and mkpath() does not
  // ensure that.
  QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
  // An inherited address must not be taken for the private bus, which does not exist yet.
  environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  if (!startKeeper(ring, environment)) {
    // Without a process id no keeper ever ran, so the folder is removed here. Otherwise that is
    // left to the keeper, whose bus may still be using it.
    if (ring.keeper <= 0) QDir(ring.home).removeRecursively();
    return false;
  }

  QDBusConnection connection = QDBusConnection::connectToBus(ring.address, kConnectionName);
  if (!connection.isConnected()) {
    ADD_FAILURE() << "cannot reach the private bus";
    return false;
  }
  // A reported address means only that the bus is up; the keyring may claim its name later.
  if (!QTest::qWaitFor([&] { return connection.interface()->isServiceRegistered(kSecrets).value(); }, 60000)) {
    ADD_FAILURE() << "the keyring never took its name on the private bus";
    return false;
  }
  // Qt can marshal a custom type inside a QVariant only once it is registered, and setLocked()
  // passes a Secret that way.
  qDBusRegisterMetaType<Secret>();
  // Before any keychain call of this process: libsecret reads it once.
  qputenv("DBUS_SESSION_BUS_ADDRESS", ring.address.toUtf8());
  return true;
}

// Picks up by name the connection startKeyring() opened, so a successful start has to come first.
// Blocks for up to 60 seconds; a failure comes back as an error message, which callers detect by
// its type.
QDBusMessage call(const QString& interface, const QString& method, const QList<QVariant>& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, interface, method);
  message.setArguments(arguments);
  return QDBusConnection(kConnectionName).call(message, QDBus::Block, 60000);
}

}  // namespace

bool TestKeyring::start() {
  static bool tried = false;
  Keyring& ring = keyring();
  // A failed start is not repeated: later callers get the stored false at once instead of sitting
  // through the time limits again.
  if (!tried) {
    tried = true;
    ring.running = startKeyring(ring);
  }
  return ring.running;
}

QString TestKeyring::freshService() {
  static std::atomic<int> counter{0};
  // In process 4711 the first two calls give "Cartolan test 4711-1" and "Cartolan test 4711-2";
  // the atomic counter keeps names distinct between threads as well.
  return QStringLiteral("Cartolan test %1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

bool TestKeyring::setLocked(bool locked) {
  if (!start()) return false;
  const QDBusMessage alias = call(kServiceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
  if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty()) {
    ADD_FAILURE() << "the keyring has no default collection: " << alias.errorMessage().toStdString();
    return false;
  }
  const auto collection = qvariant_cast<QDBusObjectPath>(alias.arguments().at(0));
  if (locked) {
    const QDBusMessage reply = call(kServiceInterface, QStringLiteral("Lock"),
                                    {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
    if (reply.type() != QDBusMessage::ReplyMessage) {
      ADD_FAILURE() << "the keyring did not lock: " << reply.errorMessage().toStdString();
      return false;
    }
    return true;
  }
  // Unlocking, unlike locking, needs the password, and a secret is passed within a session. The
  // "plain" kind leaves the value unencrypted, so the Secret below has no parameters.
  const QDBusMessage session = call(kServiceInterface, QStringLiteral("OpenSession"),
                                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
  if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() < 2) {
    ADD_FAILURE() << "no session with the keyring: " << session.errorMessage().toStdString();
    return false;
  }
  // OpenSession answers with its output first and the session's path second, hence index 1 and the
  // size check above.
  const Secret secret{qvariant_cast<QDBusObjectPath>(session.arguments().at(1)), {}, kPassword,
                      QStringLiteral("text/plain")};
  const QDBusMessage reply = call(kInternalInterface, QStringLiteral("UnlockWithMasterPassword"),
                                  {QVariant::fromValue(collection), QVariant::fromValue(secret)});
  if (reply.type() != QDBusMessage::ReplyMessage) {
    ADD_FAILURE() << "the keyring did not unlock: " << reply.errorMessage().toStdString();
    return false;
  }
  return true;
}

LockedKeyring::LockedKeyring() : m_locked(TestKeyring::setLocked(true)) {}

// Unlocks only what the constructor locked, so that later tests in this process find the shared
// keyring writable again.
LockedKeyring::~LockedKeyring() {
  if (m_locked) TestKeyring::setLocked(false);
}

}  // namespace cartolan::test

