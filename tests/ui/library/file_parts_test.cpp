// The parts every file list is made of: folder labels, sort menus, the bar
// over a list, format marks and covers, and the rows of a list over a real
// library whose covers are drawn by the real document readers.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include "data/group_sort.h"
#include "data/settings_repository.h"
#include "data/sort_memory.h"
#include "index/thumbnail_repository.h"
#include "support/file_kinds.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/screen_kit.h"
#include "ui/ask/folder_label.h"
#include "ui/kit/pill_chip.h"
#include "ui/kit/theme.h"
#include "ui/library/file_badge.h"
#include "ui/library/file_list_controls.h"
#include "ui/library/file_row.h"
#include "ui/library/file_thumb.h"
#include "ui/library/sort_button.h"

namespace cartolan {
namespace {

using test::click;
using test::findAll;
using test::findByName;
using test::GatedDocuments;
using test::LibraryFixture;
using test::waitUntil;

// Checks the widgets of a file list from the outside: each is built with known values, driven
// through Qt events or menu actions, and judged by its texts, the callbacks it made and the pixels
// it painted. The free helpers reduce a widget to a list of labels or to an image whose pixels are
// counted near a colour. The tests on FileListTest share one library, a thumbnail repository and
// the document source behind it. Setting that source to gated holds covers back until a test
// releases them by file name, which lets a test act while a cover is still being made.
const QString kOutside = LibraryFixture::kOutsideText;
const QRgb kProse = 0xFF6F6B65;
// The darkest channel is 0x9D, above the 0x90 limit used with pixelsDarkerThan, so a mark in this
// grey on a lighter ground counts zero there, while one in kProse, whose brightest channel is
// 0x6F, is counted.
const QRgb kGrey = 0xFFA8A49D;

// The largest difference in a single channel, not a sum. kProse and kGrey differ by 57, 57 and 56,
// so their distance is 57 and neither tolerance used below, 12 or 40, can take one for the other.
int distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// How many pixels of the area lie within `tolerance` of the colour.
int pixelsNear(const QImage& image, const QRect& area, QRgb colour, int tolerance) {
  int n = 0;
  // Clipping keeps image.pixel in range. An area wholly outside the image becomes an empty
  // rectangle and counts 0, so an expectation of zero says something only for an area that
  // overlaps the image.
  const QRect inside = area.intersected(image.rect());
  // QRect's bottom and right are the last row and column inside the rectangle, hence <= in both
  // loops.
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (distance(image.pixel(x, y), colour) <= tolerance) ++n;
  return n;
}

// How many pixels of the area are darker than `level` in every channel.
int pixelsDarkerThan(const QImage& image, const QRect& area, int level) {
  int n = 0;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      // All three channels have to be below the level, so a strong colour with one bright channel
      // does not count as dark.
      if (qRed(p) < level && qGreen(p) < level && qBlue(p) < level) ++n;
    }
  return n;
}

// Works on a widget that was never shown, since grab renders it on request. The image is in device
// pixels, so positions taken from widget geometry match it only at a device pixel ratio of 1.
QImage picture(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(FolderLabel, NamesTheLastTwoFoldersOfAPath) {
  // The file name is dropped and at most two folders stay: x/y/z/report.pdf has three, so x gives
  // way to the ellipsis, while a//b/report.pdf has exactly two and gets none. Empty pieces from a
  // doubled or leading slash do not count as folders. A path without a folder gives no label at
  // all rather than an empty one.
  const std::pair<QString, std::optional<QString>> cases[] = {
      {QStringLiteral("report.pdf"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("a//b/report.pdf"), QStringLiteral("a/b")},
      {QStringLiteral("x/y/z/report.pdf"), QStringLiteral("…/y/z")},
      {QStringLiteral("a/b/c/d/f.pdf"), QStringLiteral("…/c/d")},
      {QStringLiteral("Travel/notes.txt"), QStringLiteral("Travel")},
      {QStringLiteral("/lead/f.pdf"), QStringLiteral("lead")},
      {kOutside + QStringLiteral("/f.pdf"), kOutside},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(folderLabel(path), label) << path.toStdString();
  // Spelled as a code point, so three separate dots, which can look the same in an editor, would
  // fail.
  EXPECT_EQ(folderLabel(QStringLiteral("x/y/z/r.pdf"))->at(0), QChar(0x2026)) << "one ellipsis character";
}

struct Picked {
  // Empty until the first callback. Picking the same order twice leaves an equal value here, so
  // calls is what tells a second pick from none.
  std::optional<std::pair<FileSort, bool>> sort;
  int calls = 0;
};

// Reads the entries in menu order; a separator would turn up as an empty text and break the
// comparison.
QStringList entryTexts(const SortButton& button) {
  QStringList texts;
  for (QAction* action : button.sortMenu()->actions()) texts << action->text();
  return texts;
}

// Returns a list rather than one text so that no checked entry, or two of them, fails the
// comparison as well.
QStringList checkedTexts(const SortButton& button) {
  QStringList texts;
  for (QAction* action : button.sortMenu()->actions())
    if (action->isChecked()) texts << action->text();
  return texts;
}

TEST(SortButton, FileSortMenuListsEveryOrderBothWaysWithTheCurrentOneChecked) {
  // Two labels for each entry of kFileSorts, ascending before descending and in the same order. A
  // sort added there needs its pair here, or order[at] runs past the end.
  const QStringList order{"Name · A to Z",  "Name · Z to A",  "Size · smallest", "Size · largest",
                          "Date · oldest",  "Date · newest",  "Length · shortest", "Length · longest"};
  int at = 0;
  for (FileSort sort : kFileSorts) {
    for (bool descending : {false, true}) {
      FileSortButton button(sort, descending, [](FileSort, bool) {});
      EXPECT_EQ(entryTexts(button), order);
      // With s the position of the sort and d 1 for descending, at is 2s + d: the third sort,
      // descending, gives 2 * 2 + 1 = 5, which is "Date · newest".
      EXPECT_EQ(checkedTexts(button), QStringList{order[at]});
      EXPECT_EQ(button.currentLabel(), order[at]);
      EXPECT_EQ(button.text(), order[at]);
      EXPECT_EQ(button.toolTip(), QStringLiteral("Sort"));
      ++at;
    }
  }
}

TEST(SortButton, PickingAnEntryCallsBackAlsoForTheCheckedOne) {
  Picked picked;
  // The callback writes to picked by reference, so picked is declared first and outlives the
  // button.
  FileSortButton button(FileSort::modified, true, [&](FileSort sort, bool descending) {
    picked.sort = std::pair{sort, descending};
    ++picked.calls;
  });
  const QList<QAction*> actions = button.sortMenu()->actions();
  ASSERT_EQ(actions.size(), 8);
  ASSERT_TRUE(actions[5]->isChecked());
  // This entry is checked already, so its state does not change and Qt sends no toggled signal;
  // the callback has to follow from the trigger itself.
  actions[5]->trigger();
  // Waiting leaves open whether the callback runs inside trigger() or in a later turn of the event
  // loop.
  ASSERT_TRUE(waitUntil([&] { return picked.calls == 1; }));
  EXPECT_EQ(picked.sort, std::pair(FileSort::modified, true));
  EXPECT_TRUE(actions[5]->isChecked()) << "the checked entry stays checked";
  actions[6]->trigger();
  ASSERT_TRUE(waitUntil([&] { return picked.calls == 2; }));
  // Entry 6 is 2 * 3 + 0, the fourth sort ascending.
  EXPECT_EQ(picked.sort, std::pair(FileSort::pages, false));
  // Shown and dismissed, the menu calls nothing.
  button.sortMenu()->popup(QPoint(0, 0));
  button.sortMenu()->hide();
  // Gives a late callback time to arrive; checked at once, an unchanged count would prove little.
  QTest::qWait(20);
  EXPECT_EQ(picked.calls, 2);
}

TEST(SortButton, GroupSortMenuAndItsRememberedNames) {
  std::optional<std::pair<GroupSort, bool>> picked;
  GroupSortButton button(GroupSort::files, false, [&](GroupSort sort, bool descending) {
    picked = std::pair{sort, descending};
  });
  EXPECT_EQ(entryTexts(button),
            (QStringList{"Name · A to Z", "Name · Z to A", "Files · fewest", "Files · most"}));
  EXPECT_EQ(checkedTexts(button), QStringList{"Files · fewest"});
  button.sortMenu()->actions()[1]->trigger();
  ASSERT_TRUE(waitUntil([&] { return picked.has_value(); }));
  // Entry 1 is the second way of the first sort, so name comes back with descending set.
  EXPECT_EQ(picked, std::pair(GroupSort::name, true));

  // The sort memory keeps a group order by its value name.
  LibraryFixture library;
  SortMemory memory{SettingsRepository(library.db())};
  memory.write(SortedList::tagList, GroupSort::files, true);
  // Pins the stored text itself. A round trip through write and read would still pass if both
  // changed their format together, but settings already saved in the old form would then no longer
  // match.
  EXPECT_EQ(SettingsRepository(library.db()).text(QStringLiteral("sort.tagList")), QStringLiteral("files:desc"));
  // The order passed last differs from the written one in both fields, so getting it back in place
  // of the stored one would fail.
  const auto read = memory.read<GroupSort>(SortedList::tagList, kGroupSorts, {GroupSort::name, false});
  EXPECT_EQ(read, (SortOrder<GroupSort>{GroupSort::files, true}));
}

// A trailing asterisk marks a selected chip, so one string list checks order, text and selection
// together: "docx*" is the docx chip, selected.
QStringList chipLabels(QWidget* root) {
  QStringList labels;
  for (PillChip* chip : findAll<PillChip>(root)) labels << chip->label() + (chip->isSelected() ? "*" : "");
  return labels;
}

TEST(FileListControls, CountTextGroupsDigitsAndTakesTheSingularOnlyForOne) {
  // Dots separate groups of three digits, and zero takes the plural.
  const std::pair<qint64, QString> cases[] = {
      {1, QStringLiteral("1 file")},          {0, QStringLiteral("0 files")},
      {2, QStringLiteral("2 files")},         {1234, QStringLiteral("1.234 files")},
      {1234567, QStringLiteral("1.234.567 files")},
  };
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(FileListControls::countText(count), text);
    // Checked a second time through a built bar, so the visible label has to agree with the static
    // function.
    FileListControls bar({.count = count});
    EXPECT_EQ(test::visibleTextOf(findByName(&bar, QStringLiteral("file-count"))), text);
  }
}

TEST(FileListControls, ChipRowsShowOnlyWhenTheyOfferAChoice) {
  struct Case {
    QStringList formats;
    std::optional<QString> chosenFormat;
    QStringList authors;
    std::optional<QString> chosenAuthor;
    QStringList chips;
  };
  // The two rows have different thresholds: a single format shows no chips, while a single author
  // already shows "Any author" beside the name. With nothing chosen, the leading chip of the row
  // carries the selection.
  const Case cases[] = {
      {{"pdf"}, std::nullopt, {}, std::nullopt, {}},
      {{"pdf", "docx"}, std::nullopt, {}, std::nullopt, {"All*", "pdf", "docx"}},
      {{"pdf", "docx"}, QStringLiteral("docx"), {}, std::nullopt, {"All", "pdf", "docx*"}},
      {{}, std::nullopt, {"Sun Tzu"}, std::nullopt, {"Any author*", "Sun Tzu"}},
      {{"pdf", kOutside}, kOutside, {kOutside, "Ann"}, QStringLiteral("Ann"),
       {"All", "pdf", kOutside + "*", "Any author", kOutside, "Ann*"}},
  };
  for (const Case& c : cases) {
    FileListControls bar({.formats = c.formats,
                          .chosenFormat = c.chosenFormat,
                          .count = 3,
                          .authors = c.authors,
                          .chosenAuthor = c.chosenAuthor});
    EXPECT_EQ(chipLabels(&bar), c.chips) << c.formats.join(",").toStdString();
  }
}

TEST(FileListControls, ChipsAndTheSortButtonCallTheirActions) {
  QList<std::optional<QString>> formats;
  QList<std::optional<QString>> authors;
  std::optional<std::pair<FileSort, bool>> sorted;
  // The three actions capture locals declared above the bar, so these outlive it. The starting
  // values differ from what the clicks and the menu pick later ask for, except for the pdf chip,
  // which is selected on purpose.
  FileListControls bar({.sort = FileSort::size,
                        .descending = true,
                        .formats = {"pdf", "docx"},
                        .chosenFormat = QStringLiteral("pdf"),
                        .onSort = [&](FileSort s, bool d) { sorted = std::pair{s, d}; },
                        .onFormat = [&](std::optional<QString> f) { formats << f; },
                        .count = 2,
                        .authors = {"Ann"},
                        .onAuthor = [&](std::optional<QString> a) { authors << a; }});
  test::showScreen(&bar, QSize(560, 160));
  click(findByName(&bar, QStringLiteral("extchip:pdf")));  // already selected: called again
  // The chip named with an asterisk clears the filter and passes an empty optional, not an empty
  // string.
  click(findByName(&bar, QStringLiteral("extchip:*")));
  click(findByName(&bar, QStringLiteral("authorchip:Ann")));
  click(findByName(&bar, QStringLiteral("authorchip:*")));
  // Both lists must reach two entries before they are compared as a whole, which then also checks
  // the order of the calls.
  ASSERT_TRUE(waitUntil([&] { return formats.size() == 2 && authors.size() == 2; }));
  EXPECT_EQ(formats, (QList<std::optional<QString>>{QStringLiteral("pdf"), std::nullopt}));
  EXPECT_EQ(authors, (QList<std::optional<QString>>{QStringLiteral("Ann"), std::nullopt}));
  auto* sort = findByName<SortButton>(&bar, QStringLiteral("sort-button"));
  ASSERT_NE(sort, nullptr);
  // The bar hands its sort and direction on to the button: size with descending set reads "Size ·
  // largest".
  EXPECT_EQ(sort->currentLabel(), QStringLiteral("Size · largest"));
  sort->sortMenu()->actions()[0]->trigger();
  ASSERT_TRUE(waitUntil([&] { return sorted.has_value(); }));
  EXPECT_EQ(sorted, std::pair(FileSort::name, false));
}

TEST(FormatMark, IconSizeFollowsTheBoxWithinItsBounds) {
  // The size is 0.38 of the height, held between 14 and 26. A height of 34 would give 12.92 and is
  // raised to 14, 42 gives 15.96, and 80 would give 30.4 and is cut to 26. The lower bound acts
  // below a height of about 36.8, the upper above about 68.4.
  const std::pair<qreal, qreal> cases[] = {{34, 14}, {42, 42 * 0.38}, {60, 60 * 0.38}, {80, 26}, {200, 26}};
  for (const auto& [height, icon] : cases) EXPECT_DOUBLE_EQ(formatMarkIconSize(height), icon) << height;
}

// The upper part of a thumbnail (where an icon goes) and the whole of it.
struct ThumbPicture {
  QImage image;
  QRect top;
  QRect whole;
};

ThumbPicture thumbPicture(const QString& ext, int height) {
  // Without a repository there is no source for a cover, so what gets painted is the format mark
  // alone.
  FileThumb thumb(nullptr, 1, ext, 32, height);
  thumb.resize(32, height);
  const QImage image = picture(&thumb);
  // Whole-number division: the upper part is 14 rows at a height of 42 and 10 rows at 30.
  return {image, QRect(0, 0, 32, height / 3), image.rect()};
}

TEST(FormatMark, ShowsTheFamilyColourAndTheIconOnlyInATallBox) {
  // pdf: the prose colour; a family nobody knows: grey, nothing darker.
  const ThumbPicture pdf = thumbPicture(QStringLiteral("pdf"), 42);
  // Smoothed edges blend with the ground, so only some pixels of the small text reach the full
  // colour; more than four is enough to show the mark is there.
  EXPECT_GT(pixelsNear(pdf.image, pdf.whole, kProse, 12), 4);
  const ThumbPicture unknown = thumbPicture(QStringLiteral("xyz"), 42);
  EXPECT_GT(pixelsNear(unknown.image, unknown.whole, kGrey, 12), 4);
  EXPECT_EQ(pixelsDarkerThan(unknown.image, unknown.whole, 0x90), 0);
  EXPECT_EQ(pixelsNear(unknown.image, unknown.whole, kProse, 12), 0);
  // 42 high: an icon above the text; 30 high: the text alone, in the middle.
  EXPECT_GT(pixelsNear(pdf.image, pdf.top, kProse, 40), 0) << "icon drawn";
  // The same format at a lower height, so only the box differs. The upper 10 rows must be free of
  // the colour even at the wide tolerance of 40, while the whole box still holds the text.
  const ThumbPicture low = thumbPicture(QStringLiteral("pdf"), 30);
  EXPECT_EQ(pixelsNear(low.image, low.top, kProse, 40), 0) << "no icon below 34";
  EXPECT_GT(pixelsNear(low.image, low.whole, kProse, 12), 4);
}

// A library of the four kinds with covers drawn through a gated source.
class FileListTest : public ::testing::Test {
 protected:
  // The files go into the library before the repository is built over it. The test keeps its own
  // share of the document source, so it can gate and release covers the repository has asked for.
  void SetUp() override {
    kinds = test::addFileKinds(library);
    documents = std::make_shared<GatedDocuments>();
    thumbnails = std::make_unique<ThumbnailRepository>(library.db(), documents);
  }

  FileRow rowOf(qint64 id, const QString& ext, const QString& name) {
    // The actions stay empty unless a test sets them, so a row from here does nothing when tapped
    // or held.
    FileRow row;
    row.fileId = id;
    row.extension = ext;
    row.displayName = name;
    row.subtitle = ext;
    return row;
  }

  QList<FileRow> allRows() {
    // Tests address these rows by position: 0 is the PDF, 1 the DOCX, 2 the PNG and 3 the unknown
    // format.
    return {rowOf(kinds.pdf, "pdf", "Harbour plans.pdf"), rowOf(kinds.docx, "docx", "Quarterly report.docx"),
            rowOf(kinds.png, "png", "Chart.png"), rowOf(kinds.unknown, "xyz", "notes.xyz")};
  }

  // The thumbnail of row `row` as the list paints it now.
  QRect thumbRect(FileListView& view, int row) {
    const QModelIndex index = view.rows()->index(row);
    const QRect item = view.visualRect(index);
    // Uses the list's own layout function at the item's real width, so the position follows any
    // change to that layout. The result is relative to the row, and visualRect supplies the row's
    // place in the viewport.
    const FileRowGeometry g = layoutFileRow(*view.rows()->rowAt(row), item.width());
    // toAlignedRect rounds outwards to whole pixels; taking one pixel off each side then keeps
    // partly covered edge pixels out of the colour checks.
    return g.thumb.translated(item.topLeft()).toAlignedRect().adjusted(1, 1, -1, -1);
  }

  // The colour of the middle of a row's thumbnail.
  QRgb thumbMiddle(FileListView& view, int row) {
    const QImage image = picture(view.viewport());
    // The row has to be in view, since the picture holds the viewport only.
    return image.pixel(thumbRect(view, row).center());
  }

  // Members are destroyed in reverse order, so the repository goes before the document source and
  // the library whose database it was given. Keep it last.
  LibraryFixture library;
  test::FileKinds kinds;
  std::shared_ptr<GatedDocuments> documents;
  std::unique_ptr<ThumbnailRepository> thumbnails;
};

TEST_F(FileListTest, MarksShowAtOnceAndCoversReplaceThemOnTheirOwnFiles) {
  // Gated before the view exists; otherwise a cover could be finished before the marks are
  // photographed.
  documents->gated = true;
  FileListView view(thumbnails.get());
  view.setRows(allRows());
  test::showScreen(&view, QSize(420, 400));
  // Before any cover: the marks, PDF in the prose colour, the unknown one grey.
  const QImage marks = picture(view.viewport());
  EXPECT_GT(pixelsNear(marks, thumbRect(view, 0), kProse, 12), 4);
  EXPECT_EQ(pixelsDarkerThan(marks, thumbRect(view, 3), 0x90), 0);
  EXPECT_GT(pixelsNear(marks, thumbRect(view, 3), kGrey, 12), 4);
  // Only two of the four files open a document here. Waiting for both makes sure the drawing has
  // begun before the rows change places.
  ASSERT_TRUE(waitUntil([&] { return documents->waiting == 2; })) << "the PDF and the PNG are being drawn";

  // Re-sorted while the covers are being made: the picture first, then the rest.
  QList<FileRow> rows = allRows();
  // The new order is PNG, unknown, DOCX, PDF. A cover delivered by its old row number would put
  // the PDF page on row 0, where the PNG now stands, so the colour checks below catch it.
  view.setRows({rows[2], rows[3], rows[1], rows[0]});
  documents->release(QStringLiteral("Harbour plans.pdf"));
  documents->release(QStringLiteral("Chart.png"));
  ASSERT_TRUE(waitUntil([&] {
    // Settled means the outcome is known, not that there is a cover: the DOCX settles too and
    // keeps its mark.
    return view.rows()->coverSettled(kinds.pdf) && view.rows()->coverSettled(kinds.png) &&
           view.rows()->coverSettled(kinds.docx);
  }));
  QCoreApplication::processEvents();
  EXPECT_LE(distance(thumbMiddle(view, 0), test::kPictureRed), 40) << "the PNG's row shows the red picture";
  // A white page is bright in red and in blue; checking one channel alone would also accept a
  // strongly tinted picture.
  EXPECT_GE(qRed(thumbMiddle(view, 3)), 230) << "the PDF's row shows its white page";
  EXPECT_GE(qBlue(thumbMiddle(view, 3)), 230);
  const QImage after = picture(view.viewport());
  EXPECT_GT(pixelsNear(after, thumbRect(view, 2), 0xFF6F6B65, 12), 4) << "the DOCX keeps its mark";
  EXPECT_EQ(pixelsDarkerThan(after, thumbRect(view, 1), 0x90), 0) << "the unknown file keeps its grey mark";

  // One cover made per file, however often the rows were painted or sorted.
  view.setRows(allRows());
  // Leaves time for a second drawing to start, which the open counts would then show.
  QTest::qWait(50);
  EXPECT_EQ(documents->opens.value(QStringLiteral("Harbour plans.pdf")), 1);
  EXPECT_EQ(documents->opens.value(QStringLiteral("Chart.png")), 1);
  EXPECT_EQ(documents->opens.value(QStringLiteral("Quarterly report.docx")), 0);
}

TEST_F(FileListTest, StoredCoverBytesThatDoNotDecodeLeaveTheMark) {
  // Written before the view asks for covers, so the repository meets these bytes as the stored
  // cover.
  library.db().execute("UPDATE file SET thumb = ? WHERE id = ?", QByteArray("not a picture"), kinds.pdf);
  FileListView view(thumbnails.get());
  view.setRows({rowOf(kinds.pdf, "pdf", "Harbour plans.pdf")});
  test::showScreen(&view, QSize(420, 200));
  ASSERT_TRUE(waitUntil([&] { return view.rows()->coverSettled(kinds.pdf); }));
  EXPECT_GT(pixelsNear(picture(view.viewport()), thumbRect(view, 0), kProse, 12), 4);
  // The stored bytes settle the matter even though they do not decode: the document is not opened
  // to draw a new cover.
  EXPECT_EQ(documents->opens.value(QStringLiteral("Harbour plans.pdf")), 0);
}

TEST_F(FileListTest, TapsAndLongPressesReachTheRowsActions) {
  QStringList calls;
  QList<FileRow> rows = allRows();
  rows[0].onTap = [&] { calls << "tap pdf"; };
  rows[0].onLongPress = [&] { calls << "hold pdf"; };
  rows[0].onThumbTap = [&] { calls << "preview pdf"; };
  rows[1].onTap = [&] { calls << "tap docx"; };
  rows[2].onLongPress = [&] { calls << "hold png"; };
  FileListView view(thumbnails.get());
  view.setRows(rows);
  test::showScreen(&view, QSize(420, 400));
  const auto middle = [&](int row) { return view.visualRect(view.rows()->index(row)).center(); };

  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, middle(1));
  // The thumbnail has an action of its own. A click there calls that one alone, so "tap pdf" comes
  // only from the Return key below.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, thumbRect(view, 0).center());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, middle(2));  // no tap action: nothing
  view.setCurrentIndex(view.rows()->index(0));
  QTest::keyClick(&view, Qt::Key_Return);
  // Right click, the Menu key, and a press held past 500 ms.
  QContextMenuEvent right(QContextMenuEvent::Mouse, middle(2), view.viewport()->mapToGlobal(middle(2)));
  QCoreApplication::sendEvent(view.viewport(), &right);
  // A keyboard request carries no useful position, so the row has to come from the current index;
  // it is set again because the mouse events before it may have moved it.
  view.setCurrentIndex(view.rows()->index(0));
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
  QCoreApplication::sendEvent(&view, &key);
  // Pressed without a release, so the hold can run its time. The two menu requests gave calls four
  // and five, and this gives the sixth.
  QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, middle(2));
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 6; }));
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, middle(2));
  // A further call after the release would still land in the list before it is compared.
  QTest::qWait(20);
  EXPECT_EQ(calls, (QStringList{"tap docx", "preview pdf", "tap pdf", "hold png", "hold pdf", "hold png"}))
      << "a held press is no tap";
}

// A list of thousands of rows laid out in batches, as the folder and group
// pages lay theirs out: a click on a row in view opens it while the batches
// still run.
TEST_F(FileListTest, AClickOnARowInViewLandsWhileTheBatchedLayoutRuns) {
  // Far more than QListView's default batch of 100 rows, so the first batch cannot reach the last
  // row.
  constexpr int kCount = 20000;
  QStringList taps;
  QList<FileRow> rows;
  rows.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    FileRow row = rowOf(kinds.unknown, "xyz", QStringLiteral("note %1.xyz").arg(i));
    row.onTap = [&taps, i] { taps << QStringLiteral("tap %1").arg(i); };
    rows << std::move(row);
  }
  FileListView view(thumbnails.get());
  view.setLayoutMode(QListView::Batched);
  // Shown while still empty, so the viewport has its size before the rows are laid out.
  test::showScreen(&view, QSize(420, 400));
  view.setRows(std::move(rows));
  // Called directly because later batches need the event loop, which does not turn between here
  // and the two checks on what has been laid out.
  view.doItemsLayout();  // the first batch, as the next paint would lay it out
  const QRect third = view.visualRect(view.rows()->index(2));
  ASSERT_TRUE(third.isValid()) << "the first batch holds the rows in view";
  ASSERT_FALSE(view.visualRect(view.rows()->index(kCount - 1)).isValid()) << "the batches still run";
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
  // Compared without a wait, so the tap has to come from within the click itself.
  EXPECT_EQ(taps, QStringList{QStringLiteral("tap 2")});
}

TEST_F(FileListTest, RowsMadeOnDemandAreMadeOnceEachInOrderAsTheListAsksForThem) {
  constexpr int kCount = 2000;
  // One counter per row, raised by the maker, so rows made twice show up as well as rows never
  // made.
  QList<int> made(kCount, 0);
  QStringList taps;
  // This local list of sample rows hides the fixture member of the same name, and the maker below
  // uses the list.
  const QList<FileRow> kinds = allRows();
  const auto maker = [&](QList<int>& counts, const QString& prefix) {
    // The prefix is copied because the parameter is gone once maker returns, while the function it
    // returns runs later, whenever the list wants a row.
    return [&, prefix](qsizetype i) {
      ++counts[i];
      // The four samples repeat: row 150 takes sample 150 % 4 = 2, the PNG, and is then given its
      // own name.
      FileRow row = kinds[i % kinds.size()];
      row.displayName = prefix + QString::number(i);
      row.onTap = [&taps, name = row.displayName] { taps << name; };
      return row;
    };
  };
  // Counts the rows made at least once. That none was made twice is checked apart, by comparing
  // each counter with 1.
  const auto madeSoFar = [](const QList<int>& counts) {
    return qsizetype(std::count_if(counts.begin(), counts.end(), [](int n) { return n > 0; }));
  };
  FileListView view(thumbnails.get());
  view.setRows(kCount, maker(made, QStringLiteral("file ")), nullptr);
  FileRowModel& model = *view.rows();
  // The number of rows is known from the start and does not need the rows themselves.
  EXPECT_EQ(model.rowCount(), kCount);
  EXPECT_EQ(model.fileCount(), kCount);
  EXPECT_LE(madeSoFar(made), 1) << "only the current row";

  ASSERT_NE(model.rowAt(99), nullptr);
  EXPECT_EQ(model.rowAt(99)->displayName, QStringLiteral("file 99"));
  EXPECT_EQ(madeSoFar(made), 100) << "asking for a row makes the ones before it";
  // Rows 0 to 99 exist by now, so this adds the 51 rows from 100 to 150, 151 in all.
  EXPECT_EQ(model.data(model.index(150)).toString(), QStringLiteral("file 150"));
  // Positions outside the list give null and make nothing, which is why the count below is still
  // 151.
  EXPECT_EQ(model.rowAt(kCount), nullptr);
  EXPECT_EQ(model.rowAt(-1), nullptr);
  EXPECT_EQ(madeSoFar(made), 151);

  // Shown, laid out to the end, tapped and read whole: each row made once.
  test::showScreen(&view, QSize(420, 400));
  // The wait turns the event loop, which carries the layout on until row 1999 is made.
  ASSERT_TRUE(waitUntil([&] { return madeSoFar(made) == kCount; })) << "the layout reaches every row";
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.visualRect(model.index(2)).center());
  ASSERT_TRUE(waitUntil([&] { return !taps.isEmpty(); }));
  EXPECT_EQ(taps, QStringList{QStringLiteral("file 2")});
  ASSERT_EQ(model.rows().size(), kCount);
  EXPECT_EQ(model.rows().back().displayName, QStringLiteral("file 1999"));
  EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](int n) { return n == 1; }));

  // A new list: the old one's rows are never made again.
  QList<int> again(10, 0);
  view.setRows(10, maker(again, QStringLiteral("new ")), nullptr);
  EXPECT_EQ(model.rowCount(), 10);
  EXPECT_EQ(model.rowAt(9)->displayName, QStringLiteral("new 9"));
  // The old counters still stand at exactly 1, so replacing the list did not call the old maker
  // again.
  EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](int n) { return n == 1; }));
  EXPECT_EQ(madeSoFar(again), 10);
}

TEST_F(FileListTest, ThumbnailSwitchedToAnotherFileNeverTakesTheOldFilesCover) {
  documents->gated = true;
  FileThumb thumb(thumbnails.get(), kinds.pdf, QStringLiteral("pdf"), 64, 84);
  // The thumbnail asks for its cover on construction; it is never shown in this test.
  ASSERT_TRUE(waitUntil([&] { return documents->waiting == 1; }));
  thumb.setFile(kinds.pdf, QStringLiteral("docx"));  // the same file: nothing changes
  // The file id alone decides whether anything changes, so a different extension passed with the
  // same id is ignored.
  EXPECT_EQ(thumb.extension(), QStringLiteral("pdf"));
  thumb.setFile(kinds.png, QStringLiteral("png"));
  // Switching does not withdraw the first request: the PDF still waits beside the PNG, and its
  // cover will arrive while the thumbnail stands for another file.
  ASSERT_TRUE(waitUntil([&] { return documents->waiting == 2; }));
  documents->release(QStringLiteral("Harbour plans.pdf"));
  // Once the repository has the PDF's cover, the short wait after this gives the thumbnail its
  // chance to take it wrongly.
  ASSERT_TRUE(waitUntil([&] { return thumbnails->cached(kinds.pdf).has_value(); }));
  QTest::qWait(20);
  EXPECT_FALSE(thumb.coverBytes().has_value()) << "the PDF's cover arrived for a file no longer shown";
  documents->release(QStringLiteral("Chart.png"));
  ASSERT_TRUE(waitUntil([&] { return thumb.showsCover(); }));
  EXPECT_EQ(thumb.coverBytes(), thumbnails->cached(kinds.png));
  // Back to the PDF: its cover is cached now and shows at once.
  thumb.setFile(kinds.pdf, QStringLiteral("pdf"));
  // No wait here: a cached cover has to be in place when setFile returns.
  EXPECT_EQ(thumb.coverBytes(), thumbnails->cached(kinds.pdf));
}

TEST_F(FileListTest, ThumbnailWithATapActionIsAPreviewButton) {
  int taps = 0;
  // Without an action the thumbnail is mere decoration, with no accessible name and no place in
  // the focus order.
  FileThumb plain(thumbnails.get(), kinds.docx, QStringLiteral("docx"), 32, 42);
  EXPECT_TRUE(plain.accessibleName().isEmpty());
  EXPECT_EQ(plain.focusPolicy(), Qt::NoFocus);
  FileThumb thumb(thumbnails.get(), kinds.docx, QStringLiteral("docx"), 48, 64, [&] { ++taps; });
  EXPECT_EQ(thumb.accessibleName(), QStringLiteral("Preview docx file"));
  test::showScreen(&thumb, QSize(48, 64));
  click(&thumb);
  QTest::keyClick(&thumb, Qt::Key_Space);
  // One tap from the mouse and one from the space bar.
  EXPECT_EQ(taps, 2);
}

// The height the list asks each row for skips the wrapping of the name where
// it cannot matter; it must still be the height of the row as painted, at
// every text scale and after the scale changes back.
TEST(FileRow, HeightForTheListIsTheHeightOfTheLaidOutRow) {
  const QString longName = QStringLiteral("A rather long file name that wraps onto a second line and then goes on "
                                          "well past it so that the second line is cut.pdf");
  // Covers an empty name, one line, spaces only, a forced line break, a word with few places to
  // break, and a text too long for two lines.
  const QStringList names = {QString(),
                             QStringLiteral("short.pdf"),
                             QStringLiteral("   "),
                             QStringLiteral("first line\nsecond line.txt"),
                             QStringLiteral("unbroken_") + QString(60, QLatin1Char('x')) + QStringLiteral(".pdf"),
                             longName};
  struct Extras {
    QString subtitle;
    QList<FileBadge> badges;
    QSizeF thumb;
  };
  // The last entry has a thumbnail 120 high against 42 in the others, for rows where the picture
  // rather than the text may decide the height.
  const QList<Extras> extras = {{{}, {}, {32, 42}},
                                {QStringLiteral("12 pages · 2 MB"), {}, {32, 42}},
                                {QStringLiteral("12 pages"), {{kOutside}, {QStringLiteral("tag")}}, {32, 42}},
                                {{}, {}, {56, 120}}};
  // The second 1.0 comes after 2.0, so a measurement kept from the larger scale would give a wrong
  // height there.
  for (const qreal scale : {1.0, 2.0, 1.0}) {
    applyCartolanTheme(scale);
    for (const QString& name : names) {
      for (const Extras& extra : extras) {
        FileRow row;
        row.displayName = name;
        row.subtitle = extra.subtitle;
        row.badges = extra.badges;
        row.thumbSize = extra.thumb;
        // Row widths at which the whole name just fits on one line, and
        // a few others.
        const qreal fits = QFontMetricsF(textStyle(TextRole::titleMedium).font()).horizontalAdvance(name) + 18 +
                           extra.thumb.width() + 12 + 18;
        for (const qreal width : {120.0, 260.0, 400.0, 640.0, 1280.0}) {
          for (const qreal nudge : {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0}) {
            for (const qreal w : {width + nudge, fits + nudge}) {
              // The layout's height is fractional and is cut, not rounded, to match the whole
              // number given to the list.
              EXPECT_EQ(fileRowHeight(row, w), int(layoutFileRow(row, w).height))
                  << "scale " << scale << ", width " << w << ", name '" << name.toStdString() << "', subtitle '"
                  << extra.subtitle.toStdString() << "', " << extra.badges.size() << " badges";
            }
          }
        }
      }
    }
  }
  // The theme is shared by the whole process, so the normal scale is put back for the tests that
  // follow.
  applyCartolanTheme(1.0);
}

TEST(FileBadge, ChipsShowTheirTextAsItStands) {
  const FileBadge badge{kOutside};
  // build() returns a bare pointer and the chip has no parent here, so the test takes ownership.
  std::unique_ptr<BadgeChip> chip(badge.build());
  EXPECT_EQ(chip->text(), kOutside);
  TagBadge tag(kOutside);
  // Both chips carry the same text, so a difference in width can only come from something besides
  // the words.
  EXPECT_GT(tag.sizeHint().width(), chip->sizeHint().width()) << "the tag icon takes room";
  EXPECT_EQ(tag.accessibleName(), kOutside);
}

}  // namespace
}  // namespace cartolan
