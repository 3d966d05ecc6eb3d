// Where the quick read keeps what it recognised of files whose reading did
// not end: a folder beside the library's database, with one folder per file
// id. The file's row going takes its folder with it, as another file may
// later be given the same id.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace cartolan {

// "<database>-kept-pages".
QString keptPagesRoot(const QString& databasePath);

// The ids whose folders are kept under the database's root (none when there is
// no root or no database file).
QList<qint64> keptPagesIds(const QString& databasePath);

// Removes what is kept for each of `fileIds`.
void dropKeptPagesOf(const QString& databasePath, const QList<qint64>& fileIds);

}  // namespace cartolan
