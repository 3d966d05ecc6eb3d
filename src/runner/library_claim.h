// One program per library. The program that starts first holds a lock beside
// the library for as long as it runs and listens on a local socket; a later
// start on the same library finds the lock held, asks that program to bring
// its window to the front, and ends without opening the library (two programs
// on one library would each take the other's files in flight for files of a
// program that died, and read them again).
//
// The lock is an advisory lock on an open file, so the system lets it go
// with the process, however the process ends: a lock left by a program that
// was killed never blocks a start.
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
    NotClaimable,   // the lock file cannot be made: nothing is enforced
  };

  // The library database at `libraryPath`; nothing is taken yet.
  explicit LibraryClaim(QString libraryPath, QObject* parent = nullptr);
  ~LibraryClaim() override;

  // Takes the lock beside the library, making its folder when missing.
  Outcome claim();
  // Once claimed: calls `raise` whenever a later start asks for the window.
  // False when the socket cannot be opened (later starts then just end).
  bool listen(std::function<void()> raise);
  // Asks the program that holds the library to bring its window to the
  // front, trying again until `wait` has passed (it may still be starting).
  // True once the request was delivered.
  bool askHolderToRaise(std::chrono::milliseconds wait) const;

  // The lock file beside the library.
  static QString lockPathOf(const QString& libraryPath);
  // The local socket's name: one per user and library, so that no other
  // user's program and no other library's answers.
  static QString serverNameOf(const QString& libraryPath);

 private:
  QString m_libraryPath;
  int m_lockFd = -1;
  QLocalServer* m_server = nullptr;  // child of this object
};

}  // namespace cartolan
