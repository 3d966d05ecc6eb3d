// The two small dialogs that only choose what to connect: a note connected to
// nothing, for a file's or a category's screen to take over, and a file of
// the library, for a note to be attached to. Each gives the chosen id, or
// none; the caller makes the connection through NoteRepository.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "ui/kit/navigator.h"

class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace cartolan {

class CartolanDatabase;
namespace sqlite {
class Connection;
}

// One row of a picker.
struct PickerRow {
  qint64 id = 0;  // a note id or a file id
  QString title;
  std::optional<QString> subtitle;
  bool sealed = false;  // a sealed note, shown with a lock

  bool operator==(const PickerRow&) const = default;
};

// The notes of target none, most recently updated first: a note about an
// online answer under its question with its words as subtitle, others by
// their words on one line ("Sealed note" or "Empty note" when there are none).
QList<PickerRow> noteRowsToConnect(CartolanDatabase& database);

// At most 200 present files by display name (byte order), those whose name
// holds the trimmed text (SQL LIKE: ASCII letters in either case, and "%" and
// "_" keep their pattern meaning); every present file for a blank text.
QList<PickerRow> fileRowsToConnect(sqlite::Connection& db, const QString& typed);

// A dialog of a title and rows to choose from: either a fixed list or a
// search over the text typed in its search field. A click on a row closes it
// with the row's id; "Cancel", Escape and a click outside close it with none.
class PickerDialog : public Page {
  Q_OBJECT
 public:
  using Search = std::function<QList<PickerRow>(const QString& typed)>;

  PickerDialog(QString title, QString emptyText, std::optional<QList<PickerRow>> rows, Search search,
               QWidget* parent = nullptr);

  // The rows shown now.
  const QList<PickerRow>& rows() const { return m_shown; }

  static constexpr int kWidth = 420;
  static constexpr int kHeight = 380;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  QString m_emptyText;
  std::optional<QList<PickerRow>> m_fixed;
  Search m_search;
  QLineEdit* m_field = nullptr;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_listColumn = nullptr;
  QList<PickerRow> m_shown;
};

// "Connect an existing note": gives the chosen note's id, or none.
QCoro::Task<std::optional<qint64>> pickNoteToConnect(QWidget* context, CartolanDatabase& database);
// "Connect to a document": gives the chosen file's id, or none.
QCoro::Task<std::optional<qint64>> pickFileToConnect(QWidget* context, CartolanDatabase& database);

}  // namespace cartolan
