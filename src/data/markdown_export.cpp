/*
 * Turns the user's notes, saved items, categories and free tags into one Markdown text. The read
 * functions copy query rows into plain structs or name lists, and the write functions append to
 * one shared list of lines, joined with newlines at the end. An empty string in that list becomes
 * a blank line, which keeps headings and paragraphs apart. The counts in the headings are the
 * sizes of the lists read, so they match the entries below them.
 */
#include "data/markdown_export.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <array>

namespace cartolan {

namespace {

// Fixed English names: the export reads the same whatever the system's locale.
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// "5 March 2024": the day in the local time zone, without a leading zero.
QString exportDate(qint64 milliseconds) {
  const QDate date = QDateTime::fromMSecsSinceEpoch(milliseconds).date();
  // QDate counts months from 1 and the array from 0: March is month 3 and reads index 2.
  return QStringLiteral("%1 %2 %3")
      .arg(QString::number(date.day()), QLatin1String(kMonths.at(static_cast<size_t>(date.month() - 1))),
           QString::number(date.year()));
}

// Present: a text that is not blank. NULL reads as the empty text.
bool has(const QString& text) { return !text.trimmed().isEmpty(); }

// fileExists tells a note whose file row was found from one whose target is gone or is no file;
// the joined names are NULL in the query when nothing matched.
struct NoteRow {
  QString targetKind;
  QString contextLabel;
  QString text;
  qint64 updatedAt = 0;
  bool fileExists = false;
  QString fileName;
  QString categoryName;
};

struct SavedRow {
  QString title, author, chapter, url, passage, query, answer, note;
};

// The left joins keep a note whose target no longer exists. Both match on a primary key, so a note
// gives exactly one row, and the id settles the order of notes with equal times.
QList<NoteRow> readNotes(sqlite::Connection& db) {
  sqlite::Statement s = db.prepare(
      "SELECT n.target_kind, n.context_label, n.text, n.updated_at, f.id IS NOT NULL AS file_exists,"
      " f.display_name, c.name AS category_name"
      " FROM note n"
      " LEFT JOIN file f ON n.target_kind IN ('file', 'image') AND f.id = n.target_id"
      " LEFT JOIN category c ON n.target_kind = 'category' AND c.id = n.target_id"
      " ORDER BY n.updated_at DESC, n.id DESC");
  QList<NoteRow> notes;
  while (s.step()) {
    const sqlite::Row r = s.row();
    notes << NoteRow{r.text("target_kind"),       r.text("context_label"), r.text("text"),
                     r.integer("updated_at"),     r.integer("file_exists") != 0,
                     r.text("display_name"),      r.text("category_name")};
  }
  return notes;
}

// An item without either date sorts as the empty string, which puts it last in the descending
// order. Items marked as deleted are left out.
QList<SavedRow> readSaved(sqlite::Connection& db, const char* kind) {
  // The key as a last resort keeps the order the same from one export to the next.
  sqlite::Statement s = db.prepare(
      "SELECT title, author, chapter, url, passage, query, answer, note FROM saved_item"
      " WHERE kind = ? AND deleted_at IS NULL ORDER BY COALESCE(updated_at, created_at, '') DESC, dedup");
  s.bindAll(kind);
  QList<SavedRow> items;
  while (s.step()) {
    const sqlite::Row r = s.row();
    items << SavedRow{r.text("title"),  r.text("author"), r.text("chapter"), r.text("url"),
                      r.text("passage"), r.text("query"),  r.text("answer"),  r.text("note")};
  }
  return items;
}

// The query must return a column called name; its ORDER BY decides the order of the list.
QStringList readNames(sqlite::Connection& db, std::string_view sql) {
  sqlite::Statement s = db.prepare(sql);
  QStringList names;
  while (s.step()) names << s.row().text("name");
  return names;
}

// A file or image note falls back to "a document" when its row is gone, and an answer or citation
// note to "an answer" when its label is blank. Other kinds, such as 'none', read as standalone.
QString targetPhrase(const NoteRow& note) {
  const QString& kind = note.targetKind;
  if (kind == QLatin1String("file") || kind == QLatin1String("image"))
    return QStringLiteral("on ") + (note.fileExists ? note.fileName : QStringLiteral("a document"));
  if (kind == QLatin1String("category")) return QStringLiteral("on the category ") + note.categoryName;
  if (kind == QLatin1String("answer") || kind == QLatin1String("citation"))
    return QStringLiteral("on ") + (has(note.contextLabel) ? note.contextLabel : QStringLiteral("an answer"));
  return QStringLiteral("standalone");
}

void writeSaved(QStringList& lines, const QString& heading, const QList<SavedRow>& items, bool answers) {
  // The second arg fills the lowest marker left, so a heading must not itself contain one such as
  // %1.
  lines << QStringLiteral("## %1 (%2)").arg(heading).arg(items.size()) << QString();
  for (const SavedRow& item : items) {
    // With a blank title and the query " tides ", the heading becomes "### tides".
    const QString title = has(item.title)   ? item.title.trimmed()
                          : has(item.query) ? item.query.trimmed()
                                            : QStringLiteral("(untitled)");
    lines << QStringLiteral("### ") + title << QString();
    // Two spaces at the end of a line are a Markdown line break; without them author, chapter and
    // address would run together in one paragraph.
    if (has(item.author)) lines << QLatin1Char('*') + item.author + QStringLiteral("*  ");
    if (has(item.chapter)) lines << item.chapter + QStringLiteral("  ");
    if (has(item.url)) lines << QLatin1Char('<') + item.url + QStringLiteral(">  ");
    // The question is written even when it already served as the title. Sources pass false for
    // answers and leave it out.
    if (answers && has(item.query)) lines << QString() << QStringLiteral("**Question:** ") + item.query;
    if (has(item.answer)) lines << QString() << item.answer.trimmed();
    if (has(item.passage)) lines << QString() << item.passage.trimmed();
    if (has(item.note)) lines << QString() << QStringLiteral("**My note:** ") + item.note;
    lines << QString();
  }
}

// Ends on the last bullet without a blank line, so the caller adds one before a following section.
void writeNames(QStringList& lines, const QString& heading, const QStringList& names) {
  lines << QStringLiteral("## %1 (%2)").arg(heading).arg(names.size()) << QString();
  for (const QString& name : names) lines << QStringLiteral("- ") + name;
}

}  // namespace

QString exportMarkdown(sqlite::Connection& db) { return exportMarkdown(db, QDateTime::currentMSecsSinceEpoch()); }

QString exportMarkdown(sqlite::Connection& db, qint64 nowMilliseconds) {
  const QList<NoteRow> notes = readNotes(db);
  const QList<SavedRow> answers = readSaved(db, "answer");
  const QList<SavedRow> sources = readSaved(db, "source");
  // NOCASE treats only ASCII letters as equal across case; the id orders names that compare equal.
  const QStringList categories = readNames(db, "SELECT id, name FROM category ORDER BY name COLLATE NOCASE, id");
  const QStringList tags =
      readNames(db, "SELECT id, name FROM tag WHERE tag_group = 'free' ORDER BY name COLLATE NOCASE, id");

  QStringList lines;
  lines << QStringLiteral("# Cartolan — my notes and saved items") << QString();
  lines << QStringLiteral("Exported ") + exportDate(nowMilliseconds) + QLatin1Char('.') << QString();

  lines << QStringLiteral("## Notes (%1)").arg(notes.size()) << QString();
  for (const NoteRow& note : notes) {
    lines << QStringLiteral("### ") + exportDate(note.updatedAt) + QStringLiteral(" — ") + targetPhrase(note);
    lines << QString() << note.text.trimmed() << QString();
  }

  writeSaved(lines, QStringLiteral("Saved answers"), answers, true);
  writeSaved(lines, QStringLiteral("Saved sources"), sources, false);
  writeNames(lines, QStringLiteral("Categories"), categories);
  lines << QString();
  writeNames(lines, QStringLiteral("Tags"), tags);

  // join puts newlines only between lines, so the final one is added here.
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace cartolan
