// A normalised, readable dump of a database's schema, for comparing files
// brought to the current version by different roads.
#pragma once

#include <QString>

namespace cartolan::sqlite {
class Connection;
}

namespace cartolan::test {

// Tables (STRICT, columns in order with type, NOT NULL, default and key; CHECKs;
// foreign keys with ON DELETE; UNIQUE constraints), virtual tables, indices
// (columns, expressions, partial WHERE) and triggers, one line per item, with
// SQL texts reduced to single spaces. FTS5's own shadow tables are left out.
QString schemaDump(sqlite::Connection& connection);

// Every row of every table, FTS5's shadow tables included, one sorted line per
// row with the table's name and each value's storage class: two databases with
// equal dumps hold the same data.
QString contentDump(sqlite::Connection& connection);

// The path of the golden dump of the current schema in the source tree.
QString goldenSchemaPath();

}  // namespace cartolan::test
