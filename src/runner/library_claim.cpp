#include "runner/library_claim.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace cartolan {

namespace {

// All a later start ever says. Anything else, or more, is not listened to.
constexpr QByteArrayView kRaiseRequest = "cartolan:raise\n";
// The holder's answer once its window came to the front.
constexpr char kRaised = '+';

QString userKey() {
#if defined(Q_OS_UNIX)
  return QString::number(::getuid());
#else
  return qEnvironmentVariable("USERNAME");
#endif
}

#if defined(Q_OS_UNIX)
// A folder of this user's that no one else may enter. `follow`: a symbolic
// link to such a folder counts too (a folder the user named, not one found
// in a shared place).
bool ownPrivateFolder(const QString& path, bool follow) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if ((follow ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}
#endif

}  // namespace

LibraryClaim::Locks LibraryClaim::systemLocks() {
  Locks locks;
#if defined(Q_OS_UNIX)
  locks.wholeFile = [](int fd) {
    int taken;
    do {
      taken = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    return taken == 0 ? 0 : errno;
  };
  locks.record = [](int fd) {
    // Held by this open file (not by the process, so that no other
    // descriptor of the same file lets it go).
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    record.l_start = 0;
    record.l_len = 0;
#if defined(F_OFD_SETLK)
    const int command = F_OFD_SETLK;
#else
    const int command = F_SETLK;
#endif
    int taken;
    do {
      taken = ::fcntl(fd, command, &record);
    } while (taken != 0 && errno == EINTR);
    return taken == 0 ? 0 : errno;
  };
#endif
  return locks;
}

LibraryClaim::LibraryClaim(QString libraryPath, QObject* parent)
    : LibraryClaim(std::move(libraryPath), systemLocks(), parent) {}

LibraryClaim::LibraryClaim(QString libraryPath, Locks locks, QObject* parent)
    : QObject(parent), m_libraryPath(std::move(libraryPath)), m_locks(std::move(locks)) {
  const Locks system = systemLocks();
  if (!m_locks.wholeFile) m_locks.wholeFile = system.wholeFile;
  if (!m_locks.record) m_locks.record = system.record;
}

LibraryClaim::~LibraryClaim() {
  stopListening();
  release();
}

QString LibraryClaim::lockPathOf(const QString& libraryPath) { return libraryPath + QStringLiteral(".lock"); }

QString LibraryClaim::runtimeFolder(const QString& libraryPath, QString* why) {
  const auto say = [why](const QString& text) {
    if (why) *why = text;
    return QString();
  };
#if defined(Q_OS_UNIX)
  const QString named = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(named) && ownPrivateFolder(named, true)) return QDir::cleanPath(named);
  // A folder of the user's own beside the library: the shared temporary
  // folder would let another user take the place first, under a name anyone
  // can work out, and leave this user's programs without a socket.
  const QString libraryFolder = QFileInfo(libraryPath).absolutePath();
  struct stat parent {};
  if (::stat(QFile::encodeName(libraryFolder).constData(), &parent) != 0)
    return say(QStringLiteral("the library's folder %1 cannot be read (%2)")
                   .arg(libraryFolder, QString::fromLocal8Bit(std::strerror(errno))));
  if (!S_ISDIR(parent.st_mode) || parent.st_uid != ::getuid() || (parent.st_mode & 022) != 0)
    return say(QStringLiteral("the library's folder %1 is not the user's alone").arg(libraryFolder));
  const QString own = libraryFolder + QStringLiteral("/.run");
  const QByteArray encoded = QFile::encodeName(own);
  if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
    return say(QStringLiteral("%1 cannot be made (%2)").arg(own, QString::fromLocal8Bit(std::strerror(errno))));
  struct stat made {};
  // Only this user can make anything in the library's folder: a folder of the
  // user's own there that others may enter was left so by the user.
  if (::lstat(encoded.constData(), &made) == 0 && S_ISDIR(made.st_mode) && made.st_uid == ::getuid() &&
      (made.st_mode & 077) != 0)
    ::chmod(encoded.constData(), 0700);
  if (!ownPrivateFolder(own, false)) return say(QStringLiteral("%1 is not a folder of the user's alone").arg(own));
  return own;
#else
  Q_UNUSED(libraryPath);
  Q_UNUSED(say);
  return QDir::tempPath();
#endif
}

QString LibraryClaim::serverNameOf(const QString& libraryPath, QString* why) {
  const QString folder = runtimeFolder(libraryPath, why);
  if (folder.isEmpty()) return {};
  // The canonical folder, so that two spellings of one path meet; the file
  // may not exist yet on a first start.
  const QFileInfo info(libraryPath);
  const QString canonical = QFileInfo(info.absolutePath()).canonicalFilePath();
  const QString where = (canonical.isEmpty() ? info.absolutePath() : canonical) + QLatin1Char('/') + info.fileName();
  const QByteArray key = (userKey() + QLatin1Char('\n') + where).toUtf8();
  const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
  const QString name = folder + QStringLiteral("/cartolan-") + QString::fromLatin1(digest);
#if defined(Q_OS_UNIX)
  // A local socket's whole path must fit the system's address.
  if (QFile::encodeName(name).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
    if (why) *why = QStringLiteral("its path would be too long for a local socket (%1)").arg(name);
    return {};
  }
#endif
  return name;
}

LibraryClaim::Outcome LibraryClaim::claim() {
#if defined(Q_OS_UNIX)
  if (m_lockFd >= 0) return Outcome::Claimed;
  if (!QDir().mkpath(QFileInfo(m_libraryPath).absolutePath())) {
    m_lockNote = QStringLiteral("The library's folder could not be made, so nothing keeps a second Cartolan off it.");
    return Outcome::NotClaimable;
  }
  // Close-on-exec: a child program (a PDF worker, tesseract) must not carry
  // the lock on after this program ends.
  const QByteArray path = QFile::encodeName(lockPathOf(m_libraryPath));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_lockNote = QStringLiteral("The lock file beside the library could not be made (%1), so nothing keeps a second "
                                "Cartolan off it.")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return Outcome::NotClaimable;
  }
  const int flockError = m_locks.wholeFile(fd);
  if (flockError == 0) {
    m_lockFd = fd;
    m_lockNote.clear();
    return Outcome::Claimed;
  }
  if (flockError == EWOULDBLOCK) {
    ::close(fd);
    return Outcome::HeldElsewhere;
  }
  if (flockError == ENOLCK || flockError == EINVAL || flockError == EOPNOTSUPP) {
    const int recordError = m_locks.record(fd);
    if (recordError == 0) {
      m_lockFd = fd;
      m_lockNote = QStringLiteral("The library's file system has no whole-file locks; a record lock keeps a second "
                                  "Cartolan off the library instead.");
      return Outcome::Claimed;
    }
    if (recordError == EAGAIN || recordError == EACCES) {
      ::close(fd);
      return Outcome::HeldElsewhere;
    }
  }
  const bool noLocks = flockError == ENOLCK || flockError == EINVAL || flockError == EOPNOTSUPP;
  m_lockNote = QStringLiteral("%1 (%2), so nothing keeps a second Cartolan from opening the library at the same time.")
                   .arg(noLocks ? QStringLiteral("The library's file system has no locks")
                                : QStringLiteral("The lock file beside the library could not be locked"),
                        QString::fromLocal8Bit(std::strerror(flockError)));
  ::close(fd);
  return Outcome::NotClaimable;
#else
  return Outcome::NotClaimable;
#endif
}

void LibraryClaim::release() {
#if defined(Q_OS_UNIX)
  if (m_lockFd >= 0) ::close(m_lockFd);
#endif
  m_lockFd = -1;
}

bool LibraryClaim::listen(std::function<bool()> raise) {
  if (m_server) return true;
  if (m_stopped) return false;
  QString why;
  const QString name = serverNameOf(m_libraryPath, &why);
  if (name.isEmpty()) {
    m_socketNote = QStringLiteral("No socket could be had for this library (%1): a later start cannot bring this "
                                  "window to the front and waits for the library instead.")
                       .arg(why);
    return false;
  }
  auto* server = new QLocalServer(this);
  // No access options: the socket's folder already lets no one else in, and
  // Qt would first make the socket under a longer name beside it.
  // Holding the lock, this program is the only one that may listen here: a
  // socket left behind by a program that was killed goes first.
  QLocalServer::removeServer(name);
  if (!server->listen(name)) {
    m_socketNote = QStringLiteral("No socket could be had for this library (%1 at %2): a later start cannot bring "
                                  "this window to the front and waits for the library instead.")
                       .arg(server->errorString(), name);
    delete server;
    return false;
  }
  m_server = server;
  connect(server, &QLocalServer::newConnection, this, [this, server, raise = std::move(raise)] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      // Owned here, not by the server: stopping may take the server away
      // while a request is being answered.
      socket->setParent(this);
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket, raise] {
        if (socket->bytesAvailable() < kRaiseRequest.size()) return;
        const QByteArray said = socket->read(kRaiseRequest.size() + 1);
        // Raising may begin the close (a signal that ends the program is
        // taken first): then the start gets no answer and waits for the lock.
        if (said == kRaiseRequest && !m_stopped && raise() && !m_stopped) {
          socket->write(&kRaised, 1);
          socket->flush();
        }
        socket->disconnectFromServer();
        socket->deleteLater();
      });
    }
  });
  return true;
}

void LibraryClaim::stopListening() {
  m_stopped = true;
  if (m_server) {
    // Removes the socket's name: a later start no longer reaches this program.
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
  }
  for (QLocalSocket* socket : findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
    socket->abort();
    socket->deleteLater();
  }
}

bool LibraryClaim::askHolderToRaise(std::chrono::milliseconds wait) const {
  const QString name = serverNameOf(m_libraryPath);
  if (name.isEmpty()) return false;
  const QDeadlineTimer deadline(wait);
  const auto left = [&deadline] { return int(std::max<qint64>(1, deadline.remainingTime())); };
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(left())) return false;
  socket.write(kRaiseRequest.data(), kRaiseRequest.size());
  if (!socket.waitForBytesWritten(left()) && socket.bytesToWrite() > 0) return false;
  while (socket.bytesAvailable() < 1 && !deadline.hasExpired())
    if (!socket.waitForReadyRead(left())) break;
  const bool raised = socket.read(1) == QByteArray(1, kRaised);
  socket.abort();
  return raised;
}

}  // namespace cartolan
