/*
 * Shows one library file on a page and runs its actions: read, open, index again, tag, and write
 * or connect notes. Plain functions read the database into a FileDetail snapshot and turn it into
 * wording, and the page builds its sections from that snapshot. Actions that wait run as guarded
 * coroutines holding the page by a QPointer, checked before the page is used again; where
 * something may have changed they reload, which replaces the snapshot and the whole content. Find
 * sees the page as numbered text blocks, and the section builders register their views under the
 * numbers rebuild uses.
 */
#include "ui/library/file_detail_screen.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoroTimer>

#include "data/cartolan_database.h"
#include "data/failed_reads.h"
#include "data/file_repository.h"
#include "data/file_types.h"
#include "data/number_format.h"
#include "data/size_format.h"
#include "data/text_cut.h"
#include "index/chunk_repository.h"
#include "index/index_controller.h"
#include "index/platform_host.h"
#include "index/thumbnail_repository.h"
#include "ui/kit/not_opened.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/drawn_icons.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/find_highlight.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/spacing.h"
#include "ui/kit/text_runs_view.h"
#include "ui/kit/title_row.h"
#include "ui/library/anchored_note_row.h"
#include "ui/library/connect_pickers.h"
#include "ui/library/file_badge.h"
#include "ui/library/file_preview.h"
#include "ui/library/file_thumb.h"
#include "ui/library/note_writing.h"
#include "ui/library/reader_screen.h"
#include "ui/library/tag_picker.h"

namespace cartolan {

namespace {

// Counted in UTF-16 code units, without the ellipsis that follows a cut.
constexpr int kExcerptLength = 260;
constexpr qreal kThumbWidth = 62;
constexpr qreal kThumbHeight = 80;
constexpr int kSectionGap = 22;
constexpr QMargins kPanelPadding(14, 12, 14, 12);

// The bottom sheet that asks how to read the file again: yes for now, no
// for the next run.
class ReindexChoice : public Page {
 public:
  ReindexChoice() {
    setObjectName(QStringLiteral("reindex-choice"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel* heading = textLabel(QStringLiteral("Index this file again"), TextRole::titleLarge);
    column->addWidget(heading);
    column->addSpacing(4);
    const QColor teal = QColor::fromRgba(palette::teal);
    auto* now = new RowButton(RowIcon{lineIcon(LineIcon::play, teal), 22}, QStringLiteral("Index now"),
                              QStringLiteral("Reads this one file straight away"), std::nullopt);
    now->setObjectName(QStringLiteral("reindex-now"));
    connect(now, &QAbstractButton::clicked, this, [this] { close(true); });
    column->addWidget(now);
    auto* later = new RowButton(RowIcon{lineIcon(LineIcon::queue, teal), 22}, QStringLiteral("Add to queue"),
                                QStringLiteral("Read with the next indexing run"), std::nullopt);
    later->setObjectName(QStringLiteral("reindex-queue"));
    // Dismissing the sheet gives no value at all, which requestReindex tells apart from this false
    // and takes as no choice.
    connect(later, &QAbstractButton::clicked, this, [this] { close(false); });
    column->addWidget(later);
  }
};

// One of the first passages: its excerpt, its page and source under it, a
// chevron at the right. The whole row is one button.
class PassageRow : public QAbstractButton {
 public:
  // Takes the excerpt over as its own child. onFind relies on that: it recognises a passage by its
  // view's parent being a button and scrolls the whole row into view, not just the excerpt.
  PassageRow(TextRunsView* excerpt, const QString& where, QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 10, 4, 10);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // The row's parts take no clicks: the whole row is the button.
    excerpt->setParent(this);
    excerpt->setAttribute(Qt::WA_TransparentForMouseEvents);
    excerpt->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Leaves the row as the one stop for the Tab key; otherwise the keyboard would halt at the
    // excerpt inside it as well.
    excerpt->setFocusPolicy(Qt::NoFocus);
    texts->addWidget(excerpt);
    auto* line = new MonoLabel(where, QColor::fromRgba(palette::mutedText), 9, this);
    line->setObjectName(QStringLiteral("passage-where"));
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(glyphPixmap(Glyph::chevronRight, QColor::fromRgba(palette::faintText), 20, devicePixelRatioF()));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
  }

  // Sized by its layout, as any widget: QAbstractButton adds no size of its own.

 protected:
  void paintEvent(QPaintEvent*) override { paintRowFeedback(this); }
};

TextStyle nameStyle() { return textStyle(TextRole::titleLarge); }
TextStyle pathStyle() { return mono(QColor::fromRgba(palette::mutedText), 9); }
TextStyle excerptStyle() {
  TextStyle style = textStyle(TextRole::bodyMedium);
  style.lineHeight = 1.5;
  return style;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading the page.

std::optional<FileFacts> loadFileFacts(CartolanDatabase& database, qint64 fileId) {
  // Three reads: without the file row there is nothing to show, while a missing job row of either
  // pass is normal and just leaves its fields at their defaults.
  sqlite::Connection& db = database.connection();
  FileFacts file;
  {
    // A file of a folder being removed is gone, though its row goes later.
    sqlite::Statement select = db.prepare(
        "SELECT * FROM file WHERE id = ? AND folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)");
    select.bindAll(fileId);
    if (!select.step()) return std::nullopt;
    const sqlite::Row row = select.row();
    file.displayName = row.text("display_name");
    file.relPath = row.text("rel_path");
    file.ext = row.text("ext");
    file.uri = row.optionalText("uri").value_or(QString());
    file.sizeBytes = row.optionalInteger("size_bytes");
    file.pageCount = row.optionalInteger("page_count");
    file.indexStatus = row.text("index_status");
    // Null columns get a meaning here: no pages counted, the text layer not rejected, and the file
    // taken as present.
    file.textLayerPages = row.optionalInteger("text_layer_pages").value_or(0);
    file.scannedPages = row.optionalInteger("scanned_pages").value_or(0);
    file.primaryFileId = row.optionalInteger("primary_file_id");
    file.textLayerRejected = row.optionalInteger("text_layer_rejected").value_or(0) == 1;
    file.present = row.optionalInteger("present").value_or(1) == 1;
  }
  {
    sqlite::Statement select =
        db.prepare("SELECT state, last_error, attempts, not_before FROM index_job WHERE file_id = ? AND pass = 'A'");
    select.bindAll(fileId);
    if (select.step()) {
      const sqlite::Row row = select.row();
      file.quickJobState = row.text("state");
      file.quickError = row.optionalText("last_error");
      // A queued job that was never tried gets no retry time. Only after a first attempt does
      // not_before say when the next one may start, which readStateOf puts into words.
      if (file.quickJobState == QLatin1String("queued") && row.integer("attempts") > 0)
        file.quickRetryAt = row.integer("not_before");
    }
  }
  {
    // A finished deep read keeps an error only when the text stopped at the
    // reader's budget; a deep read that gave up left the file as far as its
    // quick read came.
    sqlite::Statement select = db.prepare(
        "SELECT last_error FROM index_job WHERE file_id = ? AND pass = 'B' AND state IN ('done', 'failed')");
    select.bindAll(fileId);
    if (select.step()) file.readInPart = select.row().optionalText("last_error");
  }
  return file;
}

// Gathers everything the page shows in one go. The lists of passages and excerpts run in parallel:
// excerpts[i] belongs to passages[i], and passageRow as well as the find blocks depend on it.
std::optional<FileDetail> loadFileDetail(CartolanDatabase& database, qint64 fileId) {
  sqlite::Connection& db = database.connection();
  FileDetail detail;
  std::optional<FileFacts> facts = loadFileFacts(database, fileId);
  if (!facts) return std::nullopt;
  detail.file = std::move(*facts);
  {
    sqlite::Statement select = db.prepare("SELECT display_name, ext FROM file WHERE primary_file_id = ? ORDER BY ext");
    select.bindAll(fileId);
    while (select.step()) detail.otherFormats.append({select.row().text(0), select.row().text(1)});
  }
  {
    sqlite::Statement select =
        db.prepare("SELECT id, ord, page_from, source FROM chunk WHERE file_id = ? ORDER BY ord LIMIT ?");
    select.bindAll(fileId, FileDetail::kFirstPassages);
    while (select.step()) {
      const sqlite::Row row = select.row();
      detail.passages.append({row.integer(0), row.integer(1), row.optionalInteger(2), row.text(3)});
    }
  }
  // Counted apart from the list above, which stops at kFirstPassages; the heading and the find bar
  // need the full number.
  detail.passageCount = db.queryInteger("SELECT count(*) c FROM chunk WHERE file_id = ?", fileId);
  ChunkRepository chunks(db);
  for (const PassageHead& passage : detail.passages) detail.excerpts.append(excerptOf(chunks.textOf(passage.id)));
  detail.notes = NoteRepository(db).onFileId(fileId);
  detail.tags = TagRepository(db).tagsOf(fileId);
  return detail;
}

// Folds each run of white space into one space and drops it at both ends: "  a \n b " gives "a b".
// A space is written only when a further character follows, which is why a trailing run never gets
// out.
QString excerptOf(const QString& text) {
  QString one;
  one.reserve(std::min<qsizetype>(text.size(), kExcerptLength + 1));
  bool space = false;
  for (const QChar c : text) {
    if (c.isSpace()) {
      space = true;
      continue;
    }
    if (space && !one.isEmpty()) one += QLatin1Char(' ');
    space = false;
    one += c;
    if (one.size() > kExcerptLength) break;  // enough to know it is cut
  }
  // Exactly 260 units come back whole and without an ellipsis. A longer text is cut to 260, or to
  // 259 when unit 260 is the first half of a surrogate pair.
  if (one.size() <= kExcerptLength) return one;
  qsizetype cut = kExcerptLength;
  // Never between the two halves of a surrogate pair.
  if (one[cut - 1].isHighSurrogate()) --cut;
  return one.left(cut) + QStringLiteral("…");
}

// Compares local calendar days, not the time between: at 23:50 a retry twenty minutes later falls
// on the next day and is shown as 00:10 with its date.
QString retryTimeText(qint64 atMs, qint64 nowMs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(atMs);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
  if (at.date() == now.date()) return at.toString(QStringLiteral("HH:mm"));
  return at.toString(QStringLiteral("d MMM HH:mm"));
}

// An unknown, zero or negative page count gives none too, so the facts line drops the part instead
// of showing "0 p".
std::optional<QString> pagesText(const QString& ext, std::optional<qint64> pageCount) {
  // A plain text, office or e-book file is read as one page that is the
  // whole file: "1 p" would tell nothing, and its passages carry no page.
  if (!canRenderPages(ext) || pageCount.value_or(0) <= 0) return std::nullopt;
  return formatCount(*pageCount) + QStringLiteral(" p");
}

// Both the failed state and the error text are needed: a job queued for another try may still
// carry its last error and does not count as locked.
bool lockedByPassword(const FileFacts& file) {
  return file.quickJobState == QLatin1String("failed") && file.quickError && needsPassword(*file.quickError);
}

// Writes as well as asks: a file no longer at its location is marked missing in the database
// before true comes back, so the caller's loaded facts are then out of date. An empty location
// proves nothing and gives false.
bool markedGone(CartolanDatabase& database, qint64 fileId, const QString& location) {
  if (location.isEmpty() || QFileInfo::exists(location)) return false;
  FileRepository(database.connection()).markMissing(fileId);
  return true;
}

QString readStateLine(const ReadState& state) {
  return state.detail ? state.label + QStringLiteral(" · ") + *state.detail : state.label;
}

// The first case that fits wins, so the order carries meaning: absence hides whatever was read
// before, a partial read hides the page counts, and a rejected text layer is named before the
// scanned pages that would otherwise give the plain OCR wording.
ReadState readStateOf(const FileFacts& file, qint64 nowMs) {
  const qint64 s = file.scannedPages;
  const qint64 t = file.textLayerPages;
  const auto pages = [](qint64 n) { return n == 1 ? QStringLiteral(" page") : QStringLiteral(" pages"); };
  const QString& status = file.indexStatus;
  // Not searched and not read while it is gone, whatever became of it before.
  if (!file.present)
    return {QStringLiteral("Not in its folder"),
            QStringLiteral("it was not there when Cartolan last looked; what was read from it is kept"),
            std::nullopt, ReadState::Trouble::missing};
  // Read only in part, by the reader's budget or by a deep read that gave up.
  if ((status == QLatin1String("indexed") || status == QLatin1String("passA")) && file.readInPart)
    return {QStringLiteral("Read in part"), std::nullopt, *file.readInPart, ReadState::Trouble::readInPart};
  if (status == QLatin1String("passA") && file.textLayerRejected)
    return {QStringLiteral("Read by OCR — the text in this file was unreadable"), std::nullopt};
  if (status == QLatin1String("passA") && s >= 1 && t == 0)
    return {QStringLiteral("Read by OCR"), formatCount(s) + pages(s) + QStringLiteral(" recognised from images")};
  // Reached with some text pages or with no counted pages at all. 12 text pages and 3 scanned give
  // "12 pages of text, 3 recognised"; with no scanned page the second half is left out.
  if (status == QLatin1String("passA")) {
    QString detail = formatCount(t) + pages(t) + QStringLiteral(" of text");
    if (s >= 1) detail += QStringLiteral(", ") + formatCount(s) + QStringLiteral(" recognised");
    return {QStringLiteral("Read"), detail};
  }
  // A skipped file without a primary does not match here and falls through to the last line.
  if (status == QLatin1String("skipped") && file.primaryFileId)
    return {QStringLiteral("Skipped as a duplicate"), QStringLiteral("another format of this title is indexed instead")};
  // A file whose quick read failed stays "pending" in its own row; its job
  // says what became of it.
  std::optional<QString> reason;
  // Just the first line of the error is taken, with a limit of 160, because it sits in a small
  // line under the state.
  if (file.quickError) reason = leftWholeWithEllipsis(file.quickError->section(QLatin1Char('\n'), 0, 0).trimmed(), 160);
  if (status == QLatin1String("failed") ||
      (status == QLatin1String("pending") && file.quickJobState == QLatin1String("failed")))
    return {QStringLiteral("Could not be read"), QStringLiteral("it is still findable by name"), reason,
            ReadState::Trouble::unreadable};
  // The reason is what separates a retry from a first read: a queued job without an error falls
  // through to "queued for indexing".
  if (status == QLatin1String("pending") && file.quickJobState == QLatin1String("queued") && reason) {
    // Tried again by the first run from its retry time on.
    if (file.quickRetryAt && *file.quickRetryAt > nowMs)
      return {QStringLiteral("Not read yet"),
              QStringLiteral("the last try failed; it is tried again with the next run from ") +
                  retryTimeText(*file.quickRetryAt, nowMs),
              reason, ReadState::Trouble::retrying};
    // Covers a retry time that is unset or already past, so the page never announces a time that
    // has gone by.
    return {QStringLiteral("Not read yet"), QStringLiteral("the last try failed; it is tried again with the next run"),
            reason, ReadState::Trouble::retrying};
  }
  if (status == QLatin1String("pending")) return {QStringLiteral("Not read yet"), QStringLiteral("queued for indexing")};
  // A status without wording of its own appears as the stored word, which is also how a present
  // file with status "indexed" and no partial-read error comes out.
  return {status, std::nullopt};
}

QString factsLineOf(const FileFacts& file) {
  // An unknown size is shown as size 0, while an unknown page count is left out.
  QStringList parts{file.ext, formatSize(file.sizeBytes.value_or(0))};
  if (const std::optional<QString> pages = pagesText(file.ext, file.pageCount)) parts << *pages;
  return parts.join(QStringLiteral(" · "));
}

// ---------------------------------------------------------------------------
// The page.

FileDetailScreen::FileDetailScreen(CartolanDatabase& database, qint64 fileId, IndexController* indexController,
                                   QWidget* parent)
    : Page(parent), m_database(database), m_fileId(fileId), m_indexController(indexController) {
  setObjectName(QStringLiteral("file-detail"));
  setFocusPolicy(Qt::StrongFocus);
  // Loaded before any widget is made, because rebuild works from it. A file that is gone leaves it
  // empty, and the page then shows "File not found" instead of failing.
  m_detail = loadFileDetail(database, fileId);
  m_find = new FindController(this);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  m_appBar = new AppBar(QStringLiteral("File"), this);
  m_findToggle = appBarButton(m_appBar, lineIcon(LineIcon::search, QColor::fromRgba(palette::mutedText)),
                              QStringLiteral("file-find"), QStringLiteral("Find on this page"));
  m_findToggle->setMinimumSize(44, 44);
  connect(m_findToggle, &QToolButton::clicked, this, guard(this, [this] { toggleFind(); }));
  m_appBar->addAction(m_findToggle);
  page->addWidget(m_appBar);
  // The find bar stays under the app bar, in reach while the matches further
  // down the page are brought into view.
  m_findBar = new FindBar(m_find, this);
  page->addWidget(m_findBar);
  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("file-detail-list"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setFocusPolicy(Qt::StrongFocus);
  page->addWidget(m_scroll, 1);

  bindFindKeys(this, m_find);
  connect(m_find, &FindController::changed, this, [this] { onFind(); });
  // Has to come last: rebuild uses the toggle, the scroll area and the find controller made above.
  rebuild();
}

FileDetailScreen::~FileDetailScreen() = default;

// Only the first showing moves the focus. m_focused turns true then, so the page does not pull the
// focus to the list again when it is shown after another page.
void FileDetailScreen::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  // The page takes the keys at once, so Ctrl+F and the arrows work.
  if (!std::exchange(m_focused, true)) m_scroll->setFocus(Qt::OtherFocusReason);
}

// Made at the first request and then kept, so rebuilding the content does not make a new
// repository for every thumbnail.
ThumbnailRepository* FileDetailScreen::thumbnails() {
  if (!m_thumbs) m_thumbs = std::make_unique<ThumbnailRepository>(m_database.connection());
  return m_thumbs.get();
}

// Prefers the controller handed in. Without one, or once it has been destroyed, the page makes its
// own and keeps it in a shared pointer, so that indexNow can hold on to it after the page has
// gone.
IndexController* FileDetailScreen::controller() {
  if (m_indexController) return m_indexController.data();
  if (!m_ownController) m_ownController = std::make_shared<IndexController>(m_database.connection());
  return m_ownController.get();
}

// A database error leaves before m_detail is touched, so the page still has its earlier data.
// indexNow counts on this when it rebuilds after a reload that failed.
void FileDetailScreen::reload() {
  std::optional<FileDetail> detail = loadFileDetail(m_database, m_fileId);
  m_detail = std::move(detail);
  rebuild();
}

// Replaces the whole scrolled content with new widgets made from m_detail and m_readingNow.
// Pointers to section widgets do not survive it; the app bar, the find bar and the scroll area do.
void FileDetailScreen::rebuild() {
  const int scrolled = m_scroll->verticalScrollBar()->value();
  // The registered views belong to the content about to be replaced. They have to go before the
  // builders register new ones under the same block numbers.
  m_findTexts.clear();
  m_findStyles.clear();

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("file-detail-content"));
  auto* column = new QVBoxLayout(content);
  column->setSpacing(0);
  m_findToggle->setVisible(m_detail.has_value());
  if (!m_detail) {
    // With no file there is no text to search, and the hidden toggle could no longer close an open
    // find bar.
    m_find->close();
    column->setContentsMargins(screenPadding(this));
    QLabel* missing = textLabel(QStringLiteral("File not found"), TextRole::bodyMedium);
    missing->setObjectName(QStringLiteral("file-not-found"));
    missing->setAlignment(Qt::AlignCenter);
    column->addWidget(missing, 1);
  } else {
    column->setContentsMargins(screenPadding(this, 12));
    column->addWidget(header(content));
    column->addSpacing(16);
    column->addWidget(actions(content));
    column->addSpacing(kSectionGap);
    column->addWidget(readState(content));
    column->addSpacing(kSectionGap);
    column->addWidget(tagsSection(content));
    column->addSpacing(kSectionGap);
    column->addWidget(notesSection(content));
    if (!m_detail->otherFormats.isEmpty()) {
      column->addSpacing(kSectionGap);
      column->addWidget(otherFormats(content));
    }
    column->addSpacing(kSectionGap);
    column->addWidget(passages(content));
    column->addStretch(1);
  }

  // The old content may hold the control whose signal led here: it goes later.
  if (QWidget* old = m_scroll->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  m_scroll->setWidget(content);
  if (scrolled > 0) {
    // Put off until the event loop runs again, when the new content has been laid out; set at
    // once, the position could be clamped to a scroll range that is not yet right.
    QTimer::singleShot(0, m_scroll, [scroll = QPointer<QScrollArea>(m_scroll), scrolled] {
      if (scroll) scroll->verticalScrollBar()->setValue(scrolled);
    });
  }

  if (m_detail) {
    // These numbers are a contract with the builders: block 0 is the name, block 1 the path, and
    // block 2 + i the excerpt of passage i. A new block must be added in both places.
    QStringList blocks{m_detail->file.displayName, m_detail->file.relPath};
    blocks << m_detail->excerpts;
    // Passages that exist but are not on the page: 100 in the file with 40 excerpts loaded gives
    // 60. The lower bound keeps the number from going negative.
    const qint64 unloaded = std::max<qint64>(0, m_detail->passageCount - m_detail->excerpts.size());
    m_find->setBlocks(blocks, int(unloaded));
  }
  // The new views were filled without highlights, so an open search has to be applied to them
  // again.
  onFind();
}

// Makes a view without highlights and registers it as the given block, so that onFind can later
// set its runs again from the block's text.
TextRunsView* FileDetailScreen::findText(qsizetype block, const QString& text, const TextStyle& style,
                                         QWidget* parent) {
  auto* view = new TextRunsView(style, parent);
  view->setRuns(highlightedSpans(text, {}, std::nullopt));
  // Lets blocks register in any order: asking for block 5 while two are known grows the lists to
  // six, with null in the gaps, which onFind skips.
  while (m_findTexts.size() <= block) {
    m_findTexts.append(nullptr);
    m_findStyles.append(style);
  }
  m_findTexts[block] = view;
  m_findStyles[block] = style;
  return view;
}

// Dereferences m_detail without a check, as the other section builders do; rebuild calls them only
// in the branch where a file was found.
QWidget* FileDetailScreen::header(QWidget* parent) {
  const FileFacts& file = m_detail->file;
  auto* header = new QWidget(parent);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  auto* thumb = new FileThumb(thumbnails(), m_fileId, file.ext, kThumbWidth, kThumbHeight,
                              [this] { guarded(this, [this] { showPreview(); }); }, header);
  thumb->setObjectName(QStringLiteral("file-thumb"));
  row->addWidget(thumb, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // The texts under blocks 0 and 1 have to be the very strings rebuild hands to the find
  // controller, because the match ranges are positions in those strings.
  TextRunsView* name = findText(0, file.displayName, nameStyle(), header);
  name->setObjectName(QStringLiteral("file-name"));
  texts->addWidget(name);
  TextRunsView* path = findText(1, file.relPath, pathStyle(), header);
  path->setObjectName(QStringLiteral("file-path"));
  texts->addWidget(path);
  auto* facts = new MonoLabel(factsLineOf(file), QColor::fromRgba(palette::mutedText), 10, header);
  facts->setObjectName(QStringLiteral("file-facts"));
  texts->addWidget(facts);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  return header;
}

QWidget* FileDetailScreen::actions(QWidget* parent) {
  auto* actions = new QWidget(parent);
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // Stays enabled for a file gone from its folder, unlike Open below, since the text already read
  // from it can still be shown.
  auto* read = new QPushButton(drawnIcon(DrawnIcon::openBook, Qt::white), QStringLiteral("Read"));
  read->setObjectName(QStringLiteral("file-read"));
  makeFilledButton(read);
  read->setIconSize(QSize(18, 18));
  connect(read, &QPushButton::clicked, this, guard(this, [this] { this->read(); }));
  row->addWidget(read, 1);
  auto* open = new QPushButton(drawnIcon(DrawnIcon::openInNew, QColor::fromRgba(palette::teal)), QStringLiteral("Open"));
  open->setObjectName(QStringLiteral("file-open"));
  makeOutlinedButton(open);
  open->setIconSize(QSize(18, 18));
  open->setMinimumHeight(46);
  open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A file gone from its folder has nothing there to open.
  open->setEnabled(!m_detail->file.uri.isEmpty() && m_detail->file.present);
  connect(open, &QPushButton::clicked, this, guard(this, [this] { openExternally(); }));
  row->addWidget(open, 1);
  return actions;
}

// Comes in two shapes: a warning panel when the text layer was rejected, otherwise a plain line
// with a small button for reading again. In both, m_readingNow swaps the way to start a read for a
// running mark.
QWidget* FileDetailScreen::readState(QWidget* parent) {
  const FileFacts& file = m_detail->file;
  const ReadState state = readStateOf(file, QDateTime::currentMSecsSinceEpoch());
  const QString reading = QStringLiteral("Reading it now…");

  // This shape returns early, so the password note and the conditions for the small button further
  // down do not apply to it.
  if (file.textLayerRejected) {
    auto* inside = new QWidget;
    QVBoxLayout* column = panelColumn(inside, 4);
    QLabel* label = textLabel(state.label, TextRole::titleMedium);
    label->setObjectName(QStringLiteral("file-read-state"));
    column->addWidget(label);
    if (state.detail) {
      auto* detail = new MonoLabel(*state.detail, QColor::fromRgba(palette::mutedText), 9, inside);
      detail->setObjectName(QStringLiteral("file-read-detail"));
      detail->setWordWrap(true);
      column->addWidget(detail);
    }
    column->addSpacing(6);
    const QColor warning = QColor::fromRgba(palette::warningText);
    if (m_readingNow) {
      auto* busy = new QWidget(inside);
      auto* line = new QHBoxLayout(busy);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(8);
      line->addWidget(new RunningMark(reading, 13, busy));
      QLabel* text = textLabel(reading, TextRole::labelLarge, palette::warningText);
      text->setObjectName(QStringLiteral("file-reading-now"));
      line->addWidget(text, 1);
      column->addWidget(busy);
    } else {
      auto* again = new QPushButton(lineIcon(LineIcon::refresh, warning), QStringLiteral("Index this file again"));
      again->setObjectName(QStringLiteral("file-reindex"));
      again->setIconSize(QSize(18, 18));
      again->setCursor(Qt::PointingHandCursor);
      again->setMinimumHeight(40);
      again->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: 600; border: none; background: transparent;"
                                          " text-align: left; padding: 0 6px; }"
                                          "QPushButton:hover, QPushButton:focus { background: rgba(122, 90, 21, 24);"
                                          " border-radius: 8px; }")
                               .arg(warning.name()));
      connect(again, &QPushButton::clicked, this, guard(this, [this] { requestReindex(); }));
      column->addWidget(again, 0, Qt::AlignLeft);
    }
    auto* panel = new Panel(inside, kPanelPadding, false, true, parent);
    panel->setObjectName(QStringLiteral("file-read-warning"));
    return panel;
  }

  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  QLabel* label = m_readingNow
                      ? textLabel(reading, TextRole::bodyMedium, palette::teal, true)
                      : textLabel(state.detail ? state.label + QStringLiteral(" · ") + *state.detail : state.label,
                                  TextRole::bodyMedium, palette::mutedText);
  label->setObjectName(m_readingNow ? QStringLiteral("file-reading-now") : QStringLiteral("file-read-state"));
  // The reason belongs to the earlier try, so it is hidden while a new read is under way.
  if (state.reason && !m_readingNow) {
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(label);
    auto* reason = new MonoLabel(*state.reason, QColor::fromRgba(palette::mutedText), 9, row);
    reason->setObjectName(QStringLiteral("file-read-reason"));
    reason->setWordWrap(true);
    texts->addWidget(reason);
    line->addLayout(texts, 1);
  } else {
    line->addWidget(label, 1);
  }
  // A pending file gets the button only when its quick read has failed, as otherwise it is already
  // waiting its turn. A file with a primary gets none, because the primary is the one that is
  // indexed.
  const bool failed = file.quickJobState == QLatin1String("failed");
  if (lockedByPassword(file) && !m_readingNow) {
    // No read opens it: it is read again once it changes in its folder.
    QLabel* why = textLabel(kLockedNote, TextRole::bodySmall, palette::mutedText);
    why->setObjectName(QStringLiteral("file-password-note"));
    why->setWordWrap(true);
    // Adding the row to this layout moves it out of the parent and into the block, so the block is
    // what the caller must place. Returning here also leaves out the button for reading again.
    auto* block = new QWidget(parent);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    lines->addWidget(row);
    lines->addWidget(why);
    return block;
  }
  // A file gone from its folder cannot be read again until it is back.
  if ((file.indexStatus != QLatin1String("pending") || failed) && !file.primaryFileId && file.present) {
    auto* again = new QToolButton(row);
    again->setObjectName(QStringLiteral("file-reindex"));
    again->setAutoRaise(true);
    again->setCursor(Qt::PointingHandCursor);
    again->setMinimumSize(44, 44);
    again->setIconSize(QSize(22, 22));
    // The button stays in place, disabled and with the running mark inside, so starting a read
    // does not shift the text beside it.
    if (m_readingNow) {
      again->setEnabled(false);
      again->setToolTip(reading);
      again->setAccessibleName(reading);
      auto* spin = new QHBoxLayout(again);
      spin->setContentsMargins(0, 0, 0, 0);
      spin->addWidget(new RunningMark(reading, 13, again), 0, Qt::AlignCenter);
    } else {
      again->setIcon(lineIcon(LineIcon::refresh, QColor::fromRgba(palette::mutedText)));
      again->setToolTip(QStringLiteral("Index this file again"));
      again->setAccessibleName(QStringLiteral("Index this file again"));
      connect(again, &QToolButton::clicked, this, guard(this, [this] { requestReindex(); }));
    }
    line->addWidget(again, 0, Qt::AlignVCenter);
  }
  return row;
}

QWidget* FileDetailScreen::tagsSection(QWidget* parent) {
  const QList<Tag>& tags = m_detail->tags;
  auto* section = new QWidget(parent);
  QVBoxLayout* column = panelColumn(section);
  QPushButton* change = textButton(tags.isEmpty() ? QStringLiteral("Add") : QStringLiteral("Change"),
                                   QStringLiteral("file-tags-change"));
  connect(change, &QPushButton::clicked, this, guard(this, [this] { changeTags(); }));
  column->addWidget(headingRow(QStringLiteral("Tags"), QStringLiteral("file-tags-heading"), change, section));
  auto* inside = new QWidget;
  if (tags.isEmpty()) {
    QVBoxLayout* none = panelColumn(inside);
    QLabel* text = textLabel(QStringLiteral("No tags on this file."), TextRole::bodyMedium, palette::mutedText);
    text->setObjectName(QStringLiteral("file-no-tags"));
    none->addWidget(text);
  } else {
    auto* flow = new FlowLayout(inside, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const Tag& tag : tags) {
      auto* badge = new TagBadge(tag.name, inside);
      badge->setObjectName(QStringLiteral("file-tag"));
      flow->addWidget(badge);
    }
  }
  column->addWidget(new Panel(inside, kPanelPadding));
  return section;
}

QWidget* FileDetailScreen::notesSection(QWidget* parent) {
  // The refresh callback goes through this pointer, so it does nothing should it be called once
  // the page is gone.
  QPointer<FileDetailScreen> self(this);
  // The namespace is spelled out because this method's own name hides the free function it calls.
  return cartolan::notesSection(m_database, m_detail->notes, QStringLiteral("file"),
                                QStringLiteral("No notes on this file yet."),
                                {[this] { writeNote(); }, [this] { connectNote(); },
                                 [self] {
                                   if (self) self->reload();
                                 }},
                                this, parent);
}

QWidget* FileDetailScreen::otherFormats(QWidget* parent) {
  auto* section = new QWidget(parent);
  QVBoxLayout* column = panelColumn(section);
  column->addWidget(headingRow(QStringLiteral("Also on disk as"), QStringLiteral("file-formats-heading"), nullptr, section));
  auto* inside = new QWidget;
  QVBoxLayout* rows = panelColumn(inside, 10);
  rows->addWidget(textLabel(QStringLiteral("These are the same title in other formats. Only the primary is indexed, so "
                                           "one book cannot answer twice."),
                            TextRole::bodySmall, palette::mutedText));
  auto* badges = new QWidget(inside);
  auto* flow = new FlowLayout(badges, 6, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const OtherFormat& format : m_detail->otherFormats) {
    // The chip shows just the extension; the other file's name is in its tooltip, which tells
    // apart two files of the same format.
    BadgeChip* badge = FileBadge{format.ext}.build(badges);
    badge->setObjectName(QStringLiteral("file-format"));
    badge->setToolTip(plainToolTip(format.displayName));
    flow->addWidget(badge);
  }
  rows->addWidget(badges);
  column->addWidget(new Panel(inside, kPanelPadding));
  return section;
}

QWidget* FileDetailScreen::passages(QWidget* parent) {
  const FileDetail& detail = *m_detail;
  auto* section = new QWidget(parent);
  QVBoxLayout* column = panelColumn(section, 6);
  const QString heading = detail.passageCount == 0
                              ? QStringLiteral("Indexed passages")
                              : QStringLiteral("Indexed passages · ") + formatCount(detail.passageCount);
  column->addWidget(headingRow(heading, QStringLiteral("file-passages-heading"), nullptr, section));
  QLabel* about = textLabel(
      detail.passageCount == 0
          ? QStringLiteral("The pieces a file is split into. A search matches one of these, and opens the file at it.")
          : QStringLiteral("The pieces this file was split into. A search matches one of these, and opens the file at it."),
      TextRole::bodySmall, palette::mutedText);
  about->setObjectName(QStringLiteral("file-passages-about"));
  column->addWidget(about);
  // Compares the full count with the limit, so a file with exactly kFirstPassages passages gets no
  // such line.
  if (detail.passageCount > FileDetail::kFirstPassages) {
    QLabel* first = textLabel(QStringLiteral("Showing the first 40."), TextRole::bodySmall, palette::mutedText);
    first->setObjectName(QStringLiteral("file-passages-first"));
    column->addWidget(first);
  }
  auto* inside = new QWidget;
  QVBoxLayout* rows = panelColumn(inside, 0);
  if (detail.passages.isEmpty()) {
    // The final wording is kept for a file whose read failed for good. One that is queued, to be
    // tried again or missing from its folder gets the "yet" wording.
    const bool never = readStateOf(detail.file, QDateTime::currentMSecsSinceEpoch()).trouble ==
                       ReadState::Trouble::unreadable;
    QLabel* none = textLabel(never ? QStringLiteral("Nothing could be read from this file.")
                                   : QStringLiteral("Nothing has been read from this file yet."),
                             TextRole::bodyMedium, palette::mutedText);
    none->setObjectName(QStringLiteral("file-no-passages"));
    rows->addWidget(none);
  } else {
    for (int i = 0; i < detail.passages.size(); ++i) {
      // Drawn before each row but the first, so lines stand between passages and not at the
      // panel's edges.
      if (i > 0) rows->addWidget(makeDivider(inside));
      rows->addWidget(passageRow(i, inside));
    }
  }
  column->addSpacing(4);
  column->addWidget(new Panel(inside, QMargins(8, 4, 8, 4)));
  return section;
}

QWidget* FileDetailScreen::passageRow(int index, QWidget* parent) {
  const PassageHead& passage = m_detail->passages[index];
  // Page 12 read by OCR gives "p.12 · ocr". A passage without a page and from another source gives
  // an empty line.
  QStringList where;
  if (passage.pageFrom) where << QStringLiteral("p.") + QString::number(*passage.pageFrom);
  if (passage.source == QLatin1String("ocr")) where << QStringLiteral("ocr");
  // Shifted by 2 because the name and the path are blocks 0 and 1: passage 0 is block 2. The view
  // starts under the parent given here and is then taken over by the row.
  TextRunsView* excerpt = findText(index + 2, m_detail->excerpts.value(index), excerptStyle(), parent);
  excerpt->setObjectName(QStringLiteral("passage-excerpt"));
  auto* row = new PassageRow(excerpt, where.join(QStringLiteral(" · ")), parent);
  row->setObjectName(QStringLiteral("passage:") + QString::number(passage.id));
  row->setAccessibleName(m_detail->excerpts.value(index));
  // Captures the passage's id and not its index, so the click does not depend on the list in
  // m_detail, which a reload replaces.
  connect(row, &QAbstractButton::clicked, this, guard(this, [this, chunk = passage.id] { read(chunk); }));
  return row;
}

// Brings the page in line with the find controller, after a change there and after each rebuild.
// It may run many times for one search, so it sets the highlights of every view anew instead of
// adding to them.
void FileDetailScreen::onFind() {
  const bool open = m_find->isOpen();
  showFindToggle(m_findToggle, open);

  const QStringList& blocks = m_find->blocks();
  // Bounded by both lists because they can differ in length: once the file is gone no view is
  // registered, while the controller may still hold the earlier blocks.
  for (qsizetype block = 0; block < m_findTexts.size() && block < blocks.size(); ++block) {
    TextRunsView* view = m_findTexts[block];
    if (!view) continue;
    const FindController::BlockRanges found = m_find->rangesIn(block);
    view->setRuns(highlightedSpans(blocks[block], found.ranges, found.current));
  }
  // The current match is brought into view.
  const std::optional<FindHit> current = m_find->current();
  // The highlights above are refreshed even when this returns; only the scrolling needs an open
  // bar and a current match whose view exists.
  if (!open || !current || current->block >= m_findTexts.size()) return;
  QPointer<QWidget> target = m_findTexts[current->block].data();
  if (target && target->parentWidget() && qobject_cast<QAbstractButton*>(target->parentWidget()))
    target = target->parentWidget();  // a passage's whole row
  // Waits for the event loop so that views whose runs just changed have their final place. A
  // rebuild may delete the target in the meantime, hence the two checked pointers.
  QTimer::singleShot(0, m_scroll, [scroll = QPointer<QScrollArea>(m_scroll), target] {
    if (scroll && target) scroll->ensureWidgetVisible(target, 0, 24);
  });
}

// ---------------------------------------------------------------------------
// Actions.

void FileDetailScreen::toggleFind() {
  if (!m_detail) return;
  if (m_find->isOpen()) m_find->close();
  else m_find->open();
}

void FileDetailScreen::requestReindex() {
  // One read at a time: m_readingNow stays set until indexNow has finished, and a second request
  // in that time is dropped.
  if (!m_detail || m_readingNow) return;
  if (lockedByPassword(m_detail->file)) {
    if (SnackBarHost* snacks = SnackBarHost::maybeOf(this)) snacks->show(kLockedNote, kSnackDuration);
    return;
  }
  startGuarded(this, [self = QPointer<FileDetailScreen>(this)]() -> QCoro::Task<> {
    Navigator* navigator = Navigator::maybeOf(self);
    if (!navigator) co_return;
    Route route = Route::sheet(QStringLiteral("reindex-choice"), [] { return new ReindexChoice; });
    RouteResult choice = navigator->open(std::move(route));
    const std::optional<QVariant> answer = co_await choice;
    // The flag is looked at again because a read may have started while the sheet was open.
    if (!answer || !self || self->m_readingNow) co_return;
    if (answer->toBool()) {
      QCoro::Task<> reading = indexNow(self);
      co_await std::move(reading);
    } else {
      self->queue();
    }
  });
}

// Takes the page as a pointer instead of being an ordinary method, since the page can be closed
// while the file is read. The page must still exist on entry: it is used before the first wait
// without a check.
QCoro::Task<> FileDetailScreen::indexNow(QPointer<FileDetailScreen> self) {
  const qint64 fileId = self->m_fileId;
  // Requested first, so that the file stays queued if the read below does not come about; the
  // messages at the end tell the user so.
  FileRepository(self->m_database.connection()).requestReindex(fileId);
  // The app's controller outlives every page; one of the page's own lives on
  // with this read should the page go first.
  IndexController* controller = self->controller();
  const QPointer<IndexController> watched(controller);
  const std::shared_ptr<IndexController> own = self->m_ownController;
  self->m_readingNow = true;
  // Rebuilt from the facts already loaded, not reloaded, so the old passages stay on screen during
  // the read.
  self->rebuild();
  QElapsedTimer watch;
  watch.start();
  bool read = false;
  try {
    QCoro::Task<bool> reading = controller->indexOneNow(fileId);
    read = co_await std::move(reading);
  } catch (...) {
    // Without this reset the page would show "Reading it now…" for good and refuse further
    // requests. The error then goes on to the guard.
    if (self) {
      self->m_readingNow = false;
      self->rebuild();
    }
    throw;
  }
  // Keeps the running mark up for at least kMinimumReading: a quicker read waits out the
  // difference, a slower one makes this zero or negative and goes straight on.
  const qint64 rest = kMinimumReading.count() - watch.elapsed();
  if (rest > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(rest));
  if (!self) co_return;
  // A false result alone does not say why. A controller still in its indexing phase means another
  // run is busy and the file waits for it; otherwise the file itself could not be read.
  const bool running = watched && watched->progress().phase == IndexPhase::indexing;
  // Cleared before the reload, whose rebuild would otherwise draw the running mark again.
  self->m_readingNow = false;
  try {
    self->reload();
  } catch (...) {
    // The new data could not be loaded, so the earlier data is drawn once more, at least to take
    // the running mark away; the error still goes on.
    self->rebuild();
    throw;
  }
  const QString said = read      ? QStringLiteral("Read again — the passages below are the new ones.")
                       : running ? QStringLiteral("Indexing is already running, so this file stays queued.")
                                 : QStringLiteral("That file could not be read. It stays queued for the next run.");
  if (SnackBarHost* snacks = SnackBarHost::maybeOf(self)) snacks->show(said, kSnackDuration);
}

// Only records the request and starts no controller, so the passages on the page stay as they are.
void FileDetailScreen::queue() {
  FileRepository(m_database.connection()).requestReindex(m_fileId);
  reload();
  if (SnackBarHost* snacks = SnackBarHost::maybeOf(this))
    snacks->show(QStringLiteral("Queued to be read again. It keeps its current text until indexing runs and replaces it."),
                 kSnackDuration);
}

// True only when the file is found gone during this very call. Both callers first check that it
// still counts as present, so the message comes when the loss is discovered and not at every later
// click.
bool FileDetailScreen::sayIfGone() {
  if (!m_detail || !markedGone(m_database, m_fileId, m_detail->file.uri)) return false;
  reload();
  if (SnackBarHost* snacks = SnackBarHost::maybeOf(this)) snacks->show(kGoneFromFolder, kSnackDuration);
  return true;
}

void FileDetailScreen::openExternally() {
  // Asks again what the button's state already said, because the action can be called without the
  // button.
  if (!m_detail || m_detail->file.uri.isEmpty() || !m_detail->file.present) return;
  // The system's opener would only say that no program can open it.
  if (sayIfGone()) return;
  // Copied out before the wait, since a reload in the meantime would replace m_detail.
  const QString location = m_detail->file.uri;
  const QString ext = m_detail->file.ext;
  const QString mime = PlatformHost::mimeForExtension(ext);
  const bool hasText = m_detail->passageCount > 0;
  startGuarded(this, [self = QPointer<FileDetailScreen>(this), location, mime, ext, hasText]() -> QCoro::Task<> {
    QCoro::Task<PlatformHost::FileOpening> opening = PlatformHost::openFileTelling(location, mime);
    const PlatformHost::FileOpening opened = co_await std::move(opening);
    // Success says nothing, as the other program's window is the answer. A failure is worded by
    // its kind, the extension and whether there is text to read here instead.
    if (opened == PlatformHost::FileOpening::opened || !self) co_return;
    if (SnackBarHost* snacks = SnackBarHost::maybeOf(self)) snacks->show(notOpenedText(opened, ext, hasText));
  });
}

void FileDetailScreen::read(std::optional<qint64> chunkId) {
  if (!m_detail) return;
  // What was read from it is still shown; the reader says it is gone.
  if (m_detail->file.present) sayIfGone();
  // Taken out of the page before the coroutine starts, so its calls do not have to go through a
  // page that may be gone.
  CartolanDatabase* database = &m_database;
  const qint64 fileId = m_fileId;
  startGuarded(this, [self = QPointer<FileDetailScreen>(this), database, fileId, chunkId]() -> QCoro::Task<> {
    QCoro::Task<> reading = openReader(self, *database, fileId, chunkId, kBackToFile);
    co_await std::move(reading);
    // Reloads without asking whether anything changed, as the reader gives no result to tell by.
    if (self) self->reload();
  });
}

void FileDetailScreen::writeNote() {
  if (!m_detail) return;
  CartolanDatabase* database = &m_database;
  const qint64 fileId = m_fileId;
  startGuarded(this, [self = QPointer<FileDetailScreen>(this), database, fileId]() -> QCoro::Task<> {
    QCoro::Task<bool> writing = writeNoteOnFile(self, *database, fileId);
    const bool written = co_await std::move(writing);
    // Reloads only when a note was written; giving up the writing leaves the content and its
    // scroll position alone.
    if (written && self) self->reload();
  });
}

void FileDetailScreen::connectNote() {
  if (!m_detail) return;
  CartolanDatabase* database = &m_database;
  const qint64 fileId = m_fileId;
  startGuarded(this, [self = QPointer<FileDetailScreen>(this), database, fileId]() -> QCoro::Task<> {
    QCoro::Task<std::optional<qint64>> picking = pickNoteToConnect(self, *database);
    const std::optional<qint64> noteId = co_await std::move(picking);
    // If the page has gone while the picker was open, the chosen note is not connected: the check
    // stands before the write, not only before the reload.
    if (!noteId || !self) co_return;
    NoteRepository(database->connection()).connectToFile(*noteId, fileId);
    self->reload();
  });
}

void FileDetailScreen::changeTags() {
  if (!m_detail) return;
  sqlite::Connection* db = &m_database.connection();
  const qint64 fileId = m_fileId;
  startGuarded(this, [self = QPointer<FileDetailScreen>(this), db, fileId]() -> QCoro::Task<> {
    QCoro::Task<> picking = showTagPicker(self, *db, fileId);
    co_await std::move(picking);
    // The picker returns nothing about what was changed, so the tags are read again whenever it
    // closes.
    if (self) self->reload();
  });
}

// Does not reload afterwards, unlike the actions above, as looking at the preview is not taken to
// change what the page shows.
void FileDetailScreen::showPreview() {
  if (!m_detail) return;
  sqlite::Connection* db = &m_database.connection();
  const qint64 fileId = m_fileId;
  startGuarded(this, [self = QPointer<FileDetailScreen>(this), db, fileId]() -> QCoro::Task<> {
    QCoro::Task<> showing = showFilePreview(self, *db, fileId);
    co_await std::move(showing);
  });
}

QCoro::Task<> openFileDetail(QWidget* context, CartolanDatabase& database, qint64 fileId,
                             IndexController* indexController) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) co_return;
  // Watched because the builder reads it only when the page is made. Should the controller be gone
  // by then, the page gets null and makes its own when needed.
  QPointer<IndexController> controller(indexController);
  Route route = Route::page(QStringLiteral("file"), [&database, fileId, controller] {
    return new FileDetailScreen(database, fileId, controller.data());
  });
  RouteResult result = navigator->open(std::move(route));
  // Ends when the page is closed, so a caller can wait for that and then refresh its own list.
  co_await result;
}

}  // namespace cartolan
