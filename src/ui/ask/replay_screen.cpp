/*
 * Shows a saved search from its stored copy: the question, the answer with its citations, the
 * sources and a button to ask again. For the find bar, the page's texts form one flat list of
 * blocks, and followFind() turns block numbers back into widgets, so the order set in the
 * constructor and the arithmetic there must change together. m_rows runs parallel to
 * m_entry.sources, while m_rowOfRank serves revealCitation(), which tints the cited row and
 * scrolls to it. The question and source texts are first filled in by the followFind() call that
 * ends the constructor.
 */
#include "ui/ask/replay_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "ui/ask/answer_blocks.h"
#include "ui/ask/cited_text.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/find_highlight.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/scroll_to_key.h"
#include "ui/kit/spacing.h"
#include "ui/kit/text_runs_view.h"
#include "ui/kit/theme.h"

namespace cartolan {

using namespace std::chrono_literals;

// One cited source: its rank in brackets, its title, and its author and
// chapter when it has any; tinted when a citation revealed it.
class SourceRow : public QWidget {
 public:
  // Builds the row without its title and byline texts; followFind() sets those as runs, since the
  // highlighted spans change with every search.
  SourceRow(const SavedSource& source, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("source:%1").arg(source.rank));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    auto* rank = plainLabel(QLatin1Char('[') + QString::number(source.rank) + QLatin1Char(']'));
    rank->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::teal).name()));
    rank->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rank->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_rank = rank;
    applyRankFont();
    row->addWidget(rank, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title = new TextRunsView(textStyle(TextRole::labelLarge));
    title->setObjectName(QStringLiteral("source-title"));
    column->addWidget(title);
    // The same condition under which bylineOf() gives a text, so a row has a byline widget exactly
    // when there is something to show.
    if (!source.author.isEmpty() || !source.chapter.isEmpty()) {
      TextStyle small = textStyle(TextRole::bodySmall);
      small.colour = QColor::fromRgba(palette::mutedText);
      byline = new TextRunsView(small);
      byline->setObjectName(QStringLiteral("source-byline"));
      column->addWidget(byline);
    }
    row->addLayout(column, 1);
  }

  // The early return saves a repaint when nothing changes. The dynamic property makes the state
  // readable from outside the class.
  void setTinted(bool tinted) {
    if (m_tinted == tinted) return;
    m_tinted = tinted;
    setProperty("tinted", tinted);
    update();
  }
  bool isTinted() const { return m_tinted; }

  TextRunsView* title = nullptr;
  TextRunsView* byline = nullptr;  // none without author and chapter

 protected:
  // Fills only the background, as the labels are child widgets painted on top of it.
  void paintEvent(QPaintEvent*) override {
    if (!m_tinted) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(palette::accentFill));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
  }

  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // The rank's font and column width depend on the text scale, so both are worked out again when
    // the style changes.
    if (event->type() == QEvent::StyleChange && m_rank) applyRankFont();
  }

 private:
  // The rank's column is 26 wide at the normal text scale, wider for a longer
  // rank or a larger scale.
  void applyRankFont() {
    m_rank->setFont(mono(QColor::fromRgba(palette::teal), 10).font());
    // Rounded up so the column is never narrower than the scaled width: at a scale of 1.3, 33.8
    // becomes 34. As a minimum, it still lets a longer rank widen the column.
    m_rank->setMinimumWidth(int(std::ceil(26 * appliedTextScale())));
  }

  QLabel* m_rank = nullptr;
  bool m_tinted = false;
};

namespace {

// The author and the chapter of a source, the ones there are joined with " · ".
QString bylineOf(const SavedSource& source) {
  QStringList parts;
  if (!source.author.isEmpty()) parts << source.author;
  if (!source.chapter.isEmpty()) parts << source.chapter;
  return parts.join(QStringLiteral(" · "));
}

QLabel* smallText(const QString& text, QRgb colour) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  setTextRole(label, TextRole::bodySmall);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colour).name()));
  return label;
}

// A tonal button with a teal icon.
QPushButton* tonalButton(const QString& text, LineIcon icon) {
  // QPushButton reads a single ampersand as a shortcut mark, so the text goes through
  // literalAmpersands() first.
  auto* button = new QPushButton(literalAmpersands(text));
  button->setIcon(lineIcon(icon, QColor::fromRgba(palette::teal)));
  button->setIconSize(QSize(18, 18));
  makeTonalButton(button);
  return button;
}

QToolButton* barButton(const QString& name) {
  auto* button = new QToolButton;
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIconSize(QSize(22, 22));
  button->setFixedSize(40, 40);
  // The button shows only an icon, so the name is what a screen reader can announce.
  button->setAccessibleName(name);
  button->setToolTip(name);
  return button;
}

}  // namespace

ReplayScreen::ReplayScreen(SavedSearch entry, AskAgain askAgain, QWidget* parent)
    : Page(parent), m_entry(std::move(entry)), m_askAgain(std::move(askAgain)) {
  setObjectName(QStringLiteral("replay"));
  // Created before the widgets, because the find bar and the answer's range callback below both
  // use it.
  m_find = new FindController(this);

  // The find blocks: the question, the answer's blocks, then the title and
  // the byline of each source (an empty byline still takes its place).
  const QStringList answer = answerDisplayBlocks(m_entry.answer);
  // Remembered because the sources' blocks start right after the answer's, at m_answerBlocks + 1.
  m_answerBlocks = answer.size();
  // With three answer blocks and two sources, the question is block 0, the answer 1 to 3, the
  // first source 4 (title) and 5 (byline), the second 6 and 7.
  QStringList blocks{m_entry.query};
  blocks << answer;
  for (const SavedSource& source : m_entry.sources) blocks << source.title << bylineOf(source);
  m_find->setBlocks(blocks);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(titleBar());
  page->addWidget(new FindBar(m_find, this));

  m_list = new QScrollArea;
  m_list->setObjectName(QStringLiteral("replay-list"));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setWidgetResizable(true);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setFocusPolicy(Qt::StrongFocus);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("replay-content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(screenPadding(this, 12));
  column->setSpacing(0);

  m_question = new TextRunsView(textStyle(TextRole::titleMedium));
  m_question->setObjectName(QStringLiteral("replay-question"));
  column->addWidget(m_question);
  column->addSpacing(4);
  // Keeps the first ten characters, the length of a yyyy-mm-dd date, and drops whatever follows.
  const QString date = m_entry.createdAt.size() > 10 ? m_entry.createdAt.left(10) : m_entry.createdAt;
  QLabel* answered = smallText(QStringLiteral("Answered ") + date, palette::silenced);
  answered->setObjectName(QStringLiteral("replay-date"));
  column->addWidget(answered);
  column->addSpacing(14);

  const qreal dpr = devicePixelRatioF();
  auto* saved = new QWidget;
  auto* inside = new QVBoxLayout(saved);
  inside->setContentsMargins(0, 0, 0, 0);
  inside->setSpacing(10);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(6);
  auto* clock = new QLabel;
  // Rendered at the screen's pixel ratio, so the 14 by 14 icon stays sharp on a dense display.
  clock->setPixmap(lineIcon(LineIcon::history, QColor::fromRgba(palette::silenced)).pixmap(QSize(14, 14), dpr));
  heading->addWidget(clock);
  QLabel* savedCopy = plainLabel(QStringLiteral("Saved copy"));
  savedCopy->setFont(mono(QColor::fromRgba(palette::silenced), 9).font());
  savedCopy->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::silenced).name()));
  heading->addWidget(savedCopy);
  heading->addStretch();
  inside->addLayout(heading);
  // The answer counts its own blocks from 0, while block 0 of the find list is the question, hence
  // the + 1 in the range callback.
  m_answer = new CitedText(
      m_entry.answer, [this](const QString& label) { revealCitation(label); }, textStyle(TextRole::bodyMedium),
      [this](qsizetype block) { return m_find->rangesIn(block + 1); });
  inside->addWidget(m_answer);
  column->addWidget(new Panel(saved, QMargins(14, 14, 14, 14)));
  column->addSpacing(18);

  column->addWidget(new GroupLabel(QStringLiteral("Sources")));
  column->addSpacing(6);
  // Also fills m_rows and m_rowOfRank, so it has to run before the first followFind().
  column->addWidget(sourcesList());
  column->addSpacing(18);

  QPushButton* again = tonalButton(QStringLiteral("Ask again"), LineIcon::search);
  again->setObjectName(QStringLiteral("replay-ask-again"));
  // Passes on the stored question unchanged; without a callback the press does nothing.
  connect(again, &QPushButton::clicked, this, guard(this, [this] {
            if (m_askAgain) m_askAgain(m_entry.query);
          }));
  column->addWidget(again, 0, Qt::AlignLeft);
  column->addSpacing(12);
  column->addWidget(
      smallText(QStringLiteral("This is the answer you had on that date. Asking again searches the library as it is now."),
                palette::mutedText));
  column->addStretch();
  m_list->setWidget(content);
  page->addWidget(m_list, 1);

  bindFindKeys(this, m_find);
  connect(m_find, &FindController::changed, this, &ReplayScreen::followFind);
  // Called once by hand: without it the question, titles and bylines would stay blank until the
  // first change in the find controller.
  followFind();
}

ReplayScreen::~ReplayScreen() = default;

QWidget* ReplayScreen::titleBar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("replay-title-bar"));
  // A plain QWidget does not paint its background by itself; this flag makes it fill with the
  // palette's Window colour set below.
  bar->setAutoFillBackground(true);
  QPalette p = bar->palette();
  p.setColor(QPalette::Window, QColor::fromRgba(palette::page));
  bar->setPalette(p);
  auto* row = new QHBoxLayout(bar);
  // The system insets are added to the side margins, so the buttons stay clear of areas the system
  // keeps for itself.
  row->setContentsMargins(8 + systemInsets(this).left(), 8, 8 + systemInsets(this).right(), 8);
  row->setSpacing(6);
  QToolButton* back = barButton(QStringLiteral("Back"));
  back->setIcon(lineIcon(LineIcon::back, QColor::fromRgba(palette::ink)));
  connect(back, &QToolButton::clicked, this, [this] {
    // Looked up at the click and not when the bar is built, so the page need not be under a
    // navigator yet; without one the press does nothing.
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->maybePop();
  });
  row->addWidget(back);
  QLabel* title = plainLabel(QStringLiteral("Saved answer"));
  setTextRole(title, TextRole::appBarTitle);
  row->addWidget(title, 1);
  // Kept in a member because followFind() updates its look whenever the find bar opens or closes.
  m_findButton = barButton(QStringLiteral("Find on this page"));
  m_findButton->setObjectName(QStringLiteral("replay-find"));
  connect(m_findButton, &QToolButton::clicked, this, [this] {
    if (m_find->isOpen()) m_find->close();
    else m_find->open();
  });
  row->addWidget(m_findButton);
  return bar;
}

QWidget* ReplayScreen::sourcesList() {
  auto* sources = new QWidget;
  auto* column = new QVBoxLayout(sources);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  for (const SavedSource& source : m_entry.sources) {
    auto* row = new SourceRow(source);
    m_rows << row;
    // When two sources share a rank, the first one answers its citations; the later one is still
    // shown and searched, since m_rows holds both.
    if (!m_rowOfRank.contains(source.rank)) m_rowOfRank.insert(source.rank, row);
    column->addWidget(row);
  }
  return sources;
}

// Null when no source has this rank.
QWidget* ReplayScreen::sourceRow(qint64 rank) const { return m_rowOfRank.value(rank); }

// Only a label that is a whole number can name a source: "2" looks up rank 2, while "2a" is
// ignored. An unknown rank returns before the tint is touched, so the source revealed earlier
// stays marked.
void ReplayScreen::revealCitation(const QString& label) {
  bool whole = false;
  const qint64 rank = label.toLongLong(&whole);
  if (!whole) return;
  SourceRow* row = m_rowOfRank.value(rank);
  if (!row) return;
  // At most one row is tinted at a time. Revealing the same rank again clears its tint and sets it
  // anew.
  if (m_revealed) {
    if (SourceRow* before = m_rowOfRank.value(*m_revealed)) before->setTinted(false);
  }
  m_revealed = rank;
  row->setTinted(true);
  // Guarded pointers, because the page and its rows can be destroyed while the scrolling is under
  // way.
  startGuarded(this, [list = QPointer<QScrollArea>(m_list), target = QPointer<QWidget>(row)]() -> QCoro::Task<> {
    if (list && target) co_await scrollRowTo(target, list, 0.3, 250ms);
  });
}

// Redraws every searchable text for the current find state, then scrolls to the current match if
// it lies in a source. Runs on each change of the find controller.
void ReplayScreen::followFind() {
  showFindToggle(m_findButton, m_find->isOpen());

  const auto spans = [this](const QString& text, qsizetype block) {
    const FindController::BlockRanges found = m_find->rangesIn(block);
    return highlightedSpans(text, found.ranges, found.current);
  };
  m_question->setRuns(spans(m_entry.query, 0));
  // The answer fetches its ranges through the callback given in the constructor, so it only needs
  // to be told to draw again.
  m_answer->refresh();
  for (qsizetype i = 0; i < m_rows.size(); ++i) {
    const SavedSource& source = m_entry.sources[i];
    // Two blocks per source, title first. A missing byline widget is skipped below, but its block
    // number stays reserved, so later sources do not shift.
    m_rows[i]->title->setRuns(spans(source.title, m_answerBlocks + 1 + 2 * i));
    if (m_rows[i]->byline) m_rows[i]->byline->setRuns(spans(bylineOf(source), m_answerBlocks + 2 + 2 * i));
  }

  // A match in a source brings that source into view; one in the question or
  // the answer leaves the page where it is.
  const std::optional<FindHit> current = m_find->current();
  if (!current || current->block < m_answerBlocks + 1) return;
  // Integer division sends a title and its byline to the same row: with three answer blocks,
  // blocks 6 and 7 give (6 - 4) / 2 = 1 and (7 - 4) / 2 = 1.
  const qsizetype source = (current->block - (m_answerBlocks + 1)) / 2;
  if (source >= m_rows.size()) return;
  startGuarded(this, [list = QPointer<QScrollArea>(m_list), target = QPointer<QWidget>(m_rows[source])]() -> QCoro::Task<> {
    // The runs were replaced just above, so the rows may still have to be laid out; waiting a
    // frame lets the scroll work with their new positions. The pointers are checked after that
    // wait.
    co_await nextFrame();
    if (list && target) co_await scrollRowTo(target, list, 0.3, 200ms);
  });
}

void ReplayScreen::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  // The list takes the keys at once, so Ctrl+F and the arrows work.
  if (!m_focused) {
    m_focused = true;
    m_list->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace cartolan
