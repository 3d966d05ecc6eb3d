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
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

namespace cartolan::test {

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
// gnome-keyring's own interface for unlocking without a prompt.
const QString kInternalInterface = QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
const QByteArray kPassword = "cartolan-test-keyring";
const QString kConnectionName = QStringLiteral("cartolan-test-keyring");

// A Secret Service secret: (session, parameters, value, content type).
struct Secret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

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

Q_DECLARE_METATYPE(cartolan::test::Secret)

namespace cartolan::test {
namespace {

struct Keyring {
  QTemporaryDir home;
  QString address;
  qint64 busPid = 0;
  bool running = false;

  ~Keyring() {
    if (busPid > 0) ::kill(pid_t(busPid), SIGTERM);
  }
};

Keyring& keyring() {
  static Keyring instance;
  return instance;
}

bool startKeyring(Keyring& ring) {
  if (!ring.home.isValid()) return false;
  const QDir home(ring.home.path());
  for (const char* folder : {"data", "config", "cache", "run"}) home.mkpath(QLatin1String(folder));
  QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
  environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

  QProcess bus;
  bus.setProcessEnvironment(environment);
  bus.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
             QStringLiteral("--print-pid=1")});
  if (!bus.waitForFinished(60000) || bus.exitCode() != 0) {
    ADD_FAILURE() << "dbus-daemon did not start: " << bus.readAllStandardError().toStdString();
    return false;
  }
  const QList<QByteArray> lines = bus.readAllStandardOutput().trimmed().split('\n');
  if (lines.size() < 2) {
    ADD_FAILURE() << "dbus-daemon printed no address and pid";
    return false;
  }
  ring.address = QString::fromUtf8(lines.at(0).trimmed());
  ring.busPid = lines.at(1).trimmed().toLongLong();

  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), ring.address);
  QProcess daemon;
  daemon.setProcessEnvironment(environment);
  daemon.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  if (!daemon.waitForStarted(60000)) {
    ADD_FAILURE() << "gnome-keyring-daemon did not start";
    return false;
  }
  daemon.write(kPassword);
  daemon.closeWriteChannel();
  if (!daemon.waitForFinished(60000)) {
    ADD_FAILURE() << "gnome-keyring-daemon did not detach";
    return false;
  }

  QDBusConnection connection = QDBusConnection::connectToBus(ring.address, kConnectionName);
  if (!connection.isConnected()) {
    ADD_FAILURE() << "cannot reach the private bus";
    return false;
  }
  if (!QTest::qWaitFor([&] { return connection.interface()->isServiceRegistered(kSecrets).value(); }, 60000)) {
    ADD_FAILURE() << "the keyring never took its name on the private bus";
    return false;
  }
  qDBusRegisterMetaType<Secret>();
  // Before any keychain call of this process: libsecret reads it once.
  qputenv("DBUS_SESSION_BUS_ADDRESS", ring.address.toUtf8());
  return true;
}

QDBusMessage call(const QString& interface, const QString& method, const QList<QVariant>& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, interface, method);
  message.setArguments(arguments);
  return QDBusConnection(kConnectionName).call(message, QDBus::Block, 60000);
}

}  // namespace

bool TestKeyring::start() {
  static bool tried = false;
  Keyring& ring = keyring();
  if (!tried) {
    tried = true;
    ring.running = startKeyring(ring);
  }
  return ring.running;
}

QString TestKeyring::freshService() {
  static std::atomic<int> counter{0};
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
  const QDBusMessage session = call(kServiceInterface, QStringLiteral("OpenSession"),
                                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
  if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() < 2) {
    ADD_FAILURE() << "no session with the keyring: " << session.errorMessage().toStdString();
    return false;
  }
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

LockedKeyring::~LockedKeyring() {
  if (m_locked) TestKeyring::setLocked(false);
}

}  // namespace cartolan::test

