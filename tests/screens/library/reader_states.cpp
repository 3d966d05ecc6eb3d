// Screen states of the reader: from the start, at a cited passage (with the
// page it was read from), the resume offer, find, the end of a window, a
// picture, and the pages without text or without a file.
#include <QScrollBar>
#include <QTest>

#include "data/settings_repository.h"
#include "support/fixtures.h"
#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/navigator.h"
#include "ui/library/reader_screen.h"
#include "ui/library/reading_list.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

// Sets up files with passages, opens them in a reader and waits until the screen has settled
// before handing the window over. ledgerFile and scannedLedger write the rows, chunkAt finds a
// passage to cite, and readerWindow opens the reader with or without one. States that need more
// then reach the reader through readerOf, act on it and poll with waitUntil, since scrolling and
// pictures finish some time after the call that starts them. Changes to the rows have to come
// before readerWindow, so that the reader opens on them.
const QString kOutside = LibraryFixture::kOutsideText;

// Repeats four sentences in turn, so passage i has sentence i % 4: passage 5 has the second one.
// Only the third is certain to name the keeper, and it also holds a line break. The find and
// scanned page states depend on this order.
QStringList ledger(int count) {
  const QStringList sentences = {
      QStringLiteral("The ledger of 1788 names the ship twice, once in the harbour master's hand and once in a clerk's, "
                     "and each spells it its own way."),
      QStringLiteral("Timber came from the Baltic in the spring; the rigging was bought in Leith and paid for in two "
                     "parts, the second after the launch."),
      QStringLiteral("The keeper wrote of the weather every evening: the wind, the ships that passed and the long light "
                     "over the water.\nA second paragraph follows in the same hand."),
      QStringLiteral("Harbour dues were paid in coin and in kind, and the register notes both, with " ) + kOutside +
          QStringLiteral(" where the clerk's pen slipped."),
  };
  QStringList texts;
  for (int i = 0; i < count; ++i) texts << sentences[i % sentences.size()];
  return texts;
}

// A file of `count` passages, passage i on page i / 2 + 1, in a library of its own.
qint64 ledgerFile(LibraryFixture& library, int count, const QString& name = QStringLiteral("Harbour ledger 1788.pdf")) {
  const qint64 file = library.addFile({.name = name, .dir = QStringLiteral("Archive/Harbour"), .passages = ledger(count)});
  // With 30 passages this gives 23 pages, 16 of them with a text layer. There are more pages than
  // the passages fill, since the last passage, number 29, is on page 15.
  library.db().execute("UPDATE file SET page_count = ?, text_layer_pages = ?, scanned_pages = 0 WHERE id = ?",
                       count / 2 + 8, count / 2 + 1, file);
  // Integer division puts two passages on a page: ord 0 and 1 on page 1, ord 9 on page 5.
  library.db().execute("UPDATE chunk SET page_from = ord / 2 + 1, page_to = ord / 2 + 1 WHERE file_id = ?", file);
  return file;
}

// Passages are counted from 0 in `ord`, so 9 means the tenth.
qint64 chunkAt(LibraryFixture& library, qint64 file, int ord) {
  return library.db().queryInteger("SELECT id FROM chunk WHERE file_id = ? AND ord = ?", file, ord);
}

// Opens the file at `chunk`, or without a cited passage when it is nullopt. The window gets its
// size and is shown before the wait, so the place is found at the final width, and callers can
// scroll or search at once.
std::unique_ptr<QWidget> readerWindow(ScreenContext& c, qint64 file, std::optional<qint64> chunk,
                                      const QString& back = QStringLiteral("Back to results")) {
  auto window = std::make_unique<MainWindow>();
  CartolanDatabase* database = &c.library().database();
  window->navigator()->open(Route::page(QStringLiteral("reader"), [database, file, chunk, back] {
    return new ReaderScreen(*database, file, chunk, back);
  }));
  window->resize(560, 620);
  window->show();
  auto* reader = qobject_cast<ReaderScreen*>(window->navigator()->topPage());
  c.waitUntil([&] { return reader->isPlaced(); });
  return window;
}

// Valid only for windows from readerWindow, which are MainWindows with the reader as their top
// page.
ReaderScreen* readerOf(QWidget* window) {
  return qobject_cast<ReaderScreen*>(static_cast<MainWindow*>(window)->navigator()->topPage());
}

const ScreenState kFromStart{"reader/from-start", [](ScreenContext& c) {
  const qint64 file = ledgerFile(c.library(), 30);
  return readerWindow(c, file, std::nullopt, QStringLiteral("Back to file"));
}, QSize(560, 620)};

// Puts outside text in the file name, the passages and the return label at once, the name and
// label being too long for their places.
const ScreenState kOutsideName{"reader/outside-text", [](ScreenContext& c) {
  const qint64 file = c.library().addFile(
      {.name = kOutside + QStringLiteral(" — a very long name that goes on past one line of the app bar and past three "
                                         "lines of the header, so that both are cut with an ellipsis at the end.pdf"),
       .passages = {kOutside, kOutside + QStringLiteral("\n") + kOutside}});
  return readerWindow(c, file, std::nullopt, kOutside + QStringLiteral(" and a return label too long for its pill"));
}, QSize(560, 620)};

const ScreenState kCited{"reader/cited", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  const qint64 file = ledgerFile(library, 30);
  const qint64 chunk = chunkAt(library, file, 9);
  // Passage 9 starts on page 5, and page_to becomes 6, so the citation covers two pages. The low
  // recognition confidence belongs to this passage alone; the others keep what ledgerFile gave
  // them.
  library.db().execute("UPDATE chunk SET source = 'ocr', ocr_conf_min = 0.42, page_to = page_from + 1 WHERE id = ?",
                       chunk);
  return readerWindow(c, file, chunk);
}, QSize(560, 620)};

// A real PDF whose second page's passage was recognised, with its rectangle.
qint64 scannedLedger(ScreenContext& c) {
  LibraryFixture& library = c.library();
  const qint64 file = ledgerFile(library, 6, QStringLiteral("Harbour register.pdf"));
  const QString path = library.pathOf(file);
  // Writes a real file at the fixture's path, so that there is a page to draw. The second page
  // carries the opening words of passage 2, the one cited below.
  if (!makePdf(path, {QStringLiteral("Register of harbour dues, 1788."),
                      QStringLiteral("[picture]The keeper wrote of the weather every evening.")}))
    throw std::runtime_error("no PDF");
  // The size is read after the PDF is written, so the row agrees with the file on disk. The page
  // counts replace the 11 pages that ledgerFile worked out for six passages.
  library.db().execute("UPDATE file SET size_bytes = ?, page_count = 2, scanned_pages = 1, text_layer_pages = 1 "
                       "WHERE id = ?", QFileInfo(path).size(), file);
  const qint64 chunk = chunkAt(library, file, 2);
  library.db().execute("UPDATE chunk SET source = 'ocr', ocr_conf_min = 0.91, page_from = 2, page_to = 2 WHERE id = ?",
                       chunk);
  library.db().execute("INSERT INTO page (file_id, page_no, text_source, width_px, height_px) VALUES (?, 2, 'ocr', "
                       "1240, 1754)", file);
  // The rectangle runs from 60 to 1160 across and from 60 to 180 down, inside the 1240 by 1754
  // page recorded just above. Keep it within those bounds if either changes.
  library.db().execute("INSERT INTO chunk_box (chunk_id, page_no, x, y, w, h) VALUES (?, 2, 60, 60, 1100, 120)", chunk);
  return chunk;
}

const ScreenState kCitedPage{"reader/cited-page-shown", [](ScreenContext& c) {
  const qint64 chunk = scannedLedger(c);
  // scannedLedger returns only the passage, so its file is looked up from there.
  const qint64 file = c.library().db().queryInteger("SELECT file_id FROM chunk WHERE id = ?", chunk);
  auto window = readerWindow(c, file, chunk);
  ReaderScreen* reader = readerOf(window.get());
  reader->setShowsSourcePage(true);
  // The page picture arrives later as a resource of the document. A missing image has height 0 and
  // keeps the wait going; otherwise it has to be more than 200 logical pixels high, which is 400
  // real ones on a screen with ratio 2.
  c.waitUntil([&] {
    const QImage image = reader->readingList()
                             ->document()
                             ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("cartolan:region")))
                             .value<QImage>();
    return image.height() > 200 * image.devicePixelRatio();
  });
  return window;
}, QSize(560, 620)};

const ScreenState kResume{"reader/resume-offer", [](ScreenContext& c) {
  const qint64 file = ledgerFile(c.library(), 30);
  // The reading place is stored before the reader opens, and no passage is cited, so the reader
  // has the saved place to offer.
  c.library().db().execute("UPDATE file SET read_fraction = 0.37, read_at = 1 WHERE id = ?", file);
  return readerWindow(c, file, std::nullopt, QStringLiteral("Back to file"));
}, QSize(560, 620)};

const ScreenState kFind{"reader/find", [](ScreenContext& c) {
  const qint64 file = ledgerFile(c.library(), 30);
  auto window = readerWindow(c, file, std::nullopt);
  ReaderScreen* reader = readerOf(window.get());
  reader->findController()->open();
  // With 30 passages "keeper" is found in at least seven, numbers 2, 6, 10 and so on to 26, so
  // next() has somewhere to go and current() below has a match to give.
  reader->findController()->query(QStringLiteral("keeper"));
  reader->findController()->next();
  // The current match is brought near the top.
  const int block = int(reader->findController()->current()->block);
  c.waitUntil([&] {
    const qreal top = reader->readingList()->blockRect(reader->passageBlock(block)).top();
    // The scroll bar should rest 10 pixels above the match, give or take one for rounding: a block
    // at 500 is accepted from 489 to 491.
    return std::abs(reader->readingList()->verticalScrollBar()->value() - (top - 10)) <= 1;
  });
  return window;
}, QSize(560, 620)};

const ScreenState kShowMore{"reader/end-of-window", [](ScreenContext& c) {
  // Far more passages than in the other states, to reach the end of a window of text and not just
  // the end of a short file.
  const qint64 file = ledgerFile(c.library(), 430);
  auto window = readerWindow(c, file, std::nullopt);
  ReaderScreen* reader = readerOf(window.get());
  QScrollBar* bar = reader->readingList()->verticalScrollBar();
  bar->setValue(bar->maximum());
  // Progress follows the scrolling, so the wait makes sure the reader has taken in the new
  // position before the picture is made.
  c.waitUntil([&] { return reader->progress() > 0.99; });
  return window;
}, QSize(560, 620)};

const ScreenState kPicture{"reader/picture", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  const qint64 file = library.addFile({.name = QStringLiteral("receipt.png"), .dir = QStringLiteral("Scans"),
                                       .passages = {QStringLiteral("Harbour dues paid, eleven shillings")}});
  const QString path = library.pathOf(file);
  if (!makeTextImage(path, 900, 500, QStringLiteral("Harbour dues paid, eleven shillings")))
    throw std::runtime_error("no picture");
  const qint64 chunk = chunkAt(library, file, 0);
  library.db().execute("UPDATE file SET size_bytes = ?, page_count = 1, scanned_pages = 1 WHERE id = ?",
                       QFileInfo(path).size(), file);
  library.db().execute("UPDATE chunk SET source = 'ocr', ocr_conf_min = 0.88, page_from = 1, page_to = 1 WHERE id = ?",
                       chunk);
  library.db().execute("INSERT INTO page (file_id, page_no, text_source, width_px, height_px) VALUES (?, 1, 'ocr', "
                       "900, 500)", file);
  // The picture is 900 by 500 pixels, the same as its page row, and the rectangle ends at 880
  // across and 200 down, so it stays inside.
  library.db().execute("INSERT INTO chunk_box (chunk_id, page_no, x, y, w, h) VALUES (?, 1, 20, 20, 860, 180)", chunk);
  auto window = readerWindow(c, file, chunk);
  ReaderScreen* reader = readerOf(window.get());
  c.waitUntil([&] {
    const QImage image = reader->readingList()
                             ->document()
                             ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("cartolan:picture")))
                             .value<QImage>();
    // The null check matters, as a null image has height 0 and would pass the second test. An
    // image exactly 124 logical pixels high does not end the wait either.
    return !image.isNull() && image.height() != int(124 * image.devicePixelRatio());
  });
  return window;
}, QSize(560, 620)};

// The file has no passages and is still pending, yet readerWindow waits for it too, so a reader
// with nothing to show must also report itself placed.
const ScreenState kNothingRead{"reader/nothing-read", [](ScreenContext& c) {
  const qint64 file = c.library().addFile({.name = QStringLiteral("Unread report.docx"), .state = IndexState::pending});
  return readerWindow(c, file, std::nullopt, QStringLiteral("Back to file"));
}, QSize(560, 620)};

const ScreenState kNotFound{"reader/not-found", [](ScreenContext& c) {
  // No file is added in this state, so the id matches nothing, and the reader has to settle
  // without one.
  return readerWindow(c, 424242, std::nullopt);
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
