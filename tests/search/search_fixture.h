// A library file with passages written as indexing writes them (gzip text
// and folded full-text rows through ChunkRepository), for the search tests.
#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>

#include "index/chunk_repository.h"
#include "index/passage_store_fixture.h"
#include "search/search_repository.h"
#include "support/statement_log.h"

namespace cartolan::test {

class SearchTest : public PassageStoreTest {
 protected:
  // A fully read file named `name` with one passage per entry; gives its id.
  qint64 addFileWith(const QString& name, const QStringList& passages) {
    const qint64 id = addFile(name);
    db().execute("UPDATE file SET index_status = 'indexed' WHERE id = ?", id);
    QList<Chunk> chunks;
    int at = 0;
    for (const QString& text : passages) {
      chunks.append(Chunk{text, at, at + int(text.size())});
      at += int(text.size());
    }
    ChunkRepository(db()).appendChunks(id, chunks, nullptr, std::nullopt, ChunkSource::Text);
    return id;
  }

  SearchResults search(const QString& query, const Scope& scope = nullptr, const QList<VectorHit>& meaning = {}) {
    return SearchRepository(db()).search(query, scope, meaning);
  }

  // The full-text passes among the statements logged.
  static qsizetype matchPasses(const StatementLog& log) {
    qsizetype n = 0;
    for (const QString& sql : log.statements()) n += sql.contains(QLatin1String("MATCH")) ? 1 : 0;
    return n;
  }

  static const FileGroup* groupOf(const SearchResults& results, qint64 fileId) {
    for (const FileGroup& group : results.groups) {
      if (group.fileId == fileId) return &group;
    }
    return nullptr;
  }
};

}  // namespace cartolan::test
