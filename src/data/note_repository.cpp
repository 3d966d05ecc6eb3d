/*
 * Builds and runs the SQL behind the notes, and turns rows back into Note values. Whatever reads
 * notes goes through one query helper and Note::fromRow, which finds columns by name, so those
 * queries select whole rows. New notes share one INSERT, and connecting shares one UPDATE that
 * writes target kind, id and key together. Settling a conflict reads the note, then writes one
 * UPDATE and clears matching copies, all inside an immediate transaction, because the later steps
 * rely on the values read first. Times come from the injected clock, except when a conflict is
 * settled, where they are computed from the two versions.
 */
#include "data/note_repository.h"
#include "data/text_cut.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <utility>

#include "data/sqlite/transaction.h"
#include "data/user_error.h"

namespace cartolan {

namespace {

// Counted in UTF-16 code units, as QString::size() does, with the closing "…" included.
constexpr qsizetype kLabelLength = 120;

// Used in both directions: nameOf() writes these names and Note::fromRow() looks them up. The
// queries below also spell out 'file', 'category' and 'none', so a changed name must change there
// and in the stored rows too.
constexpr std::array<std::pair<NoteTarget, const char*>, 6> kTargetNames{{
    {NoteTarget::file, "file"},
    {NoteTarget::category, "category"},
    {NoteTarget::image, "image"},
    {NoteTarget::none, "none"},
    {NoteTarget::answer, "answer"},
    {NoteTarget::citation, "citation"},
}};

// The other device's target counts only when it names a kind; an empty kind
// would otherwise be written into target_kind, which the table refuses.
constexpr const char* kTheirTargetSet = "ifnull(conflict_target_kind, '') <> ''";

// What every choice sets: the new time, the agreed base taken from the other
// device's version, and no conflict left. SQLite reads every right-hand side
// from the row as it was before the update.
QString settledColumns() {
  // The one condition fills both %1 places, so the base kind and base key are replaced together or
  // both kept. The coalesce matters for keepMine on a note without a conflict: there is no other
  // time to take, and the earlier base time stays. The caller must bind the new time as ?1.
  const QString set = QString::fromLatin1(kTheirTargetSet);
  return QStringLiteral(
             "updated_at = ?1, base_updated_at = coalesce(conflict_updated_at, base_updated_at),"
             " base_text_hash = NULL,"
             " base_target_kind = CASE WHEN %1 THEN conflict_target_kind ELSE base_target_kind END,"
             " base_target_key = CASE WHEN %1 THEN conflict_target_key ELSE base_target_key END,"
             " conflict_enc_text = NULL, conflict_text = NULL, conflict_updated_at = NULL,"
             " conflict_target_kind = NULL, conflict_target_key = NULL, conflict_target_id = NULL,"
             " conflict_page_no = NULL")
      .arg(set);
}

qint64 systemNow() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

QString nameOf(NoteTarget target) {
  for (const auto& [value, name] : kTargetNames)
    if (value == target) return QString::fromLatin1(name);
  return {};
}

QString nameOf(NoteScope scope) {
  return scope == NoteScope::vantorel ? QStringLiteral("vantorel") : QStringLiteral("private");
}

Note Note::fromRow(const sqlite::Row& row) {
  Note note;
  note.id = row.integer("id");
  note.uid = row.optionalText("uid");
  const QString kind = row.text("target_kind");
  const auto target = std::find_if(kTargetNames.begin(), kTargetNames.end(),
                                   [&](const auto& entry) { return kind == QLatin1String(entry.second); });
  // Throwing here also ends notes(), so a single such row makes the whole list fail instead of
  // being skipped.
  if (target == kTargetNames.end())
    throw UserError(QStringLiteral("A note in the library has an unknown target kind (\"%1\").").arg(kind));
  note.target = target->first;
  note.scope = row.text("scope") == QLatin1String("vantorel") ? NoteScope::vantorel : NoteScope::private_;
  note.contextLabel = row.optionalText("context_label");
  note.targetId = row.optionalInteger("target_id");
  note.targetKey = row.optionalText("target_key");
  note.text = row.text("text");
  note.createdAt = row.integer("created_at");
  note.updatedAt = row.integer("updated_at");
  note.pageNo = row.optionalInteger("page_no");
  note.sealed = !row.text("enc_text").isEmpty() && note.text.trimmed().isEmpty();
  note.conflictText = row.optionalText("conflict_text");
  note.conflictTime = row.optionalInteger("conflict_updated_at");
  return note;
}

// An empty std::function throws when it is called, so a missing clock is replaced here and now()
// can call m_clock without a test.
NoteRepository::NoteRepository(sqlite::Connection& db, Clock clock)
    : m_db(db), m_clock(clock ? std::move(clock) : Clock(systemNow)) {}

std::optional<QString> NoteRepository::answerLabel(const QString& question) {
  const QString label = question.simplified();
  if (label.isEmpty()) return std::nullopt;
  if (label.size() <= kLabelLength) return label;
  // The cut leaves room for the "…": a label of 120 stays whole, while one of 121 becomes 119 plus
  // the mark, 120 again.
  return leftWhole(label, kLabelLength - 1) + QStringLiteral("…");
}

qint64 NoteRepository::insert(NoteScope scope, NoteTarget target, std::optional<qint64> targetId,
                              const std::optional<QString>& targetKey, const std::optional<QString>& contextLabel,
                              std::optional<qint64> pageNo, const QString& body, qint64 createdAt,
                              qint64 updatedAt) {
  // The values bind by position and must keep the order of the column list. The two times are
  // separate parameters because keepBoth() gives a copy the original's creation time with a newer
  // update time.
  m_db.execute(
      "INSERT INTO note (scope, target_kind, target_id, target_key, context_label, page_no, text, created_at,"
      " updated_at) VALUES (?,?,?,?,?,?,?,?,?)",
      nameOf(scope), nameOf(target), targetId, targetKey, contextLabel, pageNo, body, createdAt, updatedAt);
  // Must directly follow the INSERT, since another insert on this connection would change the
  // answer.
  return m_db.lastInsertId();
}

std::optional<QString> NoteRepository::fileKey(qint64 fileId) {
  const auto value = m_db.queryValue("SELECT content_hash FROM file WHERE id = ?", fileId);
  // No such file and a file without a hash both end as no key. The NULL test has to come before
  // std::get, which throws when the value holds no string.
  if (!value || sqlite::isNull(*value)) return std::nullopt;
  return std::get<QString>(*value);
}

std::optional<QString> NoteRepository::categoryKey(qint64 categoryId) {
  const auto value = m_db.queryValue("SELECT uid FROM category WHERE id = ?", categoryId);
  if (!value || sqlite::isNull(*value)) return std::nullopt;
  return std::get<QString>(*value);
}

qint64 NoteRepository::onFile(qint64 fileId, const QString& body, std::optional<qint64> pageNo) {
  // Read once, so that a new note has equal creation and update times.
  const qint64 t = now();
  return insert(NoteScope::private_, NoteTarget::file, fileId, fileKey(fileId), std::nullopt, pageNo, body, t, t);
}

qint64 NoteRepository::onCategory(qint64 categoryId, const QString& body) {
  const qint64 t = now();
  return insert(NoteScope::private_, NoteTarget::category, categoryId, categoryKey(categoryId), std::nullopt,
                std::nullopt, body, t, t);
}

qint64 NoteRepository::aboutAnswer(const QString& question, const QString& body) {
  const qint64 t = now();
  return insert(NoteScope::private_, NoteTarget::none, std::nullopt, std::nullopt, answerLabel(question),
                std::nullopt, body, t, t);
}

qint64 NoteRepository::onVantorel(const QString& targetKey, const QString& body,
                                  const std::optional<QString>& contextLabel, bool citation) {
  const qint64 t = now();
  return insert(NoteScope::vantorel, citation ? NoteTarget::citation : NoteTarget::answer, std::nullopt, targetKey,
                contextLabel, std::nullopt, body, t, t);
}

qint64 NoteRepository::standalone() {
  const qint64 t = now();
  return insert(NoteScope::private_, NoteTarget::none, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                QString(), t, t);
}

// The SQL may hold one placeholder at most, and id must be given exactly when it does; SQLite
// numbers parameters from 1.
QList<Note> NoteRepository::notes(std::string_view sql, std::optional<qint64> id) {
  sqlite::Statement statement = m_db.prepare(sql);
  if (id) statement.bind(1, *id);
  QList<Note> out;
  while (statement.step()) out << Note::fromRow(statement.row());
  return out;
}

QList<Note> NoteRepository::all() { return notes("SELECT * FROM note ORDER BY updated_at DESC"); }

QList<Note> NoteRepository::onFileId(qint64 fileId) {
  // File and category ids share the target_id column and may be equal, so the kind has to be
  // tested as well. SQLite sorts NULL first, which puts the notes without a page at the top.
  return notes("SELECT * FROM note WHERE target_kind = 'file' AND target_id = ? ORDER BY page_no, created_at",
               fileId);
}

QList<Note> NoteRepository::onCategoryId(qint64 categoryId) {
  return notes("SELECT * FROM note WHERE target_kind = 'category' AND target_id = ? ORDER BY created_at",
               categoryId);
}

QList<Note> NoteRepository::connectable() {
  return notes("SELECT * FROM note WHERE target_kind = 'none' ORDER BY updated_at DESC");
}

void NoteRepository::edit(qint64 noteId, const QString& body) {
  // Only the body and time change; a waiting conflict stays open, and an id without a row changes
  // nothing.
  m_db.execute("UPDATE note SET text = ?, updated_at = ? WHERE id = ?", body, now(), noteId);
}

void NoteRepository::deleteNote(qint64 noteId) { m_db.execute("DELETE FROM note WHERE id = ?", noteId); }

void NoteRepository::retarget(qint64 noteId, NoteTarget target, qint64 targetId,
                              const std::optional<QString>& targetKey) {
  m_db.execute("UPDATE note SET target_kind = ?, target_id = ?, target_key = ?, updated_at = ? WHERE id = ?",
               nameOf(target), targetId, targetKey, now(), noteId);
}

void NoteRepository::connectToFile(qint64 noteId, qint64 fileId) {
  retarget(noteId, NoteTarget::file, fileId, fileKey(fileId));
}

void NoteRepository::connectToCategory(qint64 noteId, qint64 categoryId) {
  retarget(noteId, NoteTarget::category, categoryId, categoryKey(categoryId));
}

void NoteRepository::disconnect(qint64 noteId) {
  m_db.execute(
      "UPDATE note SET target_kind = 'none', target_id = NULL, target_key = NULL, updated_at = ? WHERE id = ?",
      now(), noteId);
}

int NoteRepository::attach() {
  // Gives a key to notes that have only an id. The EXISTS keeps out notes whose file has no hash
  // yet; they would otherwise be rewritten with NULL and counted as changed.
  const int keyed = m_db.execute(
      "UPDATE note SET target_key = (SELECT f.content_hash FROM file f WHERE f.id = note.target_id)"
      " WHERE target_kind = 'file' AND target_key IS NULL"
      " AND EXISTS (SELECT 1 FROM file f WHERE f.id = note.target_id AND f.content_hash IS NOT NULL)");
  // The opposite direction: with files 4 and 9 sharing a hash, a note holding only that hash gets
  // id 4. This needs a NULL id and the statement above needs a matching one, so no note is counted
  // twice. Neither statement touches updated_at.
  const int linked = m_db.execute(
      "UPDATE note SET target_id = (SELECT min(f.id) FROM file f WHERE f.content_hash = note.target_key)"
      " WHERE target_kind = 'file' AND target_id IS NULL"
      " AND EXISTS (SELECT 1 FROM file f WHERE f.content_hash = note.target_key)");
  return keyed + linked;
}

std::optional<Note> NoteRepository::byId(qint64 noteId) {
  const QList<Note> found = notes("SELECT * FROM note WHERE id = ?", noteId);
  if (found.isEmpty()) return std::nullopt;
  return found.first();
}

namespace {
// With times 1000 and 1500 the result is 1501; with 1000 and no conflict time, 1001. The clock is
// left out, so a device whose clock runs behind still gets a time later than both versions.
qint64 resolvedTime(const Note& note) { return std::max(note.updatedAt, note.conflictTime.value_or(0)) + 1; }
}  // namespace

// The note must have been read in the same transaction, before the UPDATE: its time and both texts
// are still needed here, after the row has lost them.
void NoteRepository::resolve(const Note& note, Choice choice) {
  QString sql = QStringLiteral("UPDATE note SET ");
  if (choice == Choice::theirs) {
    // The four target columns share one condition, so kind, key, id and page move together and
    // never mix two targets. Copying conflict_text in the same UPDATE that clears it works because
    // the right-hand sides see the old row.
    sql += QStringLiteral(
               "text = conflict_text,"
               " target_kind = CASE WHEN %1 THEN conflict_target_kind ELSE target_kind END,"
               " target_key = CASE WHEN %1 THEN conflict_target_key ELSE target_key END,"
               " target_id = CASE WHEN %1 THEN conflict_target_id ELSE target_id END,"
               " page_no = CASE WHEN %1 THEN conflict_page_no ELSE page_no END, ")
               .arg(QString::fromLatin1(kTheirTargetSet));
  }
  sql += settledColumns() + QStringLiteral(" WHERE id = ?2");
  m_db.execute(sql.toStdString(), resolvedTime(note), note.id);

  // Another device may have made a copy of this note while the two versions
  // disagreed; with the disagreement settled, a copy holding either text goes.
  if (note.uid) {
    // Compares with the texts as read, so the local text still counts after theirs has replaced
    // it. A copy whose text has since become different from both stays. Without a conflict both
    // places hold the local text.
    m_db.execute("DELETE FROM note WHERE superseded_by = ? AND text IN (?, ?)", *note.uid, note.text,
                 note.conflicted() ? *note.conflictText : note.text);
  }
}

void NoteRepository::keepMine(qint64 noteId) {
  // An immediate transaction takes the write lock at its start, so no other connection can change
  // the note between the read and the update.
  sqlite::inTransaction(m_db, sqlite::Transaction::Kind::Immediate, [&] {
    if (const std::optional<Note> note = byId(noteId)) resolve(*note, Choice::mine);
  });
}

void NoteRepository::keepTheirs(qint64 noteId) {
  sqlite::inTransaction(m_db, sqlite::Transaction::Kind::Immediate, [&] {
    const std::optional<Note> note = byId(noteId);
    // Without this test, a note with no conflict text would have its body overwritten by NULL or
    // an empty text.
    if (note && note->conflicted()) resolve(*note, Choice::theirs);
  });
}

qint64 NoteRepository::keepBoth(qint64 noteId) {
  // The copy and the settled original are written together: alone, the copy
  // would stand beside a conflict that is still open, and a second try would
  // copy it again.
  return sqlite::inTransaction(m_db, sqlite::Transaction::Kind::Immediate, [&]() -> qint64 {
    const std::optional<Note> note = byId(noteId);
    // A missing note gives -1 as well.
    if (!note || !note->conflicted()) return -1;
    // The copy takes the local note's target and page, even when the other device's version names
    // another. Its update time equals the one resolve() gives the original, as both are computed
    // from the same values.
    const qint64 copy = insert(note->scope, note->target, note->targetId, note->targetKey, note->contextLabel,
                               note->pageNo, *note->conflictText, note->createdAt, resolvedTime(*note));
    resolve(*note, Choice::mine);
    return copy;
  });
}

}  // namespace cartolan
