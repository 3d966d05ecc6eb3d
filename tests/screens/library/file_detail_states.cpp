// Screen states of the file's page (read, recognised with its text layer
// rejected, being read again, not read yet, a duplicate's primary, find, a
// file without a row), the tag picker and the name dialog.
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>

#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "support/troubled_library.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/name_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/tag_picker.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;
const QSize kWindow(560, 620);

// The page with its reading-now flag set, as "Index now" sets it.
class ReadingDetail : public FileDetailScreen {
 public:
  using FileDetailScreen::FileDetailScreen;
  // Sets the flag without starting a reading, so the page stays in this state for as long as it is
  // looked at. The rebuild is needed because the page was already built with the flag unset.
  void readingNow() {
    m_readingNow = true;
    rebuild();
  }
};

QStringList harbourPassages(int count) {
  // The three texts differ on purpose: the first is plain, the second has a line break and a tab
  // inside, and the third carries the outside text and runs longer than the excerpt.
  const QStringList sentences = {
      QStringLiteral("The ledger of 1788 names the ship twice, once in the harbour master's hand and once in a clerk's, "
                     "and each spells it its own way, so the register keeps both."),
      QStringLiteral("Timber came from the Baltic in the spring;\n\tthe rigging was bought in Leith and paid for in two "
                     "parts, the second after the launch."),
      QStringLiteral("Harbour dues were paid in coin and in kind, and the register notes both, with ") + kOutside +
          QStringLiteral(" where the clerk's pen slipped, and a long list of the goods that came in by the north quay "
                         "over the winter, barrel by barrel and bale by bale, which goes on well past the excerpt."),
  };
  QStringList texts;
  // The texts repeat in turn, so passage 3 is the first one again and the last of 44, number 43,
  // is the second. A count of 2 stops before the text with the outside words, and 0 gives an empty
  // list.
  for (int i = 0; i < count; ++i) texts << sentences[i % sentences.size()];
  return texts;
}

// A read PDF with tags, a note, passages with pages and a recognised one.
qint64 harbourBook(LibraryFixture& library, int passages = 44) {
  const qint64 file = library.addFile({.name = QStringLiteral("Harbour ledger 1788.pdf"),
                                       .dir = QStringLiteral("Archive/Harbour"),
                                       .state = IndexState::quickRead,
                                       .passages = harbourPassages(passages)});
  // The two kinds of page add up to the whole, 21 + 3 = 24. Keep that sum when changing one of
  // them. The size is 1.5 × 1024 × 1024 bytes.
  library.db().execute(
      "UPDATE file SET size_bytes = 1572864, page_count = 24, text_layer_pages = 21, scanned_pages = 3 WHERE id = ?",
      file);
  // The division drops the remainder, so two passages share a page: an ord of 0 or 1 gives page 1,
  // 2 or 3 gives page 2, and 43 gives page 22, still within the 24 pages.
  library.db().execute("UPDATE chunk SET page_from = ord / 2 + 1 WHERE file_id = ?", file);
  // Chosen by ord so that the shorter books of three passages have a recognised one too.
  library.db().execute("UPDATE chunk SET source = 'ocr' WHERE file_id = ? AND ord = 1", file);
  library.addTag(QStringLiteral("to read"), {file});
  library.addTag(kOutside, {file});
  library.notes().onFile(file, QStringLiteral("Compare the two spellings with the customs book."), 3);
  return file;
}

// Returns the window as a MainWindow, so callers reach the navigator without a cast. Screen is
// FileDetailScreen unless a state asks for ReadingDetail, whose inherited constructor takes the
// same arguments. Changes to the file's row are made before this call, so the page is opened on
// the finished row.
template <typename Screen = FileDetailScreen>
std::unique_ptr<MainWindow> detailWindow(ScreenContext& c, qint64 file) {
  auto window = std::make_unique<MainWindow>();
  CartolanDatabase* database = &c.library().database();
  window->navigator()->open(
      Route::page(QStringLiteral("file"), [database, file] { return new Screen(*database, file, nullptr); }));
  window->resize(kWindow);
  window->show();
  return window;
}

// Casts to the base class, since ReadingDetail declares no meta-object of its own. Null when
// another page, a sheet or a dialog is on top.
FileDetailScreen* detailOf(MainWindow& window) { return qobject_cast<FileDetailScreen*>(window.navigator()->topPage()); }

const ScreenState kRead{"file-detail/read", [](ScreenContext& c) {
  return detailWindow(c, harbourBook(c.library()));
}, kWindow};

// The whole page, as tall as its content.
const ScreenState kWhole{"file-detail/whole-page", [](ScreenContext& c) {
  // Six passages instead of 44 keep the content short enough for one tall picture.
  const qint64 file = harbourBook(c.library(), 6);
  // The page stands alone, without a window or navigator around it. Its size is given twice, here
  // and in the state, and the two should stay equal.
  auto page = std::make_unique<FileDetailScreen>(c.library().database(), file, nullptr);
  page->resize(560, 1800);
  return page;
}, QSize(560, 1800)};

const ScreenState kRejected{"file-detail/text-layer-rejected", [](ScreenContext& c) {
  const qint64 file = harbourBook(c.library(), 3);
  // With the text layer rejected, all 24 pages count as scanned and none as text, in place of the
  // 21 and 3 that harbourBook wrote, so the sum still fits the page count.
  c.library().db().execute("UPDATE file SET text_layer_rejected = 1, text_layer_pages = 0, scanned_pages = 24 WHERE id = ?",
                           file);
  return detailWindow(c, file);
}, kWindow};

const ScreenState kReadingNow{"file-detail/reading-now", [](ScreenContext& c) {
  auto window = detailWindow<ReadingDetail>(c, harbourBook(c.library(), 3));
  // The static cast is right just because the window was opened with ReadingDetail. With the
  // default screen, detailOf would return an object that is not one.
  static_cast<ReadingDetail*>(detailOf(*window))->readingNow();
  return window;
}, kWindow};

const ScreenState kRejectedReadingNow{"file-detail/text-layer-rejected-reading-now", [](ScreenContext& c) {
  const qint64 file = harbourBook(c.library(), 3);
  // Sets the rejection alone and leaves the page counts at 21 and 3, unlike kRejected. The
  // reading-now flag follows once the page is open.
  c.library().db().execute("UPDATE file SET text_layer_rejected = 1 WHERE id = ?", file);
  auto window = detailWindow<ReadingDetail>(c, file);
  static_cast<ReadingDetail*>(detailOf(*window))->readingNow();
  return window;
}, kWindow};

const ScreenState kReadInPart{"file-detail/read-in-part", [](ScreenContext& c) {
  const qint64 file = c.library().addFile({.name = QStringLiteral("Harbour ledger, every year.txt"),
                                           .passages = harbourPassages(3)});
  // The file is added as read, with three passages, and is marked afterwards, before the page
  // opens.
  markReadInPart(c.library(), file);
  return detailWindow(c, file);
}, kWindow};

const ScreenState kNotInItsFolder{"file-detail/not-in-its-folder", [](ScreenContext& c) {
  const qint64 file = harbourBook(c.library(), 3);
  // Just the presence changes. The passages, tags and note of the book stay, so the page still has
  // content to show for a file that is not there.
  c.library().db().execute("UPDATE file SET present = 0 WHERE id = ?", file);
  return detailWindow(c, file);
}, kWindow};

// A pending file without passages. Its name starts with the outside text and is long enough to
// wrap in the header.
const ScreenState kPending{"file-detail/not-read-yet", [](ScreenContext& c) {
  const qint64 file = c.library().addFile({.name = kOutside + QStringLiteral(" — a scan with a long name that takes "
                                                                              "more than one line of the header.png"),
                                           .dir = QStringLiteral("Scans/2024"),
                                           .state = IndexState::pending});
  c.library().db().execute("UPDATE file SET uri = '' WHERE id = ?", file);
  return detailWindow(c, file);
}, kWindow};

const ScreenState kPrimary{"file-detail/other-formats", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  // The primary goes in first, because the other two rows need its id.
  const qint64 primary = library.addFile({.name = QStringLiteral("Moby Dick.epub"), .passages = harbourPassages(2)});
  for (const QString& name : {QStringLiteral("Moby Dick.pdf"), QStringLiteral("Moby Dick.mobi")}) {
    // The other formats are skipped, carry no passages and point to the EPUB, whose page is the
    // one opened.
    const qint64 other = library.addFile({.name = name, .state = IndexState::skipped});
    library.db().execute("UPDATE file SET primary_file_id = ? WHERE id = ?", primary, other);
  }
  return detailWindow(c, primary);
}, kWindow};

const ScreenState kFind{"file-detail/find", [](ScreenContext& c) {
  auto window = detailWindow(c, harbourBook(c.library()));
  FileDetailScreen* screen = detailOf(*window);
  // Find is opened first and then given its words. Of the three repeating texts the first has the
  // word in small letters and the third with a capital, while the second lacks it, so matches and
  // gaps alternate down the 44 passages.
  screen->findController()->open();
  screen->findController()->query(QStringLiteral("harbour"));
  return window;
}, kWindow};

const ScreenState kNotFound{"file-detail/not-found", [](ScreenContext& c) { return detailWindow(c, 4242); }, kWindow};

// Opens the file's page first and the picker as a sheet over it. The library holds one file, and
// without tags the sheet has nothing to list.
std::unique_ptr<MainWindow> pickerWindow(ScreenContext& c, bool withTags) {
  LibraryFixture& library = c.library();
  const qint64 file = library.addFile({.name = QStringLiteral("Memo.txt")});
  if (withTags) {
    // The file carries this tag and no other, so the picker has one chosen tag among fourteen:
    // this one, the outside text and the twelve numbered ones.
    library.addTag(QStringLiteral("to read"), {file});
    library.addTag(kOutside);
    // The number is padded to two digits, from tag 00 to tag 11, so sorting by name keeps the
    // numeric order.
    for (int i = 0; i < 12; ++i) library.addTag(QStringLiteral("tag %1").arg(i, 2, 10, QLatin1Char('0')), {});
  }
  auto window = detailWindow(c, file);
  sqlite::Connection* db = &library.db();
  window->navigator()->open(
      Route::sheet(QStringLiteral("tag-picker"), [db, file] { return new TagPickerSheet(*db, file); }));
  return window;
}

const ScreenState kPicker{"tag-picker/tags", [](ScreenContext& c) { return pickerWindow(c, true); }, kWindow};

const ScreenState kPickerEmpty{"tag-picker/no-tags", [](ScreenContext& c) { return pickerWindow(c, false); }, kWindow};

// Three layers lie on one another: the file's page, the tag picker and the dialog. The picker is
// opened without tags.
const ScreenState kNameDialog{"name-dialog/new-tag", [](ScreenContext& c) {
  auto window = pickerWindow(c, false);
  window->navigator()->open(Route::dialog(QStringLiteral("name"), [] {
    auto* dialog = new PromptDialog(QStringLiteral("New tag"), QString());
    // Filled inside the builder, so the text is in the field before the navigator gets the dialog.
    dialog->field()->setText(kOutside);
    return dialog;
  }));
  return window;
}, kWindow};

}  // namespace
}  // namespace cartolan::test
