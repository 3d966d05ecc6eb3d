// The short form of a file row that every list of files shows, read for a
// list of file ids in the order the caller gives.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "data/sqlite/connection.h"

namespace cartolan {

struct FileLine {
  qint64 id = 0;
  QString displayName;
  QString ext;
  // None while the file has not been read.
  std::optional<qint64> pageCount;
  QString indexStatus;
  // Its quick read failed for good (it keeps the status "pending").
  bool quickFailed = false;
  // Gone from its folder at the last look; the row is kept.
  bool missing = false;

  // The file still waits for its quick read.
  bool pending() const { return indexStatus == QLatin1String("pending") && !quickFailed && !missing; }
  bool operator==(const FileLine&) const = default;
};

// Ids per query of fileLinesFor: well under SQLite's limit on parameters.
inline constexpr qsizetype kFileLineSlice = 500;

// The lines of the given files, in the order of the ids: an id without a row
// is left out, an id given twice gives its line twice. Presence, set-aside and
// duplicates are not looked at: the caller chose the ids. Reads the rows in
// slices of kFileLineSlice ids, one query per slice; no query for no ids.
QList<FileLine> fileLinesFor(sqlite::Connection& connection, const QList<qint64>& ids);

}  // namespace cartolan
