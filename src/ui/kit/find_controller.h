// Find in page: the page's searchable texts (its blocks), the query, the
// matches and the current match. A screen hands it its blocks, draws each
// block with rangesIn() and scrolls to current() when it changes; the find
// bar edits the query. One changed() signal after every change.
//
// While find is closed nothing is highlighted and new blocks are stored
// without a search and without a signal; the query stays, so opening again
// finds the same word.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "data/text_folding.h"

namespace cartolan {

class FindController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  const QStringList& blocks() const { return m_blocks; }
  // How many texts of the page are not loaded yet, and so were not searched.
  int unloaded() const { return m_unloaded; }
  // The query as typed.
  const QString& text() const { return m_text; }
  bool isOpen() const { return m_open; }
  const QList<FindHit>& hits() const { return m_hits; }
  // The index of the current match in hits(); 0 when there are none.
  int currentIndex() const { return m_current; }
  // The current match, or none when there are no matches.
  std::optional<FindHit> current() const;

  // Stores the page's blocks. Equal blocks with an equal unloaded count
  // change nothing; otherwise, while open, searches again keeping the current
  // match where it can and signals.
  void setBlocks(const QStringList& blocks, int unloaded = 0);
  // Opens find, with the first match current; when already open, asks the
  // bar to select the whole query so that typing replaces it. Signals.
  void open();
  // Closes find, dropping the matches but keeping the query; signals when it
  // was open.
  void close();
  // A new query from the bar: searches, first match current, and signals.
  void query(const QString& text);
  // Steps to the next or previous match, wrapping at both ends; nothing, and
  // no signal, without matches.
  void next();
  void previous();

  struct BlockRanges {
    QList<FoundRange> ranges;             // every match in the block, in order
    std::optional<FoundRange> current;    // the current match, when it is in the block
  };
  // The matches of one block, for drawing it; none while closed.
  BlockRanges rangesIn(qsizetype block) const;

 Q_SIGNALS:
  void changed();
  // open() while open: the bar selects the whole query.
  void selectAllRequested();

 private:
  void search(bool keepPosition);

  QStringList m_blocks;
  int m_unloaded = 0;
  QString m_text;
  bool m_open = false;
  QList<FindHit> m_hits;
  int m_current = 0;
};

}  // namespace cartolan
