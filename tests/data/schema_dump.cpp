#include "schema_dump.h"

#include <QStringList>

#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"

namespace cartolan::test {

namespace {

// Collapses layout: runs of whitespace become one space, none inside brackets or before commas.
QString normalise(const QString& sql) {
  QString out;
  // A space is only remembered here and written when the next visible character turns out to need
  // it, so trailing whitespace vanishes. "( a , b )" becomes "(a, b)".
  bool pendingSpace = false;
  QChar quote;
  for (QChar c : sql) {
    // Quoted text is copied unchanged, since spaces there are part of the value. A doubled quote
    // closes and at once reopens the quotation, so it needs no case of its own.
    if (!quote.isNull()) {
      out += c;
      if (c == quote) quote = QChar();
      continue;
    }
    if (c.isSpace()) {
      pendingSpace = !out.isEmpty();
      continue;
    }
    if (pendingSpace && c != QLatin1Char(')') && c != QLatin1Char(',') && !out.endsWith(QLatin1Char('(')))
      out += QLatin1Char(' ');
    pendingSpace = false;
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) quote = c;
    out += c;
  }
  return out;
}

// The bracketed expressions of every CHECK in a CREATE TABLE text, in order.
QStringList checksOf(const QString& sql) {
  QStringList checks;
  QChar quote;
  for (qsizetype i = 0; i < sql.size(); ++i) {
    const QChar c = sql[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
      continue;
    }
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      quote = c;
      continue;
    }
    // Keeps names that merely contain the word, such as "precheck" or "is_check", from being taken
    // for a constraint.
    const bool wordStart = i == 0 || !(sql[i - 1].isLetterOrNumber() || sql[i - 1] == QLatin1Char('_'));
    if (!wordStart || sql.mid(i, 5).compare(QLatin1String("CHECK"), Qt::CaseInsensitive) != 0) continue;
    qsizetype j = i + 5;
    while (j < sql.size() && sql[j].isSpace()) ++j;
    if (j >= sql.size() || sql[j] != QLatin1Char('(')) continue;
    // Finds the bracket that closes the expression by counting depth and skipping quoted text, so
    // "CHECK (a IN ('x)'))" yields "(a IN ('x)'))" and does not stop at the quoted bracket.
    int depth = 0;
    QChar inner;
    qsizetype k = j;
    for (; k < sql.size(); ++k) {
      const QChar d = sql[k];
      if (!inner.isNull()) {
        if (d == inner) inner = QChar();
      } else if (d == QLatin1Char('\'') || d == QLatin1Char('"')) {
        inner = d;
      } else if (d == QLatin1Char('(')) {
        ++depth;
      } else if (d == QLatin1Char(')') && --depth == 0) {
        break;
      }
    }
    checks << normalise(sql.mid(j, k - j + 1));
    // Continues behind the expression, so a word inside it is not examined again.
    i = k;
  }
  return checks;
}

void dumpTable(sqlite::Connection& db, const QString& name, bool strict, bool withoutRowid, QStringList& out) {
  out << QStringLiteral("table %1%2%3").arg(name, strict ? QStringLiteral(" STRICT") : QString(),
                                             withoutRowid ? QStringLiteral(" WITHOUT ROWID") : QString());
  sqlite::Statement columns = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo(?)");
  columns.bind(1, name);
  // The key columns are counted in a first pass, because the wording of each line depends on the
  // total: a single key column reads PRIMARY KEY, those of a composite key also show their part
  // number.
  int keyColumns = 0;
  while (columns.step()) keyColumns += columns.row().integer("pk") > 0 ? 1 : 0;
  columns.bind(1, name);
  while (columns.step()) {
    const sqlite::Row c = columns.row();
    QString line = QStringLiteral("  column %1 %2").arg(c.text("name"), c.text("type"));
    if (c.integer("notnull") != 0) line += QStringLiteral(" NOT NULL");
    if (!c.isNull("dflt_value")) line += QStringLiteral(" DEFAULT ") + c.text("dflt_value");
    if (c.integer("pk") > 0)
      line += keyColumns == 1 ? QStringLiteral(" PRIMARY KEY") : QStringLiteral(" PRIMARY KEY part %1").arg(c.integer("pk"));
    out << line;
  }
  const QString sql = std::get<QString>(*db.queryValue("SELECT sql FROM sqlite_schema WHERE name = ?", name));
  for (const QString& check : checksOf(sql)) out << QStringLiteral("  check ") + check;

  // The order by id and seq keeps the columns of a composite foreign key together; each column
  // gets its own line.
  sqlite::Statement keys = db.prepare(
      "SELECT id, \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?) ORDER BY id, seq");
  keys.bind(1, name);
  while (keys.step()) {
    const sqlite::Row k = keys.row();
    out << QStringLiteral("  foreign key (%1) references %2(%3) on delete %4 on update %5")
               .arg(k.text("from"), k.text("table"), k.text("to"), k.text("on_delete"), k.text("on_update"));
  }

  // Origin 'u' marks indices made by a UNIQUE constraint; those from CREATE INDEX are dumped by
  // schemaDump(). Their automatic names are left out and the lines sorted by columns, so the order
  // of declaration does not show.
  sqlite::Statement uniques = db.prepare(
      "SELECT l.name AS idx, (SELECT group_concat(name, ', ') FROM (SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)) AS cols"
      " FROM pragma_index_list(?) AS l WHERE l.origin = 'u' ORDER BY cols");
  uniques.bind(1, name);
  while (uniques.step()) out << QStringLiteral("  unique (%1)").arg(uniques.row().text("cols"));
}

}  // namespace

QString schemaDump(sqlite::Connection& db) {
  QStringList out;
  // The underscore is a wildcard in LIKE, so it is escaped to match only names that really begin
  // with "sqlite_".
  sqlite::Statement tables = db.prepare(
      "SELECT name, type, strict, wr FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual')"
      " AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name");
  while (tables.step()) {
    const sqlite::Row t = tables.row();
    const QString name = t.text("name");
    if (t.text("type") == QLatin1String("virtual")) {
      const QString sql = std::get<QString>(*db.queryValue("SELECT sql FROM sqlite_schema WHERE name = ?", name));
      out << QStringLiteral("virtual table %1: %2").arg(name, normalise(sql));
    } else {
      dumpTable(db, name, t.integer("strict") != 0, t.integer("wr") != 0, out);
    }
  }
  // Shadow tables of FTS5 are listed with type 'shadow' and so not above.
  for (const char* kind : {"index", "trigger"}) {
    // Automatic indices have no SQL text. They are skipped here, as dumpTable() already shows the
    // constraints behind them.
    sqlite::Statement items = db.prepare("SELECT name, sql FROM sqlite_schema WHERE type = ? AND sql IS NOT NULL ORDER BY name");
    items.bind(1, kind);
    while (items.step())
      out << QStringLiteral("%1 %2: %3").arg(QLatin1String(kind), items.row().text("name"), normalise(items.row().text("sql")));
  }
  return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString goldenSchemaPath() { return QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/library_schema.txt"); }

QString contentDump(sqlite::Connection& connection) {
  QStringList tables;
  {
    sqlite::Statement statement = connection.prepare(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND sql NOT LIKE 'CREATE VIRTUAL%'"
        " ORDER BY name");
    while (statement.step()) tables << statement.row().text(0);
  }
  QStringList lines;
  for (const QString& table : tables) {
    // A table name cannot be bound; these come from the database's own schema.
    sqlite::Statement statement = connection.prepare(("SELECT * FROM \"" + table + "\"").toStdString());
    while (statement.step()) {
      const sqlite::Row row = statement.row();
      QString line = table;
      for (int i = 0; i < row.columnCount(); ++i) {
        // The prefix gives the storage class, so integer 1 (i:1) and text "1" (t:1) do not compare
        // equal. Reals get 17 significant digits, enough to tell any two different doubles apart,
        // and blobs are written in hexadecimal.
        switch (row.type(i)) {
          case sqlite::ValueType::Null: line += QStringLiteral(" null"); break;
          case sqlite::ValueType::Integer: line += QStringLiteral(" i:") + QString::number(row.integer(i)); break;
          case sqlite::ValueType::Real: line += QStringLiteral(" r:") + QString::number(row.real(i), 'g', 17); break;
          case sqlite::ValueType::Text: line += QStringLiteral(" t:") + row.text(i); break;
          case sqlite::ValueType::Blob: line += QStringLiteral(" b:") + QString::fromLatin1(row.blob(i).toHex()); break;
        }
      }
      lines << line;
    }
  }
  // Sorting takes the order in which rows are returned out of the comparison; repeated rows remain
  // as repeated lines.
  lines.sort();
  return lines.join(QLatin1Char('\n'));
}

}  // namespace cartolan::test
