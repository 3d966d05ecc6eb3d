// The note editor: the one page through which every note is written or
// changed. It edits one body and gives back what the user decided (store
// this text, delete the note, or nothing); it never touches the database.
//
// A rich editor (new notes, private notes) edits a QTextDocument with a
// formatting toolbar; its result is the plain text alone when nothing is
// formatted, else the stored rich form of RichNote. A plain editor (notes kept
// with Vantorel, which travel in the clear) edits plain text. A body written
// by a newer version of the program opens read-only. Leaving the page in any
// way (the back arrow, the mouse's back button, Escape) is "Done".
#pragma once

#include <QCoroTask>
#include <QMetaType>
#include <QString>
#include <optional>

#include "model/rich_note.h"
#include "ui/kit/navigator.h"

class QPlainTextEdit;
class QTextEdit;
class QToolButton;

namespace cartolan {

class RichNoteEdit;

// What the editor gives back. No result at all means the note stays as it is.
struct NoteEditorResult {
  std::optional<QString> text;  // the body to store; none when deleted
  bool deleted = false;
};

class NoteEditorScreen : public Page {
  Q_OBJECT
 public:
  // storedText: the body exactly as stored ("" for a new note); title: "New
  // note" or "Note"; rich: the note may carry formatting.
  NoteEditorScreen(QString storedText, QString title, bool rich, QWidget* parent = nullptr);
  ~NoteEditorScreen() override;

  // Rich flag set, no delta opened, and the stored text looks like a rich note
  // (starts with "{" and holds "cartolan_note"): a newer version's note.
  bool isReadOnly() const { return m_readOnly; }
  bool isRichMode() const { return m_rich && !m_readOnly; }

  // The text "Done" stores. Unchanged, it is the stored text exactly (so
  // opening and closing writes nothing), except for a note whose delta could
  // not be read, which gives its words. Otherwise: in plain mode the field as
  // typed; in rich mode "" when blank, else the words, or the rich form when
  // some of them are formatted.
  QString body() const;

  // "Done" and "Delete"; the first of them (or of their keys) closes the page,
  // later ones do nothing. A read-only editor closes with no result.
  void done();
  void deleteNote();
  bool isClosed() const { return m_closed; }

  // The back of the navigator is "Done"; the page never lets it pop it.
  bool allowsBack() override;

  // For tests and the pictures: the editing area of the mode in force.
  QTextEdit* richEditor() const;
  QPlainTextEdit* plainEditor() const { return m_plain; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeAppBar(const QString& title);
  QWidget* makeNotice();
  QWidget* makeToolbar();
  void load();
  void updateToolbar();
  void toggleList(bool ordered);
  void clearFormatting();
  void editLink();

  QString m_stored;
  RichNote m_opened;
  bool m_rich;
  bool m_readOnly;
  bool m_fallback = false;  // the delta could not be read: the words alone
  bool m_closed = false;
  RichNoteEdit* m_editor = nullptr;  // rich mode
  QPlainTextEdit* m_plain = nullptr;  // plain mode
  bool m_focused = false;
};

// Opens the editor on the navigator of `context`'s window and gives its
// result, or none when it closed without one. Ends with std::logic_error when
// `context` is on no navigator.
QCoro::Task<std::optional<NoteEditorResult>> editNote(QWidget* context, QString storedText, QString title, bool rich);

}  // namespace cartolan

Q_DECLARE_METATYPE(cartolan::NoteEditorResult)
