// A library whose files take long to read, for closing the program while
// they are read: e-books and office files of megabytes of text, scanned PDFs
// that need recognition and a dense PDF of many pages. Each e-book and office
// file begins and ends with words of its own, so that a search tells whether
// its whole text was stored. With the check of what a closed library holds:
// every stored file whole, every file not stored given back uncharged.
#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <random>
#include <variant>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/zip_builder.h"
#include "support/fixtures.h"
#include "support/run_task.h"

namespace cartolan::test {

struct InFlightSizes {
  int books = 2;                     // EPUB files
  int documents = 2;                 // DOCX files
  // Of each e-book and office file; below what a reader keeps of one
  // document (kExtractedTextBudget), so that its last word is stored too.
  qsizetype charsPerFile = 2000000;
  int scans = 1;                     // scanned PDFs, recognised page by page
  int scanPages = 4;
  int densePages = 600;  // of the one dense PDF, 3000 characters each
};

struct InFlightFile {
  QString name;
  // The first and last words of its text; empty for the PDFs.
  QString first;
  QString last;
};

// Paragraphs of made-up words, about `chars` characters in all, the same for
// the same seed; the first word is `first` and the last `last`.
inline QStringList madeUpParagraphs(qsizetype chars, unsigned seed, const QString& first, const QString& last) {
  static const char* const kSyllables[] = {"ka", "lo", "mer", "sti", "van", "dre", "po", "lin", "tor", "esh",
                                           "ru",  "ba", "quen", "fi", "gol", "ha", "mu", "ser", "tal", "wy"};
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> syllable(0, int(std::size(kSyllables)) - 1);
  std::uniform_int_distribution<int> length(1, 4);
  QStringList paragraphs;
  QString paragraph = first;
  qsizetype total = first.size();
  while (total < chars) {
    QString word;
    for (int s = length(random); s > 0; --s) word += QLatin1String(kSyllables[syllable(random)]);
    paragraph += QLatin1Char(' ') + word;
    total += word.size() + 1;
    if (paragraph.size() > 600) {
      paragraphs << paragraph + QLatin1Char('.');
      paragraph.clear();
    }
  }
  paragraphs << (paragraph.isEmpty() ? last : paragraph + QLatin1Char(' ') + last);
  return paragraphs;
}

inline QByteArray bookEpub(const QStringList& paragraphs, int chapters = 20) {
  QList<ZipEntry> entries{
      xmlEntry("META-INF/container.xml", "<container><rootfiles><rootfile full-path='content.opf'/></rootfiles></container>")};
  QString manifest, spine;
  const qsizetype perChapter = (paragraphs.size() + chapters - 1) / chapters;
  for (int c = 0; c * perChapter < paragraphs.size(); ++c) {
    QByteArray chapter = "<html><body>";
    for (const QString& paragraph : paragraphs.mid(c * perChapter, perChapter))
      chapter += "<p>" + paragraph.toUtf8() + "</p>\n";
    chapter += "</body></html>";
    const QString name = QStringLiteral("c%1.xhtml").arg(c);
    manifest += QStringLiteral("<item id='c%1' href='%2'/>").arg(c).arg(name);
    spine += QStringLiteral("<itemref idref='c%1'/>").arg(c);
    entries.append({name, chapter});
  }
  entries.append(
      xmlEntry("content.opf", "<package><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>"));
  return makeZip(entries);
}

inline QByteArray reportDocx(const QStringList& paragraphs) {
  QByteArray body = "<w:document xmlns:w='urn:w'><w:body>";
  for (const QString& paragraph : paragraphs) body += "<w:p><w:r><w:t>" + paragraph.toUtf8() + "</w:t></w:r></w:p>";
  body += "</w:body></w:document>";
  return makeZip({{QStringLiteral("word/document.xml"), body}});
}

// Writes the library's files into `root` (which must exist); none when one
// could not be written (the current test, if any, then fails).
inline QList<InFlightFile> makeInFlightLibrary(const QString& root, const InFlightSizes& sizes) {
  QList<InFlightFile> files;
  const auto write = [&root](const QString& name, const QByteArray& bytes) {
    QFile file(root + QLatin1Char('/') + name);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  for (int b = 0; b < sizes.books + sizes.documents; ++b) {
    const bool book = b < sizes.books;
    const QString tag = QStringLiteral("%1%2").arg(book ? "book" : "report").arg(b);
    InFlightFile file{tag + (book ? QStringLiteral(".epub") : QStringLiteral(".docx")),
                      QStringLiteral("opening") + tag, QStringLiteral("closing") + tag};
    const QStringList text = madeUpParagraphs(sizes.charsPerFile, 1000u + unsigned(b), file.first, file.last);
    if (!write(file.name, book ? bookEpub(text) : reportDocx(text))) return {};
    files << file;
  }
  for (int s = 0; s < sizes.scans; ++s) {
    QStringList pages;
    for (int p = 0; p < sizes.scanPages; ++p)
      pages << QStringLiteral("The harbour ledger of scan %1 names the ships of page %2 and their masters").arg(s).arg(p);
    const QString name = QStringLiteral("scan%1.pdf").arg(s);
    if (!makeScannedPdf(root + QLatin1Char('/') + name, pages)) return {};
    files << InFlightFile{name, {}, {}};
  }
  if (sizes.densePages > 0) {
    QList<int> pages(sizes.densePages, 3000);
    if (!write(QStringLiteral("dense.pdf"), densePdf(pages, QStringLiteral("densefirst"), QStringLiteral("denselast"))))
      return {};
    files << InFlightFile{QStringLiteral("dense.pdf"), {}, {}};
  }
  return files;
}

// The library at `libraryPath` with the folder `root` (which holds the
// files) granted and surveyed, and the user's wish to have it read set, as
// the program finds it when it starts. Throws when the library cannot be
// written.
inline void surveyInFlightLibrary(const QString& libraryPath, const QString& root) {
  CartolanDatabase library = CartolanDatabase::open(libraryPath);
  library.connection().execute(
      "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", root);
  {
    IndexController survey(library.connection());
    runTask(survey.surveyGrant(1, root));
  }
  SettingsRepository(library.connection()).setFlag(IndexingPipeline::kWantedKey, true);
  CartolanDatabase::checkpointWal(library.connection());
  library.close();
}

// How many quick reads of the big files are done and how many run now.
struct BigReads {
  qint64 done = 0;
  qint64 running = 0;
};

inline BigReads bigReadsOf(const QString& libraryPath) {
  BigReads reads;
  try {
    sqlite::Connection db = sqlite::Connection::open(libraryPath);
    db.setBusyTimeout(1000);
    const char* const count =
        "SELECT count(*) FROM index_job j JOIN file f ON f.id = j.file_id"
        " WHERE j.pass = 'A' AND f.ext IN ('epub', 'docx') AND j.state = ?";
    reads.done = db.queryInteger(count, QStringLiteral("done"));
    reads.running = db.queryInteger(count, QStringLiteral("running"));
  } catch (const std::exception&) {
    // The program may hold the file while it writes: asked again.
  }
  return reads;
}

// What is wrong with a library closed while `files` were read: each a line;
// none when every file whose quick read is done holds its whole text (its
// first and last words found in its own passages, its counts those of its
// passages) and every other file holds no passage and waits for its quick
// read with no attempt counted, no error and no mark of a death. No job may
// be left running, and the database and its search index must be sound.
inline QStringList faultsOfClosedLibrary(sqlite::Connection& db, const QList<InFlightFile>& files) {
  QStringList faults;
  const std::optional<sqlite::Value> check = db.queryValue("PRAGMA integrity_check");
  if (!check || !std::holds_alternative<QString>(*check) || std::get<QString>(*check) != QLatin1String("ok"))
    faults << QStringLiteral("the integrity check fails");
  try {
    db.exec("INSERT INTO chunk_fts(chunk_fts) VALUES ('integrity-check')");
  } catch (const std::exception& e) {
    faults << QStringLiteral("search index: ") + QString::fromUtf8(e.what());
  }
  // The next start's upkeep, once its window shows, clears what a store cut
  // short left: no word is found by a search row whose passage is gone.
  if (!CartolanDatabase::tidy(db)) faults << QStringLiteral("the upkeep failed");
  if (const qint64 orphans = db.queryInteger("SELECT count(*) FROM chunk_fts WHERE rowid NOT IN (SELECT id FROM chunk)");
      orphans > 0)
    faults << QStringLiteral("%1 search rows without their passage").arg(orphans);
  if (const qint64 running = db.queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"); running > 0)
    faults << QStringLiteral("%1 jobs left running").arg(running);
  const auto foundIn = [&db](qint64 fileId, const QString& word) {
    return db.queryInteger("SELECT count(*) FROM chunk WHERE file_id = ? AND id IN"
                           " (SELECT rowid FROM chunk_fts WHERE chunk_fts MATCH ?)",
                           fileId, word) > 0;
  };
  for (const InFlightFile& file : files) {
    sqlite::Statement row = db.prepare(
        "SELECT f.id, j.state, j.attempts, ifnull(j.progress_mark, 0), ifnull(j.last_error, ''), f.passages,"
        " f.total_chars, (SELECT count(*) FROM chunk c WHERE c.file_id = f.id),"
        " (SELECT ifnull(sum(n_chars), 0) FROM chunk c WHERE c.file_id = f.id)"
        " FROM file f JOIN index_job j ON j.file_id = f.id AND j.pass = 'A' WHERE f.display_name = ?");
    row.bindAll(file.name);
    if (!row.step()) {
      faults << file.name + QStringLiteral(": no quick-read job");
      continue;
    }
    const sqlite::Row r = row.row();
    const qint64 fileId = r.integer(0);
    const QString state = r.text(1);
    const QString what = QStringLiteral("%1 (%2, attempts %3, mark %4, error '%5', passages %6/%7, chars %8/%9)")
                             .arg(file.name, state)
                             .arg(r.integer(2))
                             .arg(r.integer(3))
                             .arg(r.text(4))
                             .arg(r.integer(5))
                             .arg(r.integer(7))
                             .arg(r.integer(6))
                             .arg(r.integer(8));
    if (r.integer(5) != r.integer(7) || r.integer(6) != r.integer(8)) faults << what + QStringLiteral(": counts differ");
    if (state == QLatin1String("done")) {
      if (r.integer(7) == 0) faults << what + QStringLiteral(": done without passages");
      for (const QString& word : {file.first, file.last})
        if (!word.isEmpty() && !foundIn(fileId, word)) faults << what + QStringLiteral(": '%1' not found").arg(word);
    } else if (state == QLatin1String("queued")) {
      if (r.integer(7) != 0) faults << what + QStringLiteral(": passages of a file not read");
      if (r.integer(2) != 0 || r.integer(3) != 0 || !r.text(4).isEmpty())
        faults << what + QStringLiteral(": charged for the close");
    } else {
      faults << what + QStringLiteral(": unexpected state");
    }
  }
  return faults;
}

}  // namespace cartolan::test
