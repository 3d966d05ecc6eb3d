// One note as a compact row under a file or a category: an icon, up to three
// lines of its words, and its page. Clicking it opens the note in the editor
// and stores what the user decided; a sealed note (its text came from
// another device and cannot be opened here) has no action.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <functional>

#include "data/note_repository.h"

namespace cartolan {

class CartolanDatabase;

class AnchoredNoteRow : public QAbstractButton {
  Q_OBJECT
 public:
  // onChanged runs after the editor closed with a result, whether or not
  // anything was written, while the row is still shown; the owner reads its
  // notes again. The database must outlive every editor the row opens.
  AnchoredNoteRow(CartolanDatabase& database, Note note, std::function<void()> onChanged, QWidget* parent = nullptr);

  const Note& note() const { return m_note; }
  bool isTappable() const { return !m_note.sealed; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void open();

  CartolanDatabase& m_database;
  Note m_note;
  std::function<void()> m_onChanged;
};

// The notes section of a file's or a category's page: the heading "Notes",
// or "Notes · <n>", the buttons "Write a note" and "Connect an existing
// note", then a panel with `emptyText` or one row per note. The controls are
// named "<prefix>-notes-heading", "<prefix>-write-note", "<prefix>-connect-note"
// and "<prefix>-no-notes", the rows "note:<id>". The actions run guarded
// against `owner`; `changed` after a row's editor closed.
struct NotesSectionActions {
  std::function<void()> write;
  std::function<void()> connect;
  std::function<void()> changed;
};
QWidget* notesSection(CartolanDatabase& database, const QList<Note>& notes, const QString& prefix,
                      const QString& emptyText, const NotesSectionActions& actions, QWidget* owner, QWidget* parent);

}  // namespace cartolan
