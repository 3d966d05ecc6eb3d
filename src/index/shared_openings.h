// The text the meaning pass embeds for a file: a title made from its display
// name and the start of its passages, less any opening that several different
// files share (a publisher's front matter, a form's header), which would
// otherwise pull unrelated files together in meaning search.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>

namespace cartolan {

namespace sqlite {
class Connection;
}

// The title of a file made from its display name: the extension cut off
// (a leading dot stays), runs of "_" and "-" and runs of white space made one
// space, trimmed. "annual-report--2023.final.pdf" gives "annual report 2023.final".
QString documentTitleFor(const QString& displayName);

// The file's text for embedding: its first 8 passages trimmed and joined by
// "\n" (gathered until maxChars + skipChars characters are reached), without a
// leading copy of the title and the white space after it, without its first
// skipChars characters, cut to maxChars. Never splits a surrogate pair.
// Errors reading the passages pass on.
QString documentBodyFor(sqlite::Connection& connection, qint64 fileId, const std::optional<QString>& title,
                        int maxChars = 1600, int skipChars = 0);

class SharedOpenings {
 public:
  // Groups the openings of every present, searchable, primary file read at
  // least quickly by their first 200 characters; a group whose files have at
  // least 3 different sizes makes all its files skip the common prefix of the
  // bodies of its first 5 files. Copies of one file share a size and so never
  // make a group count.
  static SharedOpenings scan(sqlite::Connection& connection);
  // The same scan on a worker thread, over a connection of its own to the
  // library file of `connection` (waiting up to `busyTimeout` for a lock), so
  // that the user-interface thread stays free while thousands of openings are
  // read. A database only `connection` can see (in memory) is scanned here.
  // Errors of opening or reading pass on.
  static QCoro::Task<SharedOpenings> scanOffThread(sqlite::Connection& connection,
                                                   std::chrono::milliseconds busyTimeout = kWorkerBusyTimeout);
  static constexpr std::chrono::milliseconds kWorkerBusyTimeout{15000};

  // Characters to skip at the start of the file's body; 0 for files not shared.
  int skipFor(qint64 fileId) const { return m_skip.value(fileId, 0); }
  const QHash<qint64, int>& counts() const { return m_skip; }

 private:
  QHash<qint64, int> m_skip;
};

// The number of leading UTF-16 code units on which all the texts agree, never
// ending inside a surrogate pair; 0 for fewer than 2 texts.
int commonPrefixLength(const QList<QString>& texts);

}  // namespace cartolan
