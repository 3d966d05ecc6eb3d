// The file's page over a real library in a real window: its facts and how
// the file was read, the first 40 passages and find over them, reading again
// now (real PDFs, a run held open, a corrupt file) or with the next run, the
// reader and the note editor it opens and reads again after, opening the file
// elsewhere, and the tag picker and name dialog it shares with other screens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include "data/file_repository.h"
#include "data/tag_repository.h"
#include "index/document_source.h"
#include "index/index_controller.h"
#include "index/wakeup.h"
#include "support/fixtures.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/library/connect_pickers.h"
#include "ui/library/file_badge.h"
#include "ui/library/file_preview.h"
#include "ui/library/file_detail_screen.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/guarded.h"
#include "ui/shell/main_window.h"
#include "ui/kit/name_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/library/note_editor_screen.h"
#include "ui/kit/panel.h"
#include "ui/library/reader_screen.h"
#include "ui/library/reading_list.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/tag_picker.h"
#include "ui/kit/text_runs_view.h"

namespace cartolan {
namespace {

using test::click;
using test::FileSpec;
using test::findAll;
using test::findByName;
using test::findByText;
using test::IndexState;
using test::LibraryFixture;
using test::visibleTextOf;
using test::visibleTexts;
using test::waitUntil;

// Scrolls the page to the control first: a click lands where the window shows it.
void clickOn(FileDetailScreen* screen, QWidget* control) {
  // A failed ASSERT leaves this helper only; the calling test goes on after it.
  ASSERT_TRUE(control);
  screen->scrollArea()->ensureWidgetVisible(control);
  // Lets the scrolling and any layout it causes take effect before the click works out its
  // position.
  QCoreApplication::processEvents();
  click(control);
}

// The file's page pushed over the window's first page.
struct Details {
  // Declared before the window so that it is destroyed after it: the pages in the window hold on
  // to this library's database.
  LibraryFixture library;
  MainWindow window;
  Navigator* navigator = window.navigator();

  // A fixed, rather small size. Controls can lie below the visible part of the page, which is why
  // the tests reach them through clickOn.
  Details() { test::showScreen(&window, QSize(560, 620)); }

  // Pushes a new page and returns it. The route's factory copies a pointer to the database, since
  // capturing the object itself by value would copy it. With a null controller the page reads
  // files through one of its own. The page must be on top at once; nothing is waited for here.
  FileDetailScreen* open(qint64 file, IndexController* controller = nullptr) {
    CartolanDatabase* database = &library.database();
    navigator->open(Route::page(QStringLiteral("file"), [=] { return new FileDetailScreen(*database, file, controller); }));
    FileDetailScreen* screen = page();
    EXPECT_TRUE(screen);
    return screen;
  }
  // Null while a sheet, dialog, reader or editor lies on top. Comparing it with a known screen
  // therefore also tells that whatever covered that screen has closed.
  FileDetailScreen* page() const { return qobject_cast<FileDetailScreen*>(navigator->topPage()); }

  std::optional<QString> snack() const { return window.snackBars()->currentText(); }
  bool waitForSnack(const QString& text) {
    return waitUntil([&] { return snack() == text; });
  }
  // Reads one text value by id. No row, NULL and a value that is not text all give an empty
  // string, so integer columns go through queryInteger or are joined into text in the SQL.
  QString text(std::string_view sql, qint64 id) {
    const std::optional<sqlite::Value> value = library.db().queryValue(sql, id);
    return value && std::holds_alternative<QString>(*value) ? std::get<QString>(*value) : QString();
  }
  QString statusOf(qint64 file) { return text("SELECT index_status FROM file WHERE id = ?", file); }
  // Pastes the assignments into the statement as they stand, so one call can set several columns;
  // the id alone is bound. An open page does not notice the change: call this before open(), or
  // reload() the page afterwards.
  void setColumns(qint64 file, const QString& assignments) {
    library.db().execute(("UPDATE file SET " + assignments + " WHERE id = ?").toStdString(), file);
  }
  // Chooses "Index now" or "Add to queue" on the sheet the reindex control opens.
  void reindex(FileDetailScreen* screen, bool now) {
    clickOn(screen, findByName(screen, "file-reindex"));
    Page* sheet = nullptr;
    // The condition also stores the top page in sheet, so once the wait succeeds sheet points at
    // the choice sheet. On a timeout the helper returns and no button is clicked.
    ASSERT_TRUE(waitUntil([&] { return (sheet = navigator->topPage()) && sheet->objectName() == "reindex-choice"; }));
    EXPECT_TRUE(findByText(sheet, "Index this file again"));
    EXPECT_TRUE(findByText(sheet, "Reads this one file straight away"));
    EXPECT_TRUE(findByText(sheet, "Read with the next indexing run"));
    click(findByName(sheet, now ? "reindex-now" : "reindex-queue"));
  }
};

// The tests compare this with an empty string where the page should have no such line, as the
// table of facts does for a file without a reason.
QString textOfName(QWidget* root, const char* name) { return visibleTextOf(findByName(root, name)); }

// A missing view gives an empty string, so a wrong page shows up as a failed comparison and not as
// a crash.
QString runsText(TextRunsView* view) { return view ? view->shownText().trimmed() : QString(); }

// The list follows the order of the passages on the page; the tests depend on that when they
// compare its first and last entries.
QStringList excerptsShown(FileDetailScreen* screen) {
  QStringList texts;
  for (auto* view : findAll<TextRunsView>(screen, [](TextRunsView* v) { return v->objectName() == "passage-excerpt"; }))
    texts << runsText(view);
  return texts;
}

// The pieces of a find text drawn on a highlight.
QStringList highlightsIn(TextRunsView* view) {
  // Works on the document's fragments. A fragment is a run of text in one format, so a highlighted
  // match stands apart from the plain words around it and comes back exactly as drawn, capitals
  // included.
  QStringList pieces;
  if (!view) return pieces;
  for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().hasProperty(QTextFormat::BackgroundBrush)) pieces << it.fragment().text();
  return pieces;
}

// Counts from 0, so numbered(40) ends with "number 39". Each text also contains "harbour", which a
// find test uses to hit the excerpts along with the name and path.
QStringList numbered(int count, const QString& word = QStringLiteral("passage")) {
  QStringList texts;
  for (int i = 0; i < count; ++i) texts << QStringLiteral("The %1 number %2 of the harbour book.").arg(word).arg(i);
  return texts;
}

TEST(FileDetail, ExcerptsAreOneTrimmedLineOfAtMost260Characters) {
  // The limit itself: 260 characters stay whole and get no ellipsis. One more gives the first 260
  // followed by "…", so the mark comes on top of the limit.
  const QString exactly(260, QLatin1Char('a'));
  // The emoji takes code units 260 and 261. A plain cut at 260 would keep half of it, so the
  // excerpt falls back to the 259 letters and adds the ellipsis.
  const QString emoji = QString(259, QLatin1Char('b')) + QStringLiteral("\U0001F600") + QStringLiteral("tail");
  const struct {
    QString text;
    QString excerpt;
  } cases[] = {
      {exactly, exactly},
      {exactly + QStringLiteral("z"), exactly + QStringLiteral("…")},
      {QStringLiteral("  one\nline\t\ttabbed \r\n  and\u00a0spaced  "), QStringLiteral("one line tabbed and spaced")},
      {QStringLiteral("\n\t "), QString()},
      // A cut never splits a character that takes two code units.
      {emoji, QString(259, QLatin1Char('b')) + QStringLiteral("…")},
  };
  // The label is cut to 40 characters so that a failure does not print the long texts in full.
  for (const auto& c : cases) EXPECT_EQ(excerptOf(c.text), c.excerpt) << c.text.left(40).toStdString();
}

TEST(FileDetail, FactsAndHowTheFileWasRead) {
  Details d;
  // Each row is a file as the database describes it, with the lines the page must make from that.
  // The columns are written directly, so states that are hard to bring about by really reading a
  // file can be listed here too.
  const struct {
    const char* name;
    IndexState state;
    const char* columns;  // set after the file is added
    // Sizes count in steps of 1024 with a decimal comma: 1572864 bytes are 1,5 MB, and 52429 bytes
    // are about 51,2 KB, shown as 51 KB. The page part is dropped when the count is 0 or NULL, and
    // for the docx, whose stored count of 1234 is not shown.
    const char* facts;
    const char* read;
    // False for files still waiting for a read and for the one gone from its folder. "Damaged.pdf"
    // is pending in its own row but gets the button, because its job has failed for good.
    bool reindexButton;
    const char* job = nullptr;     // set on the quick read's job after the file is added
    const char* reason = nullptr;  // the reason line under the state
    // Rows that set this also set reason, since the reason is stored as that job's last error.
    const char* deepState = nullptr;  // the state of a deep-read job that carries the reason
  } cases[] = {
      {"Atlas.pdf", IndexState::quickRead,
       "size_bytes = 1572864, page_count = 12, text_layer_pages = 12, scanned_pages = 3", "pdf · 1,5 MB · 12 p",
       "Read · 12 pages of text, 3 recognised", true},
      {"Memo.pdf", IndexState::quickRead, "size_bytes = 2048, page_count = 1, text_layer_pages = 1, scanned_pages = 0",
       "pdf · 2 KB · 1 p", "Read · 1 page of text", true},
      {"Scan.pdf", IndexState::quickRead, "size_bytes = 10485760, page_count = 0, text_layer_pages = NULL, scanned_pages = 1",
       "pdf · 10,0 MB", "Read by OCR · 1 page recognised from images", true},
      {"Waiting.txt", IndexState::pending, "size_bytes = 52429", "txt · 51 KB", "Not read yet · queued for indexing",
       false},
      {"Broken.pdf", IndexState::failed, "page_count = NULL", "pdf · 0 bytes", "Could not be read · it is still findable by name",
       true, nullptr, "The file could not be read."},
      // The quick read failed for good or waits for its next try: the file's
      // own row still says "pending", its job tells the truth.
      {"Damaged.pdf", IndexState::pending, "size_bytes = 0", "pdf · 0 bytes", "Could not be read · it is still findable by name",
       true, "state = 'failed', attempts = 3, last_error = 'This PDF is damaged.\nat offset 12'", "This PDF is damaged."},
      {"Retry.pdf", IndexState::pending, "size_bytes = 0", "pdf · 0 bytes",
       "Not read yet · the last try failed; it is tried again with the next run", false,
       "state = 'queued', attempts = 1, last_error = 'The disk was busy.', not_before = 1",
       "The disk was busy."},
      {"Long.txt", IndexState::indexed, "size_bytes = 0", "txt · 0 bytes", "Read in part", true, nullptr,
       "This file is longer than Cartolan reads from one file: the first 4.194.304 characters are searchable.", "done"},
      // The deep read gave up: searchable as far as the quick read came.
      {"Gave up.pdf", IndexState::quickRead, "size_bytes = 0, page_count = 40, text_layer_pages = 4", "pdf · 0 bytes · 40 p",
       "Read in part", true, nullptr,
       "Cartolan stopped while reading this file, three times. It may be too large or damaged for this computer; Try "
       "them again reads it once more.",
       "failed"},
      // A page recognition failed on: read in part, naming the page, until a
      // later run reads it.
      {"Unread page.pdf", IndexState::quickRead, "size_bytes = 0, page_count = 9, scanned_pages = 3",
       "pdf · 0 bytes · 9 p", "Read in part", true, nullptr,
       "Page 3 could not be recognised: text recognition failed on it. It is tried again with the next run.", "done"},
      // An office file is read as one page that is the whole file: no pages to count.
      {"Done.docx", IndexState::indexed, "page_count = 1234", "docx · 0 bytes", "indexed", true},
      {"Book.pdf", IndexState::indexed, "page_count = 1234", "pdf · 0 bytes · 1.234 p", "indexed", true},
      // Gone from its folder: nothing to read again until it is back.
      {"Gone.txt", IndexState::indexed, "present = 0, size_bytes = 0", "txt · 0 bytes",
       "Not in its folder · it was not there when Cartolan last looked; what was read from it is kept",
       false},
      {"Archive.zip", IndexState::skipped, "size_bytes = 0", "zip · 0 bytes", "skipped", true},
  };
  for (const auto& c : cases) {
    // The rows share one test body; this puts the file's name into the failure message.
    SCOPED_TRACE(c.name);
    const qint64 file = d.library.addFile({.name = c.name, .state = c.state});
    // Comes after addFile and before open: it overwrites what the fixture stored, and the page
    // reads the row when it opens.
    d.setColumns(file, c.columns);
    // An UPDATE changes existing rows only, so this relies on addFile having made the quick read's
    // job.
    if (c.job)
      d.library.db().execute(("UPDATE index_job SET " + QString(c.job) + " WHERE file_id = ? AND pass = 'A'").toStdString(),
                             file);
    // Adds the deep-read job, or changes it if the file already has one. In that second case only
    // state and last_error are replaced; attempts keeps its old value.
    if (c.deepState)
      d.library.db().execute(
          "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at) VALUES (?, 'B', ?, 3, ?, 0)"
          " ON CONFLICT (file_id, pass) DO UPDATE SET state = excluded.state, last_error = excluded.last_error",
          file, QString(c.deepState), QString(c.reason));
    FileDetailScreen* screen = d.open(file);
    // Only the first line of a stored error is shown: "This PDF is damaged.\nat offset 12" appears
    // as "This PDF is damaged."
    EXPECT_EQ(textOfName(screen, "file-read-reason"), c.reason ? QString(c.reason) : QString());
    EXPECT_EQ(runsText(findByName<TextRunsView>(screen, "file-name")), c.name);
    EXPECT_EQ(textOfName(screen, "file-facts"), c.facts);
    EXPECT_EQ(textOfName(screen, "file-read-state"), c.read);
    // None of these rows has a rejected text layer, so the state appears as a plain line outside
    // any warning panel.
    EXPECT_FALSE(findByName(screen, "file-read-warning"));
    auto* again = findByName<QToolButton>(screen, "file-reindex");
    EXPECT_EQ(again != nullptr, c.reindexButton);
    // The button may be missing, as its row says, so its enabled state, tooltip and minimum size
    // of 44 by 44 are checked only when it is there.
    if (again) {
      EXPECT_TRUE(again->isEnabled());
      EXPECT_EQ(again->toolTip(), "Index this file again");
      EXPECT_GE(again->width(), 44);
      EXPECT_GE(again->height(), 44);
    }
    // Takes the page away so that the next row opens over the window's first page again.
    d.navigator->pop();
  }
}

TEST(FileDetail, AnUnreadableTextLayerShowsTheWarningPanelWithTheReindexAction) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Ledger.pdf", .state = IndexState::quickRead, .passages = {"Dues."}});
  // text_layer_rejected is what brings up the panel. The four scanned pages alone would give the
  // ordinary line about pages recognised from images.
  d.setColumns(file, "text_layer_rejected = 1, text_layer_pages = 0, scanned_pages = 4");
  FileDetailScreen* screen = d.open(file);
  auto* panel = findByName<Panel>(screen, "file-read-warning");
  // The checks below use the panel directly, so the test cannot go on without it.
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->look(), Panel::Look::warning);
  // Searched inside the panel, which shows that the state line sits in it; the reindex action is
  // looked up the same way.
  EXPECT_EQ(textOfName(panel, "file-read-state"), "Read by OCR — the text in this file was unreadable");
  EXPECT_FALSE(findByName(panel, "file-read-detail"));
  EXPECT_EQ(textOfName(panel, "file-reindex"), "Index this file again");
}

TEST(FileDetail, ADuplicateOffersNoReindexAndItsPrimaryListsTheOtherFormats) {
  Details d;
  const qint64 primary = d.library.addFile({.name = "Moby Dick.epub", .passages = {"Call me Ishmael."}});
  const qint64 mobi = d.library.addFile({.name = "Moby Dick.mobi", .state = IndexState::skipped});
  const qint64 pdf = d.library.addFile({.name = "Moby Dick.pdf", .state = IndexState::skipped});
  // The link to the primary is set afterwards because it needs the primary's id. It also changes
  // the wording: a skipped file without a primary reads just "skipped".
  for (const qint64 other : {mobi, pdf}) d.setColumns(other, QStringLiteral("primary_file_id = %1").arg(primary));

  // First from the duplicate's side: it names the reason, offers no second read and has no list of
  // formats of its own.
  FileDetailScreen* screen = d.open(pdf);
  EXPECT_EQ(textOfName(screen, "file-read-state"),
            "Skipped as a duplicate · another format of this title is indexed instead");
  EXPECT_FALSE(findByName(screen, "file-reindex"));
  EXPECT_FALSE(findByName(screen, "file-formats-heading"));
  d.navigator->pop();

  screen = d.open(primary);
  EXPECT_EQ(textOfName(screen, "file-formats-heading"), "Also on disk as");
  EXPECT_TRUE(findByText(screen, "These are the same title in other formats. Only the primary is indexed, so one book "
                                 "cannot answer twice."));
  QStringList badges;
  for (auto* badge : findAll<BadgeChip>(screen, [](BadgeChip* b) { return b->objectName() == "file-format"; }))
    badges << badge->text();
  // The primary's own format, epub, is not in the list, since the heading says "Also".
  EXPECT_EQ(badges, (QStringList{"mobi", "pdf"}));
}

TEST(FileDetail, TheFirstFortyPassagesAndTheBlocksFindSearches) {
  Details d;
  // Without passages the heading carries no count, and the explanation speaks of files in general
  // instead of this one.
  const qint64 none = d.library.addFile({.name = "Empty.pdf"});
  FileDetailScreen* screen = d.open(none);
  EXPECT_EQ(textOfName(screen, "file-passages-heading"), "Indexed passages");
  EXPECT_EQ(textOfName(screen, "file-passages-about"),
            "The pieces a file is split into. A search matches one of these, and opens the file at it.");
  EXPECT_FALSE(findByName(screen, "file-passages-first"));
  EXPECT_EQ(textOfName(screen, "file-no-passages"), "Nothing has been read from this file yet.");
  d.navigator->pop();
  // Failed for good: no read is to come.
  screen = d.open(d.library.addFile({.name = "Broken.pdf", .state = IndexState::failed}));
  EXPECT_EQ(textOfName(screen, "file-no-passages"), "Nothing could be read from this file.");
  d.navigator->pop();

  // One passage more than the page loads, the smallest number that shows the "first 40" line and
  // leaves find something it cannot search.
  const qint64 file = d.library.addFile({.name = "Harbour book.pdf", .dir = "Archive", .passages = numbered(41)});
  // An offset of 2 in ord order is the third passage. Its id is used below to give that passage a
  // page and a source.
  const qint64 last = d.library.db().queryInteger("SELECT id FROM chunk WHERE file_id = ? ORDER BY ord LIMIT 1 OFFSET 2", file);
  d.library.db().execute("UPDATE chunk SET page_from = 7, source = 'ocr' WHERE id = ?", last);
  screen = d.open(file);
  EXPECT_EQ(textOfName(screen, "file-passages-heading"), "Indexed passages · 41");
  EXPECT_EQ(textOfName(screen, "file-passages-about"),
            "The pieces this file was split into. A search matches one of these, and opens the file at it.");
  EXPECT_EQ(textOfName(screen, "file-passages-first"), "Showing the first 40.");
  const QStringList excerpts = excerptsShown(screen);
  // Guards first() and last() below. The last excerpt shown is number 39, because the numbering
  // starts at 0.
  ASSERT_EQ(excerpts.size(), 40);
  EXPECT_EQ(excerpts.first(), numbered(1).first());
  EXPECT_EQ(excerpts.last(), numbered(40).last());
  QStringList where;
  for (auto* line : findAll<QLabel>(screen, [](QLabel* l) { return l->objectName() == "passage-where"; })) where << line->text();
  // Passages without a page still have their line, left empty, so the positions match the
  // passages: the third entry is the one that was changed to page 7 and ocr.
  EXPECT_EQ(where.mid(0, 4), (QStringList{"", "", "p.7 · ocr", ""}));

  // Find: the name, the path, then each excerpt; one passage is not loaded.
  FindController* find = screen->findController();
  // The order fixes the numbers find works with: block 0 is the name, block 1 the path, and
  // excerpt i is block i + 2.
  QStringList blocks{"Harbour book.pdf", "Archive/Harbour book.pdf"};
  blocks << excerpts;
  EXPECT_EQ(find->blocks(), blocks);
  // 41 passages less the 40 loaded.
  EXPECT_EQ(find->unloaded(), 1);
  // Sent to the scroll area, so the shortcut has to work without the find button being clicked or
  // focused.
  QTest::keyClick(screen->scrollArea(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find->isOpen());
  auto* toggle = findByName<QToolButton>(screen, "file-find");
  EXPECT_EQ(toggle->toolTip(), "Close find");
  // Occurs in one loaded excerpt and in neither the name nor the path, so one hit is expected.
  find->query(QStringLiteral("number 39"));
  ASSERT_EQ(find->hits().size(), 1);
  // Excerpt 39 plus the two blocks before the excerpts.
  EXPECT_EQ(find->hits()[0].block, 41);
  // The excerpt of that block is drawn with its match highlighted, and only it.
  auto views = findAll<TextRunsView>(screen, [](TextRunsView* v) { return v->objectName() == "passage-excerpt"; });
  // The views hold excerpts only, so block 41 is index 39 here.
  EXPECT_EQ(highlightsIn(views[39]), QStringList{"number 39"});
  EXPECT_TRUE(highlightsIn(views[38]).isEmpty());
  // Typed in lower case it still finds "Harbour". The name is the first block, so it gives the
  // first hit, and the highlighted pieces keep their capital.
  find->query(QStringLiteral("harbour"));
  EXPECT_EQ(find->hits()[0].block, 0);
  EXPECT_EQ(highlightsIn(findByName<TextRunsView>(screen, "file-name")), QStringList{"Harbour"});
  EXPECT_EQ(highlightsIn(findByName<TextRunsView>(screen, "file-path")), QStringList{"Harbour"});
  // Escape closes the find bar and leaves the page open; the page's button is still read on the
  // next lines.
  QTest::keyClick(screen->scrollArea(), Qt::Key_Escape);
  EXPECT_FALSE(find->isOpen());
  EXPECT_EQ(toggle->toolTip(), "Find on this page");
  d.navigator->pop();

  const qint64 many = d.library.addFile({.name = "Big.pdf", .passages = numbered(1234, "line")});
  screen = d.open(many);
  EXPECT_EQ(textOfName(screen, "file-passages-heading"), "Indexed passages · 1.234");
  // 1234 passages less the 40 loaded. The dot in the heading's 1.234 is the thousands separator.
  EXPECT_EQ(screen->findController()->unloaded(), 1194);
}

TEST(FileDetail, APassageOpensTheReaderThereAndThePageReadsAgainWhenItCloses) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Harbour book.pdf", .passages = numbered(5)});
  // ord counts from 0, so this is the third passage. Its row is named after the chunk's id, not
  // after its position.
  const qint64 third = d.library.db().queryInteger("SELECT id FROM chunk WHERE file_id = ? AND ord = 2", file);
  FileDetailScreen* screen = d.open(file);
  EXPECT_EQ(textOfName(screen, "file-notes-heading"), "Notes");
  EXPECT_EQ(textOfName(screen, "file-no-notes"), "No notes on this file yet.");

  clickOn(screen, findByName(screen, QStringLiteral("passage:%1").arg(third)));
  ReaderScreen* reader = nullptr;
  // The cast gives null until a reader is on top, and the condition keeps the pointer as soon as
  // it is not. The waits for editors, pickers and dialogs below work the same way.
  ASSERT_TRUE(waitUntil([&] { return (reader = qobject_cast<ReaderScreen*>(d.navigator->topPage())); }));
  ASSERT_TRUE(reader->document());
  // targetIndex counts within the passages the reader has loaded, so it is checked through the id
  // found there and not as a bare number.
  EXPECT_EQ(reader->document()->passages[reader->document()->targetIndex].chunkId, third);
  EXPECT_EQ(findByName(reader, "reader-return")->accessibleName(), "Back to file");

  // A note written in the reader shows on the page once the reader closes.
  reader->writeNote();
  NoteEditorScreen* editor = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorScreen*>(d.navigator->topPage())); }));
  test::typeText(editor->richEditor(), QStringLiteral("Compare with the ledger"));
  // Ends the editor as its own button would; the reader lies beneath it and must be on top again
  // before it is told to go back.
  editor->done();
  ASSERT_TRUE(waitUntil([&] { return d.navigator->topPage() == reader; }));
  reader->goBack();
  // Both parts are needed: the same page object is on top again, and it has read its notes anew.
  // It stayed in the navigator under the reader, so the old pointer still holds.
  ASSERT_TRUE(waitUntil([&] { return d.page() == screen && textOfName(screen, "file-notes-heading") == "Notes · 1"; }));
  EXPECT_FALSE(findByName(screen, "file-no-notes"));

  // The thumbnail opens the preview of the first page.
  click(findByName(screen, "file-thumb"));
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<FilePreviewScreen*>(d.navigator->topPage()) != nullptr; }));
  d.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return d.page() == screen; }));

  // "Read" opens it from its start.
  clickOn(screen, findByName(screen, "file-read"));
  // reader still points at the page closed earlier. The wait overwrites it, with null at first and
  // then with the new reader.
  ASSERT_TRUE(waitUntil([&] { return (reader = qobject_cast<ReaderScreen*>(d.navigator->topPage())); }));
  // No passage was asked for this time, so the loaded window begins at the first passage.
  EXPECT_EQ(reader->document()->windowStart, 0);
  EXPECT_EQ(findByName(reader, "reader-return")->accessibleName(), "Back to file");
}

TEST(FileDetail, NotesAreWrittenAndConnectedFromThePage) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Harbour book.pdf", .passages = numbered(2)});
  // Belongs to no file, which is what makes the picker offer it. The note written on the page
  // below is connected from the start.
  const qint64 loose = d.library.notes().standalone();
  d.library.notes().edit(loose, QStringLiteral("Loose thought about tides"));
  FileDetailScreen* screen = d.open(file);

  clickOn(screen, findByName(screen, "file-write-note"));
  NoteEditorScreen* editor = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorScreen*>(d.navigator->topPage())); }));
  test::typeText(editor->richEditor(), QStringLiteral("Ask the archive"));
  editor->done();
  // The new count appears once the editor has closed and the page has read its notes again.
  ASSERT_TRUE(waitUntil([&] { return textOfName(screen, "file-notes-heading") == "Notes · 1"; }));

  clickOn(screen, findByName(screen, "file-connect-note"));
  PickerDialog* picker = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (picker = qobject_cast<PickerDialog*>(d.navigator->topPage())); }));
  click(findByName(picker, QStringLiteral("pick:%1").arg(loose)));
  // Counts the note written on the page and the loose one just chosen.
  ASSERT_TRUE(waitUntil([&] { return textOfName(screen, "file-notes-heading") == "Notes · 2"; }));
  EXPECT_TRUE(findByName(screen, QStringLiteral("note:%1").arg(loose)));
  // The new row is the only sign of success; a message at the foot of the window would mean the
  // connecting had failed or had changed its manner.
  EXPECT_FALSE(d.snack().has_value());
}

// A real PDF on disk in place of the fixture's text bytes.
qint64 realPdf(Details& d, const QString& name, const QStringList& pages) {
  // The old passage gives the tests something to see replaced when the PDF is read.
  const qint64 file = d.library.addFile({.name = name, .passages = {"The old text of the file."}});
  const QString path = d.library.pathOf(file);
  QFile::remove(path);
  // Returns 0 when the PDF cannot be written, so callers must check the id before they open a page
  // for it.
  if (!test::makePdf(path, pages)) return 0;
  // The row still held the size of the text bytes; this makes it agree with the PDF now on disk.
  d.library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(path).size(), file);
  return file;
}

TEST(FileDetail, IndexNowReadsARealPdfAgainAndShowsItsNewPassages) {
  Details d;
  const QString page = QStringLiteral(
      "The harbour dues were paid in coin and in kind, and the register of the port notes both, with the names of the "
      "ships, their masters and the goods they carried in from the north quay over the long winter months.");
  const qint64 file = realPdf(d, "Harbour dues.pdf", {page});
  ASSERT_NE(file, 0);
  // Handed to the page, so that the read goes through this controller and not through one the page
  // makes itself.
  IndexController controller(d.library.db());
  FileDetailScreen* screen = d.open(file, &controller);
  EXPECT_EQ(excerptsShown(screen), (QStringList{"The old text of the file."}));

  QElapsedTimer watch;
  watch.start();
  d.reindex(screen, true);
  // Waits for the reading state first, as the next checks describe the page while the read is
  // still going on.
  ASSERT_TRUE(waitUntil([&] { return screen->isReadingNow(); }));
  EXPECT_EQ(textOfName(screen, "file-reading-now"), "Reading it now…");
  auto* again = findByName<QToolButton>(screen, "file-reindex");
  ASSERT_TRUE(again);
  // During the read the button stays in place, disabled and with a different tooltip, so a second
  // read cannot be started from it.
  EXPECT_FALSE(again->isEnabled());
  EXPECT_EQ(again->toolTip(), "Reading it now…");
  // The message comes after the page has left its reading state and taken in the new passages, so
  // the checks below need no further wait.
  ASSERT_TRUE(d.waitForSnack("Read again — the passages below are the new ones."));
  // However fast the read, the spinner showed for 650 ms at least.
  EXPECT_GE(watch.elapsed(), 650);
  EXPECT_FALSE(screen->isReadingNow());
  EXPECT_EQ(d.window.snackBars()->currentDuration(), std::chrono::milliseconds(5000));
  const QStringList excerpts = excerptsShown(screen);
  // The short page makes a single passage, and the old text is gone: a new read replaces the
  // passages and does not add to them.
  ASSERT_EQ(excerpts.size(), 1);
  EXPECT_TRUE(excerpts[0].contains(QStringLiteral("paid in coin and in kind"))) << excerpts[0].toStdString();
  // "passA" is the stored status of a file whose quick read is done; the page words it as "Read"
  // with its page count.
  EXPECT_EQ(d.statusOf(file), "passA");
  // Looked up again, since the page was read anew and the earlier pointer need not be the button
  // it shows now.
  EXPECT_TRUE(findByName<QToolButton>(screen, "file-reindex")->isEnabled());
  EXPECT_EQ(textOfName(screen, "file-read-state"), "Read · 1 page of text");
}

TEST(FileDetail, IndexNowOnACorruptFileLeavesItQueued) {
  Details d;
  // The passage text is also what the fixture puts in the file on disk: it begins like a PDF but
  // has none of the structure of one.
  const qint64 file = d.library.addFile({.name = "broken.pdf", .passages = {"%PDF-1.4 not really"}});
  // Without the app's controller the page reads with one of its own.
  FileDetailScreen* screen = d.open(file);
  d.reindex(screen, true);
  ASSERT_TRUE(d.waitForSnack("That file could not be read. It stays queued for the next run."));
  // After the failure the file's row and its quick-read job both wait for the next run, which is
  // what the message promises.
  EXPECT_EQ(d.statusOf(file), "pending");
  EXPECT_EQ(d.text("SELECT state FROM index_job WHERE file_id = ? AND pass = 'A'", file), "queued");
  EXPECT_EQ(textOfName(screen, "file-read-state"), "Not read yet · queued for indexing");
  // A file that is already queued has no use for the button, so it is gone until a run has dealt
  // with the file.
  EXPECT_FALSE(findByName(screen, "file-reindex"));
}

// Documents whose opening waits until the test lets it go: holds a run open.
class HeldDocuments final : public DocumentSource {
 public:
  // Each open waits here before it touches the real source. The test opens the gate with wake().
  Wakeup gate;
  // How many opens are held at this moment. A test waits for it to reach 1 to know that the run
  // really is inside an open.
  int waiting = 0;
  // uri and ext are taken by value, so the coroutine keeps its own copies and they are still there
  // when it goes on after the wait.
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    ++waiting;
    co_await gate;
    --waiting;
    // The real source is asked only after the gate has opened; from there the file is read as in
    // any other run.
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_real->open(uri, ext, size);
    co_return co_await std::move(opening);
  }

 private:
  // The platform's own source does the actual opening, so a released run ends with real results.
  std::unique_ptr<DocumentSource> m_real = documentsForPlatform();
};

TEST(FileDetail, IndexNowDuringAQuickIndexingRunLeavesTheFileQueued) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Memo.txt", .passages = {"A memo about the dues."}});
  // Gives the run a file to open, and so a place to be held. Memo.txt is already indexed and is
  // not waiting when the run starts.
  d.library.addFile({.name = "Other.txt", .state = IndexState::pending});
  // Shared between the controller and the test: the controller opens through it while the test
  // watches waiting and works the gate.
  auto documents = std::make_shared<HeldDocuments>();
  IndexController controller(d.library.db(), documents);
  bool ran = false;
  startGuarded(&d.window, [&]() -> QCoro::Task<> {
    QCoro::Task<> run = controller.startIndexing();
    co_await std::move(run);
    // Reached only when the whole run has ended, not when the first file is done.
    ran = true;
  });
  // The run is now stopped inside the opening of Other.txt and stays there until the gate opens.
  ASSERT_TRUE(waitUntil([&] { return documents->waiting == 1; }));
  ASSERT_EQ(controller.progress().phase, IndexPhase::indexing);

  FileDetailScreen* screen = d.open(file, &controller);
  d.reindex(screen, true);
  ASSERT_TRUE(d.waitForSnack("Indexing is already running, so this file stays queued."));
  EXPECT_EQ(d.statusOf(file), "pending");
  // Queueing does not remove what was read before; the old passages remain until a read replaces
  // them.
  EXPECT_EQ(excerptsShown(screen), (QStringList{"A memo about the dues."}));

  documents->gate.wake();
  ASSERT_TRUE(waitUntil([&] { return ran; }));
  // No other run was started, so the one already going took up Memo.txt as well before it ended.
  EXPECT_EQ(d.statusOf(file), "passA");
}

TEST(FileDetail, AddToQueueKeepsTheTextAndQueuesTheFile) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Memo.txt", .passages = {"A memo about the dues."}});
  FileDetailScreen* screen = d.open(file);
  d.reindex(screen, false);
  // Unlike "Index now", this choice starts no read; the message is all that follows until a run
  // comes.
  ASSERT_TRUE(d.waitForSnack("Queued to be read again. It keeps its current text until indexing runs and replaces it."));
  EXPECT_EQ(d.window.snackBars()->currentDuration(), std::chrono::milliseconds(5000));
  EXPECT_EQ(d.statusOf(file), "pending");
  EXPECT_EQ(textOfName(screen, "file-read-state"), "Not read yet · queued for indexing");
  // The state line says "Not read yet" while the earlier text is still listed, just as the message
  // promised.
  EXPECT_EQ(excerptsShown(screen), (QStringList{"A memo about the dues."}));

  // Dismissing the sheet does nothing.
  d.setColumns(file, "index_status = 'indexed'");
  screen->reload();
  clickOn(screen, findByName(screen, "file-reindex"));
  ASSERT_TRUE(waitUntil([&] { return d.navigator->topPage()->objectName() == "reindex-choice"; }));
  // Sent to the widget that holds the sheet, not to the sheet itself.
  QTest::keyClick(d.navigator->topPage()->parentWidget(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return d.page() == screen; }));
  EXPECT_EQ(d.statusOf(file), "indexed");
}

TEST(FileDetail, AFailingActionShowsItsFailureAndLeavesThePageAsItWas) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Memo.txt", .passages = {"A memo about the dues."}});
  FileDetailScreen* screen = d.open(file);
  // The file goes from under the page: queueing it fails on its missing row.
  d.library.db().execute("DELETE FROM file WHERE id = ?", file);
  // The page has not read the file again, so its button is still there and the sheet opens as
  // usual. The failure comes from the queueing.
  d.reindex(screen, false);
  // Any text will do: the message comes from the failure itself, and the next line asks only that
  // it is not empty.
  ASSERT_TRUE(waitUntil([&] { return d.snack().has_value(); }));
  EXPECT_FALSE(d.snack()->isEmpty());
  EXPECT_EQ(excerptsShown(screen), (QStringList{"A memo about the dues."}));
  EXPECT_FALSE(screen->isReadingNow());
  // Read again, the page has no file left to show.
  screen->reload();
  EXPECT_EQ(textOfName(screen, "file-not-found"), "File not found");
  // The find button belongs to the page's frame: it still exists, hidden, whereas the controls of
  // a file that was not found are not there at all.
  EXPECT_FALSE(findByName<QToolButton>(screen, "file-find")->isVisible());
}

TEST(FileDetail, OpenHandsTheFileToAnotherProgramWhenItHasALocation) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Memo.txt", .passages = {"A memo."}});
  FileDetailScreen* screen = d.open(file);
  {
    // Requests to open a file land here only while this object lives. The block ends it, so the
    // next click finds no program to take the file and the page says so.
    test::OpenerRecorder opener;
    clickOn(screen, findByName(screen, "file-open"));
    ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
    EXPECT_EQ(opener.opened[0].toLocalFile(), d.library.pathOf(file));
  }
  clickOn(screen, findByName(screen, "file-open"));
  ASSERT_TRUE(d.waitForSnack("No application on this computer opens .txt files. Read shows its text here."));
  // This message stays for the usual time, unlike the results of reading again, which stay five
  // seconds.
  EXPECT_EQ(d.window.snackBars()->currentDuration(), SnackBarHost::kDefaultDuration);
  d.navigator->pop();

  d.setColumns(file, "uri = ''");
  screen = d.open(file);
  // The button is kept but disabled, so the page looks the same and simply cannot hand the file
  // on.
  EXPECT_FALSE(findByName<QPushButton>(screen, "file-open")->isEnabled());
}

// A file deleted from its folder after it was indexed: Open, Read and the
// reader's own "Open" each find it gone, say so, and mark it missing as
// looking through the folder again would; nothing is handed to the opener.
TEST(FileDetail, OpenAndReadOfADeletedFileSayItIsGoneAndMarkItMissing) {
  Details d;
  const QString gone = QStringLiteral(
      "Not in its folder · it was not there when Cartolan last looked; what was read from it is kept");
  const auto present = [&](qint64 file) {
    return d.library.db().queryInteger("SELECT present FROM file WHERE id = ?", file);
  };
  // The number of files the folder's own row keeps. It is stored apart from the file rows, so
  // marking a file missing has to bring both into line.
  const auto grantCount = [&] {
    return d.library.db().queryInteger("SELECT file_count FROM folder_grant ORDER BY id LIMIT 1");
  };
  // Each round adds a file of its own. The files of earlier rounds stay behind marked missing,
  // which is why the count is compared with the present rows and not with a fixed number.
  for (const char* action : {"open", "read", "reader open"}) {
    SCOPED_TRACE(action);
    const qint64 file =
        d.library.addFile({.name = QStringLiteral("Memo %1.txt").arg(action), .passages = {"A memo about the dues."}});
    FileDetailScreen* screen = d.open(file);
    EXPECT_EQ(textOfName(screen, "file-read-state"), "indexed");
    // Taken while the file still counts as present; the last round puts this number back.
    const qint64 countBefore = grantCount();
    // Removes the file from disk only. The database still calls it present until one of the
    // actions looks for it.
    ASSERT_TRUE(QFile::remove(d.library.pathOf(file)));

    // New for each round and alive through all of it, so any attempt to hand over the missing file
    // would be recorded.
    test::OpenerRecorder opener;
    if (QString(action) == "open") {
      clickOn(screen, findByName(screen, "file-open"));
    } else {
      clickOn(screen, findByName(screen, "file-read"));
      ReaderScreen* reader = nullptr;
      ASSERT_TRUE(waitUntil([&] { return (reader = qobject_cast<ReaderScreen*>(d.navigator->topPage())); }));
      // Opening the reader through "Read" has already marked the file missing. This round undoes
      // that and opens a fresh reader, so that the reader's own Open is what finds the file gone.
      if (QString(action) == "reader open") {
        // The page was read before the file went: only the reader finds out.
        d.library.db().execute("UPDATE file SET present = 1 WHERE id = ?", file);
        // Goes back together with present: the check further down compares this number with the
        // rows marked present, and restoring one of them alone would leave the two apart.
        d.library.db().execute("UPDATE folder_grant SET file_count = ?", countBefore);
        d.navigator->pop();
        ASSERT_TRUE(waitUntil([&] { return d.page() == screen; }));
        CartolanDatabase* database = &d.library.database();
        d.navigator->open(Route::page(QStringLiteral("reader"), [=] {
          return new ReaderScreen(*database, file, std::nullopt, QStringLiteral("Back to file"));
        }));
        ASSERT_TRUE(waitUntil([&] { return (reader = qobject_cast<ReaderScreen*>(d.navigator->topPage())); }));
        // The new reader believes in the file at first; without this the check after
        // openExternally would prove nothing.
        ASSERT_TRUE(reader->hasLocation());
        reader->openExternally();
        EXPECT_FALSE(reader->hasLocation()) << "nothing is left to open";
      }
      // Without a reading list the text is empty, so the checks below fail with a message and
      // nothing is dereferenced.
      const QString text = reader->readingList() ? reader->readingList()->document()->toPlainText() : QString();
      EXPECT_TRUE(text.contains(gone)) << text.toStdString();
      // Said where the kept text starts, not only after its last passage.
      EXPECT_LT(text.indexOf(gone), text.indexOf(QStringLiteral("A memo about the dues."))) << text.toStdString();
    }
    ASSERT_TRUE(d.waitForSnack("That file is no longer in its folder."));
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_EQ(present(file), 0);
    // Holds for all three ways of finding the file gone, whatever earlier rounds left behind.
    EXPECT_EQ(grantCount(), d.library.db().queryInteger("SELECT count(*) FROM file WHERE present = 1"))
        << "the folder's count leaves it out";
    while (d.page() != screen && d.navigator->topPage()) d.navigator->pop();
    // The reader rounds have to close what lies over the page first; the "open" round never left
    // it.
    ASSERT_TRUE(waitUntil([&] { return d.page() == screen; }));
    // Makes the page read its row again, so the state below comes from the stored mark and not
    // from what the page held before.
    screen->reload();
    EXPECT_EQ(textOfName(screen, "file-read-state"), gone);
    EXPECT_FALSE(findByName<QPushButton>(screen, "file-open")->isEnabled());
    d.navigator->pop();
  }
}

// A PDF that needs a password: no read can open it, so the page offers no
// reading again, says why, and queues nothing when asked anyway; a file that
// failed for another reason still offers it.
TEST(FileDetail, AFileThatNeedsAPasswordIsNotOfferedAnotherRead) {
  Details d;
  // This file and the damaged one are in the same state and differ, apart from the name, only in
  // the stored failure, so that is what decides whether another read is offered.
  const qint64 locked = d.library.addFile(
      {.name = "Locked.pdf", .state = IndexState::failed,
       .failure = QStringLiteral("This PDF is protected by a password and cannot be read.")});
  const qint64 damaged = d.library.addFile({.name = "Damaged.pdf", .state = IndexState::failed});
  // Joins state and attempts into one text, so that a change to either shows in a single
  // comparison.
  const auto job = [&](qint64 file) {
    return d.text("SELECT state || ' ' || attempts FROM index_job WHERE file_id = ? AND pass = 'A'", file);
  };
  const QString before = job(locked);
  FileDetailScreen* screen = d.open(locked);
  EXPECT_EQ(textOfName(screen, "file-read-state"), "Could not be read · it is still findable by name");
  EXPECT_EQ(textOfName(screen, "file-password-note"), "It needs a password, so indexing it again cannot help.");
  EXPECT_FALSE(findByName(screen, "file-reindex")) << "no offer that cannot help";
  // Called directly because the page has no button for it. The request must refuse by itself and
  // not rely on the button being absent.
  screen->requestReindex();
  ASSERT_TRUE(d.waitForSnack("It needs a password, so indexing it again cannot help."));
  // For other files the same request puts the choice sheet on top.
  EXPECT_EQ(d.navigator->topPage(), screen) << "no sheet to choose from";
  EXPECT_EQ(job(locked), before) << "nothing queued";
  d.navigator->pop();

  screen = d.open(damaged);
  EXPECT_FALSE(findByName(screen, "file-password-note"));
  EXPECT_TRUE(findByName(screen, "file-reindex"));
}

TEST(FileDetail, AFileWithoutARowShowsFileNotFound) {
  Details d;
  // No file was added, so no row has this id.
  FileDetailScreen* screen = d.open(4242);
  EXPECT_FALSE(screen->detail().has_value());
  EXPECT_EQ(textOfName(screen, "file-not-found"), "File not found");
  EXPECT_FALSE(findByName(screen, "file-read"));
  EXPECT_FALSE(findByName<QToolButton>(screen, "file-find")->isVisible());
}

// ---------------------------------------------------------------------------
// The tag picker and the name dialog.

TagPickerSheet* openPicker(Details& d, qint64 file, bool* done) {
  // Runs the picker up to the point where it waits, so the sheet is already on top when the
  // function returns. done is set when the sheet closes; the bool must live until then.
  startGuarded(&d.window, [&d, file, done]() -> QCoro::Task<> {
    QCoro::Task<> picking = showTagPicker(d.navigator->topPage(), d.library.db(), file);
    co_await std::move(picking);
    *done = true;
  });
  return qobject_cast<TagPickerSheet*>(d.navigator->topPage());
}

// Looks the box up by tag id on every call. The tests never keep the pointer across a click, since
// the sheet may build its rows again after a change.
QCheckBox* tickOf(TagPickerSheet* sheet, qint64 tag) { return findByName<QCheckBox>(sheet, QStringLiteral("tag:%1").arg(tag)); }

// Reads the database and not the sheet, so a test can tell a stored change from a tick that is
// merely drawn.
QStringList tagNames(Details& d, qint64 file) {
  QStringList names;
  for (const Tag& tag : TagRepository(d.library.db()).tagsOf(file)) names << tag.name;
  return names;
}

TEST(TagPicker, TickingAndUntickingLeavesTheFileAsItWas) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Memo.txt"});
  const qint64 travel = d.library.addTag("Travel", {file});
  const qint64 tax = d.library.addTag("tax");
  bool done = false;
  TagPickerSheet* sheet = openPicker(d, file, &done);
  ASSERT_TRUE(sheet);
  QStringList rows;
  for (auto* tick : findAll<QCheckBox>(sheet)) rows << visibleTextOf(tick) + (tick->isChecked() ? " ✓" : "");
  // Sorted without regard to case: "tax" stands before "Travel", where a plain comparison would
  // put the capital T first.
  EXPECT_EQ(rows, (QStringList{"tax", "Travel ✓"}));

  click(tickOf(sheet, tax));
  // Waits for the tick and for the stored tag, because the box may show the change before or after
  // the row is written.
  ASSERT_TRUE(waitUntil([&] { return tickOf(sheet, tax) && tickOf(sheet, tax)->isChecked() && tagNames(d, file).size() == 2; }));
  click(tickOf(sheet, tax));
  ASSERT_TRUE(waitUntil([&] { return tickOf(sheet, tax) && !tickOf(sheet, tax)->isChecked() && tagNames(d, file).size() == 1; }));
  click(tickOf(sheet, travel));
  ASSERT_TRUE(waitUntil([&] { return tagNames(d, file).isEmpty(); }));
  click(tickOf(sheet, travel));
  ASSERT_TRUE(waitUntil([&] { return tagNames(d, file) == QStringList{"Travel"}; }));
  // Ticking stores the change at once and leaves the sheet open, so the picker's task is still
  // running here.
  EXPECT_FALSE(done);
  // A click beside the sheet closes it.
  QTest::mouseClick(sheet->parentWidget(), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(waitUntil([&] { return done; }));
}

TEST(TagPicker, NewPutsATagOnTheFileAndAnExistingNameInOtherCaseMakesNoSecondOne) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Memo.txt"});
  bool done = false;
  TagPickerSheet* sheet = openPicker(d, file, &done);
  EXPECT_EQ(textOfName(sheet, "tag-picker-empty"), "No tags yet — make the first one.");
  ASSERT_TRUE(findByName(sheet, "tag-picker-new"));
  EXPECT_EQ(textOfName(sheet, "tag-picker-new"), "New");

  click(findByName(sheet, "tag-picker-new"));
  PromptDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = qobject_cast<PromptDialog*>(d.navigator->topPage())); }));
  EXPECT_EQ(textOfName(dialog, "dialog-title"), "New tag");
  // The spaces around the name are dropped before the tag is made, as the stored "Harbour" shows.
  test::typeText(dialog->field(), "  Harbour  ");
  test::pressKey(dialog->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return tagNames(d, file) == QStringList{"Harbour"}; }));
  const qint64 harbour = TagRepository(d.library.db()).tagsOf(file)[0].id;
  // One step does both: the tag is made and put on the file, so its new row appears already
  // ticked.
  ASSERT_TRUE(waitUntil([&] { return tickOf(sheet, harbour) && tickOf(sheet, harbour)->isChecked(); }));
  EXPECT_FALSE(findByName(sheet, "tag-picker-empty"));
  // The sheet grew to show its new row.
  ASSERT_TRUE(waitUntil([&] { return sheet->height() >= sheet->sizeHint().height(); }));

  // Off again, then "New" with the same name in capitals ticks it once more.
  click(tickOf(sheet, harbour));
  // Unticking takes the tag off the file but keeps the tag itself, which is why the same name can
  // be found again below.
  ASSERT_TRUE(waitUntil([&] { return tagNames(d, file).isEmpty(); }));
  click(findByName(sheet, "tag-picker-new"));
  ASSERT_TRUE(waitUntil([&] { return (dialog = qobject_cast<PromptDialog*>(d.navigator->topPage())); }));
  test::typeText(dialog->field(), "HARBOUR");
  click(findByName(dialog, "name-save"));
  // The file gets the existing tag, and that tag keeps its first spelling instead of turning into
  // capitals.
  ASSERT_TRUE(waitUntil([&] { return tagNames(d, file) == QStringList{"Harbour"}; }));
  EXPECT_EQ(d.library.db().queryInteger("SELECT count(*) FROM tag"), 1);
  ASSERT_TRUE(waitUntil([&] { return tickOf(sheet, harbour) && tickOf(sheet, harbour)->isChecked(); }));

  // "New" cancelled changes nothing.
  click(findByName(sheet, "tag-picker-new"));
  ASSERT_TRUE(waitUntil([&] { return (dialog = qobject_cast<PromptDialog*>(d.navigator->topPage())); }));
  test::typeText(dialog->field(), "Unwanted");
  click(findByName(dialog, "name-cancel"));
  // Waits until the dialog is gone, so the count below is taken after the cancel has been dealt
  // with.
  ASSERT_TRUE(waitUntil([&] { return d.navigator->topPage() == sheet; }));
  EXPECT_EQ(d.library.db().queryInteger("SELECT count(*) FROM tag"), 1);
}

TEST(TagPicker, TheFilePageShowsTheTagsWhenTheSheetCloses) {
  Details d;
  const qint64 file = d.library.addFile({.name = "Memo.txt"});
  // Made without any file, so the page starts with no tags and the tag is there to be ticked.
  const qint64 travel = d.library.addTag(LibraryFixture::kOutsideText);
  FileDetailScreen* screen = d.open(file);
  EXPECT_EQ(textOfName(screen, "file-no-tags"), "No tags on this file.");
  // The same control reads "Add" while the file has no tags and "Change" once it has some.
  clickOn(screen, findByText(screen, "Add"));
  TagPickerSheet* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (sheet = qobject_cast<TagPickerSheet*>(d.navigator->topPage())); }));
  click(tickOf(sheet, travel));
  // The tag is already stored while the sheet is open, yet the page behind still says there are
  // none until the sheet closes.
  ASSERT_TRUE(waitUntil([&] { return tagNames(d, file).size() == 1; }));
  // The page reads its tags once the sheet is closed.
  EXPECT_TRUE(findByName(screen, "file-no-tags"));
  QTest::keyClick(sheet->parentWidget(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return findByName<TagBadge>(screen, "file-tag") != nullptr; }));
  EXPECT_EQ(findByName<TagBadge>(screen, "file-tag")->text(), LibraryFixture::kOutsideText);
  EXPECT_TRUE(findByText(screen, "Change"));
  EXPECT_FALSE(findByName(screen, "file-no-tags"));
}

TEST(NameDialog, GivesTheTrimmedNameOrNone) {
  Details d;
  const auto ask = [&](const std::function<void(PromptDialog*)>& answer, const QString& initial = {}) {
    // Two levels: the outer optional tells whether the dialog has answered at all, the inner one
    // is the answer, where nullopt means no name. With a single level a cancel would look like no
    // answer yet.
    std::optional<std::optional<QString>> given;
    startGuarded(&d.window, [&]() -> QCoro::Task<> {
      QCoro::Task<std::optional<QString>> asking = askForName(d.navigator->topPage(), "Rename tag", initial);
      given = co_await std::move(asking);
    });
    auto* dialog = qobject_cast<PromptDialog*>(d.navigator->topPage());
    EXPECT_TRUE(dialog);
    // A stand-alone text that no case expects, so a missing dialog fails the comparison as well.
    // "no answer" below does the same for a dialog that never closes.
    if (!dialog) return std::optional<QString>(QStringLiteral("no dialog"));
    EXPECT_EQ(dialog->field()->placeholderText(), "Name");
    // Typing goes to the field, so wait until it really has the focus.
    EXPECT_TRUE(waitUntil([&] { return dialog->field()->hasFocus(); }));
    answer(dialog);
    EXPECT_TRUE(waitUntil([&] { return given.has_value(); }));
    return given.value_or(QStringLiteral("no answer"));
  };
  // Saving a name of nothing but spaces counts as giving none.
  EXPECT_EQ(ask([](PromptDialog* p) { test::typeText(p->field(), "   "); click(findByName(p, "name-save")); }), std::nullopt);
  EXPECT_EQ(ask([](PromptDialog* p) { test::typeText(p->field(), "Travel"); click(findByName(p, "name-cancel")); }),
            std::nullopt);
  // Tabs are trimmed as well as spaces, while the space inside the name stays.
  EXPECT_EQ(ask([](PromptDialog* p) { test::typeText(p->field(), "  Travel plans\t"); click(findByName(p, "name-save")); }),
            QStringLiteral("Travel plans"));
  // The initial text is there to change; Enter submits it.
  EXPECT_EQ(ask([](PromptDialog* p) {
              EXPECT_EQ(p->field()->text(), "Tax");
              // Goes in after the text already there, "Tax" and " 2024" making "Tax 2024". The
              // initial text is not selected, or typing would have replaced it.
              test::typeText(p->field(), " 2024");
              // The keypad's Enter; the tag test above submits with the main Return key, and the
              // dialog takes both.
              test::pressKey(p->field(), Qt::Key_Enter);
            }, "Tax"),
            QStringLiteral("Tax 2024"));
  // A click beside the dialog answers none.
  EXPECT_EQ(ask([&](PromptDialog*) {
              // Sent to the widget that holds the dialog, at a corner the dialog does not cover.
              QTest::mouseClick(d.navigator->topPage()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
            }),
            std::nullopt);
}

}  // namespace
}  // namespace cartolan
