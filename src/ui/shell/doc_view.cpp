/*
 * Builds one column of widgets from a document's blocks, in order and once, in the constructor.
 * Headings, paragraphs, bullets and table cells all get their label from textLabel(), which turns
 * the block's inline marks into rich text through richTextOf(). Tables become a stack of cards,
 * one for each row under the head. A link that is activated in any of these labels ends in
 * openLink(), which hands the target to the platform and reports a failure in the snack bar.
 */
#include "ui/shell/doc_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "index/platform_host.h"
#include "ui/kit/guarded.h"
#include "ui/kit/panel.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

// The body text's size at the applied text scale.
qreal bodyTextSize() { return textStyle(TextRole::bodyMedium).size * appliedTextScale(); }

// The round grey dot of a bullet, set a little below the top of its line.
class BulletDot : public QWidget {
 public:
  explicit BulletDot(QWidget* parent = nullptr) : QWidget(parent) {
    const qreal f = bodyTextSize();
    // The width is the dot (0.3) plus the gap to the text (0.7); the height is the dot's top
    // (0.62) plus its diameter (0.3). At a text size of 10 the box is 10 by 10 and the dot spans
    // 6.2 to 9.2 from the top.
    setFixedSize(int(std::ceil(0.3 * f + 0.7 * f)), int(std::ceil(0.92 * f)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal f = bodyTextSize();
    const qreal d = 0.3 * f;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(palette::faintText));
    painter.drawEllipse(QRectF(0, 0.62 * f, d, d));
  }
};

// What assistive technology says for a link: its text, ", link to " and its target.
QString linkName(const DocRun& run) { return run.text + QStringLiteral(", link to ") + run.link.value_or(QString()); }

// The layout makes `content` a child of the box, so it goes when the box does.
QWidget* spaced(QWidget* content, int above, int below) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, above, 0, below);
  column->addWidget(content);
  return box;
}

}  // namespace

DocView::DocView(const QList<DocBlock>& blocks, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("doc-view"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (const DocBlock& block : blocks) {
    switch (block.kind) {
      case DocBlockKind::heading: {
        // A first-level heading, the document's title, is not drawn here.
        if (block.level == 1) break;
        QLabel* heading = textLabel(block.text);
        // Replaces the body role that textLabel() has set.
        setTextRole(heading, block.level == 2 ? TextRole::titleMedium : TextRole::labelLarge);
        column->addWidget(spaced(heading, block.level == 2 ? 14 : 12, 6));
        break;
      }
      case DocBlockKind::paragraph:
        column->addWidget(spaced(textLabel(block.text), 0, 10));
        break;
      case DocBlockKind::bullet: {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 8);
        line->setSpacing(0);
        // Aligned to the top, so the dot stays beside the first line when the text wraps.
        line->addWidget(new BulletDot, 0, Qt::AlignTop);
        line->addWidget(textLabel(block.text), 1);
        column->addWidget(row);
        break;
      }
      case DocBlockKind::rule: {
        auto* box = new QWidget;
        box->setFixedHeight(28);
        auto* middle = new QVBoxLayout(box);
        middle->setContentsMargins(0, 0, 0, 0);
        middle->addWidget(makeDivider(), 0, Qt::AlignVCenter);
        column->addWidget(box);
        break;
      }
      case DocBlockKind::table:
        addTable(column, block);
        break;
    }
  }
}

QString DocView::richTextOf(const QString& text) {
  const QString ink = QColor::fromRgba(palette::ink).name();
  const QString teal = QColor::fromRgba(palette::teal).name();
  QString html;
  for (const DocRun& run : docRuns(text)) {
    // Escaped before any tag is put round it, so "<" or "&" in a document shows as itself and
    // cannot become markup.
    QString piece = run.text.toHtmlEscaped();
    // docRuns() never marks a run as both link and code, so the order of these branches loses no
    // style. Bold is handled inside each branch: a link has weight 600, or 700 when bold.
    if (run.link) {
      // All the values go into one arg() call, which fills the places in a single pass. In a chain
      // of calls, a "%2" within a link's text would be taken for a place to fill.
      piece = QStringLiteral("<a href=\"%1\" title=\"%2\" style=\"color: %3; font-weight: %4;"
                             " text-decoration: underline;\">%5</a>")
                  .arg(run.link->toHtmlEscaped(), linkName(run).toHtmlEscaped(), teal,
                       run.bold ? QStringLiteral("700") : QStringLiteral("600"), piece);
    } else if (run.code) {
      piece = QStringLiteral("<span style=\"font-family: 'AtkinsonHyperlegibleMono', 'DejaVu Sans Mono', monospace;"
                             " color: %1;%2\">%3</span>")
                  .arg(ink, run.bold ? QStringLiteral(" font-weight: 700;") : QString(), piece);
    } else if (run.bold) {
      piece = QStringLiteral("<span style=\"font-weight: 700; color: %1;\">%2</span>").arg(ink, piece);
    }
    html += piece;
  }
  return html;
}

QLabel* DocView::textLabel(const QString& text) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::RichText);
  label->setText(richTextOf(text));
  // A label with links is read out with each link named as such.
  const QList<DocRun> runs = docRuns(text);
  // Labels without links get no name of their own here.
  if (std::any_of(runs.begin(), runs.end(), [](const DocRun& run) { return run.link.has_value(); })) {
    QString spoken;
    for (const DocRun& run : runs) spoken += run.link ? linkName(run) : run.text;
    label->setAccessibleName(spoken);
  }
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // With this on, Qt would open the target itself and not emit linkActivated, so openLink() would
  // never run.
  label->setOpenExternalLinks(false);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setTextRole(label, TextRole::bodyMedium);
  connect(label, &QLabel::linkActivated, this, [this](const QString& target) { openLink(target); });
  return label;
}

// The first row is the head, and its texts are repeated as captions in every card. Rows {Name,
// Use} and {Email, Sign-in} give one card with "Name" over "Email" and "Use" over "Sign-in".
void DocView::addTable(QVBoxLayout* column, const DocBlock& table) {
  const QStringList head = table.rows.value(0);
  QList<QStringList> rows = table.rows.mid(1);
  const bool headAlone = rows.isEmpty();
  // A table with only a head would draw nothing, so the head is shown as a card without captions.
  if (headAlone) rows = {head};
  for (const QStringList& cells : rows) {
    auto* card = new QWidget;
    auto* list = new QVBoxLayout(card);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    bool first = true;
    for (qsizetype i = 0; i < cells.size(); ++i) {
      // Empty cells are left out along with their caption. `first` follows the cells drawn, not
      // the index, so the top one has no gap above it even when cell 0 is empty.
      if (cells[i].isEmpty()) continue;
      auto* cell = new QWidget;
      auto* stack = new QVBoxLayout(cell);
      stack->setContentsMargins(0, first ? 0 : 6, 0, 0);
      stack->setSpacing(2);
      // value() gives an empty text past the end of the head, so a row longer than the head shows
      // its extra cells without a caption.
      if (!headAlone && !head.value(i).isEmpty()) {
        auto* label = new QLabel;
        // Captions are not run through docRuns(), so inline marks in a head cell show as typed.
        label->setTextFormat(Qt::PlainText);
        label->setText(head.value(i));
        label->setWordWrap(true);
        setTextRole(label, TextRole::bodySmall);
        label->setStyleSheet(QStringLiteral("font-weight: 600;"));
        stack->addWidget(label);
      }
      stack->addWidget(textLabel(cells[i]));
      list->addWidget(cell);
      first = false;
    }
    column->addWidget(spaced(new Panel(card, QMargins(14, 12, 14, 12)), 0, 8));
  }
}

void DocView::openLink(const QString& target) {
  startGuarded(this, [this, target]() -> QCoro::Task<> {
    // The snack bar is looked up before the wait and held by a QPointer. After the wait only
    // locals and the captured target are used, not the view, which may have closed meanwhile; if
    // the bar has gone too, the failure is not shown.
    const QPointer<SnackBarHost> host = SnackBarHost::maybeOf(this);
    const bool opened = co_await PlatformHost::openUri(target);
    if (!opened && host) host->show(QStringLiteral("Could not open ") + target);
  });
}

}  // namespace cartolan
