// One program per library. The program that starts first holds a lock beside
// the library for as long as its library is open and listens on a local
// socket; a later start on the same library finds the lock held, asks that
// program to bring its window to the front, and ends without opening the
// library once the program has answered (two programs on one library would
// each take the other's files in flight for files of a program that died,
// and read them again). A program that is closing no longer listens and
// answers nothing: the later start waits for its lock and then opens the
// library itself.
//
// The lock is an advisory lock on an open file, so the system lets it go
// with the process, however the process ends: a lock left by a program that
// was killed never blocks a start. Where the file system refuses whole-file
// locks (some network and FUSE mounts), a record lock on the same file takes
// their place.
//
// The socket lives in the user's runtime folder, or else in a folder beside
// the library: places no other user can enter or make first, so no other
// user's program can take its place or listen in.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class QLocalServer;

namespace cartolan {

class LibraryClaim : public QObject {
 public:
  enum class Outcome {
    Claimed,        // this program is the library's one program
    HeldElsewhere,  // a running program holds the library
    NotClaimable,   // the lock file cannot be made or locked: nothing is enforced
  };

  // The system's two locks on the lock file, each giving 0 when taken and
  // the error number otherwise: tests stand in a file system that refuses
  // them.
  struct Locks {
    std::function<int(int fd)> wholeFile;  // flock, exclusive, without waiting
    std::function<int(int fd)> record;     // a write lock over the whole file, held by the open file
  };
  static Locks systemLocks();

  // The library database at `libraryPath`; nothing is taken yet.
  explicit LibraryClaim(QString libraryPath, QObject* parent = nullptr);
  LibraryClaim(QString libraryPath, Locks locks, QObject* parent = nullptr);
  ~LibraryClaim() override;

  // Takes the lock beside the library, making its folder when missing; once
  // claimed, claiming again changes nothing.
  Outcome claim();
  // Why the lock is weaker than it should be, or not taken at all, for the
  // log and the File handling screen; empty when the whole-file lock was
  // taken.
  QString lockNote() const { return m_lockNote; }
  // Lets the lock go (the library is closed): a start waiting for it may
  // now open the library.
  void release();

  // Once claimed: calls `raise` whenever a later start asks for the window,
  // and tells that start so (a byte back) when `raise` returns true. False
  // when the socket cannot be opened (later starts then wait for the lock).
  bool listen(std::function<bool()> raise);
  // Stops answering, for good: the program is closing. Requests not yet
  // answered get no answer.
  void stopListening();
  // Asks the program that holds the library to bring its window to the
  // front, once; `wait` bounds the connection and the wait for its answer.
  // True only when the program answered that it did.
  bool askHolderToRaise(std::chrono::milliseconds wait) const;

  // The lock file beside the library.
  static QString lockPathOf(const QString& libraryPath);
  // The local socket's full path: one per user and library, in the user's
  // runtime folder. Empty when no such folder can be had safely, or the path
  // would not fit a socket's address; `why`, when given, then says why.
  static QString serverNameOf(const QString& libraryPath, QString* why = nullptr);
  // XDG_RUNTIME_DIR when it is the user's own folder that only the user can
  // enter; else ".run" beside the library, made when missing, when
  // the library's folder is the user's alone (no other user can make
  // anything there first). Empty when neither can be had; `why` says why.
  static QString runtimeFolder(const QString& libraryPath, QString* why = nullptr);
  // Why listen() could open no socket, for the log; empty otherwise.
  QString socketNote() const { return m_socketNote; }

 private:
  QString m_libraryPath;
  Locks m_locks;
  QString m_lockNote;
  QString m_socketNote;
  int m_lockFd = -1;
  QLocalServer* m_server = nullptr;  // child of this object
  bool m_stopped = false;
};

}  // namespace cartolan
