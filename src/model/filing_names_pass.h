// The opening passes: category names, category descriptions and note texts
// arrive from the service sealed under the filing key and the filing inbox
// stores them sealed; these passes open them once this device holds the key.
// The notes pass also judges the conflicts the inbox stored: one whose two
// versions hold the same text on the same anchor is settled, one that only
// one side changed (text or anchor) is merged, and the rest are opened for
// the user to choose. It stamps each note whose text is agreed with the
// service with that text's hash, so later conflicts can be judged against it.
//
// What is written inside the sync-apply marker and what outside it matters:
// a name opened for the first time and a merged note (with the kept-both
// copies it removes) are logged, so the next push sends them sealed afresh;
// opened descriptions and note texts, stamped hashes and settled conflicts are
// this device catching up with the service and are not.
//
// Every pass does nothing and gives 0 while the shared names holder has no
// key. A value that does not open (sealed under another key, damaged) stays
// sealed and is tried again at the next run; a second run straight after the
// first changes nothing. Each pass reads its rows, opens them, then writes,
// with no suspension point between, so no edit of the user falls in between
// or inside the marker.
//
// User-interface thread only, over the main connection. Database errors pass
// to the caller and end the pass; what was written before stays.
#pragma once

#include <QCoroTask>
#include <QString>

#include "data/sqlite/connection.h"
#include "model/filing_texts.h"

namespace cartolan {

// The text hash of a note: the lower-case hex SHA-256 of the text's UTF-8,
// exactly as stored (nothing trimmed or folded).
QString noteWordsHash(const QString& text);

// Fills in the blank names of categories that arrived with a sealed name.
class FilingNamesPass {
 public:
  // Both are borrowed and must outlive the pass.
  FilingNamesPass(sqlite::Connection& connection, FilingNamesRef& names);

  // Gives the number of names filled in; each named category is queued.
  int openAll();

 private:
  sqlite::Connection& m_connection;
  FilingNamesRef& m_names;
};

// Opens received descriptions; one received while a local edit of the
// description waits to be sent is dropped, and the local edit stays.
class FilingDescriptionsPass {
 public:
  FilingDescriptionsPass(sqlite::Connection& connection, FilingNamesRef& names);

  // Gives the number of descriptions opened.
  int openAll();

 private:
  sqlite::Connection& m_connection;
  FilingNamesRef& m_names;
};

// Opens received note texts and conflicting versions, settles and merges the
// conflicts that are none, and stamps agreed texts with their hash.
class FilingNotesPass {
 public:
  FilingNotesPass(sqlite::Connection& connection, FilingNamesRef& names);

  // Gives the number of note texts opened plus the number of conflicts
  // opened for the user, settled or merged.
  int openAll();

 private:
  int openTexts(const FilingNotes& notes);
  void stampAgreedTexts();
  int judgeConflicts(const FilingNotes& notes);

  sqlite::Connection& m_connection;
  FilingNamesRef& m_names;
};

// Runs the names, descriptions and notes passes in that order and gives the
// sum of their counts. Both are borrowed until the task ends.
QCoro::Task<int> openEverythingOpenable(sqlite::Connection& connection, FilingNamesRef& names);

}  // namespace cartolan
