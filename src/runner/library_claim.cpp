#include "runner/library_claim.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace cartolan {

namespace {

// All a later start ever says. Anything else, or more, is not listened to.
constexpr QByteArrayView kRaiseRequest = "cartolan:raise\n";

QString userKey() {
#if defined(Q_OS_UNIX)
  return QString::number(::getuid());
#else
  return qEnvironmentVariable("USERNAME");
#endif
}

}  // namespace

LibraryClaim::LibraryClaim(QString libraryPath, QObject* parent)
    : QObject(parent), m_libraryPath(std::move(libraryPath)) {}

LibraryClaim::~LibraryClaim() {
#if defined(Q_OS_UNIX)
  if (m_lockFd >= 0) ::close(m_lockFd);
#endif
}

QString LibraryClaim::lockPathOf(const QString& libraryPath) { return libraryPath + QStringLiteral(".lock"); }

QString LibraryClaim::serverNameOf(const QString& libraryPath) {
  // The canonical folder, so that two spellings of one path meet; the file
  // may not exist yet on a first start.
  const QFileInfo info(libraryPath);
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  const QString where = (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
  const QByteArray key = (userKey() + QLatin1Char('\n') + where).toUtf8();
  const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
  return QStringLiteral("cartolan-") + QString::fromLatin1(digest);
}

LibraryClaim::Outcome LibraryClaim::claim() {
#if defined(Q_OS_UNIX)
  if (m_lockFd >= 0) return Outcome::Claimed;
  if (!QDir().mkpath(QFileInfo(m_libraryPath).absolutePath())) return Outcome::NotClaimable;
  // Close-on-exec: a child program (a PDF worker, tesseract) must not carry
  // the lock on after this program ends.
  const QByteArray path = QFile::encodeName(lockPathOf(m_libraryPath));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Outcome::NotClaimable;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? Outcome::HeldElsewhere : Outcome::NotClaimable;
  }
  m_lockFd = fd;
  return Outcome::Claimed;
#else
  return Outcome::NotClaimable;
#endif
}

bool LibraryClaim::listen(std::function<void()> raise) {
  if (m_server) return true;
  const QString name = serverNameOf(m_libraryPath);
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, this program is the only one that may listen here: a
  // socket left behind by a program that was killed goes first.
  QLocalServer::removeServer(name);
  if (!server->listen(name)) {
    delete server;
    return false;
  }
  m_server = server;
  connect(server, &QLocalServer::newConnection, this, [server, raise = std::move(raise)] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, socket, [socket, raise] {
        if (socket->bytesAvailable() < kRaiseRequest.size()) return;
        const QByteArray said = socket->read(kRaiseRequest.size() + 1);
        socket->abort();
        socket->deleteLater();
        if (said == kRaiseRequest) raise();
      });
    }
  });
  return true;
}

bool LibraryClaim::askHolderToRaise(std::chrono::milliseconds wait) const {
  const QString name = serverNameOf(m_libraryPath);
  const QDeadlineTimer deadline(wait);
  for (;;) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(1000)) {
      socket.write(kRaiseRequest.data(), kRaiseRequest.size());
      const bool sent = socket.waitForBytesWritten(1000) || socket.bytesToWrite() == 0;
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
      if (sent) return true;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(100);
  }
}

}  // namespace cartolan
