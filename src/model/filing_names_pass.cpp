#include "model/filing_names_pass.h"

#include <QList>

#include <optional>
#include <string>
#include <utility>

#include "data/cartolan_database.h"
#include "data/sqlite/statement.h"
#include "model/sealing.h"

namespace cartolan {

namespace {

// A note with a sealed version from another device beside it, as read before
// the version is opened.
struct ConflictRow {
  qint64 id = 0;
  std::optional<QString> uid;
  QString text;
  std::optional<QString> targetKind;
  std::optional<QString> targetKey;
  std::optional<QString> baseTextHash;
  std::optional<QString> baseTargetKind;
  std::optional<QString> baseTargetKey;
  QString sealedTheirs;
  std::optional<qint64> conflictUpdatedAt;
  std::optional<QString> conflictTargetKind;
  std::optional<QString> conflictTargetKey;
};

using Anchor = std::pair<std::optional<QString>, std::optional<QString>>;

// The outcome of judging a conflict that one side alone changed: which side's
// text and which side's anchor the merged note takes.
struct Merge {
  bool takeTheirText = false;
  bool takeTheirAnchor = false;

  // None when the conflict is real: both texts changed, both anchors moved
  // to different places, or there is no agreed version to judge against.
  static std::optional<Merge> of(const ConflictRow& row, const QString& mine, const QString& theirs) {
    if (!row.baseTextHash || !row.conflictTargetKind) return std::nullopt;
    const bool theirTextChanged = noteWordsHash(theirs) != *row.baseTextHash;
    const bool myTextChanged = noteWordsHash(mine) != *row.baseTextHash;
    if (theirTextChanged && myTextChanged) return std::nullopt;
    const Anchor base{row.baseTargetKind, row.baseTargetKey};
    const Anchor their{row.conflictTargetKind, row.conflictTargetKey};
    const Anchor my{row.targetKind, row.targetKey};
    const bool theirAnchorMoved = their != base;
    const bool myAnchorMoved = my != base;
    if (theirAnchorMoved && myAnchorMoved && their != my) return std::nullopt;
    return Merge{theirTextChanged, theirAnchorMoved};
  }
};

// Whether the other side's version lies where this note lies. A version that
// came without an anchor of its own is taken to lie here.
bool anchorsAgree(const ConflictRow& row) {
  if (!row.conflictTargetKind) return true;
  return Anchor{row.conflictTargetKind, row.conflictTargetKey} == Anchor{row.targetKind, row.targetKey};
}

struct Judged {
  ConflictRow row;
  QString theirs;
};

struct Merged {
  ConflictRow row;
  QString theirs;
  Merge merge;
};

}  // namespace

QString noteWordsHash(const QString& text) {
  return QString::fromLatin1(sealing::sha256(text.toUtf8()).toHex());
}

// --- names ------------------------------------------------------------------

FilingNamesPass::FilingNamesPass(sqlite::Connection& connection, FilingNamesRef& names)
    : m_connection(connection), m_names(names) {}

int FilingNamesPass::openAll() {
  if (!m_names.sealed()) return 0;
  const FilingNames& names = m_names.names;
  QList<std::pair<qint64, QString>> opened;
  {
    sqlite::Statement query = m_connection.prepare(
        "SELECT id, enc_name FROM category WHERE trim(name) = '' AND enc_name IS NOT NULL AND enc_name <> ''");
    while (query.step()) {
      const std::optional<QString> name = names.open(query.row().text(1));
      if (name && !name->trimmed().isEmpty()) opened.append({query.row().integer(0), *name});
    }
  }
  // Outside the marker: the log queues each category, and the next push sends
  // its name sealed afresh with its keyed hash.
  sqlite::Statement update = m_connection.prepare("UPDATE category SET name = ? WHERE id = ?");
  for (const auto& [id, name] : opened) update.bindAll(name, id).execute();
  return int(opened.size());
}

// --- descriptions -----------------------------------------------------------

FilingDescriptionsPass::FilingDescriptionsPass(sqlite::Connection& connection, FilingNamesRef& names)
    : m_connection(connection), m_names(names) {}

int FilingDescriptionsPass::openAll() {
  if (!m_names.sealed()) return 0;
  const FilingDescriptions descriptions(m_names.names.key());
  // A text to store, or none to drop the received description.
  QList<std::pair<qint64, std::optional<QString>>> writes;
  {
    sqlite::Statement query = m_connection.prepare(
        "SELECT id, enc_desc, description, desc_synced FROM category WHERE enc_desc IS NOT NULL AND enc_desc <> ''");
    while (query.step()) {
      const sqlite::Row row = query.row();
      const qint64 id = row.integer("id");
      if (row.optionalText("description").value_or(QString()) != row.optionalText("desc_synced").value_or(QString())) {
        writes.append({id, std::nullopt});  // a local edit waits to be sent and wins
        continue;
      }
      if (const std::optional<QString> text = descriptions.open(row.text("enc_desc"))) writes.append({id, *text});
    }
  }
  if (writes.isEmpty()) return 0;
  return CartolanDatabase::whileApplying(m_connection, [&] {
    sqlite::Statement drop = m_connection.prepare("UPDATE category SET enc_desc = NULL WHERE id = ?");
    sqlite::Statement store =
        m_connection.prepare("UPDATE category SET description = ?, desc_synced = ?, enc_desc = NULL WHERE id = ?");
    int opened = 0;
    for (const auto& [id, text] : writes) {
      if (!text) {
        drop.bind(1, id).execute();
        continue;
      }
      store.bindAll(*text, *text, id).execute();
      ++opened;
    }
    return opened;
  });
}

// --- notes ------------------------------------------------------------------

FilingNotesPass::FilingNotesPass(sqlite::Connection& connection, FilingNamesRef& names)
    : m_connection(connection), m_names(names) {}

int FilingNotesPass::openAll() {
  if (!m_names.sealed()) return 0;
  const FilingNotes notes(m_names.names.key());
  const int opened = openTexts(notes);
  stampAgreedTexts();
  return opened + judgeConflicts(notes);
}

int FilingNotesPass::openTexts(const FilingNotes& notes) {
  QList<std::pair<qint64, OpenedNote>> opened;
  {
    sqlite::Statement query = m_connection.prepare(
        "SELECT id, enc_text FROM note WHERE trim(text) = '' AND enc_text IS NOT NULL AND enc_text <> ''");
    while (query.step())
      if (std::optional<OpenedNote> note = notes.open(query.row().text(1)))
        opened.append({query.row().integer(0), std::move(*note)});
  }
  if (opened.isEmpty()) return 0;
  CartolanDatabase::whileApplying(m_connection, [&] {
    sqlite::Statement update = m_connection.prepare(
        "UPDATE note SET text = ?, enc_text = NULL, context_label = ifnull(?, context_label) WHERE id = ?");
    for (const auto& [id, note] : opened) update.bindAll(note.t, note.c, id).execute();
  });
  return int(opened.size());
}

// A note whose local version is the one last agreed with the service gets
// that text's hash, and its anchor as the agreed one where none is recorded.
void FilingNotesPass::stampAgreedTexts() {
  QList<std::pair<qint64, QString>> agreed;
  {
    sqlite::Statement query = m_connection.prepare(
        "SELECT id, text FROM note WHERE base_text_hash IS NULL AND base_updated_at IS NOT NULL"
        " AND updated_at = base_updated_at AND trim(text) <> '' AND (enc_text IS NULL OR enc_text = '')");
    while (query.step()) agreed.append({query.row().integer(0), noteWordsHash(query.row().text(1))});
  }
  if (agreed.isEmpty()) return;
  CartolanDatabase::whileApplying(m_connection, [&] {
    sqlite::Statement update = m_connection.prepare(
        "UPDATE note SET base_text_hash = ?, base_target_kind = ifnull(base_target_kind, target_kind),"
        " base_target_key = CASE WHEN base_target_kind IS NULL THEN target_key ELSE base_target_key END"
        " WHERE id = ?");
    for (const auto& [id, hash] : agreed) update.bindAll(hash, id).execute();
  });
}

int FilingNotesPass::judgeConflicts(const FilingNotes& notes) {
  QList<Judged> settled, real;
  QList<Merged> merged;
  {
    sqlite::Statement query = m_connection.prepare(
        "SELECT id, uid, text, target_kind, target_key, base_text_hash, base_target_kind, base_target_key,"
        " conflict_enc_text, conflict_updated_at, conflict_target_kind, conflict_target_key FROM note"
        " WHERE conflict_enc_text IS NOT NULL AND conflict_enc_text <> ''"
        " AND (conflict_text IS NULL OR trim(conflict_text) = '')");
    while (query.step()) {
      const sqlite::Row r = query.row();
      ConflictRow row{r.integer("id"),
                      r.optionalText("uid"),
                      r.optionalText("text").value_or(QString()),
                      r.optionalText("target_kind"),
                      r.optionalText("target_key"),
                      r.optionalText("base_text_hash"),
                      r.optionalText("base_target_kind"),
                      r.optionalText("base_target_key"),
                      r.text("conflict_enc_text"),
                      r.optionalInteger("conflict_updated_at"),
                      r.optionalText("conflict_target_kind"),
                      r.optionalText("conflict_target_key")};
      const std::optional<OpenedNote> opened = notes.open(row.sealedTheirs);
      if (!opened) continue;
      const QString& mine = row.text;
      if (opened->t == mine && anchorsAgree(row))
        settled.append({std::move(row), opened->t});
      else if (const std::optional<Merge> merge = Merge::of(row, mine, opened->t))
        merged.append({std::move(row), opened->t, *merge});
      else
        real.append({std::move(row), opened->t});
    }
  }

  if (!settled.isEmpty() || !real.isEmpty()) {
    CartolanDatabase::whileApplying(m_connection, [&] {
      // Both versions are shown and the user chooses.
      sqlite::Statement show = m_connection.prepare("UPDATE note SET conflict_text = ? WHERE id = ?");
      for (const Judged& j : real) show.bindAll(j.theirs, j.row.id).execute();
      // The same text in the same place on both sides: the other version
      // becomes the agreed one. The same text in two places is no such
      // agreement: it is merged when one side alone moved the note, and is
      // otherwise the user's to choose.
      sqlite::Statement settle = m_connection.prepare(
          "UPDATE note SET conflict_enc_text = NULL, conflict_text = NULL, conflict_updated_at = NULL,"
          " base_updated_at = ifnull(?, base_updated_at), base_text_hash = ?,"
          " base_target_kind = ifnull(conflict_target_kind, target_kind),"
          " base_target_key = CASE WHEN conflict_target_kind IS NULL THEN target_key ELSE conflict_target_key END,"
          " conflict_target_kind = NULL, conflict_target_key = NULL, conflict_target_id = NULL,"
          " conflict_page_no = NULL WHERE id = ?");
      for (const Judged& j : settled)
        settle.bindAll(j.row.conflictUpdatedAt, noteWordsHash(j.row.text), j.row.id).execute();
    });
  }

  // Outside the marker: the merged note, newer than both versions and based on
  // the other side's, is queued, and so is the removal of the copies the
  // service kept of either version beside it.
  for (const Merged& m : merged) {
    const auto column = [&](const char* own, const char* theirs) {
      return std::string(m.merge.takeTheirAnchor ? theirs : own);
    };
    const std::string sql =
        "UPDATE note SET text = ?, target_kind = " + column("target_kind", "conflict_target_kind") +
        ", target_key = " + column("target_key", "conflict_target_key") +
        ", target_id = " + column("target_id", "conflict_target_id") +
        ", page_no = " + column("page_no", "conflict_page_no") +
        ", updated_at = max(updated_at, conflict_updated_at) + 1, base_updated_at = conflict_updated_at,"
        " base_text_hash = ?, base_target_kind = conflict_target_kind, base_target_key = conflict_target_key,"
        " conflict_enc_text = NULL, conflict_text = NULL, conflict_updated_at = NULL, conflict_target_kind = NULL,"
        " conflict_target_key = NULL, conflict_target_id = NULL, conflict_page_no = NULL WHERE id = ?";
    m_connection.execute(sql, m.merge.takeTheirText ? m.theirs : m.row.text, noteWordsHash(m.theirs), m.row.id);
    if (m.row.uid)
      m_connection.execute("DELETE FROM note WHERE superseded_by = ? AND text IN (?, ?)", *m.row.uid, m.row.text,
                           m.theirs);
  }
  return int(settled.size() + merged.size() + real.size());
}

// --- all of them ------------------------------------------------------------

QCoro::Task<int> openEverythingOpenable(sqlite::Connection& connection, FilingNamesRef& names) {
  int opened = FilingNamesPass(connection, names).openAll();
  opened += FilingDescriptionsPass(connection, names).openAll();
  opened += FilingNotesPass(connection, names).openAll();
  co_return opened;
}

}  // namespace cartolan
