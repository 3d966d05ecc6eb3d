// A saved answer shown again without searching: the question, the day it was
// answered, the saved copy of the answer with its citations, and the sources
// it cited. A citation "[3]" scrolls to the source of rank 3 and tints it;
// find in page works over the question, the answer and the sources; "Ask
// again" hands the question back to the caller, which closes this page and
// searches anew. The saved entry is never changed here.
#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <functional>
#include <optional>

#include "data/saved_repository.h"
#include "ui/kit/navigator.h"

class QLabel;
class QScrollArea;
class QToolButton;

namespace cartolan {

class CitedText;
class FindController;
class SourceRow;
class TextRunsView;

class ReplayScreen : public Page {
  Q_OBJECT
 public:
  using AskAgain = std::function<void(const QString& question)>;

  ReplayScreen(SavedSearch entry, AskAgain askAgain, QWidget* parent = nullptr);
  ~ReplayScreen() override;

  FindController* find() const { return m_find; }
  QScrollArea* list() const { return m_list; }
  // The row of the source of that rank (the first, should two share it), or null.
  QWidget* sourceRow(qint64 rank) const;
  // The rank whose row a citation revealed last; its row is tinted.
  std::optional<qint64> revealedRank() const { return m_revealed; }

  // The citation action: scrolls to the source the label names and tints it.
  // A label that is no whole number ("3b"), or a rank without a source, does
  // nothing.
  void revealCitation(const QString& label);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* titleBar();
  QWidget* sourcesList();
  // Redraws the highlights and the find button, and brings a current match in
  // a source into view.
  void followFind();

  SavedSearch m_entry;
  AskAgain m_askAgain;
  FindController* m_find = nullptr;
  qsizetype m_answerBlocks = 0;  // A: the answer's find blocks, after the question's
  QScrollArea* m_list = nullptr;
  QToolButton* m_findButton = nullptr;
  TextRunsView* m_question = nullptr;
  CitedText* m_answer = nullptr;
  QList<SourceRow*> m_rows;  // in saved order
  QHash<qint64, SourceRow*> m_rowOfRank;
  std::optional<qint64> m_revealed;
  bool m_focused = false;
};

}  // namespace cartolan
