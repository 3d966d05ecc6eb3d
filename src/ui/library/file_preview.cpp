/*
 * Shows the first page of a file, zoomable, over a darkened background, or a sentence saying why
 * there is no picture. The file's row is read once, at construction, and the body is chosen from
 * it. A picture that fails to render reports back, which sets a flag and builds the body a second
 * time, now ending in a message. Opening the file elsewhere runs as a coroutine that can outlast
 * the page, so it works on copies and a guarded pointer. The function at the end pushes the page
 * as a route and waits for that route's result.
 */
#include "ui/library/file_preview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/file_types.h"
#include "data/sqlite/connection.h"
#include "index/document_source.h"
#include "index/platform_host.h"
#include "ui/kit/not_opened.h"
#include "ui/kit/drawn_icons.h"
#include "ui/kit/guarded.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/kit/zoom_view.h"
#include "ui/library/file_row.h"
#include "ui/library/page_image.h"

namespace cartolan {

namespace {

constexpr QRgb kBarrier = 0xDE000000;  // black at 87 %
constexpr std::chrono::milliseconds kFadeIn{160};
// Alpha 179 of 255, about 70 %: the same as the message's style sheet writes out.
constexpr QRgb kDimmedWhite = 0xB3FFFFFF;

// The file's name over the barrier: white, at most two lines, the second cut
// with an ellipsis; plain text.
class PreviewTitle : public QLabel {
 public:
  explicit PreviewTitle(const QString& text) : m_full(text) {
    setObjectName(QStringLiteral("preview-title"));
    // Without this QLabel would guess the format, and a name containing something like "<b>" could
    // be shown as markup.
    setTextFormat(Qt::PlainText);
    setTextRole(this, TextRole::titleMedium);
    setStyleSheet(QStringLiteral("color: #ffffff;"));
    // The name's length must not widen the page: the label takes the width the bar leaves it and
    // cuts the text to that.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(text);
  }

  const QString& fullText() const { return m_full; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const QString cut = cutToTwoLines(m_full, font(), width()).join(QLatin1Char('\n'));
    // Setting a text makes the layout measure the label again, which can resize it once more;
    // skipping an equal text ends that circle.
    if (cut != text()) setText(cut);
  }

 private:
  // Kept apart from text(), which holds the cut name after a resize: cutting that again could not
  // bring back the rest when the page grows wider.
  QString m_full;
};

QToolButton* barButton(DrawnIcon icon, const QString& tip, const QString& name) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setIcon(drawnIcon(icon, Qt::white));
  button->setIconSize(QSize(22, 22));
  button->setToolTip(tip);
  // The button has an icon and no text, so screen readers need the tip as its name.
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setStyleSheet(QStringLiteral(
      "QToolButton { border: none; border-radius: 20px; padding: 8px; background: transparent; }"
      "QToolButton:hover, QToolButton:focus { background: rgba(255, 255, 255, 40); }"));
  return button;
}

// None when the id has no row, and also when the file's folder grant has `enabled` below 0, so
// such a file reads as not indexed. The numbers passed to `row` below follow the order of the
// selected columns; EXISTS gives 0 or 1 and can stop at the first passage.
std::optional<FilePreviewScreen::FileRowFacts> readRow(sqlite::Connection& connection, qint64 fileId) {
  sqlite::Statement select =
      connection.prepare("SELECT display_name, ext, uri, size_bytes, page_count,"
                         " EXISTS (SELECT 1 FROM chunk WHERE file_id = file.id) FROM file WHERE id = ?"
                         " AND folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)");
  select.bindAll(fileId);
  if (!select.step()) return std::nullopt;
  const sqlite::Row row = select.row();
  FilePreviewScreen::FileRowFacts facts;
  facts.displayName = row.text(0);
  facts.extension = row.text(1);
  facts.location = row.optionalText(2);
  facts.size = row.optionalInteger(3);
  facts.pageCount = row.optionalInteger(4);
  facts.hasText = row.integer(5) != 0;
  return facts;
}

}  // namespace

// `connection` is used here alone, to read the row. `documents` may be null; documents() then
// makes a source when the first picture needs one. Without a row the page is still built, titled
// "Preview", with a message as its body.
FilePreviewScreen::FilePreviewScreen(sqlite::Connection& connection, qint64 fileId,
                                     std::shared_ptr<DocumentSource> documents, QWidget* parent)
    : Page(parent), m_fileId(fileId), m_row(readRow(connection, fileId)), m_documents(std::move(documents)) {
  setObjectName(QStringLiteral("file-preview"));
  setAutoFillBackground(false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 8, 16);
  column->setSpacing(8);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(4);
  auto* title = new PreviewTitle(m_row ? m_row->displayName : QStringLiteral("Preview"));
  bar->addWidget(title, 1);
  QToolButton* open = barButton(DrawnIcon::openInNew, QStringLiteral("Open in another app"),
                                QStringLiteral("preview-open"));
  connect(open, &QToolButton::clicked, this, [this] { openExternally(); });
  bar->addWidget(open, 0, Qt::AlignTop);
  QToolButton* closeButton = barButton(DrawnIcon::close, QStringLiteral("Close"), QStringLiteral("preview-close"));
  connect(closeButton, &QToolButton::clicked, this, [this] {
    // Pops only while this page is on top, so that a late click does not close another page.
    if (Navigator* nav = navigator(); nav && nav->topPage() == this) nav->maybePop();
  });
  bar->addWidget(closeButton, 0, Qt::AlignTop);
  column->addLayout(bar);

  // Holds the part that buildBody() may replace; the bar above it stays as built.
  m_body = new QVBoxLayout;
  m_body->setContentsMargins(0, 0, 0, 0);
  m_body->setSpacing(10);
  column->addLayout(m_body, 1);
  buildBody();
}

std::shared_ptr<DocumentSource> FilePreviewScreen::documents() {
  if (!m_documents) m_documents = std::shared_ptr<DocumentSource>(documentsForPlatform());
  return m_documents;
}

// "pdf" with 12 pages gives "pdf · page 1 of 12 · pinch to zoom"; with one page, or an unknown
// count, the middle part is left out.
QString FilePreviewScreen::captionFor(const QString& extension, std::optional<qint64> pageCount) {
  QStringList parts{extension};
  if (pageCount && *pageCount >= 2) parts << QStringLiteral("page 1 of %1").arg(*pageCount);
  parts << QStringLiteral("pinch to zoom");
  return parts.join(QStringLiteral(" · "));
}

// The first reason that applies decides the message. The row comes first because the later checks
// read through it, and the render failure last because it can only follow an attempt that passed
// the others. Runs at construction and once more after a failed rendering.
void FilePreviewScreen::buildBody() {
  if (!m_row) return showMessage(QStringLiteral("This file is no longer in the index."));
  if (!m_row->location || m_row->location->isEmpty())
    return showMessage(QStringLiteral("This file has no readable location."));
  const QString ext = m_row->extension;
  if (!canRenderPages(ext))
    return showMessage(QStringLiteral(".%1 files have no preview yet. Cartolan can still find them by name and by any "
                                      "text it has read.")
                           .arg(ext));
  if (m_renderFailed)
    return showMessage(
        QStringLiteral("This file could not be rendered. It may be damaged, or in a variant of .%1 the decoder does "
                       "not handle.")
            .arg(ext));

  auto* viewer = new QWidget;
  auto* column = new QVBoxLayout(viewer);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  PageImageFields fields;
  fields.source = documents();
  fields.location = *m_row->location;
  fields.extension = ext;
  fields.size = m_row->size;
  fields.page = 1;
  fields.widthFactor = 1;
  fields.maximumEdge = 3000;
  fields.placeholderHeight = 220;
  // The failure may arrive after the page is gone, hence the guarded pointer. The flag is set
  // before buildBody() runs, or that would make another picture of the same file instead of the
  // message; a second report finds it set and does nothing.
  fields.onFailure = [self = QPointer<FilePreviewScreen>(this)] {
    if (!self || self->m_renderFailed) return;
    self->m_renderFailed = true;
    self->buildBody();
  };
  m_zoom = new ZoomView(new PageImage(std::move(fields)));
  m_zoom->setObjectName(QStringLiteral("preview-zoom"));
  connect(m_zoom, &ZoomView::backgroundClicked, this, [this] {
    if (Navigator* nav = navigator(); nav && nav->topPage() == this) nav->maybePop();
  });
  column->addWidget(m_zoom, 1);
  m_caption = new MonoLabel(captionFor(ext, m_row->pageCount), QColor::fromRgba(kDimmedWhite), 11);
  m_caption->setObjectName(QStringLiteral("preview-caption"));
  m_caption->setAlignment(Qt::AlignCenter);
  column->addWidget(m_caption);
  m_shown = viewer;
  m_body->addWidget(viewer, 1);
}

// Puts the message in place of what is shown. The old widget is hidden at once because
// deleteLater() leaves it alive until control is back in the event loop, and a hidden widget takes
// no room in the layout.
void FilePreviewScreen::showMessage(const QString& text) {
  if (m_shown) {
    // Later: the page image that failed is still on the stack.
    m_shown->hide();
    m_shown->deleteLater();
  }
  // Both belong to the viewer on its way out; clearing them here makes pageImage() and caption()
  // answer none at once, not just after the deletion.
  m_zoom = nullptr;
  m_caption = nullptr;
  m_message = new QLabel;
  m_message->setObjectName(QStringLiteral("preview-message"));
  m_message->setTextFormat(Qt::PlainText);
  m_message->setText(text);
  m_message->setWordWrap(true);
  m_message->setAlignment(Qt::AlignCenter);
  setTextRole(m_message, TextRole::bodyMedium);
  m_message->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 179); padding: 0 24px;"));
  m_shown = m_message;
  m_body->addWidget(m_message, 1);
}

std::optional<QString> FilePreviewScreen::message() const {
  if (m_message && m_shown == m_message) return m_message->text();
  return std::nullopt;
}

std::optional<QString> FilePreviewScreen::caption() const {
  if (m_caption) return m_caption->text();
  return std::nullopt;
}

PageImage* FilePreviewScreen::pageImage() const {
  return m_zoom ? m_zoom->findChild<PageImage*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Does nothing without a location; the body already says why. The values are copied out of the row
// first, because the page may be closed while the platform is still opening the file.
void FilePreviewScreen::openExternally() {
  if (!m_row || !m_row->location || m_row->location->isEmpty()) return;
  const QString location = *m_row->location;
  const QString ext = m_row->extension;
  const bool hasText = m_row->hasText;
  startGuarded(this, [self = QPointer<FilePreviewScreen>(this), location, ext, hasText]() -> QCoro::Task<> {
    QCoro::Task<PlatformHost::FileOpening> opening =
        PlatformHost::openFileTelling(location, PlatformHost::mimeForExtension(ext));
    const PlatformHost::FileOpening opened = co_await std::move(opening);
    // Success needs no word, and a page closed meanwhile has no snack bar to look up, so `self` is
    // tested after the wait and before its use.
    if (opened == PlatformHost::FileOpening::opened || !self) co_return;
    if (SnackBarHost* snacks = SnackBarHost::maybeOf(self)) snacks->show(notOpenedText(opened, ext, hasText));
  });
}

// Ends at once, showing nothing, when `context` has no navigator. The route's builder keeps
// `connection` by reference, so it must still be alive when the page is made.
QCoro::Task<> showFilePreview(QWidget* context, sqlite::Connection& connection, qint64 fileId) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) co_return;
  Route route = Route::page(QStringLiteral("file-preview"), [&connection, fileId] {
    return new FilePreviewScreen(connection, fileId);
  });
  route.standard = false;
  route.opaque = false;
  route.barrier = QColor::fromRgba(kBarrier);
  route.fadeIn = kFadeIn;
  RouteResult result = navigator->open(std::move(route));
  co_await result;
}

}  // namespace cartolan
