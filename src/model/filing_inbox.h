// The filing inbox: applies the filing changes pulled from the service to the
// library: categories (created, updated, merged with a local twin of the same
// name, or deleted), the links of files to categories and tags, and notes
// (created, replaced, deleted, or kept beside the local version as a
// conflict). Names, descriptions and note texts arrive sealed and are stored
// sealed; the opening passes open them once the key is here.
//
// Files are named by their content fingerprint, so a link can arrive before
// its file has been fingerprinted here, or before its category: such links are
// held in table filing_inbox and applied by a later release.
//
// Every write belongs inside the sync-apply marker, so the change log does not
// send received changes back: the caller wraps apply() in
// CartolanDatabase::whileApplying; releaseWaiting() sets the marker itself. The
// one exception is a merge, which queues the deletion of the losing uid.
//
// User-interface thread only, over the main connection. Database errors pass to
// the caller; so does FilingPageError for a field of the wrong JSON type. What
// was applied before the error stays.
//
// A pulled deletion never removes a note edited here and not yet agreed with
// the service: the note stays with its text, is taken as one the service no
// longer holds, and goes out again, as an edit meeting an edit keeps the
// local version.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "data/sqlite/connection.h"
#include "data/user_error.h"
#include "model/filing_texts.h"

namespace cartolan {

// A pulled page this version cannot read: a field of the wrong JSON type, or
// (from the exchange) an answer that is no page at all. Like a database that
// cannot be written, it ends the exchange's filing half.
class FilingPageError : public UserError {
 public:
  FilingPageError();
};

// The counts of one application.
struct FilingApplied {
  int categories = 0;      // category items applied
  int fileCategories = 0;  // file-category links applied, held ones released included
  int fileTags = 0;        // file-tag links applied, held ones released included
  qint64 waiting = 0;      // links still held afterwards

  friend bool operator==(const FilingApplied&, const FilingApplied&) = default;
};

// Held category links without a local file, for one category uid: the count,
// and the category's trimmed name (none when no category here has that uid or
// its name is still sealed).
struct UnmatchedLinks {
  qint64 count = 0;
  std::optional<QString> name;

  friend bool operator==(const UnmatchedLinks&, const UnmatchedLinks&) = default;
};

class FilingInbox {
 public:
  // Both are borrowed and must outlive the inbox; `names` is the holder shared
  // with the other parts of the same exchange, whose key decides which name
  // hashes match local tags and categories.
  FilingInbox(sqlite::Connection& connection, FilingNamesRef& names);

  // Applies one pulled page ("categories", "file_categories", "file_tags",
  // "notes"), then releases the held links that can be applied now. Run inside
  // the sync-apply marker; it has no suspension point.
  FilingApplied apply(const QJsonObject& page);
  // Applies `page` as apply() does, in steps of at most `slice` items: each
  // step is one transaction inside the sync-apply marker, and between steps
  // the window has its turn (with the marker off, so an edit made meanwhile
  // is logged for sending). A failure ends it with what was applied before
  // it kept, as apply() does.
  QCoro::Task<FilingApplied> applyInSlices(QJsonObject page, qsizetype slice = kSliceItems);
  static constexpr qsizetype kSliceItems = 500;
  // Applies every held link whose file and category or tag are here now, with
  // the sync-apply marker set for the time.
  FilingApplied releaseWaiting();

  // Links held.
  qint64 waitingCount();
  // Held links whose fingerprint matches no file of this library.
  qint64 unmatched();
  // Held category links without a local file, by category, most first.
  QList<UnmatchedLinks> unmatchedByCategory();

 private:
  struct Link;
  struct Released {
    int fileCategories = 0;
    int fileTags = 0;
  };

  bool applyCategory(const QJsonObject& item);
  void deleteCategory(const QString& uid);
  std::optional<qint64> twinOf(const QString& nameHash);
  std::optional<qint64> tagOf(const QString& group, const QString& nameHash);
  void forgetHashes();
  void mergeInto(qint64 twinId, const QString& twinUid, const std::optional<QString>& twinSyncedAt,
                 const QString& uid, const std::optional<QString>& updatedAt, const QString& parentUid, qint64 sort);
  void renameFrom(qint64 id, const QString& localName, const QString& nameHash,
                  const std::optional<QString>& sealedName);
  bool waitsToBeSent(const char* entity, qint64 id);
  // A change made here to this category, or to a file link into it, waits to be sent.
  bool categoryChangeWaits(qint64 id);
  // The link of this file to this category or tag, made here, waits to be sent.
  bool linkWaits(bool tag, qint64 fileId, qint64 otherId);
  // Runs `body` as one step of applyInSlices.
  template <class F>
  void inStep(F&& body);
  void queueAgain(const char* entity, qint64 id);
  void applyDescription(qint64 categoryId, const QJsonObject& item);
  void setParent(qint64 categoryId, const QString& parentUid);
  void settlePendingParents();
  std::optional<qint64> categoryByUidOrAlias(const QString& uid);
  bool makesCycle(qint64 categoryId, qint64 parentId);

  static Link linkOf(const QJsonObject& item, bool tag);
  bool applyLink(const Link& link);
  void holdLink(const Link& link);
  Released releaseHeld();

  void applyNote(const QJsonObject& item);
  void deleteNote(const QString& uid);
  std::optional<qint64> localAnchor(const QString& kind, const std::optional<QString>& key);

  // A prepared statement of this inbox, made on first use and reused.
  sqlite::Statement& statement(std::string_view sql);

  sqlite::Connection& m_connection;
  FilingNamesRef& m_names;
  std::map<std::string_view, sqlite::Statement> m_statements;
  // The name hashes of the local categories (the first category of each hash,
  // in table order) and of the local tags (by group and hash), made once per
  // application rather than once per received item.
  std::optional<QHash<QString, qint64>> m_categoryHashes;
  std::optional<QHash<std::pair<QString, QString>, qint64>> m_tagHashes;
  // The connection's change count when the last step ended: a different count
  // at the next step means the library changed meanwhile, hashes and all.
  qint64 m_changesAfterStep = -1;
};

}  // namespace cartolan
