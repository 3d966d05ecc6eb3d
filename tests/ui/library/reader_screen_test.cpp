// The reader over a real library in a real window: windows of 400 passages
// with "Show more", the cited passage and the page the real Tesseract read it
// from, the remembered reading position, find, reading aloud, notes on the
// page in view, opening the file elsewhere and the states without text.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QToolButton>

#include "data/note_repository.h"
#include "data/settings_repository.h"
#include "index/chunker.h"
#include "index/chunk_repository.h"
#include "index/text_assembly.h"
#include "index/index_controller.h"
#include "index/platform_host.h"
#include "index/reader_repository.h"
#include "index/tesseract_ocr_service.h"
#include "support/fixtures.h"
#include "support/library_fixture.h"
#include "support/recording_speaker.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/standard_error_capture.h"
#include "ui/kit/app_scope.h"
#include "ui/library/connect_pickers.h"
#include "ui/kit/find_highlight.h"
#include "ui/kit/find_controller.h"
#include "ui/shell/main_window.h"
#include "ui/kit/navigator.h"
#include "ui/library/note_editor_screen.h"
#include "ui/library/reader_screen.h"
#include "ui/library/reading_list.h"
#include "ui/kit/snack_bar.h"
#include "ui/ask/speak_button.h"
#include "ui/kit/theme.h"

namespace cartolan {
namespace {

using test::FileSpec;
using test::LibraryFixture;
using test::OpenerRecorder;
using test::showScreen;
using test::visibleTexts;
using test::waitUntil;

// A passage of about 900 characters with a word of its own ("mark<n>").
QString passageText(int n) {
  QString text = QStringLiteral("Passage %1 speaks of mark%1 and of the harbour.").arg(n);
  while (text.size() < 880) text += QStringLiteral(" The keeper wrote of the weather, the ships and the light.");
  return text;
}

QStringList passages(int count) {
  QStringList texts;
  for (int i = 0; i < count; ++i) texts << passageText(i);
  return texts;
}

// A window with the reader pushed over an empty home page.
struct Reading {
  LibraryFixture library;
  MainWindow window;
  Navigator* navigator = window.navigator();

  Reading() {
    window.snackBars()->setTimeScale(0.01);
    showScreen(&window, QSize(560, 620));
  }

  qint64 addFile(int count, const QString& name = QStringLiteral("Harbour ledger.pdf")) {
    return library.addFile({.name = name, .passages = passages(count)});
  }
  QList<qint64> chunks(qint64 file) {
    QList<qint64> ids;
    sqlite::Statement select = library.db().prepare("SELECT id FROM chunk WHERE file_id = ? ORDER BY ord");
    select.bindAll(file);
    while (select.step()) ids << select.row().integer(0);
    return ids;
  }

  ReaderScreen* open(qint64 file, std::optional<qint64> chunk = std::nullopt, Speaker* speaker = nullptr) {
    CartolanDatabase* database = &library.database();
    navigator->open(Route::page(QStringLiteral("reader"), [=] {
      return new ReaderScreen(*database, file, chunk, QStringLiteral("Back to results"), speaker);
    }));
    ReaderScreen* screen = reader();
    EXPECT_TRUE(screen && waitUntil([&] { return screen->isPlaced(); }));
    return screen;
  }
  ReaderScreen* reader() const { return qobject_cast<ReaderScreen*>(navigator->topPage()); }

  // Pops the reader and waits until it is gone (it saves on its way out).
  void close() {
    QPointer<ReaderScreen> screen = reader();
    ASSERT_TRUE(screen);
    screen->goBack();
    ASSERT_TRUE(waitUntil([&] { return !screen; }));
  }

  std::optional<double> remembered(qint64 file) {
    const std::optional<sqlite::Value> value = library.db().queryValue("SELECT read_fraction FROM file WHERE id = ?", file);
    if (!value || !std::holds_alternative<double>(*value)) return std::nullopt;
    return std::get<double>(*value);
  }
  bool hasReadTime(qint64 file) {
    return library.db().queryInteger("SELECT read_at IS NOT NULL FROM file WHERE id = ?", file) == 1;
  }
  void remember(qint64 file, std::optional<double> fraction) {
    library.db().execute("UPDATE file SET read_fraction = ?, read_at = ? WHERE id = ?", fraction,
                         fraction ? std::optional<qint64>(1) : std::nullopt, file);
  }
};

QString textOf(ReaderScreen* screen) { return screen->readingList()->document()->toPlainText(); }

QScrollBar* barOf(ReaderScreen* screen) { return screen->readingList()->verticalScrollBar(); }

// Scrolls the list so that `fraction` of it lies above the view, and waits
// until the screen has taken the new position.
void scrollTo(ReaderScreen* screen, double fraction) {
  QScrollBar* bar = barOf(screen);
  bar->setValue(int(std::lround(fraction * bar->maximum())));
  ASSERT_TRUE(waitUntil([&] { return std::abs(screen->progress() - fraction) <= 0.006; }))
      << screen->progress() << " for " << fraction;
}

// The document position of the first piece of text anchored to `anchor`.
std::optional<int> anchorPosition(QTextDocument* text, const QUrl& anchor) {
  for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().anchorHref() == anchor.toString() &&
          fragment.text() != QString(QChar(QChar::ObjectReplacementCharacter)))
        return fragment.position() + 1;
    }
  }
  return std::nullopt;
}

// Clicks the anchored words of `anchor` as a user would: scrolled into view,
// then a click on them.
void clickAnchor(ReaderScreen* screen, const QUrl& anchor) {
  ReadingList* list = screen->readingList();
  const std::optional<int> position = anchorPosition(list->document(), anchor);
  ASSERT_TRUE(position) << anchor.toString().toStdString();
  QTextCursor cursor(list->document());
  cursor.setPosition(*position);
  list->setTextCursor(cursor);
  list->ensureCursorVisible();
  const QRect caret = list->cursorRect(cursor);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, caret.center() + QPoint(2, 0));
}

bool hasImage(QTextDocument* text, const QString& name) {
  for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat() && it.fragment().charFormat().toImageFormat().name() == name)
        return true;
  return false;
}

TEST(ReaderScreen, LongFileLoadsFourHundredPassagesAtATime) {
  Reading r;
  const qint64 file = r.addFile(1000);
  r.library.db().execute("UPDATE file SET page_count = 100, text_layer_pages = 30, scanned_pages = 10 WHERE id = ?",
                         file);
  ReaderScreen* reader = r.open(file);
  ASSERT_TRUE(reader->readingList());
  EXPECT_EQ(reader->document()->passages.size(), 400);
  QString text = textOf(reader);
  EXPECT_TRUE(text.contains(QStringLiteral("400 of 1.000 passages")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nShow more\n")));
  EXPECT_LT(text.indexOf(QStringLiteral("Show more")), text.indexOf(QStringLiteral("END OF INDEXED TEXT")));
  EXPECT_EQ(reader->findController()->unloaded(), 600);
  EXPECT_EQ(reader->findController()->blocks().size(), 400);
  // Block i of the list is passage i of find.
  for (int i : {0, 1, 399}) EXPECT_EQ(reader->passageBlock(i).text(), passageText(i));

  // "Show more" keeps the passage in view where it was.
  scrollTo(reader, 1.0);
  const int before = barOf(reader)->value();
  clickAnchor(reader, ReaderScreen::kMoreAnchor);
  ASSERT_TRUE(waitUntil([&] { return reader->window() == 800; }));
  text = textOf(reader);
  EXPECT_TRUE(text.contains(QStringLiteral("800 of 1.000 passages")));
  EXPECT_EQ(reader->findController()->unloaded(), 200);
  EXPECT_NEAR(barOf(reader)->value(), before, 2);
  EXPECT_LT(reader->progress(), 0.6);

  clickAnchor(reader, ReaderScreen::kMoreAnchor);
  ASSERT_TRUE(waitUntil([&] { return reader->window() == 1200; }));
  text = textOf(reader);
  EXPECT_EQ(reader->document()->passages.size(), 1000);
  EXPECT_FALSE(text.contains(QStringLiteral("Show more")));
  EXPECT_FALSE(text.contains(QStringLiteral(" passages\n")));
  EXPECT_EQ(reader->findController()->unloaded(), 0);
  // The end panel closes the list.
  const QString end = QStringLiteral(
      "END OF INDEXED TEXT\nCartolan has read 40 of 100 pages of this file. The rest is on your device, not in the "
      "index yet.\n");
  EXPECT_GT(text.indexOf(end), text.indexOf(passageText(999)));
  EXPECT_GT(text.indexOf(QStringLiteral("Open the full file")), text.indexOf(end));
}

// How many of the loaded passages are laid out.
int laidOut(ReaderScreen* screen) {
  int count = 0;
  for (int i = 0; i < screen->document()->passages.size(); ++i)
    count += screen->readingList()->isLaidOut(screen->passageBlock(i)) ? 1 : 0;
  return count;
}

TEST(ReaderScreen, LaysOutOnlyThePassagesNearTheView) {
  Reading r;
  const qint64 file = r.addFile(1000);
  ReaderScreen* reader = r.open(file);
  ReadingList* list = reader->readingList();
  EXPECT_TRUE(list->isLaidOut(reader->passageBlock(0)));
  EXPECT_FALSE(list->isLaidOut(reader->passageBlock(399)));
  EXPECT_LT(laidOut(reader), 10);

  // The scroll range holds every passage, the ones not laid out at their
  // estimated heights: its end shows the last of them.
  scrollTo(reader, 1.0);
  EXPECT_TRUE(list->isLaidOut(reader->passageBlock(399)));
  EXPECT_FALSE(list->isLaidOut(reader->passageBlock(200)));
  const int before = laidOut(reader);

  // "Show more" adds the new passages after the loaded ones: the blocks that
  // were there stay as they were, and only what comes into view is laid out.
  const QTextBlock first = reader->passageBlock(0);
  const QTextBlock last = reader->passageBlock(399);
  clickAnchor(reader, ReaderScreen::kMoreAnchor);
  ASSERT_TRUE(waitUntil([&] { return reader->window() == 800; }));
  EXPECT_EQ(reader->passageBlock(0), first);
  EXPECT_EQ(reader->passageBlock(399), last);
  EXPECT_TRUE(list->isLaidOut(first));
  EXPECT_FALSE(list->isLaidOut(reader->passageBlock(200)));
  EXPECT_FALSE(list->isLaidOut(reader->passageBlock(799)));
  EXPECT_LT(laidOut(reader), before + 10);
}

TEST(ReaderScreen, PaintingLaysOutNothingBelowWhatItPaints) {
  Reading r;
  // Passages taller than the view: the second starts below the band laid out
  // around the view, and the view's paint ends above it.
  QStringList texts;
  for (int i = 0; i < 6; ++i) texts << passageText(i).repeated(5);
  const qint64 file = r.library.addFile({.name = QStringLiteral("Long ledger.pdf"), .passages = texts});
  ReaderScreen* reader = r.open(file);
  ReadingList* list = reader->readingList();
  ASSERT_GT(list->blockRect(reader->passageBlock(1)).top(), 1.5 * list->viewport()->height());
  list->viewport()->grab();
  EXPECT_TRUE(list->isLaidOut(reader->passageBlock(0)));
  EXPECT_FALSE(list->isLaidOut(reader->passageBlock(1)));
}

TEST(ReaderScreen, ScrollingUpOverPassagesNotLaidOutMovesNothingInView) {
  Reading r;
  const qint64 file = r.addFile(400);
  ReaderScreen* reader = r.open(file);
  ReadingList* list = reader->readingList();
  QScrollBar* bar = barOf(reader);
  scrollTo(reader, 0.6);
  // The first passage that begins in view, and where it stands in it.
  int seen = -1;
  for (int i = 0; i < 400 && seen < 0; ++i)
    if (list->blockRect(reader->passageBlock(i)).top() >= bar->value()) seen = i;
  ASSERT_GT(seen, 10);
  const QTextBlock block = reader->passageBlock(seen);
  const qreal offset = list->blockRect(block).top() - bar->value();
  EXPECT_FALSE(list->isLaidOut(reader->passageBlock(seen - 4)));
  // Upwards in small steps: what comes in above is laid out as it nears,
  // and the passage moves with the scroll alone.
  for (int step = 1; step <= 40; ++step) {
    bar->setValue(bar->value() - 40);
    ASSERT_NEAR(list->blockRect(block).top() - bar->value(), offset + 40 * step, 0.5) << "step " << step;
  }
  EXPECT_TRUE(list->isLaidOut(reader->passageBlock(seen - 4)));
}

// How many of the loaded passages keep their shaped glyphs.
int keepingGlyphs(ReaderScreen* screen) {
  int count = 0;
  for (int i = 0; i < screen->document()->passages.size(); ++i)
    count += screen->passageBlock(i).layout()->cacheEnabled() ? 1 : 0;
  return count;
}

TEST(ReaderScreen, OnlyPassagesNearTheViewKeepTheirShapedGlyphs) {
  Reading r;
  const qint64 file = r.addFile(400);
  ReaderScreen* reader = r.open(file);
  ReadingList* list = reader->readingList();
  const QTextBlock first = reader->passageBlock(0);
  EXPECT_TRUE(first.layout()->cacheEnabled());
  const QImage top = list->viewport()->grab().toImage();
  const int lines = first.layout()->lineCount();

  // Scrolled through the whole file: what was laid out on the way stays laid
  // out, and only the passages near the view keep their glyphs.
  for (const double fraction : {0.2, 0.4, 0.6, 0.8, 1.0}) scrollTo(reader, fraction);
  EXPECT_TRUE(list->isLaidOut(first));
  EXPECT_EQ(first.layout()->lineCount(), lines);
  EXPECT_FALSE(first.layout()->cacheEnabled());
  EXPECT_TRUE(reader->passageBlock(399).layout()->cacheEnabled());
  EXPECT_GT(laidOut(reader), 15) << keepingGlyphs(reader);
  EXPECT_LT(keepingGlyphs(reader), 10);

  // Back at the top, the first passage paints as it did.
  scrollTo(reader, 0.0);
  EXPECT_TRUE(first.layout()->cacheEnabled());
  EXPECT_FALSE(reader->passageBlock(399).layout()->cacheEnabled());
  EXPECT_EQ(list->viewport()->grab().toImage(), top);
}

TEST(ReaderScreen, EndPanelSaysHowMuchOfTheFileWasRead) {
  struct Case {
    const char* name;
    std::optional<int> pageCount;
    int pagesRead;
    QString sentence;
  };
  const QString all = QStringLiteral("That is everything Cartolan has read from this file.");
  const Case cases[] = {
      {"all pages read", 12, 12, all},
      {"no page count", std::nullopt, 0, all},
      {"a page count of 0", 0, 0, all},
      {"part read", 1200, 3,
       QStringLiteral("Cartolan has read 3 of 1.200 pages of this file. The rest is on your device, not in the index "
                      "yet.")},
  };
  Reading r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 file = r.addFile(3, QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
    r.library.db().execute("UPDATE file SET page_count = ?, text_layer_pages = ?, scanned_pages = NULL WHERE id = ?",
                           c.pageCount ? std::optional<qint64>(*c.pageCount) : std::nullopt, c.pagesRead, file);
    ReaderScreen* reader = r.open(file);
    const QString text = textOf(reader);
    EXPECT_TRUE(text.contains(QStringLiteral("END OF INDEXED TEXT\n") + c.sentence)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Show more")));
    r.close();
  }
}

TEST(ReaderScreen, ResumeIsOfferedFromFiveToNinetyFivePercent) {
  struct Case {
    const char* name;
    std::optional<double> fraction;
    bool atChunk;
    bool remember;
    std::optional<QString> offer;
  };
  const Case cases[] = {
      {"0.04", 0.04, false, true, std::nullopt},
      {"0.05", 0.05, false, true, QStringLiteral("You were 5% through")},
      {"0.95", 0.95, false, true, QStringLiteral("You were 95% through")},
      {"0.96", 0.96, false, true, std::nullopt},
      {"nothing remembered", std::nullopt, false, true, std::nullopt},
      {"opened at a passage", 0.5, true, true, std::nullopt},
      {"not remembering", 0.5, false, false, std::nullopt},
  };
  Reading r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRepository(r.library.db()).setFlag(QStringLiteral("remember_reading_position"), c.remember);
    const qint64 file = r.addFile(60, QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
    r.remember(file, c.fraction);
    ReaderScreen* reader = r.open(file, c.atChunk ? std::optional<qint64>(r.chunks(file)[1]) : std::nullopt);
    EXPECT_EQ(reader->offersResume(), c.offer.has_value());
    QWidget* bar = test::findByName(reader, "reader-resume");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->isVisible(), c.offer.has_value());
    if (c.offer) {
      EXPECT_EQ(test::visibleTextOf(test::findByName(reader, "reader-resume-text")), *c.offer);
    }
    r.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return r.reader() == nullptr; }));
  }
}

TEST(ReaderScreen, CarryOnScrollsToTheRememberedPosition) {
  Reading r;
  const qint64 file = r.addFile(60);
  r.remember(file, 0.42);
  ReaderScreen* reader = r.open(file);
  EXPECT_EQ(barOf(reader)->value(), 0);
  test::click(test::findByText(reader, QStringLiteral("Carry on")));
  EXPECT_FALSE(reader->offersResume());
  EXPECT_FALSE(test::findByName(reader, "reader-resume")->isVisible());
  ASSERT_TRUE(waitUntil([&] { return std::abs(reader->readingList()->fraction() - 0.42) < 0.002; }))
      << reader->readingList()->fraction();
  // The position shown follows in steps of more than 0.005.
  EXPECT_NEAR(reader->progress(), 0.42, 0.0075);
  EXPECT_EQ(test::visibleTextOf(test::findByName(reader, "reader-percent")),
            QStringLiteral("%1% read").arg(std::lround(reader->progress() * 100)));
  // Nothing is written before the reader closes.
  EXPECT_EQ(r.remembered(file), 0.42);
}

TEST(ReaderScreen, FromTheStartForgetsThePositionAtOnce) {
  Reading r;
  const qint64 file = r.addFile(60);
  r.remember(file, 0.5);
  ReaderScreen* reader = r.open(file);
  test::click(test::findByText(reader, QStringLiteral("From the start")));
  EXPECT_FALSE(test::findByName(reader, "reader-resume")->isVisible());
  EXPECT_EQ(r.remembered(file), std::nullopt);
  EXPECT_FALSE(r.hasReadTime(file));
  EXPECT_EQ(barOf(reader)->value(), 0);
  // Closed without any scrolling, the position from the start is stored.
  r.close();
  EXPECT_EQ(r.remembered(file), 0.0);
}

// Scrolls to the first whole pixel at or past `fraction` of the way: the bar
// moves in whole pixels, and the nearest one may lie just short of it.
void scrollToAtLeast(ReaderScreen* screen, double fraction) {
  QScrollBar* bar = barOf(screen);
  ASSERT_TRUE(waitUntil([&] {
    // Again while what comes into view, laid out, moves the range.
    const int value = int(std::ceil(fraction * bar->maximum()));
    if (bar->value() != value) bar->setValue(value);
    return bar->value() == value && screen->readingList()->fraction() >= fraction;
  })) << screen->readingList()->fraction() << " for " << fraction;
}

TEST(ReaderScreen, ClosingStoresOrClearsThePosition) {
  struct Case {
    const char* name;
    std::vector<double> scrolled;  // in turn
    bool remember;
    std::optional<double> stored;  // what is remembered afterwards; 0.3 was remembered before
    bool readTime;
  };
  const Case cases[] = {
      {"half way", {0.5}, true, 0.5, true},
      {"just below the end", {0.96}, true, 0.96, true},
      {"at 97 %", {0.97}, true, std::nullopt, false},
      {"at the end", {1.0}, true, std::nullopt, false},
      {"not remembering", {0.5}, false, 0.3, true},
      // Less than the shown share moves at once: where the reader stands
      // counts, not where the bar last moved to.
      {"back to just below 97 %", {0.9725, 0.9685}, true, 0.9685, true},
      {"on to 97 %", {0.9665, 0.97}, true, std::nullopt, false},
  };
  Reading r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRepository(r.library.db()).setText(QStringLiteral("remember_reading_position"),
                                               c.remember ? QStringLiteral("1") : QStringLiteral("0"));
    const qint64 file = r.addFile(80, QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
    r.remember(file, 0.3);
    ReaderScreen* reader = r.open(file);
    for (const double fraction : c.scrolled) scrollToAtLeast(reader, fraction);
    r.close();
    const std::optional<double> stored = r.remembered(file);
    ASSERT_EQ(stored.has_value(), c.stored.has_value());
    if (stored) {
      EXPECT_NEAR(*stored, *c.stored, 0.0002);
    }
    EXPECT_EQ(r.hasReadTime(file), c.readTime);
  }
}

TEST(ReaderScreen, OpensWithTheCitedPassageSeventyTwoPixelsBelowTheTop) {
  Reading r;
  const qint64 file = r.addFile(1000);
  const QList<qint64> ids = r.chunks(file);
  r.library.db().execute("UPDATE chunk SET page_from = 41, page_to = 42 WHERE id = ?", ids[700]);
  r.library.db().execute("UPDATE file SET page_count = 120 WHERE id = ?", file);
  r.remember(file, 0.3);
  ReaderScreen* reader = r.open(file, ids[700]);
  EXPECT_EQ(reader->document()->windowStart, 500);
  EXPECT_EQ(reader->document()->targetIndex, 200);
  const QTextBlock cited = reader->passageBlock(200);
  EXPECT_EQ(cited.text(), passageText(700));
  // The callout around it begins 72 pixels below the top of the view.
  auto* callout = qobject_cast<QTextTable*>(cited.document()->frameAt(cited.position()));
  ASSERT_TRUE(callout);
  const qreal top = cited.document()->documentLayout()->frameBoundingRect(callout).top();
  EXPECT_NEAR(top - barOf(reader)->value(), ReaderScreen::kCitedGap, 1);
  EXPECT_TRUE(textOf(reader).contains(QStringLiteral("CITED PASSAGE\np.41–42\n") + passageText(700)));
  EXPECT_EQ(test::visibleTextOf(test::findByName(reader, "reader-subtitle")), QStringLiteral("p.41–42 of 120 · pdf"));
  // Where it stands is measured at once.
  EXPECT_NEAR(reader->progress(), reader->readingList()->fraction(), 0.006);
  EXPECT_GT(reader->progress(), 0.4);
  // The window does not begin at the file's start: its position says nothing
  // of the file, and the remembered one stays.
  scrollTo(reader, 0.9);
  r.close();
  EXPECT_EQ(r.remembered(file), 0.3);

  // Opened at a passage near the start, the window begins there: the place
  // it opened at counts, without any scrolling.
  reader = r.open(file, ids[12]);
  EXPECT_EQ(reader->document()->windowStart, 0);
  const double opened = reader->progress();
  EXPECT_GT(opened, 0.01);
  r.close();
  ASSERT_TRUE(r.remembered(file));
  EXPECT_NEAR(*r.remembered(file), opened, 0.006);

  // A passage of another file is no target: the list opens at its header.
  const qint64 other = r.addFile(5, QStringLiteral("Other.pdf"));
  reader = r.open(other, ids[3]);
  EXPECT_EQ(reader->document()->targetIndex, -1);
  EXPECT_EQ(barOf(reader)->value(), 0);
  EXPECT_FALSE(textOf(reader).contains(QStringLiteral("CITED PASSAGE")));
  EXPECT_TRUE(hasImage(reader->readingList()->document(), QStringLiteral("cartolan:cover")));
}

// Where a passage's top stands from the top of the view.
qreal offsetInView(ReaderScreen* reader, int passage) {
  return reader->readingList()->blockRect(reader->passageBlock(passage)).top() - barOf(reader)->value();
}

// The passage above `passage`, which begins above the top of the view and
// ends in it: what the reader keeps in place. Taller or shorter after a
// change, it keeps the share of it that was in view, and `passage` follows
// it at the distance the layout now puts between them.
struct Above {
  qreal bottom = 0;  // from the top of the view
  qreal height = 0;
};
Above aboveOf(ReaderScreen* reader, int passage) {
  const QRectF rect = reader->readingList()->blockRect(reader->passageBlock(passage - 1));
  return Above{rect.bottom() - barOf(reader)->value(), rect.height()};
}
// Where `passage` stands after a change, when the passage above it stood as
// `before` did: within a line of it, as the text around is laid out anew.
qreal placeAfter(ReaderScreen* reader, int passage, const Above& before) {
  const QTextBlock block = reader->passageBlock(passage);
  const QRectF rect = reader->readingList()->blockRect(block);
  const QRectF above = reader->readingList()->blockRect(reader->passageBlock(passage - 1));
  return before.bottom * above.height() / before.height + (rect.top() - above.bottom());
}
qreal lineOf(ReaderScreen* reader, int passage) {
  const QTextBlock block = reader->passageBlock(passage);
  return block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineAt(0).height() : 0;
}

// Narrower, wider or taller, and with larger or smaller text (the reader's own
// control steps the app's text scale, as Settings sets it), the passage the
// reader was reading stays at the top of the view.
TEST(ReaderScreen, ThePassageAtTheTopStaysThereAcrossAResizeAndATextSizeChange) {
  Reading r;
  const qint64 file = r.addFile(1000);
  const QList<qint64> ids = r.chunks(file);
  ReaderScreen* reader = r.open(file, ids[700]);
  const int cited = reader->document()->targetIndex;
  // The callout around the cited passage begins 72 pixels down; the passage
  // itself lies below the callout's heading, as high as the fonts make it.
  const QTextBlock block = reader->passageBlock(cited);
  auto* callout = qobject_cast<QTextTable*>(block.document()->frameAt(block.position()));
  ASSERT_TRUE(callout);
  const qreal below = reader->readingList()->blockRect(block).top() - reader->readingList()->frameRect(callout).top();
  ASSERT_GT(below, 0);
  ASSERT_NEAR(offsetInView(reader, cited), ReaderScreen::kCitedGap + below, 1);
  const int view = reader->readingList()->viewport()->height();
  const auto settled = [&] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  // The passage above the callout shows its end above it: it is kept in
  // place, and the cited passage with it.
  for (const QSize size : {QSize(900, 620), QSize(420, 620), QSize(560, 800), QSize(560, 620)}) {
    const Above before = aboveOf(reader, cited);
    ASSERT_GT(before.bottom, 0);
    ASSERT_LT(before.bottom, before.height) << "it begins above the view";
    r.window.resize(size);
    settled();
    const qreal now = offsetInView(reader, cited);
    EXPECT_NEAR(now, placeAfter(reader, cited, before), lineOf(reader, cited)) << size.width() << "x" << size.height();
    EXPECT_GE(now, 0) << size.width() << "x" << size.height();
    EXPECT_LT(now, view / 3) << size.width() << "x" << size.height() << ": the cited passage left the top";
  }

  // Read on past the cited passage: a plain passage begins near the top.
  const int reading = cited + 12;
  QScrollBar* bar = barOf(reader);
  reader->readingList()->layOutTo(reader->passageBlock(reading));
  bar->setValue(int(std::lround(reader->readingList()->blockRect(reader->passageBlock(reading)).top())) - 40);
  settled();
  ASSERT_NEAR(offsetInView(reader, reading), 40, 2);
  TextScaleScope* scale = r.window.scope()->textScale();
  QToolButton* size = test::findByName<QToolButton>(reader, "reader-text-size");
  ASSERT_NE(size, nullptr);
  const auto changeTo = [&](qreal wanted) {
    if (nextTextScaleStep(scale->scale()) == wanted) test::click(size);
    else scale->set(wanted);
    ASSERT_DOUBLE_EQ(scale->scale(), wanted);
    settled();
  };
  for (const qreal wanted : {1.15, 2.0, 1.32, 1.0}) {
    const Above before = aboveOf(reader, reading);
    ASSERT_GT(before.bottom, 0);
    ASSERT_LT(before.bottom, before.height) << "it begins above the view";
    changeTo(wanted);
    const qreal now = offsetInView(reader, reading);
    EXPECT_NEAR(now, placeAfter(reader, reading, before), lineOf(reader, reading)) << "at " << wanted;
    EXPECT_GE(now, -1) << "at " << wanted << ": the passage went above the view";
    EXPECT_LT(now, view / 3) << "at " << wanted << ": the passage read left the top (" << now << " px down)";
    EXPECT_EQ(reader->document()->windowStart, 500) << "the same window of passages";
  }
}

TEST(ReaderScreen, PassagesCarryTheirPagesAndTheirRecognition) {
  Reading r;
  const qint64 file = r.addFile(4);
  const QList<qint64> ids = r.chunks(file);
  auto set = [&](int i, int from, int to, double confidence) {
    r.library.db().execute(
        "UPDATE chunk SET source = 'ocr', page_from = ?, page_to = ?, ocr_conf_min = ? WHERE id = ?", from, to,
        confidence, ids[i]);
  };
  set(0, 3, 4, 0.59);
  set(1, 5, 5, 0.6);
  ReaderScreen* reader = r.open(file);
  const QString text = textOf(reader);
  EXPECT_TRUE(text.contains(passageText(0) + QStringLiteral("\np.3–4 · ocr\n")));
  EXPECT_TRUE(text.contains(passageText(1) + QStringLiteral("\np.5 · ocr\n")));
  EXPECT_TRUE(text.contains(passageText(2) + QStringLiteral("\n") + passageText(3)));
  r.close();

  const QString low = QStringLiteral("Recognised from the page image · low confidence, check it against the page");
  const QString plain = QStringLiteral("Recognised from the page image");
  reader = r.open(file, ids[0]);
  EXPECT_TRUE(textOf(reader).contains(passageText(0) + QStringLiteral("\n") + low + QStringLiteral("\n")));
  EXPECT_EQ(test::visibleTextOf(test::findByName(reader, "reader-subtitle")), QStringLiteral("p.3–4 · pdf · ocr"));
  // Without boxes there is no page to show.
  EXPECT_FALSE(textOf(reader).contains(QStringLiteral("Show the page this was read from")));
  r.close();
  reader = r.open(file, ids[1]);
  EXPECT_TRUE(textOf(reader).contains(passageText(1) + QStringLiteral("\n") + plain + QStringLiteral("\n")));
  EXPECT_FALSE(textOf(reader).contains(low));
}

// A library file that the real quick read took in with the real Tesseract.
qint64 recognisedFile(Reading& r, const QString& name, const std::function<bool(const QString&)>& make) {
  const qint64 file = r.library.addFile({.name = name, .state = test::IndexState::pending});
  const QString path = r.library.pathOf(file);
  if (!make(path)) return 0;
  r.library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(path).size(), file);
  IndexController controller(r.library.db());
  EXPECT_TRUE(test::runTask(controller.indexOneNow(file)));
  return file;
}

// Prose the chunker cuts into several passages, each carrying the last
// sentence of the one before; "s<n>" is each sentence's own word.
QString overlappingProse() {
  QString text;
  for (int i = 0; i < 60; ++i) {
    if (i > 0) text += i % 5 == 0 ? QStringLiteral("\n\n") : QStringLiteral(" ");
    text += QStringLiteral("Sentence s%1 tells of the harbour, the tide and the keeper's long watch.").arg(i);
  }
  return text;
}

// Opened at a passage that shares its first sentence with the passage before
// (the sentence a search may have found it by), the cited box holds the
// passage whole, that sentence first, and the text above it ends where the
// box begins: for typed text and for text recognised from page images.
TEST(ReaderScreen, TheCitedBoxHoldsTheWholePassageItsHitWasFoundIn) {
  Reading r;
  const QString text = overlappingProse();
  TextAssembly assembly;
  const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
  for (int page = 0; page < paragraphs.size(); ++page)
    assembly.addOcrPage(page + 1, OcrPage{{OcrLine{paragraphs[page], 10, 20, 800, 30, 0.9}}, 900, 1200});
  const qint64 typed = r.library.addFile({.name = QStringLiteral("Typed.txt")});
  const qint64 scanned = r.library.addFile({.name = QStringLiteral("Scanned.pdf")});
  ChunkRepository(r.library.db()).replaceChunks(typed, chunkText(text), ChunkSource::Text);
  ChunkRepository(r.library.db()).replaceChunks(scanned, chunkText(assembly.text()), ChunkSource::Ocr, &assembly, true, 0.9);

  const auto lines = [](QString passage) {
    return passage.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
  };
  for (const qint64 file : {typed, scanned}) {
    const QList<qint64> ids = r.chunks(file);
    ASSERT_GE(ids.size(), 3);
    for (const int at : {1, int(ids.size()) - 1}) {
      SCOPED_TRACE(testing::Message() << (file == typed ? "text" : "ocr") << " passage " << at);
      const QString stored = ChunkRepository(r.library.db()).textOf(ids[at]);
      const QString carried = chunkOverlapTail(ChunkRepository(r.library.db()).textOf(ids[at - 1]));
      ASSERT_FALSE(carried.isEmpty());
      ASSERT_TRUE(stored.startsWith(carried));
      ReaderScreen* reader = r.open(file, ids[at]);
      const int cited = reader->document()->targetIndex;
      ASSERT_EQ(cited, at);
      const QTextBlock box = reader->passageBlock(cited);
      ASSERT_TRUE(qobject_cast<QTextTable*>(box.document()->frameAt(box.position()))) << "drawn in its callout";
      EXPECT_EQ(box.text(), lines(stored));
      EXPECT_TRUE(box.text().startsWith(carried)) << "the shared sentence is in the box";
      const QString above = reader->passageBlock(cited - 1).text();
      EXPECT_FALSE(above.contains(carried)) << "and not above it: " << above.toStdString();
      EXPECT_EQ(textOf(reader).count(carried), 1) << "shown once";
      r.close();
    }
  }
}

TEST(ReaderScreen, CitedScannedPassageShowsThePageWithItsRegionOutlined) {
  ASSERT_TRUE(ocrForPlatform().executable().has_value()) << "tesseract is not installed";
  Reading r;
  const qint64 file = recognisedFile(r, QStringLiteral("scan.pdf"), [](const QString& path) {
    return test::makeScannedPdf(path, {QStringLiteral("The lighthouse keeper wrote about the weather")});
  });
  ASSERT_NE(file, 0);
  const QList<qint64> ids = r.chunks(file);
  ASSERT_FALSE(ids.isEmpty());
  const double confidence =
      std::get<double>(*r.library.db().queryValue("SELECT ocr_conf_min FROM chunk WHERE id = ?", ids[0]));

  ReaderScreen* reader = r.open(file, ids[0]);
  ASSERT_TRUE(reader->citedRegion());
  ASSERT_TRUE(reader->ocrPageSize());
  EXPECT_EQ(reader->citedRegion()->pageNo, 1);
  QString text = textOf(reader);
  EXPECT_TRUE(text.contains(QStringLiteral("CITED PASSAGE\np.1\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(confidence < 0.6 ? QStringLiteral("low confidence, check it against the page")
                                             : QStringLiteral("Recognised from the page image\n")));
  EXPECT_EQ(test::visibleTextOf(test::findByName(reader, "reader-subtitle")), QStringLiteral("p.1 of 1 · pdf · ocr"));
  EXPECT_TRUE(text.contains(QStringLiteral("Show the page this was read from")));

  clickAnchor(reader, ReaderScreen::kShowPageAnchor);
  ASSERT_TRUE(waitUntil([&] { return reader->showsSourcePage(); }));
  QTextDocument* document = reader->readingList()->document();
  EXPECT_TRUE(textOf(reader).contains(QStringLiteral("OCR region cited · p.1\n\uFFFC Hide the page")));
  // The page, drawn at the column's width once it has rendered, with the
  // recognised rectangle outlined in the accent colour.
  const auto picture = [&] {
    return document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("cartolan:region"))).value<QImage>();
  };
  ASSERT_TRUE(waitUntil([&] { return picture().height() > 200 * picture().devicePixelRatio(); }));
  const QImage page = picture();
  const qreal scale = page.width() / reader->ocrPageSize()->width();
  const RegionBox box = *reader->citedRegion();
  // The outline lies 2 pixels outside the scaled rectangle, 2 wide: across
  // the middle of the region, the first accent pixel from the left is there.
  const int y = int((box.y + box.h / 2.0) * scale);
  const qreal expected = box.x * scale - 2;
  int found = -1;
  for (int x = 0; x < page.width() && found < 0; ++x) {
    const QColor colour = page.pixelColor(x, y);
    if (colour.alpha() > 200 && colour.green() > colour.red() + 40 && colour.blue() > colour.red() + 40) found = x;
  }
  EXPECT_NEAR(found, expected, 2.5) << "y " << y;
  // Away from the region the page is white paper.
  EXPECT_GT(QColor(page.pixel(page.width() / 2, page.height() - 8)).lightness(), 230);

  clickAnchor(reader, ReaderScreen::kHidePageAnchor);
  ASSERT_TRUE(waitUntil([&] { return !reader->showsSourcePage(); }));
  EXPECT_FALSE(hasImage(document, QStringLiteral("cartolan:region")));
  EXPECT_TRUE(textOf(reader).contains(QStringLiteral("Show the page this was read from")));
}

TEST(ReaderScreen, PictureShowsItsImageCardAndNoThumbnail) {
  ASSERT_TRUE(ocrForPlatform().executable().has_value()) << "tesseract is not installed";
  Reading r;
  const qint64 file = recognisedFile(r, QStringLiteral("receipt.png"), [](const QString& path) {
    return test::makeTextImage(path, 900, 300, QStringLiteral("Harbour dues paid"));
  });
  ASSERT_NE(file, 0);
  const QList<qint64> ids = r.chunks(file);
  ASSERT_FALSE(ids.isEmpty());
  ReaderScreen* reader = r.open(file, ids[0]);
  QTextDocument* document = reader->readingList()->document();
  EXPECT_FALSE(hasImage(document, QStringLiteral("cartolan:cover")));
  EXPECT_TRUE(hasImage(document, QStringLiteral("cartolan:picture")));
  const QString text = textOf(reader);
  EXPECT_TRUE(text.contains(reader->citedRegion() && reader->ocrPageSize()
                                ? QStringLiteral("OCR region cited · tap to enlarge")
                                : QStringLiteral("\ntap to enlarge")));
  EXPECT_TRUE(text.contains(QStringLiteral("CITED PASSAGE")));
  EXPECT_FALSE(text.contains(QStringLiteral("Show the page this was read from")));
  const auto picture = [&] {
    return document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("cartolan:picture"))).value<QImage>();
  };
  // The picture replaces its placeholder once drawn: 900 × 300 at the column's width.
  ASSERT_TRUE(waitUntil([&] {
    const QImage image = picture();
    return !image.isNull() && std::abs(image.width() / 3.0 - image.height()) <= 2 * image.devicePixelRatio();
  }));
}

TEST(ReaderScreen, NoteGoesOnThePageAtTheTopOfTheView) {
  Reading r;
  // Passage i is on page i + 1; the first has no page.
  const qint64 file = r.addFile(12);
  const QList<qint64> ids = r.chunks(file);
  for (int i = 1; i < ids.size(); ++i)
    r.library.db().execute("UPDATE chunk SET page_from = ?, page_to = ? WHERE id = ?", i + 1, i + 1, ids[i]);
  ReaderScreen* reader = r.open(file);
  QAbstractTextDocumentLayout* layout = reader->readingList()->document()->documentLayout();
  // At the header, the first passage below it with a page.
  EXPECT_EQ(reader->pageInView(), 2);
  // The end of the passage on page 7 and the start of the one on page 8.
  const QRectF seventh = layout->blockBoundingRect(reader->passageBlock(6));
  barOf(reader)->setValue(int(seventh.bottom()) - 6);
  EXPECT_EQ(reader->pageInView(), 7);

  QMenu* menu = test::findByName<QToolButton>(reader, "reader-notes")->menu();
  ASSERT_TRUE(menu);
  QAction* write = menu->findChild<QAction*>(QStringLiteral("reader-write-note"));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->text(), QStringLiteral("Write a note on this document"));
  write->trigger();
  NoteEditorScreen* editor = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorScreen*>(r.navigator->topPage())); }));
  test::typeText(editor->richEditor(), QStringLiteral("Compare with the ledger"));
  editor->done();
  ASSERT_TRUE(waitUntil([&] { return !r.library.notes().onFileId(file).isEmpty(); }));
  const QList<Note> notes = r.library.notes().onFileId(file);
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0].pageNo, 7);
  EXPECT_EQ(r.reader(), reader);
}

TEST(ReaderScreen, ConnectsAnExistingNoteToTheFile) {
  Reading r;
  const qint64 file = r.addFile(3);
  const qint64 note = r.library.notes().standalone();
  r.library.notes().edit(note, QStringLiteral("Loose thought about tides"));
  ReaderScreen* reader = r.open(file);
  QMenu* menu = test::findByName<QToolButton>(reader, "reader-notes")->menu();
  menu->findChild<QAction*>(QStringLiteral("reader-connect-note"))->trigger();
  PickerDialog* picker = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (picker = qobject_cast<PickerDialog*>(r.navigator->topPage())); }));
  QWidget* row = test::findByName(picker, QStringLiteral("pick:%1").arg(note));
  ASSERT_TRUE(row) << visibleTexts(picker).join(" | ").toStdString();
  test::click(row);
  ASSERT_TRUE(waitUntil([&] { return r.window.snackBars()->currentText().has_value(); }));
  EXPECT_EQ(*r.window.snackBars()->currentText(), QStringLiteral("Note connected to this document"));
  ASSERT_EQ(r.library.notes().onFileId(file).size(), 1);
  EXPECT_EQ(r.library.notes().onFileId(file)[0].id, note);
}

TEST(ReaderScreen, FindMarksTheLoadedPassagesAndRevealsTheCurrentOne) {
  Reading r;
  const qint64 file = r.addFile(500);
  ReaderScreen* reader = r.open(file);
  FindController* find = reader->findController();
  QTest::keyClick(reader->readingList(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find->isOpen());
  QToolButton* toggle = test::findByName<QToolButton>(reader, "reader-find");
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("Close find"));
  auto* field = test::findByName<QLineEdit>(reader, "find-field");
  ASSERT_TRUE(field) << visibleTexts(reader).join(" | ").toStdString();
  test::typeText(field, QStringLiteral("mark250"));
  ASSERT_EQ(find->hits().size(), 1);
  const QList<QTextEdit::ExtraSelection> marks = reader->readingList()->extraSelections();
  ASSERT_EQ(marks.size(), 1);
  EXPECT_EQ(marks[0].cursor.selectedText(), QStringLiteral("mark250"));
  EXPECT_EQ(marks[0].cursor.block(), reader->passageBlock(250));
  EXPECT_EQ(marks[0].format.background(), currentMatchFormat().background());
  // The passage is brought 10 pixels below the top of the view.
  const qreal top = reader->readingList()->blockRect(reader->passageBlock(250)).top();
  ASSERT_TRUE(waitUntil([&] { return std::abs(barOf(reader)->value() - (top - 10)) <= 1; }))
      << barOf(reader)->value() << " " << top;
  // Passages beyond the window were not searched.
  EXPECT_EQ(find->unloaded(), 100);
  field->selectAll();
  test::typeText(field, QStringLiteral("mark39"));  // mark39 and mark390 to mark399
  EXPECT_EQ(find->hits().size(), 11);
  EXPECT_EQ(reader->readingList()->extraSelections().size(), 11);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(find->isOpen());
  EXPECT_TRUE(reader->readingList()->extraSelections().isEmpty());
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("Find in this document"));
  test::click(toggle);
  EXPECT_TRUE(find->isOpen());
}

TEST(ReaderScreen, ReadsTheLoadedPassagesAloudWhenThereIsASpeaker) {
  Reading r;
  const qint64 file = r.addFile(3);
  ReaderScreen* reader = r.open(file);
  EXPECT_EQ(reader->utteranceKey(), QStringLiteral("document:%1").arg(file));
  const auto speakButton = [&] {
    return test::findAll<SpeakButton>(r.reader(), [](SpeakButton* b) { return b->isVisible(); });
  };
  EXPECT_TRUE(speakButton().isEmpty());
  r.close();

  test::RecordingSpeaker speaker;
  reader = r.open(file, std::nullopt, &speaker);
  ASSERT_EQ(speakButton().size(), 1);
  EXPECT_EQ(speakButton()[0]->objectName(), QStringLiteral("speak:document:%1").arg(file));
  test::click(speakButton()[0]->readButton());
  ASSERT_TRUE(waitUntil([&] { return !speaker.spoken.isEmpty(); }));
  EXPECT_EQ(speaker.spoken[0].key, QStringLiteral("document:%1").arg(file));
  EXPECT_EQ(speaker.spoken[0].text, passages(3).join(QStringLiteral("\n\n")));
  r.close();

  // Without one of its own the reader takes the app's.
  r.window.scope()->speaker()->setSpeaker(&speaker);
  reader = r.open(file);
  EXPECT_EQ(speakButton().size(), 1);
  r.close();
  r.window.scope()->speaker()->setSpeaker(nullptr);
}

// Counts the paints of the widgets of one name.
class PaintCount : public QObject {
 public:
  explicit PaintCount(QString name) : m_name(std::move(name)) { qApp->installEventFilter(this); }
  ~PaintCount() override { qApp->removeEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->objectName() == m_name) ++paints;
    return false;
  }

 private:
  QString m_name;
};

// Opened over another page, the reader is drawn in one paint of the window,
// not drawn and then drawn again as each of its parts asks to be.
TEST(ReaderScreen, OpenedOverAPageItIsPaintedOnce) {
  Reading r;
  const qint64 file = r.addFile(30);
  QTest::qWait(50);
  PaintCount title(QStringLiteral("reader-title"));
  r.open(file);
  QTest::qWait(100);
  EXPECT_EQ(title.paints, 1);
}

TEST(ReaderScreen, TextSizeStepsTheAppWideScale) {
  Reading r;
  const qint64 file = r.addFile(30);
  ReaderScreen* reader = r.open(file);
  TextScaleScope* scale = r.window.scope()->textScale();
  const QFont before = reader->passageBlock(5).charFormat().font();
  QToolButton* size = test::findByName<QToolButton>(reader, "reader-text-size");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->toolTip(), QStringLiteral("Text size"));
  EXPECT_EQ(size->palette().color(QPalette::ButtonText), QColor::fromRgba(palette::mutedText));
  EXPECT_EQ(size->font().weight(), QFont::DemiBold);
  test::click(size);
  EXPECT_DOUBLE_EQ(scale->scale(), 1.15);
  EXPECT_EQ(size->palette().color(QPalette::ButtonText), QColor::fromRgba(palette::teal));
  // The text is set again at the new size.
  ASSERT_TRUE(waitUntil([&] {
    return pixelSizeOf(reader->passageBlock(5).charFormat().font()) > pixelSizeOf(before) * 1.1;
  }));
  scale->set(1.0);
  ASSERT_TRUE(waitUntil([&] {
    return std::abs(pixelSizeOf(reader->passageBlock(5).charFormat().font()) - pixelSizeOf(before)) < 0.01;
  }));
}

TEST(ReaderScreen, OpenTheFullFileHandsItToAnotherProgram) {
  Reading r;
  const qint64 file = r.addFile(3);
  ReaderScreen* reader = r.open(file);
  {
    OpenerRecorder opener;
    clickAnchor(reader, ReaderScreen::kOpenAnchor);
    ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
    EXPECT_EQ(opener.opened[0].toLocalFile(), r.library.pathOf(file));
  }
  // Nothing opens it.
  clickAnchor(reader, ReaderScreen::kOpenAnchor);
  ASSERT_TRUE(waitUntil([&] { return r.window.snackBars()->currentText().has_value(); }));
  EXPECT_EQ(*r.window.snackBars()->currentText(), QStringLiteral("No application on this computer opens .pdf files. Read shows its text here."));
}

// "Open the full file" through xdg-open (a stand-in that answers as the real
// one does, with xdg-mime telling whether a program is set for PDF files):
// on a computer where no application opens PDF files it prints why and
// fails, and the window says so; where a viewer is set but does not come up
// for this file (a damaged or password-protected PDF) the window says that
// instead. Read is offered only for a file whose text the library holds.
// What xdg-open printed goes to the log, not to standard error.
TEST(ReaderScreen, OpenTheFullFileSaysWhyItDidNotOpen) {
  QTemporaryDir bin;
  const auto script = [&bin](const char* name, const QByteArray& body) {
    const QString path = bin.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  };
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
  PlatformHost::setFileOpener([](QString file) { return PlatformHost::openWithXdgOpen(std::move(file)); });
  static QStringList logged;
  logged.clear();
  QLoggingCategory::setFilterRules(QStringLiteral("cartolan.opener.info=true"));
  const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context,
                                                            const QString& message) {
    if (QLatin1String(context.category) == QLatin1String("cartolan.opener")) logged << message;
  });

  struct Case {
    const char* name;
    QByteArray opener;
    QByteArray mime;
    bool withText;
    QString said;
  };
  const QByteArray noApplication = "echo 'No applications found for mimetype: application/pdf' >&2\n"
                                   "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                   "exit 3\n";
  const QByteArray viewerRefuses = "echo 'viewer: cannot open document' >&2\nexit 4\n";
  const Case cases[] = {
      {"no application", noApplication, "exit 0\n", true,
       QStringLiteral("No application on this computer opens .pdf files. Read shows its text here.")},
      {"the viewer refuses it", viewerRefuses, "echo viewer.desktop\n", true,
       QStringLiteral("The application for .pdf files did not open this one. Read shows its text here.")},
      {"the viewer refuses a file with no text", viewerRefuses, "echo viewer.desktop\n", false,
       QStringLiteral("The application for .pdf files did not open this one.")},
      {"no application for a file with no text", noApplication, "exit 0\n", false,
       QStringLiteral("No application on this computer opens .pdf files.")},
  };
  Reading r;
  std::string printedAll;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(script("xdg-open", c.opener));
    ASSERT_TRUE(script("xdg-mime", c.mime));
    const QString name = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".pdf");
    const qint64 file =
        c.withText ? r.addFile(3, name) : r.library.addFile({.name = name, .state = test::IndexState::failed});
    ReaderScreen* reader = r.open(file);
    test::StandardErrorCapture standardError;
    if (c.withText) clickAnchor(reader, ReaderScreen::kOpenAnchor);
    else test::click(test::findByName<QPushButton>(reader, "reader-open"));
    const bool said = waitUntil([&] { return r.window.snackBars()->currentText().has_value(); });
    printedAll += standardError.finish().toStdString();
    ASSERT_TRUE(said);
    EXPECT_EQ(*r.window.snackBars()->currentText(), c.said);
    r.window.snackBars()->hideCurrent();
    r.close();
  }
  qInstallMessageHandler(before);
  QLoggingCategory::setFilterRules(QString());
  PlatformHost::setFileOpener({});
  qputenv("PATH", path);

  EXPECT_EQ(printedAll.find("No applications found"), std::string::npos) << printedAll;
  EXPECT_TRUE(logged.join('\n').contains(QStringLiteral("No applications found for mimetype: application/pdf")))
      << logged.join('\n').toStdString();
}

TEST(ReaderScreen, StatesWithoutTextAndWithoutALocation) {
  Reading r;
  // A file without a location offers no "Open the full file".
  const qint64 located = r.addFile(2);
  const qint64 nowhere = r.addFile(2, QStringLiteral("Nowhere.pdf"));
  r.library.db().execute("UPDATE file SET uri = '' WHERE id = ?", nowhere);
  EXPECT_TRUE(textOf(r.open(located)).contains(QStringLiteral("Open the full file")));
  r.close();
  EXPECT_FALSE(textOf(r.open(nowhere)).contains(QStringLiteral("Open the full file")));
  r.close();

  // Nothing read yet: the panel, with the button only where the file is.
  const qint64 unread = r.library.addFile({.name = QStringLiteral("Unread.pdf"), .state = test::IndexState::pending});
  ReaderScreen* reader = r.open(unread);
  EXPECT_EQ(reader->readingList(), nullptr);
  EXPECT_TRUE(test::findByText(reader, QStringLiteral("Nothing has been read from this file yet")));
  EXPECT_TRUE(test::findByText(reader, QStringLiteral("Open the full file")));
  EXPECT_EQ(test::visibleTextOf(test::findByName(reader, "reader-percent")), QStringLiteral("0% read"));
  r.close();
  EXPECT_EQ(r.remembered(unread), std::nullopt);
  // Failed for good: no read is to come, so nothing says "yet".
  const qint64 broken = r.library.addFile({.name = QStringLiteral("Broken.pdf"), .state = test::IndexState::failed});
  reader = r.open(broken);
  EXPECT_EQ(test::visibleTextOf(test::findByName(reader, "reader-nothing-read-heading")),
            QStringLiteral("Nothing could be read from this file"));
  EXPECT_FALSE(test::findByText(reader, QStringLiteral("Nothing has been read from this file yet")));
  r.close();
  r.library.db().execute("DELETE FROM file WHERE id = ?", nowhere);
  r.library.db().execute("UPDATE file SET uri = '' WHERE id = ?", unread);
  reader = r.open(unread);
  EXPECT_FALSE(test::findByText(reader, QStringLiteral("Open the full file")));
  r.close();

  // A file id without a row.
  reader = r.open(987654);
  EXPECT_EQ(reader->document(), std::nullopt);
  EXPECT_TRUE(test::findByText(reader, QStringLiteral("File not found")));
  EXPECT_TRUE(test::findByText(reader, QStringLiteral("Reader")));
  EXPECT_FALSE(test::findByName(reader, "reader-bottom-bar"));
  EXPECT_FALSE(test::findByName(reader, "reader-find"));
  const qint64 changes = r.library.db().queryInteger("SELECT total_changes()");
  r.close();
  EXPECT_EQ(r.library.db().queryInteger("SELECT total_changes()"), changes);
}

TEST(ReaderScreen, ReturnPillAndBackArrowPopThePage) {
  Reading r;
  const qint64 file = r.addFile(3);
  ReaderScreen* reader = r.open(file);
  auto* pill = test::findByName<QPushButton>(reader, "reader-return");
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->text(), QStringLiteral("Back to results"));
  QPointer<ReaderScreen> alive = reader;
  test::click(pill);
  ASSERT_TRUE(waitUntil([&] { return !alive; }));
  EXPECT_EQ(r.navigator->depth(), 1);
  reader = r.open(file);
  alive = reader;
  test::click(test::findByName(reader, "reader-back"));
  ASSERT_TRUE(waitUntil([&] { return !alive; }));
}

}  // namespace
}  // namespace cartolan
