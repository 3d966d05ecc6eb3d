// The sheet that puts tags on one file and takes them off: every tag of the
// library as a tick row, ticked when the file carries it, and "New", which
// asks for a name and puts that tag (an existing one of the name, whatever
// its letter case, or a new one) on the file. Opened from the file's page and
// by pressing and holding a file in a list; its caller reads its own data
// again when it closes.
#pragma once

#include <QCoroTask>
#include <QString>

#include "ui/kit/navigator.h"

class QVBoxLayout;

namespace cartolan {

namespace sqlite {
class Connection;
}

// The sheet's page. It keeps nothing between builds: every build reads all
// tags and the file's tags afresh. Tag names are outside text, shown as they
// stand. Each tick row is named "tag:<id>".
class TagPickerSheet : public Page {
  Q_OBJECT
 public:
  // The connection must outlive the sheet.
  TagPickerSheet(sqlite::Connection& connection, qint64 fileId, QWidget* parent = nullptr);

  // Reads the tags again and shows them in place of the rows shown.
  void rebuild();

 private:
  void toggle(qint64 tagId);
  void addNew();

  sqlite::Connection& m_connection;
  qint64 m_fileId;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_body = nullptr;
};

// Opens the sheet over the navigator of `context`'s window and ends when it
// closes, however it was closed. Throws at once when `context` is on no
// navigator.
QCoro::Task<> showTagPicker(QWidget* context, sqlite::Connection& connection, qint64 fileId);

}  // namespace cartolan
