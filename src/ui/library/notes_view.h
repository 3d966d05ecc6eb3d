// The Notes tab of the library: every note the user has, wherever it was
// written (on a document, on a category, about an answer or a citation, or on
// nothing in particular), as one list of cards. From here the user reads and
// edits notes, writes a note on nothing in particular, connects such a note to
// a document, disconnects a note from its document or category, opens what a
// note is about, and settles notes that two devices changed before a sync.
//
// The notes are read when the view is made, after every change it makes and
// whenever its owner passes a new version number; never on a plain redraw,
// and not when a page opened through a callback closes. Which cards are open
// is kept for as long as the view lives, across every re-read. Every action
// is guarded: its failure shows in a snack bar and changes nothing else.
//
// User-interface thread only; the database must outlive the view and every
// note editor it opens.
#pragma once

#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "data/note_repository.h"
#include "data/note_sort.h"
#include "data/sort_memory.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace cartolan {

class CartolanDatabase;
class SortedListPane;
namespace sqlite {
class Connection;
}

// What a note is about, as its card shows it.
struct NoteAnchor {
  enum class Icon { answer, note, quote, elsewhere, category, document };
  Icon icon = Icon::note;
  QString label;
  bool muted = false;

  bool operator==(const NoteAnchor&) const = default;
};

// The anchor of a note: an online answer's question for a note about one that
// is attached to nothing, "On its own" for other notes on nothing, "A
// Vantorel answer" or "A Vantorel source" for notes on the service's material
// without a label, "A file not on this device" for a note whose file or
// category has no id here, else the category's name ("A category" when the
// row is gone, "Unnamed category" while its name is still sealed) or the
// file's display name ("A document" when the row or its name is missing).
// Runs one query for notes on categories and files.
NoteAnchor anchorOf(sqlite::Connection& db, const Note& note);

// The words of a note as the list shows them: its plain text, trimmed.
QString notePreview(const Note& note);

class NotesView : public QWidget {
  Q_OBJECT
 public:
  using OpenById = std::function<void(qint64 id)>;

  // `openFile` and `openCategory` open the page of a file or a category (the
  // owner pushes it); the view reads nothing again when those pages close.
  NotesView(int version, CartolanDatabase& database, OpenById openFile, OpenById openCategory,
            QWidget* parent = nullptr);
  ~NotesView() override;

  int version() const { return m_version; }
  // A number other than the current one reads the notes again.
  void setVersion(int version);

  // The notes as last read, most recently updated first.
  const QList<Note>& notes() const { return m_notes; }
  // The notes in the order shown.
  const QList<Note>& shown() const { return m_shown; }
  SortOrder<NoteSort> sortOrder() const { return m_sort; }
  // The ids of the open cards.
  const QSet<qint64>& openCards() const { return m_open; }
  bool isBusy() const { return m_busy; }
  QScrollArea* list() const;

  // The view's actions, as its controls start them.
  void chooseSort(NoteSort sort, bool descending);
  void toggleCard(qint64 noteId);
  void openNote(qint64 noteId);
  void writeNote();
  void connectToDocument(qint64 noteId);
  void disconnect(qint64 noteId);
  enum class Settle { mine, theirs, both };
  void settle(qint64 noteId, Settle choice);

 private:
  void load();
  void redraw();
  QWidget* card(const Note& note);
  QWidget* fixedCard(const Note& note);
  QWidget* openableCard(const Note& note);
  QWidget* anchorLine(const Note& note, const NoteAnchor& anchor);
  QWidget* conflictBox(const Note& note);
  QWidget* buttonsOf(const Note& note);
  std::optional<Note> find(qint64 noteId) const;

  CartolanDatabase& m_database;
  OpenById m_openFile;
  OpenById m_openCategory;
  int m_version;
  QList<Note> m_notes;
  QList<Note> m_shown;
  SortOrder<NoteSort> m_sort{NoteSort::edited, true};
  QSet<qint64> m_open;
  bool m_busy = false;

  SortedListPane* m_pane = nullptr;
  QPushButton* m_write = nullptr;
};

}  // namespace cartolan
