// The filing outbox: turns the library's change log (table sync_outbox, filled
// by the schema's triggers) into push pages for the service: categories with
// their sealed names, name hashes and sealed descriptions, the links of files
// to categories and tags (each file named by its content fingerprint) and
// notes with their sealed texts. Names, descriptions and note texts leave only
// sealed under the filing key; without a key, categories go with the unkeyed
// name hash only and notes wait.
//
// Rows are read and cleared by rowid: a thing changed again while its page is
// out is queued again under a new rowid and survives clear(). Rows that cannot
// be sent yet (notes without a key, notes on pictures or on an anchor without
// a key, links of files without a fingerprint) stay queued.
//
// User-interface thread only, over the main connection (where the keyword-rule
// SQL function lives). Database errors pass to the caller.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "data/sqlite/connection.h"
#include "model/filing_texts.h"

namespace cartolan {

// One change ready to send.
struct FilingChange {
  qint64 rowid = 0;  // the sync_outbox row it came from
  // Its group in the push body: "categories", "file_categories", "file_tags"
  // or "notes".
  QString kind;
  QJsonObject payload;
  // For a category change that carries a new description: the plain text sent.
  std::optional<QString> description;

  bool isDeletion() const { return payload.value(QStringLiteral("deleted")).toBool(false); }
};

// The changes of one push page, in outbox order.
struct FilingBatch {
  QList<FilingChange> changes;

  bool isEmpty() const { return changes.isEmpty(); }
  // The push body: one list of payloads per kind that occurs, in batch order;
  // an empty object for an empty batch.
  QJsonObject toJson() const;
  QList<qint64> rowids() const;
};

class FilingOutbox {
 public:
  // The most changes of one page, and the most outbox rows read for it.
  static constexpr int kPageChanges = 500;
  static constexpr int kRowsRead = 20000;

  // Both are borrowed and must outlive the outbox; `names` is the holder
  // shared with the other parts of the same exchange.
  FilingOutbox(sqlite::Connection& connection, FilingNamesRef& names);

  // Prepares the outbox (uids, rule memberships, descriptions the service
  // lacks), then builds the next page of at most 500 changes.
  FilingBatch pending();
  // Records what the service accepted of a page, with the sync-apply marker
  // set: sent descriptions (when the service keeps "enc_desc") and the agreed
  // version of each sent note not in `keptBoth`. A description or note changed
  // again meanwhile keeps its old state.
  void acknowledge(const QList<FilingChange>& changes, const QSet<QString>& keptBoth,
                   const QSet<QString>& knownFields);
  // Deletes the given outbox rows, one by one.
  void clear(const QList<qint64>& rowids);
  // Rows waiting, sendable or not.
  qint64 pendingCount();

  // The service said it stores sealed descriptions ("enc_desc" among the
  // setting "filing_server_knows").
  bool serverKnowsDescriptions();
  // Queues categories whose description the service lacks (only with a key,
  // and only when the service keeps descriptions); gives the rows added.
  int announceDescriptions();
  // Queues the changes of membership by folder and keyword rules since the
  // last announcement (and of direct links), a file that went absent as a
  // removal; gives the rows queued.
  int announceRuleMatches();
  // Gives every category and note without a uid a new one, and notes on a
  // category without a key their category's uid (logged as changes).
  void sweepUids();

 private:
  std::optional<FilingChange> categoryChange(qint64 rowid, bool gone, std::optional<qint64> id,
                                             const std::optional<QString>& uid);
  std::optional<FilingChange> fileCategoryChange(qint64 rowid, bool gone, std::optional<qint64> fileId,
                                                 std::optional<qint64> categoryId);
  std::optional<FilingChange> fileTagChange(qint64 rowid, bool gone, std::optional<qint64> fileId,
                                            std::optional<qint64> tagId);
  std::optional<FilingChange> noteChange(qint64 rowid, bool gone, std::optional<qint64> id,
                                         const std::optional<QString>& uid);

  sqlite::Connection& m_connection;
  FilingNamesRef& m_names;
};

// Queues again everything that leaves this device sealed or keyed under the
// filing key: every category (name and hash), every description (as not yet
// agreed), every note with a readable text and every tag link. After the key
// is replaced, what went out under the old one is sent under the new one, so
// the other devices can open it.
void queueEverythingSealed(sqlite::Connection& connection);
// Queues the whole of the library's filing as never sent: everything above,
// every file's category links, and every membership by folder and keyword
// rules (announced afresh). For a service account that has none of it yet.
void queueEverythingAsNew(sqlite::Connection& connection);

}  // namespace cartolan
