// The Markdown export of an empty and of a filled library, compared with golden
// texts, with the local time zone pinned so that dates fall on known days.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "data/cartolan_database.h"
#include "data/markdown_export.h"
#include "data/sqlite/sqlite_error.h"
#include "support/fixtures.h"

namespace cartolan {
namespace {

// The macro must expand to a string literal, because it is pasted to the literal that follows it
// at compile time.
QString golden(const char* name) {
  return QString::fromUtf8(test::readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/export/") +
                                          QLatin1String(name)));
}

// Milliseconds since the epoch for an ISO time ending in Z. A malformed literal is reported with
// EXPECT, since ASSERT cannot be used in a function that returns a value.
qint64 utc(const char* iso) {
  const QDateTime t = QDateTime::fromString(QLatin1String(iso), Qt::ISODate);
  EXPECT_TRUE(t.isValid()) << iso;
  return t.toMSecsSinceEpoch();
}

class MarkdownExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Five and a half hours east of UTC, written as a POSIX rule so no zone
    // database is needed: an evening in UTC is the next day here.
    const char* old = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer from getenv. When TZ was not
    // set, m_oldTz stays empty and TearDown removes the variable instead of leaving a blank one.
    if (old) m_oldTz = old;
    // POSIX offsets count westwards from Greenwich, so a zone ahead of UTC takes a minus sign.
    setenv("TZ", "IST-5:30", 1);
    // Makes the C library read the changed variable; TearDown needs the same call after putting
    // the old value back.
    tzset();
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
  }
  void TearDown() override {
    if (m_oldTz)
      setenv("TZ", m_oldTz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  sqlite::Connection& db() { return m_database->connection(); }
  // 20:00 UTC on New Year's Eve: 1 January in the pinned zone.
  const qint64 m_now = utc("2024-12-31T20:00:00Z");

  // The row is written with created_at 0, so updated is the only real time in it. A null key or
  // label is stored as NULL, which differs from the blank label that one of the notes below
  // carries.
  void note(int id, const char* kind, std::optional<qint64> targetId, const char* key, const char* label,
            const char* text, const char* updated) {
    db().execute(
        "INSERT INTO note (id, target_kind, target_id, target_key, context_label, text, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, 0, ?)",
        id, kind, targetId, key ? std::optional<QString>(QString::fromUtf8(key)) : std::nullopt,
        label ? std::optional<QString>(QString::fromUtf8(label)) : std::nullopt, text, utc(updated));
  }
  void saved(const char* dedup, const char* kind, const char* title, const char* author, const char* chapter,
             const char* url, const char* passage, const char* query, const char* answer, const char* note,
             const char* created, const char* updated, const char* deleted = nullptr) {
    // Null becomes SQL NULL. Unlike the times of a note, these are stored as the ISO text given,
    // not as milliseconds. A row without a deleted argument gets NULL in deleted_at.
    auto opt = [](const char* s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; };
    db().execute(
        "INSERT INTO saved_item (dedup, kind, title, author, chapter, url, passage, query, answer, note,"
        " created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        dedup, kind, title, author, chapter, url, passage, query, answer, note, opt(created), opt(updated),
        opt(deleted));
  }

  QTemporaryDir m_dir;
  // Members are destroyed in reverse order, so the database closes before m_dir removes the
  // directory that holds it.
  std::optional<CartolanDatabase> m_database;
  std::optional<std::string> m_oldTz;
};

TEST_F(MarkdownExport, AnEmptyLibraryKeepsEverySectionWithCountZero) {
  // Passing m_now fixes the date of the export at 1 January 2025, so the golden text does not age.
  EXPECT_EQ(exportMarkdown(db(), m_now).toStdString(), golden("empty.md").toStdString());
}

TEST_F(MarkdownExport, AFilledLibraryMatchesItsGoldenText) {
  // Names with asterisks, an ampersand, a hash and a tag in angle brackets make the golden text
  // settle how characters special to Markdown or HTML are written. The tags mix upper and lower
  // case and three groups.
  db().exec(
      "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///d', 'D', 1);"
      "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at) VALUES"
      " (1, 1, 'file:///d/Ethics.pdf', 'Ethics.pdf', '', 'Ethics', 'Ethics.pdf', 'pdf', 1, 1, 1, 1),"
      " (2, 1, 'file:///d/page.png', 'page.png', '', 'page', 'page.png', 'png', 1, 1, 1, 1);"
      "INSERT INTO category (id, name) VALUES (1, 'Philosophy'), (2, 'Art'), (3, '*stars* & #hash <b>');"
      "INSERT INTO tag (tag_group, name) VALUES ('free', 'later'), ('free', 'Urgent'), ('free', '#todo'),"
      " ('status', 'done'), ('blocker', 'waiting');");

  // Just after local midnight: the local day (5 March), not the UTC day.
  note(1, "file", 1, nullptr, nullptr, "  On **freedom** and #necessity <3  \n", "2024-03-04T18:45:00Z");
  // 18:00 UTC is 23:30 in the pinned zone, still 4 March, whereas the 18:45 of note 1 is already
  // 00:15 on 5 March.
  note(2, "image", 2, nullptr, nullptr, "A picture note", "2024-03-04T18:00:00Z");
  // No file 99 exists, nor a category 42 for note 5, so the export meets targets it cannot look
  // up.
  note(3, "file", 99, nullptr, nullptr, "Note on a vanished file", "2024-02-01T12:00:00Z");
  note(4, "category", 1, nullptr, nullptr, "Category note", "2024-01-15T12:00:00Z");
  note(5, "category", 42, nullptr, nullptr, "Note on a deleted category", "2024-01-10T12:00:00Z");
  note(6, "answer", std::nullopt, "a1", "What is virtue?", "Answer note", "2023-12-25T12:00:00Z");
  // The label is present but blank, unlike the missing label of the notes that pass null.
  note(7, "citation", std::nullopt, "c1", " ", "Citation note", "2023-11-11T12:00:00Z");
  note(8, "none", std::nullopt, nullptr, nullptr, "", "2023-10-01T12:00:00Z");  // sealed body
  // Has the same time as note 8, whose text is empty.
  note(9, "none", std::nullopt, nullptr, nullptr, "Second standalone", "2023-10-01T12:00:00Z");

  saved("answer:what is virtue?", "answer", "", "", "", "", "", "What is virtue?", "  Virtue is knowledge.\n",
        "Compare the *Meno*", "2024-05-01T00:00:00.000Z", "2024-05-02T00:00:00.000Z");
  // Neither a question nor an update time: the export has only the creation time to go by.
  saved("answer:", "answer", "", "", "", "", "", "", "An answer without a question", "", "2024-05-01T12:00:00.000Z",
        nullptr);
  // Has deleted_at set, as does the removed source below; both stand beside live rows of the same
  // kind.
  saved("answer:forgotten", "answer", "", "", "", "", "", "Forgotten", "gone", "", "2024-07-01T00:00:00.000Z",
        "2024-07-01T00:00:00.000Z", "2024-07-02T00:00:00.000Z");
  saved("source:the republic|book vii", "source", " The Republic ", "Plato", "Book VII", "", "  The cave.\n",
        "what is the cave", "", "", "2024-06-01T00:00:00.000Z", "2024-06-01T00:00:00.000Z");
  // The title is empty and the author only spaces, so the address and the search are all that
  // identify this source.
  saved("source:|", "source", "", "  ", "", "https://example.org/x", "", "some search", "", "",
        "2024-05-30T00:00:00.000Z", "2024-05-30T00:00:00.000Z");
  saved("source:removed|", "source", "Removed", "", "", "", "", "", "", "", "2024-08-01T00:00:00.000Z",
        "2024-08-01T00:00:00.000Z", "2024-08-02T00:00:00.000Z");

  EXPECT_EQ(exportMarkdown(db(), m_now).toStdString(), golden("seeded.md").toStdString());
}

TEST_F(MarkdownExport, IsDatedWithTheCurrentLocalDay) {
  // Without a time argument the export takes the current one; QDate::currentDate below reads the
  // same pinned zone.
  const QString text = exportMarkdown(db());
  const QString today = QDate::currentDate().toString(QStringLiteral("d"));
  // Sections count from 0, so this is the third line.
  const QString line = text.section(QLatin1Char('\n'), 2, 2);
  // The space after the day matters: without it, an expected 1 would also accept 12.
  EXPECT_TRUE(line.startsWith(QStringLiteral("Exported ") + today + QLatin1Char(' '))) << line.toStdString();
  EXPECT_TRUE(line.endsWith(QString::number(QDate::currentDate().year()) + QLatin1Char('.'))) << line.toStdString();
}

TEST_F(MarkdownExport, ADatabaseErrorGivesNoText) {
  // With one table gone the export has to throw, not return a text that lacks a section.
  db().exec("DROP TABLE tag");
  EXPECT_THROW(exportMarkdown(db(), m_now), sqlite::Error);
}

}  // namespace
}  // namespace cartolan
