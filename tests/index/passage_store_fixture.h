// A new library file in a temporary folder with one granted folder, and a way
// to add file rows to it: the ground the passage-store tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "data/cartolan_database.h"

namespace cartolan::test {

class PassageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
    db().execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'D', 1)",
                 m_dir.path());
  }

  sqlite::Connection& db() { return m_database->connection(); }

  // A present file row named `name` directly in the granted folder; its uri
  // (a full path, as the folder survey writes it) defaults to one in the
  // temporary folder, which need not exist. The size is the file's when it
  // exists.
  qint64 addFile(const QString& name, std::optional<QString> uri = std::nullopt) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (!uri) uri = m_dir.filePath(name);
    db().execute(
        "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext,"
        " size_bytes, modified_at, first_seen_at, last_seen_at) VALUES (1, ?, ?, '', ?, ?, ?, ?, 1, 1, 1)",
        *uri, name, dot < 0 ? name : name.left(dot), name, ext,
        QFileInfo::exists(*uri) ? QFileInfo(*uri).size() : qint64(1234));
    return db().lastInsertId();
  }

  // The first column of each row of `sql`, a query with the one parameter
  // `id`, as text.
  QStringList texts(const char* sql, qint64 id) {
    QStringList out;
    sqlite::Statement statement = db().prepare(sql);
    statement.bindAll(id);
    while (statement.step()) out << statement.row().text(0);
    return out;
  }

  // The ids of the file's passages in ord order.
  QList<qint64> chunkIds(qint64 fileId) {
    QList<qint64> ids;
    for (const QString& id : texts("SELECT id FROM chunk WHERE file_id = ? ORDER BY ord", fileId))
      ids << id.toLongLong();
    return ids;
  }

  QString path(const QString& name) const { return m_dir.filePath(name); }

  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
};

}  // namespace cartolan::test
