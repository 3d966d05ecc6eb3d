/*
 * Shows the indexed text of one document as a single scrolling QTextDocument between an app bar
 * and a progress bar, and keeps the reader's place while that text changes. The constructor loads
 * the passages and builds the bars; the text is normally set at the first show, when width and
 * text scale are known. Of a long document only a first batch goes in: a reserve block stands for
 * the rest, which scrolling, find and jumps draw in through insertUpTo(). Work that changes
 * heights above the view takes a Place first and restores it afterwards. Pictures are loaded by
 * coroutines and swapped into the placeholder that holds their spot.
 */
#include "ui/library/reader_screen.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "data/cartolan_database.h"
#include "data/file_types.h"
#include "data/note_repository.h"
#include "data/number_format.h"
#include "data/settings_repository.h"
#include "index/document_source.h"
#include "index/platform_host.h"
#include "index/thumbnail_repository.h"
#include "speech/speaker.h"
#include "ui/ask/speak_button.h"
#include "ui/kit/not_opened.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/drawn_icons.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/find_highlight.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/scroll_to_key.h"
#include "ui/kit/shown.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/library/connect_pickers.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/file_preview.h"
#include "ui/library/file_thumb.h"
#include "ui/library/note_writing.h"
#include "ui/library/page_image.h"
#include "ui/library/reading_list.h"

namespace cartolan {

// These are commands, not pages to load. They are written as link targets with toString() and
// compared whole again in onAnchor(), so a new action needs both its own URL here and a branch
// there.
const QUrl ReaderScreen::kPreviewAnchor(QStringLiteral("cartolan:preview"));
const QUrl ReaderScreen::kShowPageAnchor(QStringLiteral("cartolan:show-page"));
const QUrl ReaderScreen::kHidePageAnchor(QStringLiteral("cartolan:hide-page"));
const QUrl ReaderScreen::kMoreAnchor(QStringLiteral("cartolan:more"));
const QUrl ReaderScreen::kOpenAnchor(QStringLiteral("cartolan:open"));

namespace {

// Resource names of the text's pictures.
const QString kCoverImage = QStringLiteral("cartolan:cover");
// The same string keys the picture's state in m_pictures, its place in m_images and its resource
// in the document. kPictureImage is the card of a file that is itself an image, kRegionImage the
// source page under a cited passage.
const QString kPictureImage = QStringLiteral("cartolan:picture");
const QString kRegionImage = QStringLiteral("cartolan:region");
const QString kShowPageIcon = QStringLiteral("cartolan:icon/image");
const QString kHidePageIcon = QStringLiteral("cartolan:icon/close");
const QString kOpenIcon = QStringLiteral("cartolan:icon/open");

constexpr qreal kMargin = 18;
constexpr qreal kThumbWidth = 62;
constexpr qreal kThumbHeight = 80;
constexpr qreal kThumbGap = 14;
constexpr qreal kPassageGap = 22;
// Height of a picture card until its picture is ready. The real height usually differs, which is
// why settlePicture() restores the reading place after the swap.
constexpr qreal kPlaceholderHeight = 124;
// Both go to pageImageEdge(). On a screen 1920 wide at pixel ratio 1, an OCR page of 1000 × 1400
// asks for 1920 × 0.85 × 1.4 = 2284.8, which the maximum holds at 2200.
constexpr qreal kPictureWidthFactor = 0.85;
constexpr int kPictureMaximumEdge = 2200;
constexpr qreal kActionIconSize = 18;
// Space left above a passage that find scrolls to, so that its first line does not touch the edge
// of the view.
constexpr int kRevealGap = 10;
constexpr int kRevealMs = 260;
constexpr int kResumeMs = 320;
// The resume offer is made for remembered positions from 5 % to 95 %.
constexpr double kResumeFrom = 0.05;
constexpr double kResumeTo = 0.95;
// From 97 % on the file counts as read to its end.
constexpr double kReadToTheEnd = 0.97;
// Half a percent: a smaller move of the view repaints neither the line nor the percentage. The
// exact position is kept apart in m_position, so what is saved does not suffer from this step.
constexpr double kProgressStep = 0.005;
// Compared with the lowest OCR confidence of a cited passage; below it the note under the passage
// turns into a warning.
constexpr double kLowConfidence = 0.6;
constexpr qreal kPassageLineHeight = 1.7;
// Files of up to this many passages go into the text whole; longer ones
// with this many passages past the cited one (or the first), the rest as the
// view comes near them.
constexpr int kWholeUpTo = 40;
constexpr int kFirstPassages = 12;
// Size of the first round in fillTo(); each further round doubles it.
constexpr int kFillStep = 8;
// The warm fill of the cited passage's callout.
constexpr QRgb kCalloutFill = 0xFFFBF3E2;

QString colourName(QRgb colour) { return QColor::fromRgba(colour).name(QColor::HexArgb); }

// Passages go in as one block each: their own line breaks become line
// separators, which keeps every offset (find's ranges count in the text).
QString oneBlock(QString text) {
  // One character replaces one character, so the length stays the same: "\r\n" becomes two
  // separators, not one. Besides the line breaks, 0x2029 would split the block, and QTextDocument
  // uses 0xFDD0 and 0xFDD1 internally to mark where frames begin and end. insertPassages() counts
  // on getting exactly one block per passage.
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u == u'\n' || u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1) c = QChar(QChar::LineSeparator);
  }
  return text;
}

// The line breaks oneBlock() makes line separators.
int breaksIn(QStringView text) {
  // The five characters must stay the same as in oneBlock(), otherwise refreshReserve() describes
  // a passage differently from how it later goes in. The tests are added up without branching,
  // since this runs over the whole text of the passages held back.
  int breaks = 0;
  const char16_t* chars = text.utf16();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = chars[i];
    breaks += int(u == u'\n') | int(u == u'\r') | int(u == 0x2029) | int(u == 0xFDD0) | int(u == 0xFDD1);
  }
  return breaks;
}

// All font properties are set explicitly, so nothing of the document's default font or of a
// neighbouring format shows through.
QTextCharFormat charsOf(const TextStyle& style) {
  QTextCharFormat format;
  format.setFont(style.font(), QTextCharFormat::FontPropertiesAll);
  format.setForeground(style.colour);
  return format;
}

TextStyle styleOf(TextRole role, std::optional<QRgb> colour = std::nullopt) {
  TextStyle style = textStyle(role);
  if (colour) style.colour = QColor::fromRgba(*colour);
  return style;
}

TextStyle passageStyle(QRgb colour) {
  TextStyle style = textStyle(TextRole::bodyMedium);
  style.lineHeight = kPassageLineHeight;
  style.colour = QColor::fromRgba(colour);
  return style;
}

// The margins are the only vertical spacing between blocks, as the tables here have neither
// padding nor spacing of their own unless a cell sets it. A style without a line height keeps the
// font's natural one.
QTextBlockFormat blockOf(const TextStyle& style, qreal top, qreal bottom, Qt::Alignment align = Qt::AlignLeft) {
  QTextBlockFormat format;
  format.setTopMargin(top);
  format.setBottomMargin(bottom);
  format.setAlignment(align);
  if (style.lineHeight)
    format.setLineHeight(proportionalLineHeight(style.font(), *style.lineHeight), QTextBlockFormat::ProportionalHeight);
  return format;
}

// Text with an anchor is reported by the browser through anchorClicked. The underline is switched
// off explicitly, so a link differs from plain text only by the colour and weight of its style.
QTextCharFormat anchorChars(const TextStyle& style, const QUrl& anchor) {
  QTextCharFormat format = charsOf(style);
  format.setAnchor(true);
  format.setAnchorHref(anchor.toString());
  format.setFontUnderline(false);
  return format;
}

// Starts a block at the cursor: takes the empty block it stands in (the
// document's first, or the one after a table), else begins a new one.
void startBlock(QTextCursor& cursor, const QTextBlockFormat& block, const QTextCharFormat& chars) {
  // A block's length includes its closing separator, so 1 means empty. The cursor's own character
  // format is set too, because text inserted next takes that one. insertUpTo() relies on this
  // branch as well: the reserve block is empty, so the first passage to come in takes it over and
  // replaces its format.
  if (cursor.block().length() == 1 && cursor.atBlockStart()) {
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(chars);
    cursor.setCharFormat(chars);
  } else {
    cursor.insertBlock(block, chars);
  }
}

// A table used only for placing things side by side or in a box: no border, padding or spacing,
// and the full width of the column. Callers add what they need on top.
QTextTableFormat plainTable() {
  QTextTableFormat format;
  format.setBorder(0);
  format.setBorderStyle(QTextFrameFormat::BorderStyle_None);
  format.setCellPadding(0);
  format.setCellSpacing(0);
  format.setMargin(0);
  format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  return format;
}

qreal devicePixelRatioOf(const QWidget* widget) { return widget ? widget->devicePixelRatioF() : 1.0; }

// Size is in logical units and the pixels follow from the ratio: 62 × 80 at a ratio of 1.5 makes
// 93 × 120 pixels. At least one pixel each way is kept, because a painter cannot open on a null
// image.
QImage blankImage(QSizeF size, qreal ratio) {
  QImage image((size * ratio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  return image;
}

QImage iconImage(const QIcon& icon, qreal ratio) {
  // The icon's kept picture at the ratio's pixels.
  const QSize pixels = (QSizeF(kActionIconSize, kActionIconSize) * ratio).toSize().expandedTo(QSize(1, 1));
  // The icon is asked for device pixels at a ratio of 1, and the ratio is put on the image
  // afterwards. At a ratio of 2 this gives 36 × 36 pixels that still take up 18 × 18 in the text;
  // passing the ratio to both steps would scale twice.
  QImage image = icon.pixmap(pixels, 1.0).toImage();
  image.setDevicePixelRatio(ratio);
  return image;
}

// A thin line of the reading progress under the text.
class ProgressLine : public QWidget {
 public:
  explicit ProgressLine(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("reader-progress"));
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // refreshProgress() reaches this through a static_cast from the stored widget pointer, so
  // m_progressLine must not be given a widget of another class.
  void setValue(double value) {
    m_value = std::clamp(value, 0.0, 1.0);
    update();
  }
  double value() const { return m_value; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(palette::lightSand));
    painter.fillRect(QRectF(0, 0, width() * m_value, height()), QColor::fromRgba(palette::teal));
  }

 private:
  double m_value = 0;
};

// A bar filled with one colour, painted rather than styled: a style sheet
// would be taken into the style of every widget on the bar.
class FilledBar : public QWidget {
 public:
  FilledBar(QRgb colour, QWidget* parent) : QWidget(parent), m_colour(QColor::fromRgba(colour)) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

 private:
  QColor m_colour;
};

// The way back: a pill with an arrow and a label. Painted here rather than
// styled: a style sheet costs the button more at every opening than its
// drawing does.
class ReturnPill : public QPushButton {
 public:
  ReturnPill(const QIcon& icon, QWidget* parent) : QPushButton(icon, QString(), parent) {
    QFont bold;
    bold.setWeight(QFont::DemiBold);
    setFont(bold);
    setAttribute(Qt::WA_Hover);
  }

  // Must add up to the same box that paintEvent() leaves for the label. With the 16 wide icon set
  // in makeBottomBar() the width is the label plus 1 + 14 + 16 + 4 + 14 + 1 = 50, and the height
  // is the taller of icon and label plus 14.
  QSize sizeHint() const override {
    const QSize label = fontMetrics().size(Qt::TextShowMnemonic, text());
    return {kBorder + kSide + iconSize().width() + kGap + label.width() + kSide + kBorder,
            kBorder + kTop + std::max(iconSize().height(), label.height()) + kTop + kBorder};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool lit = underMouse() || hasFocus();
    painter.setPen(QPen(QColor::fromRgba(palette::sand), kBorder));
    painter.setBrush(QColor::fromRgba(lit ? palette::lightSand : palette::paper));
    // A pen is centred on its path, so the outline is drawn half its width further in; at the
    // widget's very edge half of it would be cut off. The radius shrinks by the same half, from 16
    // to 15.5, to keep the outer curve at 16.
    const qreal half = kBorder / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kRadius - half, kRadius - half);
    // The arrow and the label, as the style lays them out in the padded box.
    QStyleOptionButton label;
    initStyleOption(&label);
    label.rect = rect().adjusted(kBorder + kSide, kBorder + kTop, -kBorder - kSide, -kBorder - kTop);
    label.palette.setColor(QPalette::ButtonText, QColor::fromRgba(palette::ink));
    style()->drawControl(QStyle::CE_PushButtonLabel, &label, &painter, this);
  }

 private:
  static constexpr int kBorder = 1;
  static constexpr int kSide = 14;
  static constexpr int kTop = 6;
  static constexpr int kGap = 4;  // between the arrow and the label, as the style puts it
  static constexpr int kRadius = 16;
};

// The corner radius of 22 is half the minimum height of 44, which gives fully round ends. Change
// the two together.
QPushButton* outlinedButton(const QString& text, const QIcon& icon, QWidget* parent = nullptr) {
  auto* button = new QPushButton(icon, text, parent);
  button->setCursor(Qt::PointingHandCursor);
  button->setIconSize(QSize(18, 18));
  button->setMinimumHeight(44);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 22px; color: %2;"
                                       " font-weight: 600; padding: 0 18px; background: transparent; }"
                                       "QPushButton:hover, QPushButton:focus { background: %3; }")
                            .arg(colourName(palette::accentBorder), colourName(palette::teal),
                                 colourName(palette::accentFill)));
  return button;
}

}  // namespace

// Everything the bars and the text depend on is read first: makeAppBar() needs the document and
// the cited passage, makeResumeBar() the offer, makeNothingRead() the trouble lines and m_present.
// Passing a chunk opens the reader at that passage; without one it opens at the start and may
// offer the remembered position.
ReaderScreen::ReaderScreen(CartolanDatabase& database, qint64 fileId, std::optional<qint64> chunkId,
                           QString returnLabel, Speaker* speaker, std::shared_ptr<DocumentSource> documents,
                           QWidget* parent)
    : Page(parent), m_database(database), m_fileId(fileId), m_chunkId(chunkId),
      m_returnLabel(std::move(returnLabel)), m_givenSpeaker(speaker), m_documents(std::move(documents)) {
  setObjectName(QStringLiteral("reader"));
  setFocusPolicy(Qt::StrongFocus);
  m_remember = SettingsRepository(database.connection()).flag(QStringLiteral("remember_reading_position"), true);
  m_find = new FindController(this);

  // Opening: the window of passages, the cited region, the resume offer.
  ReaderRepository reader(database.connection());
  m_document = reader.load(fileId, chunkId, m_window);
  // The cited passage may have several regions, but only the first is outlined. The page size is
  // read for that region's own page, since the rectangle is measured in it. The outline and the
  // source page need both values; with only one of them neither is drawn.
  if (m_document && m_document->targetIndex >= 0 && m_document->targetIndex < m_document->passages.size()) {
    const QList<RegionBox> regions = reader.regionsFor(m_document->passages[m_document->targetIndex].chunkId);
    if (!regions.isEmpty()) {
      m_region = regions.first();
      m_ocrPageSize = reader.ocrPageSize(fileId, m_region->pageNo);
    }
  }
  if (const std::optional<FileFacts> facts = loadFileFacts(database, fileId)) {
    m_present = facts->present;
    const ReadState state = readStateOf(*facts, QDateTime::currentMSecsSinceEpoch());
    if (state.trouble != ReadState::Trouble::none) {
      m_troubleLine = readStateLine(state);
      m_troubleReason = state.reason;
      m_readInPart = state.trouble == ReadState::Trouble::readInPart;
      m_unreadable = state.trouble == ReadState::Trouble::unreadable;
    }
  }
  // Someone who follows a citation has a place to go already, so no offer is made when a chunk was
  // given. Both limits count as inside: 0.05 and 0.95 are offered, 0.04 and 0.96 are not.
  m_resumeOffered = m_remember && !chunkId && m_document && m_document->readFraction &&
                    *m_document->readFraction >= kResumeFrom && *m_document->readFraction <= kResumeTo;

  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(0);
  m_column->addWidget(makeAppBar());
  if (!m_document) {
    QLabel* missing = plainLabel(QStringLiteral("File not found"));
    missing->setObjectName(QStringLiteral("reader-not-found"));
    missing->setAlignment(Qt::AlignCenter);
    setTextRole(missing, TextRole::bodyMedium);
    m_column->addWidget(missing, 1);
    // On this path there is no list, bottom bar, resume bar or find button, and their pointers
    // stay unset. The methods that can run on such a screen test them for null, and new ones must
    // do so too.
    return;
  }
  m_column->addWidget(makeResumeBar());
  // The find bar is made when find first opens, under the resume offer.
  connect(m_find, &FindController::changed, this, [this] {
    // Made once, at the first change that finds the search open. Its position is looked up instead
    // of fixed, so it lands directly under the resume bar whether that bar is shown or hidden.
    if (m_findBar || !m_find->isOpen()) return;
    m_findBar = new FindBar(m_find, this);
    m_column->insertWidget(m_column->indexOf(m_resumeBar) + 1, m_findBar);
  });
  if (m_document->isEmpty()) {
    m_column->addWidget(makeNothingRead(), 1);
  } else {
    m_list = new ReadingList(this);
    m_list->setObjectName(QStringLiteral("reader-text"));
    m_list->setFocusPolicy(Qt::StrongFocus);
    // Queued, so the browser has finished handling the click before onAnchor() runs. Showing or
    // hiding the source page replaces the whole document, which must not happen while the list is
    // still working on the link inside it.
    connect(m_list, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& anchor) { guarded(this, [this, anchor] { onAnchor(anchor); }); }, Qt::QueuedConnection);
    // The fraction read depends on the scroll value and on the range. The range also changes by
    // itself when passages are laid out or come in, so both signals lead to onScroll().
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { onScroll(); });
    // What is sized to the column follows its width, once per turn of the
    // event loop however many resizes came.
    m_fitTimer = new QTimer(this);
    m_fitTimer->setSingleShot(true);
    m_fitTimer->setInterval(0);
    connect(m_fitTimer, &QTimer::timeout, this, guard(this, [this] { fitToWidth(); }));
    connect(m_list, &ReadingList::widthChanged, m_fitTimer, qOverload<>(&QTimer::start));
    // The list hands over the lower edge of the band it needs filled, in document coordinates, and
    // learns from the result whether text was added.
    m_list->setFiller([this](qreal bottom) { return fillTo(bottom); });
    // The text is set when the screen is first shown, at the width it is
    // shown at.
    m_column->addWidget(m_list, 1);
  }
  m_column->addWidget(makeBottomBar());
  bindFindKeys(this, m_find);
  // Qt calls slots in the order they were connected: the find bar is made by the earlier
  // connection before onFind() marks the matches and scrolls to the current one.
  connect(m_find, &FindController::changed, this, [this] { onFind(); });
  // Find gets the text of all loaded passages at once, including those that will be held back from
  // the document; markFound() brings them in when they hold a match.
  syncFind();
}

// An exception that leaves a destructor ends the program, so a failing database write is only
// logged. saveProgress() uses the position recorded while scrolling and does not ask the list,
// whose layout may be of no use by now.
ReaderScreen::~ReaderScreen() {
  try {
    saveProgress();
  } catch (const std::exception& e) {
    qWarning("The reading position could not be saved: %s", e.what());
  }
  // Its steps call back into this screen, so it is stopped while the members they use still exist.
  if (m_scrollAnimation) m_scrollAnimation->stop();
}

// ---------------------------------------------------------------------------
// The bars around the text.

QWidget* ReaderScreen::makeAppBar() {
  auto* bar = new FilledBar(palette::page, this);
  bar->setObjectName(QStringLiteral("reader-app-bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(2);
  QToolButton* back = appBarButton(bar, lineIcon(LineIcon::back), QStringLiteral("reader-back"), QStringLiteral("Back"));
  connect(back, &QToolButton::clicked, this, guard(this, [this] { goBack(); }));
  row->addWidget(back);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->setContentsMargins(4, 0, 4, 0);
  // Without a document the bar has only the way back and a general title: find, notes, text size
  // and speech have nothing to work on.
  if (!m_document) {
    QLabel* title = plainLabel(QStringLiteral("Reader"));
    title->setObjectName(QStringLiteral("reader-title"));
    setTextRole(title, TextRole::appBarTitle);
    titles->addWidget(title);
    row->addLayout(titles, 1);
    return bar;
  }
  auto* title = new ClampedText(m_document->displayName, 1);
  title->setObjectName(QStringLiteral("reader-title"));
  setTextRole(title, TextRole::appBarTitle);
  // An ignored width lets a long file name shrink to the room that is left instead of pushing the
  // buttons out of the bar.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titles->addWidget(title);
  QStringList parts;
  const ReaderDocument& document = *m_document;
  const ReaderPassage* cited = document.targetIndex >= 0 && document.targetIndex < document.passages.size()
                                   ? &document.passages[document.targetIndex]
                                   : nullptr;
  // The subtitle names the cited page if there is one, else the page count. A passage labelled p.3
  // in a pdf of 12 pages, recognised by OCR, gives "p.3 of 12 · pdf · ocr". A page count that is
  // unknown or below 1 leaves out the "of" part.
  if (cited && cited->pageLabel()) {
    QString label = *cited->pageLabel();
    if (document.pageCount && *document.pageCount >= 1) label += QStringLiteral(" of ") + formatCount(*document.pageCount);
    parts << label;
  } else if (const std::optional<QString> pages = pagesText(document.extension, document.pageCount)) {
    parts << *pages;
  }
  if (!document.extension.isEmpty()) parts << document.extension;
  if (cited && cited->isOcr()) parts << QStringLiteral("ocr");
  if (!parts.isEmpty()) {
    auto* subtitle = new MonoLabel(parts.join(QStringLiteral(" · ")), QColor::fromRgba(palette::mutedText), 9);
    subtitle->setObjectName(QStringLiteral("reader-subtitle"));
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(subtitle);
  }
  row->addLayout(titles, 1);

  m_findToggle = appBarButton(bar, lineIcon(LineIcon::search), QStringLiteral("reader-find"),
                           QStringLiteral("Find in this document"));
  connect(m_findToggle, &QToolButton::clicked, this, guard(this, [this] { toggleFind(); }));
  row->addWidget(m_findToggle);

  QToolButton* notes = appBarButton(bar, lineIcon(LineIcon::note), QStringLiteral("reader-notes"),
                                 QStringLiteral("Notes on this document"));
  notes->setPopupMode(QToolButton::InstantPopup);
  // Its menu opens without an arrow.
  hideMenuArrow(notes);
  auto* menu = new QMenu(notes);
  QAction* write = menu->addAction(QStringLiteral("Write a note on this document"));
  write->setObjectName(QStringLiteral("reader-write-note"));
  connect(write, &QAction::triggered, this, guard(this, [this] { writeNote(); }));
  QAction* connectNote = menu->addAction(QStringLiteral("Connect an existing note"));
  connectNote->setObjectName(QStringLiteral("reader-connect-note"));
  connect(connectNote, &QAction::triggered, this, guard(this, [this] { this->connectNote(); }));
  notes->setMenu(menu);
  row->addWidget(notes);

  m_textSize = new QToolButton(bar);
  m_textSize->setObjectName(QStringLiteral("reader-text-size"));
  m_textSize->setText(QStringLiteral("Aa"));
  m_textSize->setToolTip(QStringLiteral("Text size"));
  m_textSize->setAccessibleName(QStringLiteral("Text size"));
  m_textSize->setAutoRaise(true);
  m_textSize->setCursor(Qt::PointingHandCursor);
  m_textSize->setMinimumSize(40, 40);
  QFont bold;
  bold.setWeight(QFont::DemiBold);
  m_textSize->setFont(bold);
  connect(m_textSize, &QToolButton::clicked, this, guard(this, [this] { nextTextSize(); }));
  row->addWidget(m_textSize);
  refreshTextSize();

  // The slot keeps the button's place in the row while attachSpeaker() deletes and remakes it.
  m_speakSlot = new QWidget(bar);
  auto* slot = new QHBoxLayout(m_speakSlot);
  slot->setContentsMargins(0, 0, 0, 0);
  // The speak button comes at the first show, where the app's speaker is
  // found.
  row->addWidget(m_speakSlot);
  return bar;
}

QWidget* ReaderScreen::makeResumeBar() {
  m_resumeBar = new QWidget(this);
  m_resumeBar->setObjectName(QStringLiteral("reader-resume"));
  // Not offered at opening, the offer is never made later: the bar stays an
  // empty hidden place.
  if (!m_resumeOffered) {
    m_resumeBar->hide();
    return m_resumeBar;
  }
  m_resumeBar->setAttribute(Qt::WA_StyledBackground);
  m_resumeBar->setStyleSheet(QStringLiteral("#reader-resume { background: %1; border-bottom: 1px solid %2; }")
                                 .arg(colourName(palette::accentFill), colourName(palette::accentBorder)));
  auto* row = new QHBoxLayout(m_resumeBar);
  row->setContentsMargins(18, 6, 10, 6);
  row->setSpacing(8);
  auto* mark = new QLabel(m_resumeBar);
  mark->setPixmap(lineIcon(LineIcon::bookmark, QColor::fromRgba(palette::teal)).pixmap(QSize(20, 20)));
  mark->setFixedHeight(36);  // the offer's first line
  mark->setAlignment(Qt::AlignCenter);
  row->addWidget(mark, 0, Qt::AlignTop | Qt::AlignLeft);
  // The offer and its two buttons on one line where they fit; the buttons
  // go under the offer at large text sizes.
  auto* flowing = new QWidget(m_resumeBar);
  auto* flow = new FlowLayout(flowing, 12, 2);
  flow->setContentsMargins(0, 0, 0, 0);
  const double remembered = m_document->readFraction.value_or(0);
  // Rounded to whole percent: a remembered 0.374 reads as 37.
  m_resumeText = plainLabel(QStringLiteral("You were %1% through").arg(std::lround(remembered * 100)));
  m_resumeText->setObjectName(QStringLiteral("reader-resume-text"));
  setTextRole(m_resumeText, TextRole::bodyMedium);
  m_resumeText->setMinimumHeight(36);
  flow->addWidget(m_resumeText);
  auto* buttons = new QWidget(flowing);
  auto* pair = new QHBoxLayout(buttons);
  pair->setContentsMargins(0, 0, 0, 0);
  pair->setSpacing(4);
  auto* fromStart = new QPushButton(QStringLiteral("From the start"), buttons);
  fromStart->setObjectName(QStringLiteral("reader-from-start"));
  makeTextButton(fromStart);
  // The rule is appended to the sheet makeTextButton() has set. Setting a new sheet would drop the
  // rest of the button's look; of two equal rules the later one decides, so only the colour
  // changes.
  fromStart->setStyleSheet(fromStart->styleSheet() +
                           QStringLiteral("QPushButton { color: %1; }").arg(colourName(palette::mutedText)));
  connect(fromStart, &QPushButton::clicked, this, guard(this, [this] { fromTheStart(); }));
  pair->addWidget(fromStart);
  auto* carry = new QPushButton(QStringLiteral("Carry on"), buttons);
  carry->setObjectName(QStringLiteral("reader-carry-on"));
  makeTextButton(carry);
  connect(carry, &QPushButton::clicked, this, guard(this, [this] { carryOn(); }));
  pair->addWidget(carry);
  flow->addWidget(buttons);
  row->addWidget(flowing, 1);
  setShown(m_resumeBar, m_resumeOffered);
  return m_resumeBar;
}

QWidget* ReaderScreen::makeBottomBar() {
  auto* bar = new FilledBar(palette::page, this);
  bar->setObjectName(QStringLiteral("reader-bottom-bar"));
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_progressLine = new ProgressLine(bar);
  column->addWidget(m_progressLine);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(18, 6, 12, 8);
  row->setSpacing(10);
  m_percent = new MonoLabel(QString(), QColor::fromRgba(palette::mutedText), 9);
  m_percent->setObjectName(QStringLiteral("reader-percent"));
  row->addWidget(m_percent);
  row->addStretch(1);
  m_returnPill = new ReturnPill(lineIcon(LineIcon::back), bar);
  m_returnPill->setObjectName(QStringLiteral("reader-return"));
  m_returnPill->setAccessibleName(m_returnLabel);
  m_returnPill->setToolTip(plainToolTip(m_returnLabel));
  m_returnPill->setCursor(Qt::PointingHandCursor);
  m_returnPill->setIconSize(QSize(16, 16));
  m_returnPill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  m_returnPill->setText(literalAmpersands(m_returnLabel));
  connect(m_returnPill, &QPushButton::clicked, this, guard(this, [this] { goBack(); }));
  row->addWidget(m_returnPill);
  column->addLayout(row);
  // The pill's label stays on one line, cut with an ellipsis when the bar is
  // too narrow for it.
  bar->installEventFilter(this);
  // Comes after both the line and the percentage exist, because it fills in the two of them.
  refreshProgress();
  return bar;
}

// Takes the list's place when the document is known but has no passages. m_list stays null then,
// so the methods for text, scrolling and pictures return early and no reading position is saved.
QWidget* ReaderScreen::makeNothingRead() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("reader-nothing-read"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(32, 24, 32, 24);
  column->setSpacing(10);
  column->addStretch(1);
  // "yet" promises a read to come: none comes for a file that failed for good.
  QLabel* heading = plainLabel(m_unreadable ? QStringLiteral("Nothing could be read from this file")
                                            : QStringLiteral("Nothing has been read from this file yet"));
  heading->setObjectName(QStringLiteral("reader-nothing-read-heading"));
  heading->setAlignment(Qt::AlignCenter);
  heading->setWordWrap(true);
  setTextRole(heading, TextRole::titleMedium);
  column->addWidget(heading);
  // A file that indexing could not read, will try again later, or that is
  // gone says so, as its page does; the sentence that promises its text is
  // for a file still waiting for its first read.
  QLabel* body = plainLabel(
      m_troubleLine ? *m_troubleLine
                    : QStringLiteral("It is findable by name, and its text will appear here once indexing reaches it."));
  body->setObjectName(QStringLiteral("reader-nothing-read-state"));
  body->setAlignment(Qt::AlignCenter);
  body->setWordWrap(true);
  setTextRole(body, TextRole::bodySmall);
  column->addWidget(body);
  if (m_troubleReason) {
    auto* reason = new MonoLabel(*m_troubleReason, QColor::fromRgba(palette::mutedText), 9, panel);
    reason->setObjectName(QStringLiteral("reader-nothing-read-reason"));
    reason->setAlignment(Qt::AlignCenter);
    reason->setWordWrap(true);
    column->addWidget(reason);
  }
  if (hasLocation()) {
    QPushButton* open = outlinedButton(QStringLiteral("Open the full file"),
                                       drawnIcon(DrawnIcon::openInNew, QColor::fromRgba(palette::teal)), panel);
    open->setObjectName(QStringLiteral("reader-open"));
    connect(open, &QPushButton::clicked, this, guard(this, [this] { openExternally(); }));
    column->addSpacing(6);
    column->addWidget(open);
  }
  column->addStretch(1);
  return panel;
}

// ---------------------------------------------------------------------------
// The text.

void ReaderScreen::ensureText() {
  // The flag is set before the build, so a call that comes back here while the text is going in
  // does not start a second one. Matches are marked afterwards because find may already be open.
  if (!m_list || m_textBuilt) return;
  m_textBuilt = true;
  buildText();
  markFound();
}

// Sets the whole document anew from m_document. The blocks, image cursors and frame pointer kept
// from the last build refer to content that clear() destroys, so they are dropped first. Loaded
// pictures and cover bytes are kept in other members and survive, which makes a rebuild cheap and
// free of new loading.
void ReaderScreen::buildText() {
  QTextDocument* text = m_list->document();
  m_list->clearButtons();
  m_list->setExtraSelections({});
  m_passageBlocks.clear();
  m_inserted = 0;
  m_reserveBlock = QTextBlock();
  m_images.clear();
  m_nameBlock = QTextBlock();
  m_moreBlock = QTextBlock();
  m_citedFrame = nullptr;
  text->clear();
  // Remembered so that later code can tell whether the text on screen still fits the applied
  // scale. changeEvent(), fitToWidth() and onScroll() all compare against it.
  m_builtScale = appliedTextScale();
  text->setDocumentMargin(kMargin);
  text->setDefaultFont(textStyle(TextRole::bodyMedium).font());

  const int count = int(m_document->passages.size());
  m_passageBlocks.resize(count);
  QTextCursor cursor(text);
  // While this is set, fillTo() refuses to add passages, since the layout may ask for more in the
  // middle of the edit. The old value comes back when the scope ends, also through an exception.
  const QScopedValueRollback editing(m_editing, true);
  cursor.beginEditBlock();
  insertHeader(cursor);
  // With 100 passages and the cited one at index 20, min(100, 21 + 12) = 33 go in; with none cited
  // the index is -1 and 12 go in. The cited passage is therefore part of the first batch in each
  // case, and insertCited() depends on that.
  const int first = count <= kWholeUpTo ? count : std::min(count, std::max(0, m_document->targetIndex + 1) + kFirstPassages);
  insertPassages(cursor, 0, first);
  m_inserted = first;
  if (first < count) {
    holdBack(cursor);
    // What follows begins a block of its own, not in the reserve's.
    cursor.insertBlock();
  }
  // Called even if nothing is held back: the list then gets an empty reserve in place of the one
  // from the last build.
  refreshReserve(true);
  if (m_document->totalPassages > count) insertMore(cursor);
  insertEnd(cursor);
  cursor.endEditBlock();
  // The list's own cursor went along with everything added at its place: it
  // goes back to the start, where a caret would be.
  m_list->setTextCursor(QTextCursor(text));
}

// Writes the name, path and facts, beside the cover for most files. An image file has no cover: it
// gets its texts across the full width and its picture as a card below. Without a location to load
// from, the card is left out.
void ReaderScreen::insertHeader(QTextCursor& cursor) {
  const bool picture = isImage(m_document->extension);
  QTextCursor texts = cursor;
  if (!picture) {
    QTextTableFormat format = plainTable();
    format.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, kThumbWidth + kThumbGap),
                                      QTextLength(QTextLength::VariableLength, 0)});
    format.setBottomMargin(12);
    QTextTable* table = cursor.insertTable(1, 2, format);
    QTextCursor thumb = table->cellAt(0, 0).firstCursorPosition();
    insertImage(thumb, kCoverImage, coverImage(), QSizeF(kThumbWidth, kThumbHeight), kPreviewAnchor);
    texts = table->cellAt(0, 1).firstCursorPosition();
  }
  const qreal nameWidth = m_list->columnWidth() - (picture ? 0 : kThumbWidth + kThumbGap);
  const TextStyle name = styleOf(TextRole::titleLarge);
  startBlock(texts, blockOf(name, 0, 4), charsOf(name));
  texts.insertText(clampedName(nameWidth));
  // Kept so that fitToWidth() can cut the name again when the column changes width.
  m_nameBlock = texts.block();
  const TextStyle small = mono(QColor::fromRgba(palette::mutedText), 9);
  startBlock(texts, blockOf(small, 0, 2), charsOf(small));
  texts.insertText(oneBlock(m_document->relPath));
  QStringList facts;
  if (!m_document->extension.isEmpty()) facts << m_document->extension;
  // A file without pages (read as one page that is the whole file) counts none read either.
  if (const std::optional<QString> pages = pagesText(m_document->extension, m_document->pageCount)) {
    facts << *pages;
    facts << formatCount(m_document->pagesRead) + QStringLiteral(" read");
  } else if (canRenderPages(m_document->extension)) {
    facts << formatCount(m_document->pagesRead) + QStringLiteral(" read");
  }
  const TextStyle factsStyle = mono(QColor::fromRgba(palette::bodyText), 9);
  const bool gone = !m_present && m_troubleLine;
  // The space below the header belongs to its last line. That is the facts line, or the note when
  // the file is gone; beside a cover neither has it, because the table brings its own bottom
  // margin of 12.
  startBlock(texts, blockOf(factsStyle, 0, picture && !gone ? 12 : 0), charsOf(factsStyle));
  texts.insertText(facts.join(QStringLiteral(" · ")));
  // The text below is what was kept of a file that is no longer there: the
  // reader says so where it starts, not only after the last passage.
  if (gone) {
    const TextStyle note = mono(QColor::fromRgba(palette::warningText), 9);
    startBlock(texts, blockOf(note, 4, picture ? 12 : 0), charsOf(note));
    texts.insertText(*m_troubleLine);
  }
  // The texts may have gone into the table's second cell, and the caller's cursor has to continue
  // below it. Moving to the end of the document is right only because the header is written while
  // nothing follows it.
  cursor.movePosition(QTextCursor::End);

  if (picture && hasLocation()) {
    const bool marked = m_region && m_ocrPageSize;
    insertPictureCard(cursor, kPictureImage,
                      marked ? QStringLiteral("OCR region cited · tap to enlarge") : QStringLiteral("tap to enlarge"),
                      marked, kPreviewAnchor);
  }
}

// Puts in the passages from `from` up to but not including `to`, and records the block of each in
// m_passageBlocks, which find, scrolling and place keeping look up. With ten passages without
// pages and the fifth cited, 0 to 3 go in as one run, 4 as the callout and 5 to 9 as a second run.
void ReaderScreen::insertPassages(QTextCursor& cursor, int from, int to) {
  const TextStyle style = passageStyle(palette::bodyText);
  const QTextCharFormat chars = charsOf(style);
  const auto plain = [this](int i) { return i != m_document->targetIndex && !m_document->passages[i].pageLabel(); };
  for (int i = from; i < to;) {
    if (i == m_document->targetIndex) {
      insertCited(cursor, i++);
      continue;
    }
    if (!plain(i)) {
      insertPassage(cursor, i++);
      continue;
    }
    // A run of passages without pages goes in as one text, a paragraph
    // separator between them: each becomes a block of the same formats.
    int end = i;
    qsizetype size = 0;
    while (end < to && plain(end)) size += m_document->passages[end++].text.size() + 1;
    QString run;
    run.reserve(size);
    for (int k = i; k < end; ++k) {
      if (k > i) run += QChar(QChar::ParagraphSeparator);
      run += oneBlock(m_document->passages[k].text);
    }
    startBlock(cursor, blockOf(style, 0, kPassageGap), chars);
    // Taken before the insertion, which leaves the cursor in the last block of the run. The blocks
    // are then walked with next(), one per passage; this matches up only because oneBlock() has
    // removed whatever else would start a block.
    QTextBlock block = cursor.block();
    cursor.insertText(run, chars);
    for (int k = i; k < end; ++k, block = block.next()) m_passageBlocks[k] = block;
    i = end;
  }
}

void ReaderScreen::holdBack(QTextCursor& cursor) {
  const TextStyle style = passageStyle(palette::bodyText);
  // In the passages' own formats: the layout estimates it as it would them.
  QTextBlockFormat format = blockOf(style, 0, kPassageGap);
  format.setProperty(ReadingLayout::kReserveProperty, true);
  startBlock(cursor, format, charsOf(style));
  m_reserveBlock = cursor.block();
}

// Describes each passage held back by its characters, its line breaks and the length of its page
// label. "ab\ncd" has 5 characters with 1 break and gives 4, 1 and 0; with the label p.7 and read
// by OCR the last number is 3 + 6 = 9. Has to be called again after each change to the passages or
// to m_inserted.
void ReaderScreen::refreshReserve(bool added) {
  QVector<ReadingLayout::Pending> pending;
  const int count = int(m_document->passages.size());
  if (m_reserveBlock.isValid()) {
    pending.reserve(count - m_inserted);
    for (int i = m_inserted; i < count; ++i) {
      const ReaderPassage& passage = m_document->passages[i];
      const int breaks = breaksIn(passage.text);
      int label = 0;
      if (const std::optional<QString> page = passage.pageLabel())
        label = int(page->size()) + (passage.isOcr() ? 6 : 0);  // " · ocr"
      pending.append({int(passage.text.size()) - breaks, breaks, label});
    }
  }
  const TextStyle small = mono(QColor::fromRgba(palette::mutedText), 9);
  // The gap of 2 and the two formats equal those insertPassage() gives a labelled passage. If they
  // change there and not here, the estimated height no longer fits and the scroll range jumps when
  // passages come in.
  m_list->setReserve(std::move(pending), 2, blockOf(small, 0, kPassageGap), charsOf(small), added);
}

// Brings in the held back passages before index `end`. Does nothing if they are in already, so
// callers may ask without checking first, and an `end` past the last passage means all of them.
void ReaderScreen::insertUpTo(int end) {
  end = std::min(end, int(m_document->passages.size()));
  if (!m_list || !m_reserveBlock.isValid() || end <= m_inserted) return;
  // The first passage takes the reserve block's place, a new one follows the
  // last while any are left.
  QTextCursor cursor(m_reserveBlock);
  const QScopedValueRollback editing(m_editing, true);
  cursor.beginEditBlock();
  // Tells the list that the coming change is taken out of the reserve. It must be paired with
  // endFromReserve(), which follows only after the edit block is closed.
  m_list->beginFromReserve();
  insertPassages(cursor, m_inserted, end);
  m_inserted = end;
  // Forgotten before a new one is made, since the first passage now occupies that block. It stays
  // invalid when nothing is left, and an invalid reserve block is how the other methods know that
  // the text is complete.
  m_reserveBlock = QTextBlock();
  if (end < m_document->passages.size()) holdBack(cursor);
  refreshReserve(false);
  cursor.endEditBlock();
  m_list->endFromReserve();
  // markFound() may call insertUpTo() for all the rest, which leads back here. That inner call
  // leaves nothing held back, so it marks the matches and the nesting ends.
  if (m_find->isOpen()) markFound();
}

// Adds passages until the text reaches down to `bottom`, and returns whether it added any.
bool ReaderScreen::fillTo(qreal bottom) {
  // Not while the text is being changed: asked again once it is done.
  if (!m_reserveBlock.isValid() || m_editing) return false;
  // Asked for all of it, or past it: everything at once. Else a few passages
  // at a time, more each round, until the band is covered.
  const QRectF reserve = m_list->blockRect(m_reserveBlock);
  if (reserve.top() > bottom) return false;
  if (bottom >= reserve.bottom()) {
    insertUpTo(int(m_document->passages.size()));
    return true;
  }
  // Each round adds twice as many as the one before: from 12 passages on to 20, then 36, then 68.
  // The block is asked for its position again in every round, because each insertion makes a new
  // reserve block further down.
  for (int step = kFillStep; m_reserveBlock.isValid() && m_list->blockRect(m_reserveBlock).top() <= bottom; step *= 2)
    insertUpTo(m_inserted + step);
  return true;
}

// For a passage with a page label that is not the cited one. The label is a block of its own below
// the text, so the recorded block holds the passage alone and find's offsets count from its start.
void ReaderScreen::insertPassage(QTextCursor& cursor, int index) {
  const ReaderPassage& passage = m_document->passages[index];
  const std::optional<QString> label = passage.pageLabel();
  const TextStyle style = passageStyle(palette::bodyText);
  startBlock(cursor, blockOf(style, 0, label ? 2 : kPassageGap), charsOf(style));
  cursor.insertText(oneBlock(passage.text));
  m_passageBlocks[index] = cursor.block();
  if (label) {
    const TextStyle small = mono(QColor::fromRgba(palette::mutedText), 9);
    startBlock(cursor, blockOf(small, 0, kPassageGap), charsOf(small));
    cursor.insertText(passage.isOcr() ? *label + QStringLiteral(" · ocr") : *label);
  }
}

// The callout is a table of one cell, so it has a frame whose top placeAtOpening() can ask for.
// Its block is recorded like that of other passages, which lets find and place keeping treat it
// the same way.
void ReaderScreen::insertCited(QTextCursor& cursor, int index) {
  const ReaderPassage& passage = m_document->passages[index];
  QTextTableFormat format = plainTable();
  format.setBorderCollapse(true);
  format.setTopMargin(4);
  format.setBottomMargin(kPassageGap - 6);
  QTextTable* callout = cursor.insertTable(1, 1, format);
  m_citedFrame = callout;
  QTextTableCell cell = callout->cellAt(0, 0);
  QTextTableCellFormat box = cell.format().toTableCellFormat();
  box.setBackground(QColor::fromRgba(kCalloutFill));
  box.setLeftBorder(4);
  box.setLeftBorderBrush(QColor::fromRgba(palette::teal));
  box.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  box.setTopBorder(0);
  box.setRightBorder(0);
  box.setBottomBorder(0);
  box.setTopPadding(12);
  box.setBottomPadding(14);
  box.setLeftPadding(16);
  box.setRightPadding(16);
  cell.setFormat(box);

  QTextCursor inside = cell.firstCursorPosition();
  QTextTable* heading = inside.insertTable(1, 2, plainTable());
  TextStyle caps;
  caps.size = 11;
  caps.weight = QFont::Bold;
  caps.letterSpacing = 1.0;
  caps.colour = QColor::fromRgba(palette::teal);
  QTextCursor left = heading->cellAt(0, 0).firstCursorPosition();
  startBlock(left, blockOf(caps, 0, 0), charsOf(caps));
  left.insertText(QStringLiteral("CITED PASSAGE"));
  if (const std::optional<QString> label = passage.pageLabel()) {
    const TextStyle small = mono(QColor::fromRgba(palette::teal), 9);
    QTextCursor right = heading->cellAt(0, 1).firstCursorPosition();
    startBlock(right, blockOf(small, 0, 0, Qt::AlignRight), charsOf(small));
    right.insertText(*label);
  }
  // Qt keeps an empty block after a nested table. The passage takes it through startBlock(), so no
  // blank line appears under the heading.
  inside = cell.lastCursorPosition();
  const TextStyle style = passageStyle(palette::ink);
  startBlock(inside, blockOf(style, 8, 0), charsOf(style));
  inside.insertText(oneBlock(passage.text));
  m_passageBlocks[index] = inside.block();
  if (passage.isOcr()) {
    // A passage without a recorded confidence is not called low. The limit itself is not low
    // either: 0.59 shows the warning, 0.6 does not.
    const bool low = passage.ocrConfidenceMin && *passage.ocrConfidenceMin < kLowConfidence;
    const TextStyle note = styleOf(TextRole::bodySmall, low ? palette::warningText : palette::mutedText);
    startBlock(inside, blockOf(note, 8, 0), charsOf(note));
    inside.insertText(low ? QStringLiteral("Recognised from the page image · low confidence, check it against the page")
                          : QStringLiteral("Recognised from the page image"));
  }
  // Leaves the table by going to the end of the document. This is correct only as long as the
  // cited passage is written with nothing after it, as the first batch does; inserted in the
  // middle, the cursor would jump past the text that follows.
  cursor.movePosition(QTextCursor::End);
  // An image file already shows its region on the card in the header, so the source page is
  // offered only for other files.
  if (!isImage(m_document->extension) && m_region && m_ocrPageSize) insertSourcePage(cursor);
}

void ReaderScreen::insertSourcePage(QTextCursor& cursor) {
  const TextStyle action = styleOf(TextRole::labelLarge, palette::teal);
  const qreal ratio = devicePixelRatioOf(this);
  // The choice between the two forms is made while the text is built. Switching goes through
  // setShowsSourcePage(), which builds the text again.
  if (!m_showPage) {
    startBlock(cursor, blockOf(action, 0, kPassageGap), charsOf(action));
    insertImage(cursor, kShowPageIcon, iconImage(lineIcon(LineIcon::image, QColor::fromRgba(palette::teal)), ratio),
                QSizeF(kActionIconSize, kActionIconSize), kShowPageAnchor);
    cursor.insertText(QStringLiteral(" Show the page this was read from"), anchorChars(action, kShowPageAnchor));
    return;
  }
  if (hasLocation())
    insertPictureCard(cursor, kRegionImage, QStringLiteral("OCR region cited · p.%1").arg(m_region->pageNo), true,
                      std::nullopt);
  startBlock(cursor, blockOf(action, 0, kPassageGap), charsOf(action));
  insertImage(cursor, kHidePageIcon, iconImage(drawnIcon(DrawnIcon::close, QColor::fromRgba(palette::teal)), ratio),
              QSizeF(kActionIconSize, kActionIconSize), kHidePageAnchor);
  cursor.insertText(QStringLiteral(" Hide the page"), anchorChars(action, kHidePageAnchor));
}

// Writes a picture with its caption, using the placeholder until the picture is ready. A picture
// that failed before is left out and only the caption goes in, so a rebuild does not bring an
// empty box back.
void ReaderScreen::insertPictureCard(QTextCursor& cursor, const QString& name, const QString& caption, bool accent,
                                     std::optional<QUrl> anchor) {
  const TextStyle captionStyle = mono(QColor::fromRgba(accent ? palette::teal : palette::mutedText), 9);
  if (m_pictures.value(name).state != PictureState::failed) {
    startBlock(cursor, blockOf(captionStyle, 0, 6), charsOf(captionStyle));
    QSizeF size;
    const QImage image = pictureImage(name, m_list->columnWidth(), &size);
    insertImage(cursor, name, image, size, anchor);
  }
  startBlock(cursor, blockOf(captionStyle, 0, kPassageGap), charsOf(captionStyle));
  cursor.insertText(caption);
  // Before the first show nothing is loaded; startPictures() catches up then. Later calls start at
  // most one load per picture, because loadPicture() acts only on an idle one.
  if (m_everShown) loadPicture(name);
}

// Writes exactly two blocks, the count and the link. appendPassages() relies on this: it finds the
// link as the block after m_moreBlock and the end of the passages as the block before it.
void ReaderScreen::insertMore(QTextCursor& cursor) {
  const TextStyle count = mono(QColor::fromRgba(palette::mutedText), 9);
  startBlock(cursor, blockOf(count, 6, 4, Qt::AlignHCenter), charsOf(count));
  cursor.insertText(moreCount());
  m_moreBlock = cursor.block();
  const TextStyle action = styleOf(TextRole::labelLarge, palette::teal);
  TextStyle bold = action;
  bold.weight = QFont::DemiBold;
  startBlock(cursor, blockOf(bold, 0, 26, Qt::AlignHCenter), charsOf(bold));
  cursor.insertText(QStringLiteral("Show more"), anchorChars(bold, kMoreAnchor));
}

QString ReaderScreen::moreCount() const {
  return QStringLiteral("%1 of %2 passages")
      .arg(formatCount(m_document->passages.size()), formatCount(m_document->totalPassages));
}

void ReaderScreen::insertEnd(QTextCursor& cursor) {
  const TextStyle heading = styleOf(TextRole::groupLabel);
  startBlock(cursor, blockOf(heading, 8, 6), charsOf(heading));
  cursor.insertText(QStringLiteral("End of indexed text").toUpper());
  const std::optional<int> pages = m_document->pageCount;
  // Without a usable page count, or for a kind of file whose pages cannot be rendered, the text
  // counts as complete. A pdf with 120 of 340 pages read gets the other sentence, with both
  // numbers.
  const bool all = !pages || *pages < 1 || m_document->pagesRead >= *pages || !canRenderPages(m_document->extension);
  const QString sentence =
      all ? QStringLiteral("That is everything Cartolan has read from this file.")
          : QStringLiteral("Cartolan has read %1 of %2 pages of this file. The rest is on your device, not in the index "
                           "yet.")
                .arg(formatCount(m_document->pagesRead), formatCount(*pages));
  const TextStyle body = styleOf(TextRole::bodySmall);
  startBlock(cursor, blockOf(body, 0, 14), charsOf(body));
  cursor.insertText(sentence);
  // A file read only in part, or gone from its folder, says so here too, as its page does.
  if (m_troubleLine && (m_readInPart || !m_present)) {
    const TextStyle note = mono(QColor::fromRgba(palette::mutedText), 9);
    startBlock(cursor, blockOf(note, 0, 14), charsOf(note));
    cursor.insertText(m_troubleReason ? *m_troubleLine + QStringLiteral(": ") + *m_troubleReason : *m_troubleLine);
  }
  if (hasLocation()) insertOpenButton(cursor);
}

// The button is a table of one cell with an outline, so it scrolls and prints its place with the
// text like any other part of the document.
void ReaderScreen::insertOpenButton(QTextCursor& cursor) {
  QTextTableFormat format = plainTable();
  format.setBorderCollapse(true);
  format.setBottomMargin(12);
  QTextTable* button = cursor.insertTable(1, 1, format);
  QTextTableCell cell = button->cellAt(0, 0);
  QTextTableCellFormat box = cell.format().toTableCellFormat();
  const QBrush outline(QColor::fromRgba(palette::accentBorder));
  box.setTopBorder(1);
  box.setBottomBorder(1);
  box.setLeftBorder(1);
  box.setRightBorder(1);
  box.setTopBorderBrush(outline);
  box.setBottomBorderBrush(outline);
  box.setLeftBorderBrush(outline);
  box.setRightBorderBrush(outline);
  box.setTopBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  box.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  box.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  box.setRightBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  box.setTopPadding(10);
  box.setBottomPadding(10);
  QTextCursor inside = cell.firstCursorPosition();
  TextStyle action = styleOf(TextRole::labelLarge, palette::teal);
  action.weight = QFont::DemiBold;
  startBlock(inside, blockOf(action, 0, 0, Qt::AlignHCenter), charsOf(action));
  insertImage(inside, kOpenIcon,
              iconImage(drawnIcon(DrawnIcon::openInNew, QColor::fromRgba(palette::teal)), devicePixelRatioOf(this)),
              QSizeF(kActionIconSize, kActionIconSize), kOpenAnchor);
  inside.insertText(QStringLiteral(" Open the full file"), anchorChars(action, kOpenAnchor));
  // The cell's outline and padding live in the char format of its first block,
  // which starting the block above replaced.
  cell.setFormat(box);
  // Registers the table together with its action. buildText() calls clearButtons() before it
  // clears the document, so the list does not keep a table that is gone.
  m_list->addButton(button, kOpenAnchor);
  cursor.movePosition(QTextCursor::End);
}

// Stores the picture as a resource under its name and inserts a character that refers to it. The
// size is given in logical units, apart from the pixel size of the image, which is larger on a
// dense screen.
void ReaderScreen::insertImage(QTextCursor& cursor, const QString& name, const QImage& image, QSizeF size,
                               std::optional<QUrl> anchor) {
  m_list->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
  QTextImageFormat format;
  format.setName(name);
  format.setWidth(size.width());
  format.setHeight(size.height());
  format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
  if (anchor) {
    format.setAnchor(true);
    format.setAnchorHref(anchor->toString());
  }
  cursor.insertImage(format);
  // The place just before the image: the document moves it along with every
  // change before it, and what is added after the image leaves it alone.
  QTextCursor place(m_list->document());
  place.setPosition(cursor.position() - 1);
  m_images.insert(name, place);
}

// Returns a cursor that selects the image, or nothing if the place no longer holds it. Both the
// object character and the name are checked, because an edit may have removed the image or left
// another one there. Only the copy is moved; the stored cursor stays where it is.
std::optional<QTextCursor> ReaderScreen::imageAt(const QString& name) const {
  const auto found = m_images.constFind(name);
  if (found == m_images.constEnd()) return std::nullopt;
  QTextCursor image = *found;
  image.setPosition(found->position());
  image.setPosition(found->position() + 1, QTextCursor::KeepAnchor);
  if (image.selectedText() != QString(QChar(QChar::ObjectReplacementCharacter))) return std::nullopt;
  if (image.charFormat().toImageFormat().name() != name) return std::nullopt;
  return image;
}

// Swaps the resource under the same name and then sets the format with the new size, which makes
// the document lay out that spot again. If the image is not in the text, the resource is left as
// it was.
void ReaderScreen::replaceImage(const QString& name, const QImage& image, QSizeF size) {
  std::optional<QTextCursor> place = imageAt(name);
  if (!place) return;
  m_list->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
  QTextImageFormat format = place->charFormat().toImageFormat();
  format.setWidth(size.width());
  format.setHeight(size.height());
  place->setCharFormat(format);
}

// ---------------------------------------------------------------------------
// Pictures.

std::shared_ptr<DocumentSource> ReaderScreen::documents() {
  // Made at first use unless the constructor was given one. It is shared, so a page that is still
  // loading keeps its source even when the screen is closed.
  if (!m_documents) m_documents = std::shared_ptr<DocumentSource>(documentsForPlatform());
  return m_documents;
}

ThumbnailRepository* ReaderScreen::thumbnails() {
  if (!m_thumbs) m_thumbs = std::make_unique<ThumbnailRepository>(m_database.connection(), documents());
  return m_thumbs.get();
}

QImage ReaderScreen::coverImage() const {
  const qreal ratio = devicePixelRatioOf(this);
  // Until the cover comes, the box shows the file's kind: the same picture for
  // every file of that kind, drawn once.
  static QHash<QString, QImage> marks;
  // The picture depends on the extension, the pixel ratio and the font of the mark, so all three
  // are in the key; leaving one out would show a stale mark after a change of screen or font.
  const QString markKey = m_document->extension + QLatin1Char('@') + QString::number(ratio) + QLatin1Char('@') +
                          formatMarkFont().key();
  if (!m_coverBytes) {
    const auto found = marks.constFind(markKey);
    if (found != marks.constEnd()) return *found;
  }
  QImage image = blankImage(QSizeF(kThumbWidth, kThumbHeight), ratio);
  QPainter painter(&image);
  const QImage cover = m_coverBytes ? decodeCover(*m_coverBytes) : QImage();
  paintFileThumb(painter, QRectF(0, 0, kThumbWidth, kThumbHeight), cover, m_document->extension, true);
  painter.end();
  // Only kind marks are kept here. A real cover belongs to one file, and the hash is shared by all
  // readers and lives until the program ends.
  if (!m_coverBytes) marks.insert(markKey, image);
  return image;
}

// Draws the picture or its placeholder for the given width and reports the logical size through
// `size` in both cases. A column of 600 and a page of 1000 × 1414 give 600 × 849, since 848.4 is
// rounded up. The division is sound because a picture becomes ready only when its image is not
// null.
QImage ReaderScreen::pictureImage(const QString& name, qreal width, QSizeF* size) const {
  const Picture picture = m_pictures.value(name);
  const qreal ratio = devicePixelRatioOf(this);
  width = std::max<qreal>(1, std::floor(width));
  if (picture.state != PictureState::ready) {
    *size = QSizeF(width, kPlaceholderHeight);
    QImage image = blankImage(*size, ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(QPointF(0, 0), *size), 6, 6);
    painter.fillPath(box, QColor::fromRgba(kThumbFill));
    return image;
  }
  *size = QSizeF(width, std::ceil(width * picture.image.height() / picture.image.width()));
  QImage image = blankImage(*size, ratio);
  QPainter painter(&image);
  // The region is outlined when both it and the page size it was measured on
  // are known.
  const bool marked = m_region && m_ocrPageSize;
  paintPagePicture(painter, QRectF(QPointF(0, 0), *size), picture.image, marked ? m_region : std::nullopt,
                   marked ? std::optional<int>(m_ocrPageSize->width()) : std::nullopt,
                   marked ? std::optional<int>(m_ocrPageSize->height()) : std::nullopt);
  return image;
}

// Runs at the first show, after the text is built, because it loads only what has a place in
// m_images.
void ReaderScreen::startPictures() {
  if (!m_list || !m_document) return;
  if (m_images.contains(kCoverImage) && !m_coverAsked) {
    // Set before anything is loaded, so the cover is asked for once per screen even if none is
    // found.
    m_coverAsked = true;
    m_coverBytes = thumbnails()->cached(m_fileId);
    if (m_coverBytes) {
      replaceImage(kCoverImage, coverImage(), QSizeF(kThumbWidth, kThumbHeight));
    } else {
      startGuarded(this, [self = QPointer<ReaderScreen>(this)]() -> QCoro::Task<> {
        QCoro::Task<std::optional<QByteArray>> making = self->thumbnails()->ensure(self->m_fileId);
        std::optional<QByteArray> bytes = co_await std::move(making);
        // The screen may have been closed while the cover was made, so it is tested before any
        // member is used. Without a cover the mark of the file's kind simply stays.
        if (!self || !bytes || !self->m_list) co_return;
        self->m_coverBytes = std::move(bytes);
        self->replaceImage(kCoverImage, self->coverImage(), QSizeF(kThumbWidth, kThumbHeight));
      });
    }
  }
  for (const QString& name : {kPictureImage, kRegionImage})
    if (m_images.contains(name)) loadPicture(name);
}

// A picture goes from idle to waiting and then to ready or failed, and only an idle one is
// started. Rebuilding the text therefore neither repeats a load nor retries a failed one.
void ReaderScreen::loadPicture(const QString& name) {
  Picture& picture = m_pictures[name];
  if (picture.state != PictureState::idle || !hasLocation()) return;
  picture.state = PictureState::waiting;
  PageImageFields fields;
  fields.source = documents();
  fields.location = *m_document->uri;
  fields.extension = m_document->extension;
  fields.size = m_document->sizeBytes;
  // The region's page is the one to show; without a region it is the first page, which for an
  // image file is the image itself.
  fields.page = m_region ? m_region->pageNo : 1;
  if (m_region && m_ocrPageSize) {
    fields.region = m_region;
    fields.pageWidth = m_ocrPageSize->width();
    fields.pageHeight = m_ocrPageSize->height();
  }
  fields.widthFactor = kPictureWidthFactor;
  fields.maximumEdge = kPictureMaximumEdge;
  fields.placeholderHeight = kPlaceholderHeight;
  const int edge = pageImageEdge(this, fields);
  startGuarded(this, [self = QPointer<ReaderScreen>(this), name, fields, edge]() -> QCoro::Task<> {
    QCoro::Task<QImage> loading = loadPagePicture(fields, edge);
    QImage image = co_await std::move(loading);
    if (!self) co_return;
    // Looked up again by name: the reference taken before the wait may no longer be valid once
    // other entries have been added to the hash.
    Picture& settled = self->m_pictures[name];
    settled.state = image.isNull() ? PictureState::failed : PictureState::ready;
    settled.image = std::move(image);
    self->settlePicture(name);
  });
}

// If the picture has left the text in the meantime, say because the source page was hidden,
// nothing is drawn now. The result is kept in m_pictures all the same and is used as soon as the
// card comes back.
void ReaderScreen::settlePicture(const QString& name) {
  if (!m_list || !imageAt(name)) return;
  // The picture takes its own height in place of the placeholder's; what the
  // user is reading stays where it is.
  const Place place = currentPlace();
  if (m_pictures.value(name).state == PictureState::failed) {
    // A page that cannot be shown collapses to nothing.
    imageAt(name)->removeSelectedText();
    m_images.remove(name);
  } else {
    QSizeF size;
    const QImage image = pictureImage(name, m_list->columnWidth(), &size);
    replaceImage(name, image, size);
  }
  restorePlace(place);
}

// Adjusts what was measured for a fixed column: the cut name and the pictures. The passages wrap
// by themselves.
void ReaderScreen::fitToWidth() {
  if (!m_list || !m_document) return;
  // At a new text scale the whole text is set again, at this width too.
  if (m_textBuilt && appliedTextScale() != m_builtScale) return;
  const qreal column = m_list->columnWidth();
  // The name and pictures above the passage being read change their height:
  // the passage stays where it is.
  const std::optional<Place> place = m_textBuilt ? std::optional<Place>(currentPlace()) : std::nullopt;
  if (m_nameBlock.isValid()) {
    const qreal width = column - (isImage(m_document->extension) ? 0 : kThumbWidth + kThumbGap);
    const QString name = clampedName(width);
    if (name != m_nameBlock.text()) {
      // The selection stops before the block's separator, so the text is exchanged inside the same
      // block and m_nameBlock remains valid.
      QTextCursor cursor(m_nameBlock);
      cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      cursor.insertText(name, m_nameBlock.charFormat());
    }
  }
  for (const QString& name : {kPictureImage, kRegionImage}) {
    if (!m_images.contains(name)) continue;
    QSizeF size;
    const QImage image = pictureImage(name, column, &size);
    replaceImage(name, image, size);
  }
  // A view at the very top stays there. Restoring it by its first passage would scroll the header
  // out of sight when the header grew.
  if (place && place->value > 0) restorePlace(*place);
}

QString ReaderScreen::clampedName(qreal width) const {
  // At most three lines, joined by line separators so that the name remains one block and can be
  // compared with what m_nameBlock holds.
  const ClampedLines lines = clampLines(m_document->displayName, styleOf(TextRole::titleLarge).font(),
                                        int(std::floor(width)), 3);
  return lines.texts.join(QChar(QChar::LineSeparator));
}

// ---------------------------------------------------------------------------
// Reading.

QTextBlock ReaderScreen::passageBlock(int index) const {
  // Const for its callers, yet it may build the text and bring in passages up to the one asked
  // for. An index outside the passages gives an invalid block.
  const_cast<ReaderScreen*>(this)->ensureText();
  if (index >= m_inserted && index < m_passageBlocks.size()) const_cast<ReaderScreen*>(this)->insertUpTo(index + 1);
  return m_passageBlocks.value(index);
}

// The page of the first passage that ends below the top edge of the view. Passages without a page
// are passed over, so the answer may come from one further down; blocks that are not laid out are
// skipped because they have no position to trust. Gives nothing while the list is hidden.
std::optional<int> ReaderScreen::pageInView() const {
  if (!m_list || !m_list->isVisible() || !m_document) return std::nullopt;
  const int top = m_list->verticalScrollBar()->value();
  for (int i = 0; i < m_document->passages.size(); ++i) {
    const QTextBlock block = m_passageBlocks.value(i);
    if (!m_list->isLaidOut(block) || !block.layout() || block.layout()->lineCount() == 0) continue;
    if (m_list->blockRect(block).bottom() <= top) continue;
    if (const std::optional<int> page = m_document->passages[i].pageFrom) return page;
  }
  return std::nullopt;
}

// Covers all loaded passages, also those not yet in the document, but not those beyond the loaded
// window. The blank line keeps the passages apart.
QString ReaderScreen::textToReadAloud() const {
  if (!m_document) return {};
  QStringList texts;
  for (const ReaderPassage& passage : m_document->passages) texts << passage.text;
  return texts.join(QStringLiteral("\n\n"));
}

bool ReaderScreen::hasLocation() const {
  // A file gone from its folder has no location to open or render.
  return m_present && m_document && m_document->uri && !m_document->uri->isEmpty();
}

QString ReaderScreen::utteranceKey() const { return QStringLiteral("document:") + QString::number(m_fileId); }

void ReaderScreen::onAnchor(const QUrl& anchor) {
  if (anchor == kPreviewAnchor) {
    startGuarded(this, [self = QPointer<ReaderScreen>(this)]() -> QCoro::Task<> {
      QCoro::Task<> previewing = showFilePreview(self, self->m_database.connection(), self->m_fileId);
      co_await std::move(previewing);
    });
  } else if (anchor == kShowPageAnchor) {
    setShowsSourcePage(true);
  } else if (anchor == kHidePageAnchor) {
    setShowsSourcePage(false);
  } else if (anchor == kMoreAnchor) {
    showMore();
  } else if (anchor == kOpenAnchor) {
    openExternally();
  }
}

// Only the first show does anything. The text has to be there before startPictures() looks for its
// places, and the scopes for speech and text size are looked up now because the screen has its
// parents by this time.
void ReaderScreen::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  if (m_everShown) return;
  m_everShown = true;
  ensureText();
  attachSpeaker();
  if (auto* scale = TextScaleScope::maybeOf(this))
    connect(scale, &TextScaleScope::changed, this, [this] { refreshTextSize(); });
  if (auto* speakers = SpeakerScope::scopeOf(this))
    connect(speakers, &SpeakerScope::changed, this, [this] { attachSpeaker(); });
  refreshTextSize();
  if (m_list) m_list->setFocus(Qt::OtherFocusReason);
  else setFocus(Qt::OtherFocusReason);
  startPictures();
  // The place is taken once the text is laid out at the width it is shown at.
  startGuarded(this, [self = QPointer<ReaderScreen>(this)]() -> QCoro::Task<> {
    co_await nextFrame();
    // Until this has run m_placed is false and onScroll() ignores the moves made by laying out, so
    // they do not count as reading.
    if (self) self->placeAtOpening();
  });
}

void ReaderScreen::paintEvent(QPaintEvent*) {
  // Painted, not styled: a style sheet here would be taken into the style of
  // every widget of the screen.
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(palette::paper));
}

void ReaderScreen::changeEvent(QEvent* event) {
  Page::changeEvent(event);
  if (event->type() != QEvent::StyleChange || !m_list || !m_textBuilt || appliedTextScale() == m_builtScale) return;
  // A new text scale: the text is set again at its size, once per change.
  QTimer::singleShot(0, this, [this] {
    // Tested again when the timer fires: if several style changes came together, the first rebuild
    // brings m_builtScale up to date and the others do nothing.
    if (m_list && appliedTextScale() != m_builtScale) guarded(this, [this] { rebuildKeepingPlace(); });
  });
}

void ReaderScreen::placeAtOpening() {
  if (m_placed) return;
  if (m_list) {
    m_list->layOutView();
    // The callout stands where the heights above it put it; laying out what
    // comes into view around it may move it, so it is placed again until it
    // stays.
    QScrollBar* bar = m_list->verticalScrollBar();
    // The first round always scrolls; later ones stop as soon as the callout's top gives the value
    // the bar already has. Four rounds at most, so a layout that keeps shifting cannot hold up the
    // opening.
    for (int step = 0; m_citedFrame && step < 4; ++step) {
      const int value = std::max(0, int(std::lround(m_list->frameRect(m_citedFrame).top())) - kCitedGap);
      if (step > 0 && value == bar->value()) break;
      bar->setValue(value);
      m_list->layOutView();
    }
  }
  // Set only after the scrolling above, then onScroll() is called once by hand to record the
  // position reached.
  m_placed = true;
  onScroll();
}

void ReaderScreen::onScroll() {
  if (!m_placed || m_rebuilding || !m_list || !m_list->isVisible()) return;
  // Recorded only while the text matches the applied scale. After a change of scale the heights
  // have already moved, and rebuildKeepingPlace() needs the place from before it.
  if (m_textBuilt && appliedTextScale() == m_builtScale) m_settledPlace = currentPlace();
  const double fraction = m_list->fraction();
  // The exact position goes to m_position at each call, while m_progress follows in steps: from
  // 0.410 a move to 0.412 changes nothing on the bar, one to 0.416 does.
  m_position = fraction;
  if (std::abs(fraction - m_progress) <= kProgressStep) return;
  m_progress = fraction;
  refreshProgress();
}

void ReaderScreen::refreshProgress() {
  if (m_progressLine) static_cast<ProgressLine*>(m_progressLine)->setValue(m_list ? m_progress : 0);
  if (m_percent) m_percent->setText(QStringLiteral("%1% read").arg(std::lround(m_progress * 100)));
}

ReaderScreen::Place ReaderScreen::currentPlace() const {
  // The first passage still in view and how far its top lies from the top of
  // the view; found again by its chunk after a change.
  Place place;
  place.value = m_list->verticalScrollBar()->value();
  for (int i = 0; i < m_inserted; ++i) {
    const QRectF rect = m_list->blockRect(m_passageBlocks.value(i));
    if (rect.bottom() > place.value) {
      place.chunk = m_document->passages[i].chunkId;
      place.offset = rect.top() - place.value;
      place.height = rect.height();
      break;
    }
  }
  return place;
}

// Puts the view back on the passage recorded in `place`. For example, a passage 200 high began 60
// above the view, so its offset is -60; at a new text size it is 300 high, the offset becomes -90
// and the view starts 90 below its top. If the passage is no longer loaded, or none was recorded,
// the old scroll value is used as it is.
void ReaderScreen::restorePlace(const Place& place) {
  int value = place.value;
  if (place.chunk) {
    for (int i = 0; i < m_document->passages.size(); ++i) {
      if (m_document->passages[i].chunkId != *place.chunk) continue;
      // Its own height first: the view is placed by its top, and what is laid
      // out around it then keeps it there.
      insertUpTo(i + 1);
      const QTextBlock block = m_passageBlocks.value(i);
      m_list->layOutBlock(block);
      const QRectF rect = m_list->blockRect(block);
      // A passage begun above the view keeps the share of it that was above
      // (at another text size it is taller or shorter).
      const qreal offset =
          place.offset < 0 && place.height > 0 ? place.offset * rect.height() / place.height : place.offset;
      value = int(std::lround(rect.top() - offset));
      break;
    }
  }
  m_list->verticalScrollBar()->setValue(std::max(0, value));
  m_list->layOutView();
}

// Builds the text again and returns to the passage being read. A running scroll is stopped first,
// since its target was set for the old text.
void ReaderScreen::rebuildKeepingPlace() {
  if (!m_list) return;
  if (!m_textBuilt) {
    ensureText();
    return;
  }
  // At a new text scale the text was laid out again before this: the place
  // is the one it had before.
  const bool rescaled = appliedTextScale() != m_builtScale;
  const Place place = rescaled && m_settledPlace ? *m_settledPlace : currentPlace();
  if (m_scrollAnimation) m_scrollAnimation->stop();
  // Clearing the document moves the scroll bar. With this flag set onScroll() ignores those moves,
  // so they do not overwrite the progress; the call at the end records the final position.
  m_rebuilding = true;
  buildText();
  restorePlace(place);
  m_rebuilding = false;
  // buildText() has removed the marks along with the old cursors, so they are set again for the
  // new blocks.
  markFound();
  onScroll();
}

void ReaderScreen::showMore() {
  if (!m_document) return;
  m_window += kWindowStep;
  std::optional<ReaderDocument> grown = ReaderRepository(m_database.connection()).load(m_fileId, m_chunkId, m_window);
  if (!grown) return;
  // appendPassages() moves from `grown` only on the path that returns true. After false it is
  // still whole and can replace the document here.
  if (!appendPassages(*grown)) {
    m_document = std::move(grown);
    rebuildKeepingPlace();
  }
  // The number of loaded passages has changed on either path, and find counts its blocks by
  // passage.
  syncFind();
}

bool ReaderScreen::appendPassages(ReaderDocument& grown) {
  if (!m_list || !m_document || !m_moreBlock.isValid()) return false;
  // Only a window that grew at its end keeps the text that is there: the
  // passages come in after the last one, before the "Show more" item.
  const ReaderDocument& shown = *m_document;
  const int count = int(shown.passages.size());
  if (grown.windowStart != shown.windowStart || grown.targetIndex != shown.targetIndex ||
      grown.passages.size() < count)
    return false;
  for (int i = 0; i < count; ++i)
    if (grown.passages[i].chunkId != shown.passages[i].chunkId) return false;
  const QTextBlock last = m_moreBlock.previous();
  // The block before the count must lie in the document's root frame. If it stood inside a table,
  // the new passages would end up in that cell; the caller then rebuilds the text instead.
  if (!last.isValid() || QTextCursor(last).currentFrame() != m_list->document()->rootFrame()) return false;

  m_document = std::move(grown);
  const int total = int(m_document->passages.size());
  // The new entries are invalid blocks until insertPassages() fills them in.
  m_passageBlocks.resize(total);
  // They are held back with the rest: the view takes in what comes near it.
  QTextCursor cursor(last);
  cursor.movePosition(QTextCursor::EndOfBlock);
  QScopedValueRollback editing(m_editing, true);
  cursor.beginEditBlock();
  // A reserve that is already there stands for the new passages as well and only needs their
  // lengths. If the text was complete, a new one is begun after the last passage.
  const bool holding = m_reserveBlock.isValid();
  if (!holding) holdBack(cursor);
  refreshReserve(!holding);
  if (m_document->totalPassages > total) {
    QTextCursor counting(m_moreBlock);
    counting.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    counting.insertText(moreCount(), m_moreBlock.charFormat());
  } else {
    // Everything is loaded: the count and "Show more" go.
    const QTextBlock more = m_moreBlock.next();
    QTextCursor removing(m_list->document());
    // Removes both blocks with the separator before them and leaves the last separator to close
    // the block above. If the count starts at 100 with 20 characters, the link starts at 121 and
    // has a length of 10: the range from 99 to 130 goes, and the separator at 130 stays.
    removing.setPosition(m_moreBlock.position() - 1);
    removing.setPosition(more.position() + more.length() - 1, QTextCursor::KeepAnchor);
    removing.removeSelectedText();
    m_moreBlock = QTextBlock();
  }
  cursor.endEditBlock();
  editing.commit();
  m_editing = false;
  m_list->layOutView();
  return true;
}

void ReaderScreen::setShowsSourcePage(bool shown) {
  if (shown == m_showPage) return;
  m_showPage = shown;
  rebuildKeepingPlace();
}

// Waits for the next frame, because hiding the bar makes the list taller and changes its scroll
// range. The screen may be closed or hidden by then, so both are checked.
void ReaderScreen::carryOn() {
  m_resumeOffered = false;
  setShown(m_resumeBar, false);
  const double fraction = m_document ? m_document->readFraction.value_or(0) : 0;
  startGuarded(this, [self = QPointer<ReaderScreen>(this), fraction]() -> QCoro::Task<> {
    co_await nextFrame();
    if (!self || !self->m_list || !self->m_list->isVisible()) co_return;
    // The remembered fraction of the list's length as it stands at each step:
    // the length grows truer as the passages on the way are laid out.
    ReaderScreen* screen = self;
    screen->animateTo(
        [screen, fraction] {
          // Worked out again at every step: 0.4 of a range of 5000 is 2000, and if laying out
          // extends the range to 6000 on the way, the aim becomes 2400.
          return int(std::lround(fraction * screen->m_list->verticalScrollBar()->maximum()));
        },
        kResumeMs, true);
  });
}

// The view is at the start already, so only the offer and the stored position are removed.
void ReaderScreen::fromTheStart() {
  m_resumeOffered = false;
  setShown(m_resumeBar, false);
  ReaderRepository(m_database.connection()).clearProgress(m_fileId);
}

// The animation runs from 0 to 1 and the target is a function, so the end point may move while the
// scroll is under way. One animation object serves all requests; duration and easing are set anew
// for each.
void ReaderScreen::animateTo(std::function<int()> target, int milliseconds, bool outCubic) {
  if (!m_list) return;
  if (!m_scrollAnimation) {
    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setStartValue(0.0);
    m_scrollAnimation->setEndValue(1.0);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& step) { stepScroll(step.toDouble()); });
    connect(m_scrollAnimation, &QVariantAnimation::finished, this, [this] { settleScroll(); });
  }
  // A new request ends the one under way: only the latest reaches its end.
  m_scrollAnimation->stop();
  m_scrollFrom = m_list->verticalScrollBar()->value();
  m_scrollTarget = std::move(target);
  m_scrollAnimation->setDuration(milliseconds);
  m_scrollAnimation->setEasingCurve(outCubic ? QEasingCurve::OutCubic : QEasingCurve::InOutCubic);
  m_scrollAnimation->start();
}

// Held within the bar's present range, as a target near the end can lie beyond what can be
// scrolled to. Without a target the bar's own value is returned, which means no movement.
int ReaderScreen::scrollTarget() const {
  const QScrollBar* bar = m_list->verticalScrollBar();
  return std::clamp(m_scrollTarget ? m_scrollTarget() : bar->value(), bar->minimum(), bar->maximum());
}

// Interpolates between the starting value and the target as it stands now: from 200 towards 1000,
// half way is 600.
void ReaderScreen::stepScroll(double step) {
  if (!m_list || !m_scrollTarget) return;
  m_list->verticalScrollBar()->setValue(int(std::lround(m_scrollFrom + (scrollTarget() - m_scrollFrom) * step)));
}

void ReaderScreen::settleScroll() {
  if (!m_list || !m_scrollTarget) return;
  // The target is asked again where the last step's laying out moved it.
  QScrollBar* bar = m_list->verticalScrollBar();
  // Each jump may lay out more text and so move the target once more. Four tries are the limit,
  // then the target is dropped and later steps have no effect.
  for (int step = 0; step < 4 && scrollTarget() != bar->value(); ++step) bar->setValue(scrollTarget());
  m_scrollTarget = nullptr;
}

// Block numbers in find are passage indexes. The raw text is passed on, not the result of
// oneBlock(); the offsets agree because that function keeps the length. The second value is the
// number of passages in the index that are not loaded, at least 0.
void ReaderScreen::syncFind() {
  if (!m_document) return;
  QStringList blocks;
  for (const ReaderPassage& passage : m_document->passages) blocks << passage.text;
  m_find->setBlocks(blocks, std::max(0, m_document->totalPassages - int(m_document->passages.size())));
}

void ReaderScreen::onFind() {
  if (m_findToggle) {
    const bool open = m_find->isOpen();
    m_findToggle->setIcon(open ? lineIcon(LineIcon::searchOff, QColor::fromRgba(palette::teal))
                               : lineIcon(LineIcon::search));
    const QString tip = open ? QStringLiteral("Close find") : QStringLiteral("Find in this document");
    m_findToggle->setToolTip(tip);
    m_findToggle->setAccessibleName(tip);
  }
  markFound();
  // While the screen is hidden there is no view to move, so the matches are only marked.
  if (const std::optional<FindHit> hit = m_find->current(); hit && isVisible()) revealPassage(int(hit->block));
}

void ReaderScreen::markFound() {
  if (!m_list) return;
  QList<QTextEdit::ExtraSelection> selections;
  QList<QTextEdit::ExtraSelection> currentOne;
  const QTextCharFormat other = otherMatchFormat();
  const QTextCharFormat current = currentMatchFormat();
  if (m_find->isOpen()) {
    // Every match is marked: passages held back that hold one come in.
    for (int i = m_inserted; i < m_passageBlocks.size(); ++i) {
      if (m_find->rangesIn(i).ranges.isEmpty()) continue;
      insertUpTo(int(m_passageBlocks.size()));  // marks again
      return;
    }
    for (int i = 0; i < m_inserted; ++i) {
      const FindController::BlockRanges ranges = m_find->rangesIn(i);
      if (ranges.ranges.isEmpty()) continue;
      const QTextBlock block = m_passageBlocks.value(i);
      for (const FoundRange& range : ranges.ranges) {
        // Find's offsets count from the start of the passage, and adding the block's position
        // turns them into positions in the document.
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + int(range.start));
        cursor.setPosition(block.position() + int(range.end), QTextCursor::KeepAnchor);
        const bool isCurrent = ranges.current && *ranges.current == range;
        (isCurrent ? currentOne : selections).append(QTextEdit::ExtraSelection{cursor, isCurrent ? current : other});
      }
    }
  }
  // The current match is drawn last, over the others.
  m_list->setExtraSelections(selections + currentOne);
}

void ReaderScreen::revealPassage(int index) {
  insertUpTo(index + 1);
  const QTextBlock block = m_passageBlocks.value(index);
  if (!m_list || !block.isValid()) return;
  // The scroll passes over everything between here and the passage: laid out
  // first, it moves nothing on the way and the passage lands where aimed.
  m_list->layOutTo(block);
  animateTo(
      [this, index] { return int(std::lround(m_list->blockRect(m_passageBlocks.value(index)).top())) - kRevealGap; },
      kRevealMs, false);
}

void ReaderScreen::toggleFind() {
  if (m_find->isOpen()) m_find->close();
  else m_find->open();
}

void ReaderScreen::saveProgress() {
  // Sets the flag and reads its old value in one step, so the position is written at most once for
  // each screen.
  if (std::exchange(m_saved, true)) return;
  if (!m_document || !m_remember || !m_list) return;
  // Opened at a passage further in, the list does not begin at the file's
  // start, so its position says nothing of the file.
  if (m_chunkId && m_document->windowStart > 0) return;
  // From 0.97 on the entry is removed, so a file that was read to its end starts afresh next time.
  // Lower values are stored as they are, even 0.02; whether to offer them is decided at the next
  // opening.
  ReaderRepository reader(m_database.connection());
  // Where the reader stands, not where the bar last moved to.
  if (m_position >= kReadToTheEnd) reader.clearProgress(m_fileId);
  else reader.saveProgress(m_fileId, m_position);
}

// Checks at the moment of the click whether the file is still there, because it may have left its
// folder since the reader was opened. If it has, the reader changes to its state for missing
// files; otherwise the platform opens the file, and a message appears only if that did not
// succeed.
void ReaderScreen::openExternally() {
  if (!hasLocation()) return;
  if (markedGone(m_database, m_fileId, *m_document->uri)) {
    // Nothing is left to open: the button goes and the end of the text says
    // why, as the reader of a missing file does.
    if (const std::optional<FileFacts> facts = loadFileFacts(m_database, m_fileId)) {
      const ReadState state = readStateOf(*facts, QDateTime::currentMSecsSinceEpoch());
      m_troubleLine = readStateLine(state);
      m_troubleReason = state.reason;
      m_readInPart = false;
    }
    // hasLocation() is false from here on, so the rebuild leaves out the open button and the
    // picture cards.
    m_present = false;
    rebuildKeepingPlace();
    if (SnackBarHost* snacks = SnackBarHost::maybeOf(this)) snacks->show(kGoneFromFolder);
    return;
  }
  const QString location = *m_document->uri;
  const QString ext = m_document->extension;
  const QString mime = PlatformHost::mimeForExtension(ext);
  const bool hasText = m_document->totalPassages > 0;
  startGuarded(this, [self = QPointer<ReaderScreen>(this), location, mime, ext, hasText]() -> QCoro::Task<> {
    QCoro::Task<PlatformHost::FileOpening> opening = PlatformHost::openFileTelling(location, mime);
    const PlatformHost::FileOpening opened = co_await std::move(opening);
    if (opened == PlatformHost::FileOpening::opened || !self) co_return;
    if (SnackBarHost* snacks = SnackBarHost::maybeOf(self)) snacks->show(notOpenedText(opened, ext, hasText));
  });
}

void ReaderScreen::writeNote() {
  if (!m_document) return;
  // Read before the writing starts, so the note gets the page that was in view at the click,
  // whatever the view shows later.
  const std::optional<int> page = pageInView();
  const std::optional<qint64> pageNo = page ? std::optional<qint64>(*page) : std::nullopt;
  CartolanDatabase* database = &m_database;
  const qint64 fileId = m_fileId;
  startGuarded(this, [self = QPointer<ReaderScreen>(this), database, fileId, pageNo]() -> QCoro::Task<> {
    QCoro::Task<bool> writing = writeNoteOnFile(self, *database, fileId, pageNo);
    co_await std::move(writing);
  });
}

void ReaderScreen::connectNote() {
  if (!m_document) return;
  CartolanDatabase* database = &m_database;
  const qint64 fileId = m_fileId;
  startGuarded(this, [self = QPointer<ReaderScreen>(this), database, fileId]() -> QCoro::Task<> {
    QCoro::Task<std::optional<qint64>> picking = pickNoteToConnect(self, *database);
    const std::optional<qint64> noteId = co_await std::move(picking);
    // Nothing is connected if no note was picked or the reader was closed while the picker was
    // open.
    if (!noteId || !self) co_return;
    NoteRepository(database->connection()).connectToFile(*noteId, fileId);
    if (!self) co_return;
    if (SnackBarHost* snacks = SnackBarHost::maybeOf(self))
      snacks->show(QStringLiteral("Note connected to this document"));
  });
}

void ReaderScreen::nextTextSize() {
  if (TextScaleScope* scale = TextScaleScope::maybeOf(this)) scale->set(nextTextScaleStep(scale->scale()));
}

void ReaderScreen::refreshTextSize() {
  if (!m_textSize) return;
  const TextScaleScope* scope = TextScaleScope::maybeOf(this);
  // Without a scope the scale counts as normal. The button is teal as soon as the size differs
  // from normal, which shows that a change is in force.
  const qreal scale = scope ? scope->scale() : 1.0;
  setTextColour(m_textSize, QColor::fromRgba(scale != 1.0 ? palette::teal : palette::mutedText));
}

// Runs at the first show and again when the app's speaker changes. A speaker given to the
// constructor goes before the one from the scope. An unchanged speaker keeps the button, so speech
// in progress does not lose its control; a different one needs a new button, as the speaker is
// fixed when it is made.
void ReaderScreen::attachSpeaker() {
  if (!m_speakSlot) return;
  Speaker* speaker = m_givenSpeaker ? m_givenSpeaker.data() : SpeakerScope::maybeOf(this);
  if (m_speak && m_speakerShown == speaker) return;
  // Without a speaker there is nothing to show.
  if (!m_speak && !speaker) return;
  delete m_speak;
  m_speakerShown = speaker;
  m_speak = new SpeakButton(speaker, utteranceKey(), [this] { return textToReadAloud(); }, 20, m_speakSlot);
  m_speakSlot->layout()->addWidget(m_speak);
}

bool ReaderScreen::eventFilter(QObject* watched, QEvent* event) {
  // Only looks at the event and passes it on, so the bar still lays itself out as usual.
  if (event->type() == QEvent::Resize && m_returnPill && watched == m_returnPill->parentWidget()) fitReturnPill();
  return Page::eventFilter(watched, event);
}

// Cuts the label to the room left on the bar. With a bar of 360 and a percentage of 60 that is 360
// - 40 - 60 - 60 = 200. The label is given at least 48, even if the bar is narrower. It is cut
// from m_returnLabel each time, so it grows back when the bar widens.
void ReaderScreen::fitReturnPill() {
  const QWidget* bar = m_returnPill->parentWidget();
  // The bar's margins and spacing, the percentage, the pill's arrow and padding.
  const int room = bar->width() - 18 - 12 - 10 - m_percent->sizeHint().width() - 16 - 36 - 8;
  QFont font = m_returnPill->font();
  font.setWeight(QFont::DemiBold);
  const QString label = QFontMetrics(font).elidedText(m_returnLabel, Qt::ElideRight, std::max(room, 48));
  // Escaped only after the cut: otherwise the ellipsis could split a doubled ampersand, and the
  // measured width would include characters that are not shown.
  m_returnPill->setText(literalAmpersands(label));
}

void ReaderScreen::goBack() {
  // Acts only while this page is on top, so a second click during closing, or one under another
  // page, does not take away a page that is not the reader's.
  if (Navigator* nav = navigator(); nav && nav->topPage() == this) nav->maybePop();
}

// Opens the reader as a page and waits for the route's result. Without a navigator around
// `context` it ends at once and opens nothing. The database is captured by reference, so it has to
// outlive the route.
QCoro::Task<> openReader(QWidget* context, CartolanDatabase& database, qint64 fileId, std::optional<qint64> chunkId,
                         QString returnLabel, Speaker* speaker) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) co_return;
  Route route = Route::page(QStringLiteral("reader"), [&database, fileId, chunkId, returnLabel, speaker] {
    return new ReaderScreen(database, fileId, chunkId, returnLabel, speaker);
  });
  RouteResult result = navigator->open(std::move(route));
  co_await result;
}

}  // namespace cartolan
