// Screen states of the file parts: a file list with its bar, before and after
// the covers are made; format marks, thumbnails and badges; the bars over a
// list; the sort menu; a page with an outlined region; and the file preview
// over a page, in each of its bodies.
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "index/thumbnail_repository.h"
#include "support/file_kinds.h"
#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "support/screen_kit.h"
#include "ui/kit/group_label.h"
#include "ui/kit/navigator.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/file_badge.h"
#include "ui/library/file_list_controls.h"
#include "ui/library/file_preview.h"
#include "ui/library/file_row.h"
#include "ui/library/file_thumb.h"
#include "ui/library/page_image.h"
#include "ui/library/sort_button.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;

// A screen that keeps the repository its thumbnails share.
class ListScreen : public QWidget {
 public:
  ListScreen(LibraryFixture& library, bool covers) {
    // Without covers the pointer stays null, and the list below is built with a null repository.
    if (covers) thumbnails = std::make_unique<ThumbnailRepository>(library.db());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    // The bar is not computed from the rows. Its formats and the count of 6 are typed to match
    // what rowsOf returns, so a row added there needs a change here too.
    bar = new FileListControls({.sort = FileSort::name,
                                .formats = {"pdf", "docx", "png", "xyz"},
                                .count = 6,
                                .authors = {"Sun Tzu", kOutside}});
    column->addWidget(bar);
    list = new FileListView(thumbnails.get());
    // The stretch gives the list all the height that the bar leaves.
    column->addWidget(list, 1);
  }

  std::unique_ptr<ThumbnailRepository> thumbnails;
  // The layout makes both widgets children of the screen, which deletes them, so plain pointers
  // are enough here.
  FileListControls* bar = nullptr;
  FileListView* list = nullptr;
};

QList<FileRow> rowsOf(LibraryFixture& library, const FileKinds& kinds) {
  // These two files are added on top of those in kinds, so calling this twice on one library would
  // add them twice.
  const qint64 outside = library.addFile({.name = kOutside + QStringLiteral(".pdf"), .pages = 3});
  const qint64 longName = library.addFile(
      {.name = QStringLiteral("A report with a name so long that it needs more than the two lines a row gives it.docx")});
  // Fills just the fields a row shows and leaves the others of FileRow at their defaults.
  const auto row = [](qint64 id, const QString& ext, const QString& name, const QString& subtitle,
                      QList<FileBadge> badges = {}) {
    FileRow r;
    r.fileId = id;
    r.extension = ext;
    r.displayName = name;
    r.subtitle = subtitle;
    r.badges = std::move(badges);
    return r;
  };
  // Names and subtitles are written out here and not read from the library. Just the ids lead to
  // real files, so a change to a file above does not reach its text. The rows go through one
  // badge, none, a shortened folder, an unknown format, outside text in every place with two
  // badges, and texts too long for their lines.
  return {row(kinds.pdf, "pdf", "Harbour plans.pdf", "pdf · 2 pages · Travel/Ports", {{"scan"}}),
          row(kinds.docx, "docx", "Quarterly report.docx", "docx · 1 page"),
          row(kinds.png, "png", "Chart.png", "png · …/y/z"),
          row(kinds.unknown, "xyz", "notes.xyz", "xyz · not yet indexed"),
          row(outside, "pdf", kOutside + ".pdf", kOutside, {{kOutside}, {"scan"}}),
          row(longName, "docx", "A report with a name so long that it needs more than the two lines a row gives it.docx",
              "docx · not yet indexed · a subtitle long enough to be cut at the end of its one line")};
}

const ScreenState kListWithCovers{"files/list", [](ScreenContext& c) {
  const FileKinds kinds = addFileKinds(c.library());
  auto screen = std::make_unique<ListScreen>(c.library(), true);
  screen->list->setRows(rowsOf(c.library(), kinds));
  screen->resize(560, 620);
  // The screen is sized and shown here, unlike in kListMarks, because the covers are to be made
  // before the state is returned.
  screen->show();
  // Waits for the PDF and the picture to settle. The other rows are not waited for, so a further
  // row that gets a cover would need its own condition here.
  c.waitUntil([&] {
    return screen->list->rows()->coverSettled(kinds.pdf) && screen->list->rows()->coverSettled(kinds.png);
  });
  return std::unique_ptr<QWidget>(std::move(screen));
}, QSize(560, 620)};

// The same rows without a repository: no cover can come, so there is nothing to wait for and the
// format marks stay.
const ScreenState kListMarks{"files/list-marks", [](ScreenContext& c) {
  const FileKinds kinds = addFileKinds(c.library());
  auto screen = std::make_unique<ListScreen>(c.library(), false);
  screen->list->setRows(rowsOf(c.library(), kinds));
  return std::unique_ptr<QWidget>(std::move(screen));
}, QSize(560, 620)};

const ScreenState kMarks{"files/marks", [](ScreenContext&) {
  auto page = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(screenPadding(page.get()));
  column->setSpacing(10);
  const QStringList exts{"pdf", "epub", "pptx", "xlsx", "odg", "txt", "png", "xyz", "markdown"};
  // Each pair is a height and the label above its row. The width is not in the pair but follows
  // from the height further down, so a new size has to be fitted into those conditions as well.
  for (const auto& [height, label] : {std::pair{42, "32 × 42"}, std::pair{30, "32 × 30"}, std::pair{84, "64 × 84"}}) {
    column->addWidget(new GroupLabel(QString::fromUtf8(label)));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The large row takes just the first five formats. Five marks of 64 with four gaps of 8 make
    // 352 pixels, the same as nine marks of 32 with eight gaps, while nine large ones would need
    // 640.
    for (const QString& ext : height == 84 ? exts.mid(0, 5) : exts) {
      const qreal width = height == 84 ? 64 : 32;
      // There is no repository and the file id is 0, so what shows is the mark of the format. The
      // large marks alone get a press handler, an empty one; the small ones get a null function,
      // which means none.
      row->addWidget(new FileThumb(nullptr, 0, ext, width, height, height == 84 ? [] {} : std::function<void()>()));
    }
    row->addStretch();
    column->addLayout(row);
  }
  column->addWidget(new GroupLabel(QStringLiteral("Badges")));
  auto* badges = new QHBoxLayout;
  badges->setSpacing(6);
  badges->addWidget(FileBadge{"scan"}.build());
  badges->addWidget(FileBadge{"epub"}.build());
  badges->addWidget(new TagBadge(QStringLiteral("to read")));
  badges->addWidget(new TagBadge(kOutside));
  badges->addStretch();
  column->addLayout(badges);
  column->addStretch();
  return page;
}};

// The four bars go through the counts 1, 0, 1234 and 1234567, so the singular, the empty list and
// large numbers can all be seen.
const ScreenState kControls{"files/controls", [](ScreenContext&) {
  auto page = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(16);
  column->addWidget(new FileListControls({.count = 1}));
  column->addWidget(new FileListControls({.sort = FileSort::pages, .descending = true, .count = 0}));
  // A chosen format without a chosen author; the last bar has it the other way round. In both, the
  // chosen value is also one of the values offered.
  column->addWidget(new FileListControls({.sort = FileSort::size,
                                          .formats = {"pdf", "docx"},
                                          .chosenFormat = QStringLiteral("docx"),
                                          .count = 1234,
                                          .authors = {"Sun Tzu"}}));
  // The widest bar: eleven formats and three authors, with the outside text in both lists and also
  // as the chosen author.
  column->addWidget(new FileListControls({.sort = FileSort::modified,
                                          .descending = true,
                                          .formats = {"pdf", "docx", "epub", "pptx", "xlsx", "odt", "txt", "png",
                                                      "jpeg", "tiff", kOutside},
                                          .count = 1234567,
                                          .authors = {kOutside, "Ann Author", "Bea Writer"},
                                          .chosenAuthor = kOutside}));
  column->addStretch();
  return page;
}};

const ScreenState kSortMenu{"files/sort-menu", [](ScreenContext&) {
  auto page = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(screenPadding(page.get()));
  // The handlers do nothing, as no entry of the menus is ever picked here.
  auto* files = new FileSortButton(FileSort::modified, true, [](FileSort, bool) {});
  auto* groups = new GroupSortButton(GroupSort::name, false, [](GroupSort, bool) {});
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(files);
  buttons->addWidget(groups);
  buttons->addStretch();
  column->addLayout(buttons);
  // The menus are windows of their own: shown, photographed, and set in the page.
  auto* menus = new QVBoxLayout;
  // The two buttons have different types, and a braced list needs one, hence the casts to their
  // common base.
  for (SortButton* button : {static_cast<SortButton*>(files), static_cast<SortButton*>(groups)}) {
    QMenu* menu = button->sortMenu();
    // popup() returns at once, where exec() would hold the code until the menu was closed. That is
    // why the wait for it to be visible follows.
    menu->popup(QPoint(0, 0));
    waitUntil([&] { return menu->isVisible(); }, 2000);
    auto* shot = new QLabel;
    // The label keeps a picture of the menu, so the menu itself can be hidden again before the
    // next one opens at the same place.
    shot->setPixmap(menu->grab());
    menu->hide();
    // Aligned left, the label keeps the width of its picture and is not stretched across the page.
    menus->addWidget(shot, 0, Qt::AlignLeft);
  }
  column->addLayout(menus);
  column->addStretch();
  return page;
}};

const ScreenState kRegion{"files/page-region", [](ScreenContext& c) {
  const FileKinds kinds = addFileKinds(c.library());
  auto page = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(screenPadding(page.get()));
  column->addWidget(new GroupLabel(QStringLiteral("Cited region")));
  PageImageFields fields;
  fields.source = std::shared_ptr<DocumentSource>(documentsForPlatform());
  fields.location = c.library().pathOf(kinds.pdf);
  fields.extension = QStringLiteral("pdf");
  fields.region = RegionBox{1, 100, 100, 400, 40};
  fields.pageWidth = 1275;
  fields.pageHeight = 1650;
  fields.widthFactor = 0.85;
  fields.maximumEdge = 2200;
  fields.placeholderHeight = 124;
  // The fields are moved into the image, so they must be complete by now and cannot be read after
  // this line.
  auto* image = new PageImage(std::move(fields));
  column->addWidget(image);
  column->addStretch();
  page->resize(560, 760);
  page->show();
  // Ends as soon as the image is no longer waiting, whether or not it has a picture. previewOf is
  // stricter and asks for the ready state.
  c.waitUntil([&] { return image->state() != PageImage::State::waiting; });
  return page;
}, QSize(560, 760)};

// The preview of a file over a page of the app, faded in and settled.
std::unique_ptr<QWidget> previewOf(ScreenContext& c, const std::function<qint64(const FileKinds&)>& pick,
                                   const std::function<void(LibraryFixture&, const FileKinds&)>& prepare = {},
                                   bool pressOpen = false) {
  // The order matters: the files are added, then prepare may change them, and then the window and
  // the preview open on the result. pick runs last and turns the kinds into the id to preview.
  const FileKinds kinds = addFileKinds(c.library());
  if (prepare) prepare(c.library(), kinds);
  auto window = std::make_unique<MainWindow>();
  // A page with some text lies underneath, so that the barrier of the preview has something to
  // show through it.
  window->navigator()->open(Route::page(QStringLiteral("under"), [] {
    auto* page = new Page;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(screenPadding(page));
    column->addWidget(new GroupLabel(QStringLiteral("Files")));
    QLabel* text = plainLabel(QStringLiteral("The page under the preview shows through its barrier."));
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch();
    return page;
  }));
  window->resize(560, 620);
  window->show();
  showFilePreview(window->navigator(), c.library().db(), pick(kinds));
  auto* preview = qobject_cast<FilePreviewScreen*>(window->navigator()->topPage());
  // Fails with a message if the preview did not open, since the waits below would otherwise use a
  // null pointer.
  if (!preview) throw std::runtime_error("no preview");
  // First the fade has to end, then the page image has to be ready. A body without an image counts
  // as settled. The image is asked for on each round and not kept, so one that appears or is
  // replaced in the meantime is seen.
  c.waitUntil([&] {
    if (window->navigator()->isAnimating()) return false;
    PageImage* image = preview->pageImage();
    return !image || image->state() == PageImage::State::ready;
  });
  if (pressOpen) {
    // The button is found by its object name, so renaming it in the preview breaks this state. The
    // wait then ends when a snack bar has text, which is the message to be shown.
    click(findByName(preview, QStringLiteral("preview-open")));
    c.waitUntil([&] { return window->snackBars()->currentText().has_value(); });
  }
  return window;
}

const ScreenState kPreviewPdf{"preview/pdf", [](ScreenContext& c) {
  return previewOf(c, [](const FileKinds& k) { return k.pdf; });
}, QSize(560, 620)};

const ScreenState kPreviewPicture{"preview/picture", [](ScreenContext& c) {
  return previewOf(c, [](const FileKinds& k) { return k.png; });
}, QSize(560, 620)};

const ScreenState kPreviewDocx{"preview/docx", [](ScreenContext& c) {
  return previewOf(c, [](const FileKinds& k) { return k.docx; });
}, QSize(560, 620)};

// Adds 100 to a real id, so the preview is asked for a file that has no row.
const ScreenState kPreviewGone{"preview/gone", [](ScreenContext& c) {
  return previewOf(c, [](const FileKinds& k) { return k.unknown + 100; });
}, QSize(560, 620)};

const ScreenState kPreviewDamaged{"preview/damaged", [](ScreenContext& c) {
  return previewOf(
      c, [](const FileKinds& k) { return k.pdf; },
      [](LibraryFixture& library, const FileKinds& k) {
        // The bytes still begin like a PDF but hold no pages. The row keeps its format, so the
        // preview treats the file as a PDF and fails on the content.
        replaceFileBytes(library, k.pdf, QByteArray("%PDF-1.4\nnot really a document"));
        library.db().execute("UPDATE file SET display_name = ? WHERE id = ?", kOutside + ".pdf", k.pdf);
      });
}, QSize(560, 620)};

// The empty braces leave prepare unset, which previewOf checks before calling it, so that the last
// argument can ask for the press.
const ScreenState kPreviewNoApp{"preview/no-other-app", [](ScreenContext& c) {
  return previewOf(c, [](const FileKinds& k) { return k.pdf; }, {}, true);
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
