// One file in each kind of trouble, added to a fixture library, for the tests
// and screen states that check what every screen says about them:
//
//   Atlas.txt        read, searchable
//   damaged.pdf      a truncated PDF whose quick read failed twice already:
//                    the next quick read fails it for good, with its reason
//   busy.txt         its first quick read failed; it waits for its retry time
//   moved away.txt   read, then gone from its folder
//   long.txt         one line past the text budget of a reader, with a word
//                    only at its very end; its quick read is still to come
//   locked.pdf       a PDF that needs a password; its quick read is still to
//                    come, and fails it for good at once
//
// Nothing is read here: a test runs the real quick and deep reads over them,
// or settleAsRead() writes what those reads leave, for a screen state.
#pragma once

#include <QString>
#include <QtGlobal>

#include "support/library_fixture.h"

namespace cartolan::test {

struct TroubledFiles {
  qint64 read = 0;
  qint64 damaged = 0;
  qint64 waiting = 0;
  qint64 vanished = 0;
  qint64 tooLong = 0;
  qint64 locked = 0;
};

// The error of busy.txt's failed attempt.
inline const QString kBusyReason = QStringLiteral("The disk was busy.");
// The reasons the PDF reader gives for the damaged and the locked PDF.
inline const QString kDamagedReason = QStringLiteral("This PDF is damaged or is not a PDF, and cannot be read.");
inline const QString kLockedReason = QStringLiteral("This PDF is protected by a password and cannot be read.");
// What a deep read stores on a file whose text stopped at the budget.
inline const QString kReadInPartReason = QStringLiteral(
    "This file is longer than Cartolan reads from one file: the first 4.194.304 characters are searchable.");

// Adds the five files to the library's first grant; busy.txt may be tried
// again from `retryAt` (milliseconds since the epoch).
TroubledFiles addTroubledFiles(LibraryFixture& library, qint64 retryAt);

// Marks a read file as the deep read leaves one it stored only in part.
void markReadInPart(LibraryFixture& library, qint64 fileId);

// Writes what the real reads leave of the files (see the troubled library
// test): the damaged and the locked PDF failed for good with their reasons,
// the long file read in part; busy.txt keeps waiting for its retry.
void settleAsRead(LibraryFixture& library, const TroubledFiles& files);

}  // namespace cartolan::test
