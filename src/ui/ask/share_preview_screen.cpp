/*
 * Lets the user look over an answer before it is uploaded, then uploads it and shows the resulting
 * address. The constructor builds the preview from stored copies of the question, answer and
 * sources, and publish() sends those same copies, so what is read is what goes out. The request
 * runs as a coroutine that may outlast the screen, so the screen is checked again before anything
 * is touched. On success a second page is put on the stack over the preview; on refusal the
 * buttons come back and the user can try again.
 */
#include "ui/ask/share_preview_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "data/number_format.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/spacing.h"
#include "ui/kit/text_runs_view.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

TextStyle styleOf(qreal size, int weight, QRgb colour, std::optional<qreal> lineHeight = std::nullopt) {
  TextStyle style;
  style.size = size;
  style.weight = weight;
  style.colour = QColor::fromRgba(colour);
  style.lineHeight = lineHeight;
  return style;
}

// Outside text as it stands, wrapped, selectable, in one style.
TextRunsView* textIn(const QString& text, const TextStyle& style, const QString& name = {}) {
  // The view is made without a parent; the layout the caller adds it to takes ownership. An empty
  // name leaves the object name unset.
  auto* view = new TextRunsView(style);
  if (!name.isEmpty()) view->setObjectName(name);
  view->setRuns({TextRun{text, {}, std::nullopt}});
  return view;
}

// The content follows the width of the viewport, so long text wraps instead of needing the
// horizontal bar that is switched off. The scroll area owns the content from here on.
QScrollArea* scrollingList(QWidget* content) {
  auto* list = new QScrollArea;
  list->setFrameShape(QFrame::NoFrame);
  list->setWidgetResizable(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setWidget(content);
  return list;
}

// The colours fill the markers by position: text, border, hover fill, then text and border while
// disabled. The radius of 23 is half the minimum height of 46, which gives the button round ends;
// change the two together.
QString outlinedButtonStyle() {
  return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 23px;"
                        " min-height: 46px; padding: 0 18px; font-weight: 600; }"
                        "QPushButton:hover { background-color: %3; }"
                        "QPushButton:disabled { color: %4; border-color: %5; }")
      .arg(QColor::fromRgba(palette::teal).name(), QColor::fromRgba(palette::accentBorder).name(),
           QColor::fromRgba(palette::accentFill).name(), QColor::fromRgba(palette::silenced).name(),
           QColor::fromRgba(palette::lightSand).name());
}

// The address in its box; a click copies it again.
class AddressBox : public QWidget {
 public:
  // A plain QWidget subclass paints a style sheet background only with WA_StyledBackground set.
  // The selector goes by object name, so the border does not spread to the text inside, and
  // renaming the box would lose its look.
  explicit AddressBox(const QString& address) : m_address(address) {
    setObjectName(QStringLiteral("share-address"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#share-address { background: %1; border: 1px solid %2; border-radius: 8px; }")
                      .arg(QColor::fromRgba(palette::paper).name(), QColor::fromRgba(palette::sand).name()));
    auto* row = new QVBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    TextRunsView* text = textIn(address, styleOf(14, QFont::Normal, palette::ink), QStringLiteral("share-address-text"));
    // Mouse events over text go to the viewport of the text view and not to this box, so they have
    // to be watched there. The filter is what makes the text itself clickable.
    text->viewport()->installEventFilter(this);
    row->addWidget(text);
  }

 protected:
  // Covers the 12-pixel margin around the text, which the filter on the viewport does not see.
  void mouseReleaseEvent(QMouseEvent*) override { copyShareLink(this, m_address); }
  bool eventFilter(QObject*, QEvent* event) override {
    // A plain click copies; a drag selects as in any text.
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* text = findChild<TextRunsView*>();
      // A drag has left a selection by the time the button is released, so the clipboard is left
      // for what the user picked out.
      if (text && !text->textCursor().hasSelection()) copyShareLink(this, m_address);
    }
    // The event is passed on even after a copy, so the text view can finish its own click or
    // selection handling.
    return false;
  }

 private:
  QString m_address;
};

}  // namespace

// The clipboard is set first and does not depend on the message: without a snack bar host around
// the context, the address is still copied, only silently.
void copyShareLink(QWidget* context, const QString& address) {
  QGuiApplication::clipboard()->setText(address);
  if (SnackBarHost* snack = SnackBarHost::maybeOf(context)) {
    snack->hideCurrent();
    snack->show(QStringLiteral("Link copied"), std::chrono::milliseconds(4000));
  }
}

// The general refusal shares its text with whatever the switch does not name, so a new kind of
// refusal gets that wording until it has a case of its own.
QString shareRefusalText(ShareRefusal refusal) {
  switch (refusal) {
    case ShareRefusal::notSignedIn:
      return QStringLiteral("Publishing a link needs an account. Sign in under Settings → Account — it is free.");
    case ShareRefusal::tooManyToday:
      return QStringLiteral("That is a lot of sharing for one day — try again tomorrow.");
    case ShareRefusal::unreachable:
      return QStringLiteral("Vantorel could not be reached. Nothing was published.");
    case ShareRefusal::refused:
      break;
  }
  return QStringLiteral("Vantorel refused this share. Nothing was published.");
}

// Anything below one day, zero and negative included, gets a sentence without a number. One day
// that renews reads "1 day from now" and "that day starts again"; 30 days that do not renew read
// "30 days from now" and then say that reading does not extend it.
QString sharePageLife(const ShareLinkResult& result) {
  const int days = result.expiresInDays;
  if (days < 1) return QStringLiteral("It stops working after a time.");
  const QString start = QStringLiteral("It stops working ") + formatCount(days) +
                        (days == 1 ? QStringLiteral(" day from now") : QStringLiteral(" days from now"));
  return result.renewsOnOpen ? start + (days == 1 ? QStringLiteral(" — and each time someone reads it, that day starts again.")
                                                  : QStringLiteral(" — and each time someone reads it, those days start again."))
                             : start + QStringLiteral(". Reading it does not extend that.");
}

SharePreviewScreen::SharePreviewScreen(QString question, QString answer, QList<ShareSourceLine> sources, bool ownFiles,
                                       std::shared_ptr<ShareLink> link, ShareMode mode, QWidget* parent)
    : Page(parent), m_question(std::move(question)), m_answer(std::move(answer)), m_sources(std::move(sources)),
      m_ownFiles(ownFiles), m_link(std::move(link)), m_mode(mode) {
  setObjectName(QStringLiteral("share-preview"));
  setAutoFillBackground(true);
  // Before "::" the language looks only for namespaces and types, so palette() here is the
  // widget's own palette while palette::page is a theme colour. Filling the background uses the
  // Window role, so that is the one to set.
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor::fromRgba(palette::page));
  setPalette(p);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8 + systemInsets(this).left(), 8, 8 + systemInsets(this).right(), 8);
  row->setSpacing(6);
  auto* back = new QToolButton;
  back->setAutoRaise(true);
  back->setCursor(Qt::PointingHandCursor);
  back->setIconSize(QSize(22, 22));
  back->setFixedSize(40, 40);
  back->setAccessibleName(QStringLiteral("Back"));
  back->setToolTip(QStringLiteral("Back"));
  back->setIcon(lineIcon(LineIcon::back, QColor::fromRgba(palette::ink)));
  // This button stays enabled while a request runs, unlike Cancel and Publish. Leaving this way is
  // how the screen can be gone when publish() resumes.
  connect(back, &QToolButton::clicked, this, [this] {
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->maybePop();
  });
  row->addWidget(back);
  m_title = plainLabel(QStringLiteral("Before you publish this"));
  m_title->setObjectName(QStringLiteral("share-title"));
  setTextRole(m_title, TextRole::appBarTitle);
  row->addWidget(m_title, 1);
  column->addWidget(bar);

  m_stack = new QStackedWidget;
  // buildPreview() is also what creates the Cancel and Publish buttons, which setPublishing() uses
  // without a null check. It reads the question, answer, sources and link, so those members must
  // be set before it runs.
  m_stack->addWidget(buildPreview());
  column->addWidget(m_stack, 1);
}

// Gives only the host name of the service's origin, without scheme, port or path. Without a link
// the origin is empty and so is the host.
QString SharePreviewScreen::host() const { return QUrl(m_link ? m_link->origin() : QString()).host(); }

// Builds two parts: a scrolling area with the warning and the page, and a bar of actions outside
// it. Since the bar does not scroll, both buttons stay in view however long the answer is.
QWidget* SharePreviewScreen::buildPreview() {
  auto* preview = new QWidget;
  auto* outer = new QVBoxLayout(preview);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(screenPadding(this, 12, 0));
  column->setSpacing(18);
  column->addWidget(warningCard());
  auto* caption = plainLabel(QStringLiteral("The page"));
  TextStyle captionStyle = styleOf(12, QFont::Normal, palette::faintText);
  captionStyle.letterSpacing = 0.4;
  caption->setFont(captionStyle.font());
  caption->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(palette::faintText).name()));
  column->addWidget(caption);
  column->addWidget(pageCard());
  column->addStretch();
  // The stretch of 1 gives the scrolling area all the height the action bar does not take.
  outer->addWidget(scrollingList(content), 1);

  auto* actions = new QWidget;
  actions->setObjectName(QStringLiteral("share-actions"));
  actions->setAttribute(Qt::WA_StyledBackground);
  actions->setStyleSheet(QStringLiteral("#share-actions { background: %1; border-top: 1px solid %2; }")
                             .arg(QColor::fromRgba(palette::paper).name(), QColor::fromRgba(palette::sand).name()));
  auto* row = new QHBoxLayout(actions);
  const QMargins insets = systemInsets(this);
  row->setContentsMargins(18 + insets.left(), 18, 18 + insets.right(), 18 + bottomInset(this));
  row->setSpacing(18);
  m_cancel = new QPushButton(QStringLiteral("Cancel"));
  m_cancel->setObjectName(QStringLiteral("share-cancel"));
  m_cancel->setCursor(Qt::PointingHandCursor);
  m_cancel->setStyleSheet(outlinedButtonStyle());
  connect(m_cancel, &QPushButton::clicked, this, [this] { close(); });
  m_publish = new QPushButton(QStringLiteral("Publish"));
  m_publish->setObjectName(QStringLiteral("share-publish"));
  makeFilledButton(m_publish);
  connect(m_publish, &QPushButton::clicked, this, [this] { publish(); });
  row->addWidget(m_cancel, 1);
  row->addWidget(m_publish, 1);
  outer->addWidget(actions);
  return preview;
}

// Whether passages come from the user's own files decides the wording, the heading's colour and
// the two opposite flags given to the panel. Both wordings tell who can read the page and that
// nothing is uploaded before Publish, which holds because only publish() calls the link.
QWidget* SharePreviewScreen::warningCard() {
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const TextStyle body = styleOf(14, QFont::Normal, palette::bodyText, 1.5);
  if (m_ownFiles) {
    column->addWidget(textIn(QStringLiteral("This publishes text from your own files"),
                             styleOf(15, 700, palette::warningText), QStringLiteral("share-warning-heading")));
    column->addWidget(textIn(
        QStringLiteral("Everything below — your question, the answer, the names of your files and the passages quoted "
                       "from them — is uploaded to Vantorel and put on a page at a web address. Anyone who has that "
                       "address can read it, with no account. Nothing is uploaded until you press Publish."),
        body));
    column->addWidget(textIn(QStringLiteral("The file names are published too, exactly as they are written below."),
                             styleOf(14, 600, palette::warningText, 1.5), QStringLiteral("share-file-names")));
    // The number of days is fixed text, since no result exists before publishing. The confirmation
    // takes its days from the result instead, through sharePageLife().
    column->addWidget(textIn(QStringLiteral("The page stops working 60 days from today, and you can delete it sooner "
                                            "from Your shared pages on ") +
                                 host() + QLatin1Char('.'),
                             body, QStringLiteral("share-life")));
  } else {
    column->addWidget(textIn(QStringLiteral("This publishes a page on the internet"), styleOf(15, 700, palette::ink),
                             QStringLiteral("share-warning-heading")));
    column->addWidget(textIn(QStringLiteral("Everything below is uploaded to Vantorel and put on a page at a web "
                                            "address. Anyone who has that address can read it, with no account. "
                                            "Nothing is uploaded until you press Publish."),
                             body));
    column->addWidget(textIn(QStringLiteral("The page stops working after a time — the confirmation will say when — "
                                            "and you can delete it sooner from Your shared pages on ") +
                                 host() + QLatin1Char('.'),
                             body, QStringLiteral("share-life")));
  }
  auto* card = new Panel(inside, QMargins(14, 14, 14, 14), !m_ownFiles, m_ownFiles);
  card->setObjectName(QStringLiteral("share-warning"));
  return card;
}

// Shows the members that publish() uploads. A change here alters only the look of the preview, so
// leaving out a part would hide it from the user while it is still sent.
QWidget* SharePreviewScreen::pageCard() {
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(textIn(m_question, styleOf(19, 600, palette::ink, 1.3), QStringLiteral("share-question")));
  column->addWidget(textIn(m_answer, styleOf(15, QFont::Normal, palette::bodyText, 1.5), QStringLiteral("share-answer")));
  // Without sources the divider and the caption go too, so there is no heading over an empty list.
  if (!m_sources.isEmpty()) {
    column->addWidget(makeDivider());
    auto* caption = plainLabel(QStringLiteral("Sources — ") + formatCount(m_sources.size()));
    caption->setObjectName(QStringLiteral("share-sources-caption"));
    setTextRole(caption, TextRole::bodySmall);
    column->addWidget(caption);
    for (const ShareSourceLine& source : m_sources) {
      QTextCharFormat rank;
      rank.setForeground(QColor::fromRgba(palette::teal));
      rank.setFontWeight(700);
      QTextCharFormat title;
      title.setForeground(QColor::fromRgba(palette::ink));
      title.setFontWeight(600);
      // Three styles share one line: rank 2, title "Atlas" and chapter "Rivers" give "[2] Atlas ·
      // Rivers". The chapter has no format of its own and takes the style of the view.
      QList<TextRun> runs{{QLatin1Char('[') + QString::number(source.rank) + QStringLiteral("] "), rank, std::nullopt},
                          {source.title, title, std::nullopt}};
      // An unset chapter and an empty one are treated alike, otherwise the line would end in a
      // lone dot.
      if (source.chapter && !source.chapter->isEmpty())
        runs << TextRun{QStringLiteral(" · ") + *source.chapter, {}, std::nullopt};
      auto* line = new TextRunsView(styleOf(14, QFont::Normal, palette::bodyText));
      line->setObjectName(QStringLiteral("share-source"));
      line->setRuns(runs);
      column->addWidget(line);
      column->addWidget(textIn(source.text, styleOf(13.5, QFont::Normal, palette::bodyText, 1.5),
                               QStringLiteral("share-source-text")));
    }
  }
  auto* card = new Panel(inside, QMargins(16, 16, 16, 16));
  card->setObjectName(QStringLiteral("share-page"));
  return card;
}

// Expects a result that has an address; publish() returns earlier when it is empty. The page is
// built once, after the answer has come in, because its address and lifetime come from the result.
QWidget* SharePreviewScreen::buildPublished(const ShareLinkResult& result) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("share-published"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(screenPadding(this));
  column->setSpacing(18);
  column->addWidget(textIn(QStringLiteral("The page is live"), styleOf(19, 700, palette::ink)));
  column->addWidget(new AddressBox(result.url));
  // True only because publish() copies the address before it builds this page. Keep that order, or
  // the sentence tells the user something that has not happened.
  column->addWidget(textIn(QStringLiteral("Already copied — paste it wherever you like."),
                           styleOf(13.5, QFont::Normal, palette::mutedText)));
  auto* copy = new QPushButton(QStringLiteral("Copy the link"));
  copy->setObjectName(QStringLiteral("share-copy"));
  makeFilledButton(copy);
  copy->setIcon(lineIcon(LineIcon::copy, Qt::white));
  copy->setIconSize(QSize(18, 18));
  // The address is captured by value, since the button can be clicked long after the result passed
  // in by reference is gone.
  connect(copy, &QPushButton::clicked, this, [this, url = result.url] { copyShareLink(this, url); });
  column->addWidget(copy);
  column->addWidget(textIn(sharePageLife(result), styleOf(14, QFont::Normal, palette::bodyText, 1.5),
                           QStringLiteral("share-page-life")));
  column->addWidget(textIn(QStringLiteral("You can delete it sooner — on ") + host() + QStringLiteral(", under Shared."),
                           styleOf(14, QFont::Normal, palette::mutedText, 1.5)));
  column->addStretch();
  return scrollingList(content);
}

// The flag, the label and both buttons change together, so isPublishing() agrees with what is
// shown. Cancel is blocked as well, as the upload is under way by then.
void SharePreviewScreen::setPublishing(bool publishing) {
  m_publishing = publishing;
  m_publish->setText(publishing ? QStringLiteral("Publishing…") : QStringLiteral("Publish"));
  m_publish->setEnabled(!publishing);
  m_cancel->setEnabled(!publishing);
}

void SharePreviewScreen::publish() {
  // publish() can also be called directly, so disabled buttons are not enough to stop a second
  // upload. It does nothing while a request runs, after a page was published, or without a link. A
  // refused result does not stop a new try, because published() is false for it.
  if (m_publishing || (m_result && m_result->published()) || !m_link) return;
  setPublishing(true);
  // The request gets its own copies of all it sends, and a share of the link, so it does not read
  // from a screen that may close while it waits. The QPointer turns null when the screen is
  // destroyed; "this" may be used after the wait only once that has been checked.
  startGuarded(this, [this, self = QPointer<SharePreviewScreen>(this), link = m_link, answer = m_answer, mode = m_mode,
                      ownFiles = m_ownFiles, question = m_question, sources = m_sources]() -> QCoro::Task<> {
    ShareLinkResult result = co_await link->publish(answer, mode, ownFiles, question, sources);
    // Closed meanwhile: nothing is shown or copied.
    if (!self) co_return;
    // The buttons are restored before the result is looked at, so a refusal leaves a preview that
    // can be used again.
    setPublishing(false);
    m_result = result;
    if (!result.published() || result.url.isEmpty()) {
      // The message in the result comes first, then the text for its refusal, and with neither the
      // text for a service that could not be reached.
      if (SnackBarHost* snack = SnackBarHost::maybeOf(this))
        snack->show(result.message.value_or(shareRefusalText(result.refusal.value_or(ShareRefusal::unreachable))));
      co_return;
    }
    copyShareLink(this, result.url);
    m_title->setText(QStringLiteral("Published"));
    QWidget* published = buildPublished(result);
    // The preview stays in the stack underneath, so the pointers to its buttons remain valid after
    // the switch.
    m_stack->addWidget(published);
    m_stack->setCurrentWidget(published);
  });
}

}  // namespace cartolan
