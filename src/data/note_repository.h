// The user's notes (table note): on a file (optionally one page of it), on a
// category, about an answer, on an online answer or cited passage, or free
// standing; and the choices that settle a note changed on two devices.
//
// Anchors: a file note holds the file's id and its content hash, a category
// note the category's id and uid. The hash and the uid are what other devices
// understand; a note written before the file was fingerprinted holds no key
// until attach() fills it in. Bodies are stored exactly as given (see
// model/rich_note.h for their form); this repository never reads into them.
//
// User-interface thread only, over the shared connection. Database errors
// (sqlite::Error, including the table's CHECK refusals) pass to the caller.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

#include "data/sqlite/connection.h"

namespace cartolan {

// What a note is written on; stored by name in note.target_kind.
enum class NoteTarget { file, category, image, none, answer, citation };
// Whose material a note is about; stored by name in note.scope. "private" is a
// C++ keyword, hence the trailing underscore; its stored name is "private".
enum class NoteScope { private_, vantorel };

QString nameOf(NoteTarget target);
QString nameOf(NoteScope scope);

struct Note {
  qint64 id = 0;
  std::optional<QString> uid;
  NoteTarget target = NoteTarget::none;
  NoteScope scope = NoteScope::private_;
  std::optional<QString> contextLabel;
  std::optional<qint64> targetId;
  std::optional<QString> targetKey;
  QString text;  // the stored body
  qint64 createdAt = 0;
  qint64 updatedAt = 0;
  std::optional<qint64> pageNo;
  // The body came sealed from another device and is not opened yet: enc_text
  // is non-empty and text is blank.
  bool sealed = false;
  std::optional<QString> conflictText;
  std::optional<qint64> conflictTime;

  // Another device's version waits beside this one. A conflict still sealed
  // (no conflict text yet) is not one for the user.
  bool conflicted() const { return conflictText.has_value() && !conflictText->isEmpty(); }

  // Reads a row of "SELECT * FROM note". An unknown target kind throws
  // UserError; an unknown or NULL scope reads as private.
  static Note fromRow(const sqlite::Row& row);
  bool operator==(const Note&) const = default;
};

class NoteRepository {
 public:
  // Milliseconds since the epoch, UTC.
  using Clock = std::function<qint64()>;

  // The connection must outlive the repository. clock gives the times written
  // by creating, editing and connecting (the system clock unless given).
  explicit NoteRepository(sqlite::Connection& db, Clock clock = {});

  // Creating; each gives the new note's id. A file or category that does not
  // exist (yet) leaves the key NULL.
  qint64 onFile(qint64 fileId, const QString& body, std::optional<qint64> pageNo = std::nullopt);
  qint64 onCategory(qint64 categoryId, const QString& body);
  // A note of target none written from an answer of the user's own files; the
  // question, shortened by answerLabel(), is its context label.
  qint64 aboutAnswer(const QString& question, const QString& body);
  // A note of scope vantorel on an online answer (or, with citation, on a cited
  // passage): targetKey is the saved-item key, contextLabel stored unchanged.
  qint64 onVantorel(const QString& targetKey, const QString& body, const std::optional<QString>& contextLabel,
                    bool citation = false);
  // An empty note of target none.
  qint64 standalone();

  // Every note, most recently updated first.
  QList<Note> all();
  // The notes on a file: those without a page first, then by page, each by creation.
  QList<Note> onFileId(qint64 fileId);
  // The notes on a category, by creation.
  QList<Note> onCategoryId(qint64 categoryId);
  // The notes of target none, most recently updated first.
  QList<Note> connectable();

  void edit(qint64 noteId, const QString& body);
  void deleteNote(qint64 noteId);
  // Retarget a note; its page, scope and context label stay.
  void connectToFile(qint64 noteId, qint64 fileId);
  void connectToCategory(qint64 noteId, qint64 categoryId);
  // Makes the note one of target none.
  void disconnect(qint64 noteId);
  // Completes file anchors: keys of file notes whose file has been
  // fingerprinted since, and file ids of notes from another device that carry
  // only a content hash (the lowest id among the files with it, present or
  // not). Gives the number of notes changed.
  int attach();

  // The three choices on a conflicted note. Each runs in one transaction and
  // stamps the note with one more than the larger of its own time and the other
  // device's, so the result is newer than both; a missing note is left alone.
  // keepMine keeps the local text and target (it also runs on a note without
  // a conflict); keepTheirs takes the other device's text, and its target when
  // it has one; keepBoth, only with a conflict, adds the other device's text
  // as a new note beside the local one and then keeps the local one. keepBoth
  // gives the new note's id, or -1 when there was no conflict to keep.
  void keepMine(qint64 noteId);
  void keepTheirs(qint64 noteId);
  qint64 keepBoth(qint64 noteId);

  // The context label of a question: white space trimmed and each run made one
  // space; none when nothing is left; longer than 120 characters, its first
  // 119 followed by "…" (one less when the cut would split a surrogate pair).
  static std::optional<QString> answerLabel(const QString& question);

 private:
  enum class Choice { mine, theirs };

  qint64 insert(NoteScope scope, NoteTarget target, std::optional<qint64> targetId,
                const std::optional<QString>& targetKey, const std::optional<QString>& contextLabel,
                std::optional<qint64> pageNo, const QString& body, qint64 createdAt, qint64 updatedAt);
  std::optional<Note> byId(qint64 noteId);
  void resolve(const Note& note, Choice choice);
  void retarget(qint64 noteId, NoteTarget target, qint64 targetId, const std::optional<QString>& targetKey);
  std::optional<QString> fileKey(qint64 fileId);
  std::optional<QString> categoryKey(qint64 categoryId);
  QList<Note> notes(std::string_view sql, std::optional<qint64> id = std::nullopt);
  qint64 now() const { return m_clock(); }

  sqlite::Connection& m_db;
  Clock m_clock;
};

}  // namespace cartolan
