// A one-line notice of the key screens: an 18-point glyph and, beside it, a
// wrapped text in small type of medium weight. The information form has the
// outlined "i" in the muted colour and text in the default colour; the
// success form a check in the accent colour with text in it; the problem form
// the warning sign with text in the warning colour.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace cartolan {

class NoticeLine : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { information, success, problem };

  explicit NoticeLine(Kind kind, const QString& text = QString(), QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;
  Kind kind() const { return m_kind; }
  QLabel* label() const { return m_text; }

 private:
  Kind m_kind;
  QLabel* m_text = nullptr;
};

}  // namespace cartolan
