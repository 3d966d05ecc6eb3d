/*
 * Builds a real library for tests: a database in a temporary folder, with granted folders and
 * files on disk beside it. addFile carries most of the work: it writes the file, then its row, its
 * passages and its index job, so that disk and database agree on the state asked for. The other
 * add calls insert rows or go through the repositories, taking ids that earlier calls returned.
 * Times come from the shared clock, so a test that moves it between calls changes what later rows
 * hold. fill strings these calls together into one standard library and remembers the ids.
 */
#include "support/library_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "data/iso_time.h"
#include "data/reindex_sweep.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/transaction.h"
#include "index/chunk_repository.h"

namespace cartolan::test {

namespace {

// The text kept in file.index_status. quickRead is stored as "passA", so a query for that state
// must use that word. The switch has no default, which lets a compiler warn when a new state is
// left out.
QString statusOf(IndexState state) {
  switch (state) {
    case IndexState::pending: return QStringLiteral("pending");
    case IndexState::quickRead: return QStringLiteral("passA");
    case IndexState::indexed: return QStringLiteral("indexed");
    case IndexState::failed: return QStringLiteral("failed");
    case IndexState::skipped: return QStringLiteral("skipped");
  }
  return {};
}

// The name cut before its last "." (unless the dot comes first), lower-cased,
// as the folder scan stores it.
QString baseNameOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return (dot > 0 ? name.left(dot) : name).toLower();
}

// The part after the last dot, lower-cased: "Scan.PDF" gives "pdf". A name without a dot, or whose
// only dot comes first, such as ".profile", has no extension and gives an empty string.
QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

// Gives each passage its start and end in the text that addFile joins. The offsets count QString
// units, not UTF-8 bytes.
QList<Chunk> chunksOf(const QStringList& passages) {
  QList<Chunk> chunks;
  int at = 0;
  for (const QString& text : passages) {
    chunks.append({text, at, at + int(text.size())});
    // The 2 is the length of the "\n\n" that addFile puts between passages. Passages "abc" and
    // "de" get 0 to 3 and 5 to 7. Change the separator there and this step must change too.
    at += int(text.size()) + 2;
  }
  return chunks;
}

}  // namespace

// Reads one text value by id. A result with no value, or with a value that is not text, throws
// with the SQL as its message, so a wrong id ends the test at once instead of passing on an empty
// path.
QString LibraryFixture::textOf(const char* sql, qint64 id) {
  const std::optional<sqlite::Value> value = db().queryValue(sql, id);
  if (!value || !std::holds_alternative<QString>(*value)) throw std::runtime_error(sql);
  return std::get<QString>(*value);
}

LibraryFixture::LibraryFixture() {
  if (!m_dir.isValid()) throw std::runtime_error("no temporary folder for the library");
  m_database.emplace(CartolanDatabase::open(databasePath()));
}

// Closes the database before the members go. m_dir is declared before m_database and so is
// destroyed after it: the folder is removed only once the library file in it is closed.
LibraryFixture::~LibraryFixture() {
  if (m_database) m_database->close();
}

QString LibraryFixture::databasePath() const { return m_dir.filePath(QStringLiteral("cartolan-index.db")); }

qint64 LibraryFixture::grant(const QString& name) {
  const QString path = m_dir.filePath(name);
  // Makes missing parent folders too, and succeeds when the folder already exists.
  QDir().mkpath(path);
  db().execute("INSERT INTO folder_grant (uri, display_name, granted_at) VALUES (?, ?, ?)", path, name,
               clock.now());
  return db().lastInsertId();
}

QString LibraryFixture::grantPath(qint64 grantId) {
  return textOf("SELECT uri FROM folder_grant WHERE id = ?", grantId);
}

qint64 LibraryFixture::addFile(const FileSpec& spec) {
  qint64 grantId = spec.grant;
  if (grantId == 0) {
    // The lowest id is the first grant. An empty table makes min(id) null, which ifnull turns into
    // 0, and then a grant with the default name is made.
    grantId = db().queryInteger("SELECT ifnull(min(id), 0) FROM folder_grant");
    if (grantId == 0) grantId = grant();
  }
  QString diskName = spec.name;
  // Only the name is changed; slashes in spec.dir still separate folders. The row keeps spec.name
  // as display_name, while uri, rel_path and base_name follow the name on disk.
  diskName.replace(QLatin1Char('/'), kSlashOnDisk);
  const QString relPath = spec.dir.isEmpty() ? diskName : spec.dir + QLatin1Char('/') + diskName;
  const QString path = QDir(grantPath(grantId)).filePath(relPath);
  // Made even for an absent file, because the row's size_bytes comes from it.
  const QByteArray bytes = spec.passages.join(QStringLiteral("\n\n")).toUtf8();
  if (spec.present) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
      throw std::runtime_error("cannot write a library file");
  }
  // Read once, so the times in the row and its job are equal.
  const qint64 now = clock.now();
  const bool read = spec.state == IndexState::indexed || spec.state == IndexState::quickRead;

  // Groups the row, passages, job and folder count. The file on disk and a grant made above come
  // before it and are not part of it.
  sqlite::Transaction transaction(db());
  // Page counts follow the state. With 12 pages, a quick-read file gets page_count 12, pages_done
  // 12 and deep_pages 0; an indexed one gets 12 in all three; a pending one has page_count 12 and
  // zeros. Without spec.pages, page_count is null and the other two are 0.
  db().execute(
      "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at, index_status, present, searchable, indexed_at, doc_title, author,"
      " page_count, pages_done, deep_pages, read_recipe)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      grantId, path, relPath, spec.dir, baseNameOf(diskName), spec.name, extensionOf(spec.name),
      qint64(bytes.size()), spec.modifiedAt.value_or(now), now, now, statusOf(spec.state), spec.present ? 1 : 0,
      spec.searchable ? 1 : 0, read ? std::optional<qint64>(now) : std::nullopt, spec.title, spec.author,
      spec.pages ? std::optional<qint64>(*spec.pages) : std::nullopt,
      read ? qint64(spec.pages.value_or(0)) : 0, spec.state == IndexState::indexed ? qint64(spec.pages.value_or(0)) : 0,
      read ? ReindexSweep::kCurrentReadRecipe : 0);
  // Taken before the passages and the job are inserted, since those inserts would change the last
  // id.
  const qint64 id = db().lastInsertId();
  // For a state that is not read, passages reach only the file on disk and are not stored as
  // chunks.
  if (read && !spec.passages.isEmpty())
    ChunkRepository(db()).replaceChunks(id, chunksOf(spec.passages), ChunkSource::Text, nullptr, false);
  // Queues what is still to be done: pass A for a file not read yet, pass B after the quick read.
  // A failed file keeps its pass A job, marked failed after one attempt.
  switch (spec.state) {
    case IndexState::pending:
      db().execute("INSERT INTO index_job (file_id, pass, updated_at) VALUES (?, 'A', ?)", id, now);
      break;
    case IndexState::quickRead:
      db().execute("INSERT INTO index_job (file_id, pass, updated_at) VALUES (?, 'B', ?)", id, now);
      break;
    case IndexState::failed:
      db().execute(
          "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at)"
          " VALUES (?, 'A', 'failed', 1, ?, ?)",
          id, spec.failure, now);
      break;
    // Nothing is left to do for these, so they have no job.
    case IndexState::indexed:
    case IndexState::skipped:
      break;
  }
  // As a look through the folder leaves it: the files there now.
  db().execute(
      "UPDATE folder_grant SET file_count = (SELECT count(*) FROM file WHERE folder_grant_id = ?1 AND present = 1)"
      " WHERE id = ?1",
      grantId);
  transaction.commit();
  return id;
}

QString LibraryFixture::pathOf(qint64 fileId) {
  return textOf("SELECT uri FROM file WHERE id = ?", fileId);
}

qint64 LibraryFixture::addCategory(const QString& name, const QList<qint64>& files, std::optional<qint64> parent) {
  // Counts all categories, whatever their parent, so a new one sorts after those already there:
  // the first gets 0, the second 1.
  const qint64 sort = db().queryInteger("SELECT count(*) FROM category");
  db().execute("INSERT INTO category (parent_id, name, sort) VALUES (?, ?, ?)", parent, name, sort);
  const qint64 id = db().lastInsertId();
  for (qint64 file : files) db().execute("INSERT INTO file_category (file_id, category_id) VALUES (?, ?)", file, id);
  return id;
}

qint64 LibraryFixture::addTag(const QString& name, const QList<qint64>& files) {
  db().execute("INSERT INTO tag (tag_group, name) VALUES ('free', ?)", name);
  const qint64 id = db().lastInsertId();
  for (qint64 file : files) db().execute("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?)", file, id);
  return id;
}

QString LibraryFixture::addSavedAnswer(const QString& question, const QString& answer) {
  SavedItem item;
  item.kind = QStringLiteral("answer");
  // The key comes from the kind and the question, not the answer. It is returned so that a test
  // can find the item again.
  item.dedup = SavedRepository::dedupKeyFor(item.kind, question);
  item.query = question;
  item.answer = answer;
  // The clock counts milliseconds; the factor turns them into microseconds for isoUtcText.
  saved().save(item, isoUtcText(clock.now() * 1000));
  return item.dedup;
}

QString LibraryFixture::addSavedSource(const QString& title, const QString& author, const QString& passage) {
  SavedItem item;
  item.kind = QStringLiteral("source");
  // The question is left empty and the title takes its place in the key. Author and passage play
  // no part in it.
  item.dedup = SavedRepository::dedupKeyFor(item.kind, {}, title);
  item.title = title;
  item.author = author;
  item.passage = passage;
  saved().save(item, isoUtcText(clock.now() * 1000));
  return item.dedup;
}

void LibraryFixture::addHistory(const QString& query, const QString& answer, const QList<SavedSource>& sources,
                                qint64 ago) {
  SavedSearch search;
  search.local = true;
  search.query = query;
  search.answer = answer;
  search.createdAt = isoUtcText((clock.now() - ago) * 1000);
  search.sources = sources;
  saved().addHistory(search);
}

const LibraryFixture::Standard& LibraryFixture::fill() {
  // A second call returns the stored ids and adds nothing.
  if (m_standard) return *m_standard;
  Standard s;
  const QString outside = kOutsideText;
  // Comes before the files: their specs name no grant, so addFile looks for one that exists.
  s.grant = grant(QStringLiteral("Documents"));
  s.artOfWar = addFile({.name = QStringLiteral("The Art of War.pdf"),
                        .passages = {QStringLiteral("All warfare is based on deception."),
                                     QStringLiteral("Know the enemy and know yourself; in a hundred battles you "
                                                    "will never be in peril."),
                                     QStringLiteral("The supreme art of war is to subdue the enemy without "
                                                    "fighting.")},
                        .title = QStringLiteral("The Art of War"),
                        .author = QStringLiteral("Sun Tzu"),
                        .pages = 3});
  // The name holds a "/", so this file also covers the replaced slash: its name on disk differs
  // from its display name.
  s.outsideText = addFile({.name = outside + QStringLiteral(".pdf"),
                           .passages = {outside + QStringLiteral(" is written <i>as it stands</i> & never bold."),
                                        QStringLiteral("A second passage about maps & charts.")},
                           .pages = 2});
  s.fieldNotes = addFile({.name = QStringLiteral("Field notes.txt"),
                          .dir = QStringLiteral("Travel"),
                          .passages = {QStringLiteral("Crossed the pass at dawn; the river was high."),
                                       QStringLiteral("Maps of the valley are in the blue folder.")}});
  s.quickRead = addFile({.name = QStringLiteral("Quarterly report.docx"),
                         .state = IndexState::quickRead,
                         .passages = {QStringLiteral("Revenue rose in the third quarter.")},
                         .pages = 12});
  s.pending = addFile({.name = QStringLiteral("receipt.png"), .dir = QStringLiteral("Scans"),
                       .state = IndexState::pending});
  s.failed = addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed,
                      .failure = QStringLiteral("The file is damaged.")});
  s.skipped = addFile({.name = QStringLiteral("archive.zip"), .state = IndexState::skipped});
  // Has a row and a stored passage but no file on disk, and is left out of the grant's file_count.
  s.absent = addFile({.name = QStringLiteral("moved away.pdf"),
                      .passages = {QStringLiteral("This file has left its folder.")},
                      .present = false});
  s.setAside = addFile({.name = QStringLiteral("diary.txt"), .dir = QStringLiteral("Private"),
                        .passages = {QStringLiteral("Kept out of search by the user.")},
                        .searchable = false});
  // addFile sets only the file's own searchable flag; the rule for the folder is a row of its own.
  db().execute("INSERT INTO folder_rule (folder_grant_id, dir_path, mode, decided_at) VALUES (?, 'Private', 'skip', ?)",
               s.grant, clock.now());

  s.strategy = addCategory(QStringLiteral("Strategy"), {s.artOfWar});
  // Needs the id of Strategy as its parent, so it comes second.
  s.outsideCategory = addCategory(outside, {s.outsideText}, s.strategy);
  s.toRead = addTag(QStringLiteral("to read"), {s.artOfWar, s.fieldNotes});
  s.outsideTag = addTag(outside, {s.outsideText});

  NoteRepository noteRepository = notes();
  s.fileNote = noteRepository.onFile(s.artOfWar, QStringLiteral("Chapter 3 is the one to reread."));
  s.categoryNote = noteRepository.onCategory(s.strategy, QStringLiteral("Books on planning and conflict."));
  s.looseNote = noteRepository.standalone();
  // A standalone note starts without text here, so the text is put in by an edit.
  noteRepository.edit(s.looseNote, outside + QStringLiteral(" in a note"));

  s.savedAnswer = addSavedAnswer(QStringLiteral("What is the art of war?"),
                                 QStringLiteral("To subdue the enemy without fighting [1]."));
  s.savedSource = addSavedSource(outside, QStringLiteral("Anonymous"), outside + QStringLiteral(" as a passage"));
  addHistory(QStringLiteral("deception in warfare"), QStringLiteral("All warfare is based on deception [1]."),
             {SavedSource{1, QStringLiteral("The Art of War"), QStringLiteral("Sun Tzu"), QString()}},
             2 * SettableClock::kHour);
  // An entry without answer or sources. It is added after the two-hour-old one but dated earlier,
  // so order of insertion and order of time differ.
  addHistory(outside, {}, {}, SettableClock::kDay);
  // Set last, once each id is known. The reference returned is to this member, not to the local,
  // and holds as long as the fixture does.
  m_standard = s;
  return *m_standard;
}

}  // namespace cartolan::test
