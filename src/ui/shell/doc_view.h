// A document of the program's own (the terms of use, the privacy policy)
// laid out from its blocks: headings (a level-1 heading is left out, the page
// title says it already), paragraphs, bullets with a round dot, rules, and
// tables as one card per row with the head's texts as labels. Text can be
// selected and copied; links open in the system's browser or mail program,
// and one that cannot be opened shows "Could not open " and its target in
// the snack bar. Each link is named "<text>, link to <target>": as its
// tooltip, and within the accessible name of the text that holds it.
#pragma once

#include <QList>
#include <QWidget>

#include "ui/shell/doc_blocks.h"

class QLabel;
class QVBoxLayout;

namespace cartolan {

class DocView : public QWidget {
  Q_OBJECT
 public:
  explicit DocView(const QList<DocBlock>& blocks, QWidget* parent = nullptr);

  // A block's runs as rich text for a label: bold, code and links marked,
  // everything else escaped.
  static QString richTextOf(const QString& text);

 private:
  QLabel* textLabel(const QString& text);
  void addTable(QVBoxLayout* column, const DocBlock& table);
  void openLink(const QString& target);
};

}  // namespace cartolan
