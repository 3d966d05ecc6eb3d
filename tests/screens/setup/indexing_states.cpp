// Screen states of the deep indexing and meaning index panels, the
// fingerprint panel and the repair panels.
#include <QDateTime>

#include "data/scope_filter.h"
#include "data/vector_repository.h"
#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "support/setup_settled.h"
#include "support/state_page.h"
#include "support/troubled_library.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/hash_pass_panel.h"
#include "ui/setup/meaning_index_panel.h"
#include "ui/setup/repair_panels.h"

namespace cartolan::test {
namespace {

// The page once the panels on it have their counts, read beside the
// window's thread.
std::unique_ptr<QWidget> counted(ScreenContext& c, StatePage& page) {
  // Taken as a plain pointer because the page keeps ownership until done(), after the wait.
  QWidget* root = page.widget.get();
  c.waitUntil([root] {
    // All six kinds of panel are asked about on every page, though most pages hold one kind. This
    // works only as long as panelsSettled answers true for a kind that is not there.
    return panelsSettled<DeepReadPanel>(*root) && panelsSettled<MeaningIndexPanel>(*root) &&
           panelsSettled<HashPassPanel>(*root) && panelsSettled<FailedReadPanel>(*root) &&
           panelsSettled<ReadAgainPanels>(*root) && panelsSettled<SetAsidePanel>(*root);
  });
  return page.done();
}

const QString kOutside = LibraryFixture::kOutsideText;
// "Tax" is the folder deepPanel selects as its scope; the second entry puts the awkward outside
// text into the folder list.
const QStringList kFolders{QStringLiteral("Tax"), kOutside};

// Quick-read files with pages, one of them given up, and one waiting.
void deepLibrary(LibraryFixture& library) {
  // The volumes get 40, 41 and 42 pages, 123 together.
  for (int i = 0; i < 3; ++i)
    library.addFile({.name = QStringLiteral("Volume %1.pdf").arg(i), .state = IndexState::quickRead, .pages = 40 + i});
  // Volume 0 is partly read, 12 of its 40 pages; Volume 1 is left untouched.
  library.db().exec("UPDATE file SET deep_pages = 12 WHERE display_name = 'Volume 0.pdf'");
  // Changes the deep read job that must already exist for the file; without such a row the update
  // would do nothing and the volume would not count as given up.
  library.db().exec("UPDATE index_job SET attempts = 3 WHERE pass = 'B' AND file_id ="
                    " (SELECT id FROM file WHERE display_name = 'Volume 2.pdf')");
  // Still waiting for its quick read, which gives the quick-first state something to wait for.
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
}

// Does not fill the library, so callers run deepLibrary first. `progress` is only shown: no
// reading takes place behind the panel.
std::unique_ptr<QWidget> deepPanel(ScreenContext& c, bool quickFirst, PassBProgress progress) {
  StatePage page;
  // The last read is set two days before the present moment and not on a fixed date, so its
  // distance from now stays the same whenever the page is built.
  page.add(new DeepReadPanel(c.library().database(), quickFirst, progress,
                             QDateTime::currentDateTime().addDays(-2), [] {}, folderScope(QStringLiteral("Tax")),
                             kFolders, [](const std::optional<QString>&) {}));
  return counted(c, page);
}

// No files, folders, scope or earlier read: every optional part of the panel is absent.
const ScreenState kDeepEmpty{"indexing/deep-read-empty", [](ScreenContext& c) {
  StatePage page;
  page.add(new DeepReadPanel(c.library().database(), false, {}, std::nullopt, [] {}, nullptr, {},
                             [](const std::optional<QString>&) {}));
  return counted(c, page);
}};

// Built here instead of through deepPanel because this state has no folder scope.
const ScreenState kDeepIdle{"indexing/deep-read", [](ScreenContext& c) {
  deepLibrary(c.library());
  StatePage page;
  page.add(new DeepReadPanel(c.library().database(), false, {}, QDateTime::currentDateTime().addDays(-2), [] {},
                             nullptr, kFolders, [](const std::optional<QString>&) {}));
  return counted(c, page);
}};

// Differs from the idle state in the quick-first flag and in being limited to the Tax folder.
const ScreenState kDeepQuickFirst{"indexing/deep-read-quick-first", [](ScreenContext& c) {
  deepLibrary(c.library());
  return deepPanel(c, true, {});
}};

// The 1234 pages are a display value, far above the 123 in the library; they bring a four-digit
// count into the line beside a very long name.
const ScreenState kDeepRunning{"indexing/deep-read-running", [](ScreenContext& c) {
  deepLibrary(c.library());
  return deepPanel(c, false, {.running = true, .pagesRead = 1234, .currentName = kOutside + QStringLiteral(
                                  " — a very long file name that does not fit on one line of the panel.pdf"),
                              .message = std::nullopt});
}};

// Pause asked for on an earlier visit; the file being read has not stopped yet.
const ScreenState kDeepPausing{"indexing/deep-read-pausing", [](ScreenContext& c) {
  deepLibrary(c.library());
  StatePage page;
  // Progress still says running, with 12 pages of Volume 0.pdf, the same number the library has
  // stored for that file.
  auto* panel = new DeepReadPanel(c.library().database(), false,
                                  {.running = true, .pagesRead = 12, .currentName = QStringLiteral("Volume 0.pdf"),
                                   .message = std::nullopt},
                                  std::nullopt, [] {}, nullptr, kFolders, [](const std::optional<QString>&) {});
  // Set on the panel itself, since the progress value has no field here for a requested pause.
  panel->setPauseRequested(true);
  page.add(panel);
  return counted(c, page);
}};

// No longer running and without a current file, but with pages read and a message, which is how a
// stopped run differs from one that never began.
const ScreenState kDeepEnded{"indexing/deep-read-ended", [](ScreenContext& c) {
  deepLibrary(c.library());
  return deepPanel(c, false, {.running = false, .pagesRead = 80, .currentName = std::nullopt, .message = QStringLiteral("Stopped — ") + kOutside});
}};

// Read files with passages: two with a vector, three without, two set aside.
void meaningLibrary(LibraryFixture& library, bool allDone) {
  // With `allDone` all five letters get a vector, otherwise only Letter 0 and Letter 1, leaving
  // three to do.
  for (int i = 0; i < 5; ++i) {
    const qint64 id = library.addFile({.name = QStringLiteral("Letter %1.txt").arg(i),
                                       .passages = {QStringLiteral("The harbour accounts, letter %1.").arg(i)}});
    if (i < 2 || allDone)
      library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, 4, 1.0, ?)", id,
                           VectorRepository::kModelId, QByteArray(4, '\x01'));
  }
  for (int i = 0; i < 2; ++i) {
    const qint64 id = library.addFile({.name = QStringLiteral("Photo %1.png").arg(i),
                                       .passages = {QStringLiteral("IMG")}});
    // A job marked done with no vector beside it is what makes a photo count as set aside. Both
    // photos are there in either mode, so even the finished state has two files without a vector.
    library.db().execute("INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (?, 'C', 'done', 0)", id);
  }
}

const ScreenState kMeaningEmpty{"indexing/meaning-empty", [](ScreenContext& c) {
  StatePage page;
  page.add(new MeaningIndexPanel(c.library().database(), nullptr, std::nullopt, [] {}));
  return counted(c, page);
}};

// Two of five letters are done when the error is shown, so the panel has to fit counts and a long
// message together.
const ScreenState kMeaningSome{"indexing/meaning-error", [](ScreenContext& c) {
  meaningLibrary(c.library(), false);
  StatePage page;
  page.add(new MeaningIndexPanel(
      c.library().database(), nullptr,
      QStringLiteral("No embedding model is on this device. Looked in: ") + kOutside, [] {}));
  return counted(c, page);
}};

// Nothing is left to do, yet the two photos set aside remain in the counts.
const ScreenState kMeaningDone{"indexing/meaning-done", [](ScreenContext& c) {
  meaningLibrary(c.library(), true);
  StatePage page;
  page.add(new MeaningIndexPanel(c.library().database(), nullptr, std::nullopt, [] {}));
  return counted(c, page);
}};

const ScreenState kFingerprints{"repair/fingerprint", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  library.fill();
  // The category is created while the arguments are evaluated, then given a fixed uid so that the
  // inbox rows below can refer to it.
  library.db().execute("UPDATE category SET uid = 'uid-outside' WHERE id = ?", library.addCategory(kOutside));
  // json_each turns the list into five rows, hash-1 to hash-5, all filed under the category above.
  library.db().exec(
      "INSERT INTO filing_inbox (entity, content_hash, category_uid, arrived_at)"
      " SELECT 'file_category', 'hash-' || value, 'uid-outside', '2026-12-01T00:00:00Z' FROM json_each('[1,2,3,4,5]')");
  StatePage page;
  page.add(new HashPassPanel(library.database()));
  return counted(c, page);
}};

// An empty library has no file without a fingerprint, so the panel shows its finished form.
const ScreenState kFingerprintsDone{"repair/fingerprint-done", [](ScreenContext& c) {
  StatePage page;
  page.add(new HashPassPanel(c.library().database()));
  return counted(c, page);
}};

// A damaged file, one waiting for its retry and one read in part, each
// reason with its file.
const ScreenState kFailedReads{"repair/failed-reads", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  // The retry time lies ahead of the fixture's clock, so the waiting file is not yet due.
  const TroubledFiles files = addTroubledFiles(library, library.clock.now() + 60000);
  // Three attempts and a failed state mark this file as given up, which separates it from the one
  // still waiting for its retry.
  library.db().execute("UPDATE index_job SET state = 'failed', attempts = 3 WHERE file_id = ? AND pass = 'A'",
                       files.damaged);
  // Set back to indexed before it is marked, so it appears as read in part and not as a failure.
  library.db().execute("UPDATE file SET index_status = 'indexed' WHERE id = ?", files.tooLong);
  markReadInPart(library, files.tooLong);
  StatePage page;
  page.add(new FailedReadPanel(library.database(), {}));
  return counted(c, page);
}};

// Three repair panels on one page, each given rows of its own: failed files, files read by an
// older recipe and files that are not searchable.
const ScreenState kRepairs{"repair/panels", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  library.fill();
  library.addFile({.name = QStringLiteral("locked.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The document needs a password.")});
  // The 200 letters have no space between them, so the text offers no ordinary place to wrap.
  library.addFile({.name = QStringLiteral("long.pdf"), .state = IndexState::failed,
                   .failure = kOutside + QString(200, QLatin1Char('x'))});
  // Matches by name two files that fill() must have added; if either were renamed there, the panel
  // would quietly lose a row.
  library.db().exec("UPDATE file SET text_layer_pages = 0, scanned_pages = 0, read_recipe = 1"
                    " WHERE display_name = 'archive.zip'"
                    " OR display_name = 'Quarterly report.docx'");
  // One file lies in a folder with a very long name and the next in the default folder, so both
  // lengths of path are shown.
  library.addFile({.name = QStringLiteral("a.txt"), .dir = kOutside + QStringLiteral("/a folder with a long name that "
                                                                                        "goes on and on and on"),
                   .searchable = false});
  library.addFile({.name = QStringLiteral("b.txt"), .searchable = false});
  StatePage page;
  page.add(new FailedReadPanel(library.database(), {}));
  page.add(new ReadAgainPanels(library.database(), {}));
  page.add(new SetAsidePanel(library.database(), {}));
  return counted(c, page);
}};

}  // namespace
}  // namespace cartolan::test
