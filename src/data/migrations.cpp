// The migrations of the library database, 1 to 34.
//
// Column order in the tables comes from the order of CREATE TABLE and of each
// later ALTER TABLE ... ADD COLUMN, so a new file and an old file brought up to
// date end with the same tables. SQLite stores each statement's text in the
// schema; two texts that differ only in layout describe the same schema.
#include "data/migrations.h"

#include <QString>
#include <algorithm>

#include "data/sqlite/connection.h"
#include "data/sqlite/transaction.h"
#include "data/user_error.h"

namespace cartolan {

namespace {

// The change log the sync client reads: one outbox row per changed category,
// note or file link. The unique index sync_outbox_key keeps one row per thing,
// and INSERT OR REPLACE makes the newest change the one that stays.
//
// Inside a trigger SQLite applies the conflict policy of the outer statement
// instead of the trigger's own: an "INSERT OR IGNORE" into a logged table would
// turn these into INSERT OR IGNORE and leave a stale outbox row (a deletion for
// a link that exists again). Write logged tables with "ON CONFLICT DO NOTHING"
// (an upsert), which leaves the trigger's policy alone.
struct LogTrigger {
  const char* name;
  const char* event;
  const char* condition;  // nullptr: fires on every row
  const char* insert;
};

constexpr LogTrigger kLogTriggers[] = {
    {"category_ai", "AFTER INSERT ON category", nullptr,
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at) "
     "VALUES ('category', 0, NEW.id, datetime('now'))"},
    {"category_au", "AFTER UPDATE ON category", nullptr,
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at) "
     "VALUES ('category', 0, NEW.id, datetime('now'))"},
    {"category_ad", "AFTER DELETE ON category", "OLD.uid IS NOT NULL",
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, uid, queued_at) "
     "VALUES ('category', 1, OLD.id, OLD.uid, datetime('now'))"},
    {"note_ai", "AFTER INSERT ON note", nullptr,
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at) "
     "VALUES ('note', 0, NEW.id, datetime('now'))"},
    {"note_au", "AFTER UPDATE ON note", nullptr,
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at) "
     "VALUES ('note', 0, NEW.id, datetime('now'))"},
    {"note_ad", "AFTER DELETE ON note", "OLD.uid IS NOT NULL",
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, uid, queued_at) "
     "VALUES ('note', 1, OLD.id, OLD.uid, datetime('now'))"},
    {"file_category_ai", "AFTER INSERT ON file_category", nullptr,
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at) "
     "VALUES ('file_category', 0, NEW.file_id, NEW.category_id, datetime('now'))"},
    // A link that goes because its file or category went is not logged: the
    // category's own deletion is.
    {"file_category_ad", "AFTER DELETE ON file_category",
     "EXISTS (SELECT 1 FROM file WHERE id = OLD.file_id) AND EXISTS (SELECT 1 FROM category WHERE id = OLD.category_id)",
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at) "
     "VALUES ('file_category', 1, OLD.file_id, OLD.category_id, datetime('now'))"},
    {"file_tag_ai", "AFTER INSERT ON file_tag", nullptr,
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at) "
     "VALUES ('file_tag', 0, NEW.file_id, NEW.tag_id, datetime('now'))"},
    {"file_tag_ad", "AFTER DELETE ON file_tag",
     "EXISTS (SELECT 1 FROM file WHERE id = OLD.file_id) AND EXISTS (SELECT 1 FROM tag WHERE id = OLD.tag_id)",
     "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at) "
     "VALUES ('file_tag', 1, OLD.file_id, OLD.tag_id, datetime('now'))"},
};

// While the sync client applies remote changes, the meta row 'sync_applying'
// exists and no change is logged.
constexpr const char* kNotApplying = "NOT EXISTS (SELECT 1 FROM meta WHERE key = 'sync_applying')";

enum class Guard { None, SyncApplying };

std::string createLogTrigger(const LogTrigger& t, Guard guard) {
  std::string when;
  if (t.condition != nullptr && guard == Guard::SyncApplying)
    when = std::string(" WHEN ") + t.condition + " AND " + kNotApplying;
  else if (t.condition != nullptr)
    when = std::string(" WHEN ") + t.condition;
  else if (guard == Guard::SyncApplying)
    when = std::string(" WHEN ") + kNotApplying;
  return std::string("CREATE TRIGGER ") + t.name + " " + t.event + when + " BEGIN " + t.insert + "; END";
}

// Appends the CREATE TRIGGER statements of the named log triggers, in table order.
void addLogTriggers(std::vector<std::string>& out, Guard guard, std::string_view onlyTable = {}) {
  for (const LogTrigger& t : kLogTriggers)
    if (onlyTable.empty() || std::string_view(t.event).ends_with(std::string(" ON ") + std::string(onlyTable)))
      out.push_back(createLogTrigger(t, guard));
}

void addDropLogTriggers(std::vector<std::string>& out, std::string_view onlyTable = {}, bool ifExists = false) {
  for (const LogTrigger& t : kLogTriggers)
    if (onlyTable.empty() || std::string_view(t.event).ends_with(std::string(" ON ") + std::string(onlyTable)))
      out.push_back(std::string(ifExists ? "DROP TRIGGER IF EXISTS " : "DROP TRIGGER ") + t.name);
}

constexpr const char* kSetApplying = "INSERT OR REPLACE INTO meta (key, value) VALUES ('sync_applying', '1')";
constexpr const char* kEndApplying = "DELETE FROM meta WHERE key = 'sync_applying'";

// A column of file that mirrors one field of the file's job of one pass (a
// file has at most one job of each pass: UNIQUE (file_id, pass)), 0 without
// that job. Triggers keep it, writing the file row only when it changes.
struct JobMirror {
  const char* column;
  const char* pass;
  const char* watched;  // the job's columns the value is made of
  const char* value;    // of the job row, "%1" standing for NEW or OLD
};

constexpr JobMirror kJobMirrors[] = {
    {"quick_failed", "A", "state", "(%1.state = 'failed')"},
    {"deep_attempts", "B", "attempts", "%1.attempts"},
    {"meaning_done", "C", "state", "(%1.state = 'done')"},
};

// The back-fill and the three triggers of every mirror.
void addJobMirrors(std::vector<std::string>& out) {
  for (const JobMirror& m : kJobMirrors) {
    const QString column = QString::fromLatin1(m.column);
    const QString pass = QStringLiteral("'%1'").arg(QLatin1String(m.pass));
    const QString value = QString::fromLatin1(m.value);
    const QString fresh = value.arg(QStringLiteral("NEW"));
    const auto add = [&](const QString& sql) { out.push_back(sql.toStdString()); };
    add(QStringLiteral("UPDATE file SET %1 = (SELECT %2 FROM index_job j WHERE j.file_id = file.id AND j.pass = %3)"
                       " WHERE EXISTS (SELECT 1 FROM index_job j WHERE j.file_id = file.id AND j.pass = %3)")
            .arg(column, value.arg(QStringLiteral("j")), pass));
    add(QStringLiteral("CREATE TRIGGER index_job_%1_insert AFTER INSERT ON index_job WHEN NEW.pass = %2 BEGIN"
                       " UPDATE file SET %1 = %3 WHERE id = NEW.file_id AND %1 IS NOT %3; END")
            .arg(column, pass, fresh));
    add(QStringLiteral("CREATE TRIGGER index_job_%1_delete AFTER DELETE ON index_job WHEN OLD.pass = %2 BEGIN"
                       " UPDATE file SET %1 = 0 WHERE id = OLD.file_id AND %1 <> 0; END")
            .arg(column, pass));
    add(QStringLiteral("CREATE TRIGGER index_job_%1_update AFTER UPDATE OF %2, pass, file_id ON index_job"
                       " WHEN OLD.pass = %3 OR NEW.pass = %3 BEGIN"
                       " UPDATE file SET %1 = 0 WHERE id = OLD.file_id AND OLD.pass = %3 AND %1 <> 0"
                       " AND (OLD.file_id <> NEW.file_id OR NEW.pass <> %3);"
                       " UPDATE file SET %1 = %4 WHERE id = NEW.file_id AND NEW.pass = %3 AND %1 IS NOT %4; END")
            .arg(column, QString::fromLatin1(m.watched), pass, fresh));
  }
}

std::vector<Migration> buildMigrations() {
  std::vector<Migration> m(kSchemaVersion);

  // 1: the base schema.
  m[0].statements = {
      "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT",
      "CREATE TABLE folder_grant ("
      " id INTEGER PRIMARY KEY,"
      " uri TEXT NOT NULL UNIQUE,"
      " display_name TEXT NOT NULL,"
      " enabled INTEGER NOT NULL DEFAULT 1,"
      " file_count INTEGER NOT NULL DEFAULT 0,"
      " granted_at INTEGER NOT NULL"
      ") STRICT",
      "CREATE TABLE file ("
      " id INTEGER PRIMARY KEY,"
      " folder_grant_id INTEGER NOT NULL REFERENCES folder_grant(id) ON DELETE CASCADE,"
      " uri TEXT NOT NULL UNIQUE,"
      " rel_path TEXT NOT NULL,"
      " dir_path TEXT NOT NULL,"
      " base_name TEXT NOT NULL,"
      " display_name TEXT NOT NULL,"
      " ext TEXT NOT NULL,"
      " size_bytes INTEGER NOT NULL,"
      " modified_at INTEGER NOT NULL,"
      " content_hash TEXT,"
      " page_count INTEGER,"
      " text_layer_pages INTEGER,"
      " scanned_pages INTEGER,"
      " index_status TEXT NOT NULL DEFAULT 'pending'"
      " CHECK (index_status IN ('pending', 'passA', 'indexed', 'failed', 'skipped')),"
      " pages_done INTEGER NOT NULL DEFAULT 0,"
      " primary_file_id INTEGER REFERENCES file(id) ON DELETE SET NULL,"
      " first_seen_at INTEGER NOT NULL,"
      " last_seen_at INTEGER NOT NULL,"
      " indexed_at INTEGER,"
      " present INTEGER NOT NULL DEFAULT 1"
      ") STRICT",
      "CREATE INDEX file_by_grant ON file (folder_grant_id)",
      "CREATE INDEX file_by_status ON file (index_status)",
      "CREATE INDEX file_by_primary ON file (primary_file_id)",
      "CREATE INDEX file_by_title ON file (dir_path, base_name)",
      "CREATE INDEX file_by_present ON file (present)",
      "CREATE TABLE page ("
      " id INTEGER PRIMARY KEY,"
      " file_id INTEGER NOT NULL REFERENCES file(id) ON DELETE CASCADE,"
      " page_no INTEGER NOT NULL,"
      " text_source TEXT NOT NULL CHECK (text_source IN ('text', 'ocr', 'none')),"
      " width_px INTEGER,"
      " height_px INTEGER,"
      " UNIQUE (file_id, page_no)"
      ") STRICT",
      "CREATE TABLE image ("
      " id INTEGER PRIMARY KEY,"
      " file_id INTEGER NOT NULL REFERENCES file(id) ON DELETE CASCADE,"
      " page_no INTEGER NOT NULL,"
      " x INTEGER NOT NULL,"
      " y INTEGER NOT NULL,"
      " w INTEGER NOT NULL,"
      " h INTEGER NOT NULL,"
      " thumb BLOB,"
      " ocr_done INTEGER NOT NULL DEFAULT 0"
      ") STRICT",
      "CREATE INDEX image_by_file ON image (file_id, page_no)",
      "CREATE TABLE chunk ("
      " id INTEGER PRIMARY KEY,"
      " file_id INTEGER NOT NULL REFERENCES file(id) ON DELETE CASCADE,"
      " ord INTEGER NOT NULL,"
      " page_from INTEGER,"
      " page_to INTEGER,"
      " char_from INTEGER,"
      " char_to INTEGER,"
      " source TEXT NOT NULL CHECK (source IN ('text', 'ocr', 'note')),"
      " text_gz BLOB NOT NULL,"
      " n_chars INTEGER NOT NULL,"
      " ocr_conf_min REAL,"
      " UNIQUE (file_id, ord)"
      ") STRICT",
      "CREATE INDEX chunk_by_file ON chunk (file_id)",
      "CREATE TABLE chunk_box ("
      " chunk_id INTEGER NOT NULL REFERENCES chunk(id) ON DELETE CASCADE,"
      " page_no INTEGER NOT NULL,"
      " x INTEGER NOT NULL,"
      " y INTEGER NOT NULL,"
      " w INTEGER NOT NULL,"
      " h INTEGER NOT NULL"
      ") STRICT",
      "CREATE INDEX chunk_box_by_chunk ON chunk_box (chunk_id)",
      "CREATE VIRTUAL TABLE chunk_fts USING fts5("
      "text, content='', contentless_delete=1, tokenize='unicode61 remove_diacritics 2')",
      "CREATE TABLE file_vec ("
      " file_id INTEGER PRIMARY KEY REFERENCES file(id) ON DELETE CASCADE,"
      " model TEXT NOT NULL,"
      " dim INTEGER NOT NULL,"
      " scale REAL NOT NULL,"
      " vec BLOB NOT NULL"
      ") STRICT",
      "CREATE TABLE category ("
      " id INTEGER PRIMARY KEY,"
      " parent_id INTEGER REFERENCES category(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL,"
      " description TEXT,"
      " notes TEXT,"
      " sort INTEGER NOT NULL DEFAULT 0"
      ") STRICT",
      "CREATE INDEX category_by_parent ON category (parent_id)",
      "CREATE TABLE category_rule ("
      " id INTEGER PRIMARY KEY,"
      " category_id INTEGER NOT NULL REFERENCES category(id) ON DELETE CASCADE,"
      " kind TEXT NOT NULL CHECK (kind IN ('glob', 'keyword')),"
      " value TEXT NOT NULL"
      ") STRICT",
      "CREATE TABLE file_category ("
      " file_id INTEGER NOT NULL REFERENCES file(id) ON DELETE CASCADE,"
      " category_id INTEGER NOT NULL REFERENCES category(id) ON DELETE CASCADE,"
      " PRIMARY KEY (file_id, category_id)"
      ") STRICT",
      "CREATE INDEX file_category_by_category ON file_category (category_id)",
      "CREATE TABLE tag ("
      " id INTEGER PRIMARY KEY,"
      " tag_group TEXT NOT NULL CHECK (tag_group IN ('status', 'blocker', 'free')),"
      " name TEXT NOT NULL,"
      " colour TEXT,"
      " show_on_rows INTEGER NOT NULL DEFAULT 1,"
      " UNIQUE (tag_group, name)"
      ") STRICT",
      "CREATE TABLE file_tag ("
      " file_id INTEGER NOT NULL REFERENCES file(id) ON DELETE CASCADE,"
      " tag_id INTEGER NOT NULL REFERENCES tag(id) ON DELETE CASCADE,"
      " PRIMARY KEY (file_id, tag_id)"
      ") STRICT",
      "CREATE TABLE note ("
      " id INTEGER PRIMARY KEY,"
      " target_kind TEXT NOT NULL CHECK (target_kind IN ('file', 'category', 'image', 'none')),"
      " target_id INTEGER,"
      " page_no INTEGER,"
      " x INTEGER,"
      " y INTEGER,"
      " w INTEGER,"
      " h INTEGER,"
      " text TEXT NOT NULL,"
      " created_at INTEGER NOT NULL,"
      " updated_at INTEGER NOT NULL,"
      " CHECK ((target_kind = 'none') = (target_id IS NULL))"
      ") STRICT",
      "CREATE INDEX note_by_target ON note (target_kind, target_id)",
      "CREATE TABLE answer ("
      " id INTEGER PRIMARY KEY,"
      " thread_id INTEGER NOT NULL,"
      " question TEXT NOT NULL,"
      " text TEXT NOT NULL,"
      " mode TEXT NOT NULL CHECK (mode IN ('meaning', 'keyword')),"
      " scope TEXT NOT NULL,"
      " generator TEXT NOT NULL,"
      " ms INTEGER,"
      " created_at INTEGER NOT NULL"
      ") STRICT",
      "CREATE INDEX answer_by_thread ON answer (thread_id)",
      "CREATE TABLE answer_span ("
      " id INTEGER PRIMARY KEY,"
      " answer_id INTEGER NOT NULL REFERENCES answer(id) ON DELETE CASCADE,"
      " start INTEGER NOT NULL,"
      " \"end\" INTEGER NOT NULL,"
      " kind TEXT NOT NULL CHECK (kind IN ('citation', 'blocker')),"
      " ref TEXT"
      ") STRICT",
      "CREATE INDEX answer_span_by_answer ON answer_span (answer_id)",
      "CREATE TABLE answer_source ("
      " id INTEGER PRIMARY KEY,"
      " answer_id INTEGER NOT NULL REFERENCES answer(id) ON DELETE CASCADE,"
      " ord INTEGER NOT NULL,"
      " library TEXT NOT NULL CHECK (library IN ('local', 'vantorel')),"
      " file_id INTEGER REFERENCES file(id) ON DELETE SET NULL,"
      " remote_id TEXT,"
      " locator TEXT NOT NULL,"
      " excerpt TEXT NOT NULL,"
      " score REAL"
      ") STRICT",
      "CREATE INDEX answer_source_by_answer ON answer_source (answer_id)",
      "CREATE TABLE index_job ("
      " id INTEGER PRIMARY KEY,"
      " file_id INTEGER NOT NULL REFERENCES file(id) ON DELETE CASCADE,"
      " pass TEXT NOT NULL CHECK (pass IN ('A', 'B', 'C')),"
      " priority INTEGER NOT NULL DEFAULT 100,"
      " state TEXT NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'running', 'done', 'failed')),"
      " attempts INTEGER NOT NULL DEFAULT 0,"
      " last_error TEXT,"
      " updated_at INTEGER NOT NULL,"
      " not_before INTEGER NOT NULL DEFAULT 0,"
      " UNIQUE (file_id, pass)"
      ") STRICT",
      "CREATE INDEX index_job_next ON index_job (state, not_before, priority, id)",
  };

  m[1].statements = {"ALTER TABLE file ADD COLUMN thumb BLOB"};
  m[2].statements = {"ALTER TABLE file ADD COLUMN text_layer_rejected INTEGER NOT NULL DEFAULT 0"};
  m[3].statements = {
      "ALTER TABLE file ADD COLUMN read_fraction REAL",
      "ALTER TABLE file ADD COLUMN read_at INTEGER",
  };
  m[4].statements = {
      "ALTER TABLE file ADD COLUMN author TEXT",
      "ALTER TABLE file ADD COLUMN doc_title TEXT",
      "CREATE INDEX file_by_author ON file (author)",
  };
  // Files read before this step were read by recipe 1; rows inserted later start at 0.
  m[5].statements = {
      "ALTER TABLE file ADD COLUMN read_recipe INTEGER NOT NULL DEFAULT 0",
      "UPDATE file SET read_recipe = 1",
  };
  m[6].statements = {"ALTER TABLE file ADD COLUMN deep_pages INTEGER NOT NULL DEFAULT 0"};
  // total_chars is kept equal to the sum of the file's passage lengths by triggers.
  m[7].statements = {
      "ALTER TABLE file ADD COLUMN total_chars INTEGER NOT NULL DEFAULT 0",
      "UPDATE file SET total_chars = (SELECT ifnull(sum(n_chars), 0) FROM chunk WHERE chunk.file_id = file.id)",
      "CREATE TRIGGER chunk_chars_insert AFTER INSERT ON chunk BEGIN"
      " UPDATE file SET total_chars = total_chars + NEW.n_chars WHERE id = NEW.file_id;"
      " END",
      "CREATE TRIGGER chunk_chars_delete AFTER DELETE ON chunk BEGIN"
      " UPDATE file SET total_chars = total_chars - OLD.n_chars WHERE id = OLD.file_id;"
      " END",
      "CREATE TRIGGER chunk_chars_update AFTER UPDATE OF n_chars, file_id ON chunk BEGIN"
      " UPDATE file SET total_chars = total_chars - OLD.n_chars WHERE id = OLD.file_id;"
      " UPDATE file SET total_chars = total_chars + NEW.n_chars WHERE id = NEW.file_id;"
      " END",
  };
  m[8].statements = {"CREATE INDEX file_by_identity ON file (folder_grant_id, display_name, size_bytes, modified_at)"};
  // 10: nothing.
  m[10].statements = {
      "CREATE TABLE saved_item ("
      " dedup TEXT PRIMARY KEY,"
      " kind TEXT NOT NULL CHECK (kind IN ('source', 'answer')),"
      " title TEXT NOT NULL DEFAULT '',"
      " author TEXT NOT NULL DEFAULT '',"
      " chapter TEXT NOT NULL DEFAULT '',"
      " url TEXT NOT NULL DEFAULT '',"
      " passage TEXT NOT NULL DEFAULT '',"
      " query TEXT NOT NULL DEFAULT '',"
      " answer TEXT NOT NULL DEFAULT '',"
      " note TEXT NOT NULL DEFAULT '',"
      " created_at TEXT,"
      " updated_at TEXT,"
      " deleted_at TEXT,"
      " pending TEXT NOT NULL DEFAULT '' CHECK (pending IN ('', 'save', 'delete'))"
      ") STRICT",
      "CREATE INDEX saved_by_kind ON saved_item (kind, deleted_at)",
      "CREATE INDEX saved_pending ON saved_item (pending)",
      "CREATE TABLE saved_history ("
      " query TEXT NOT NULL,"
      " answer TEXT NOT NULL DEFAULT '',"
      " created_at TEXT NOT NULL,"
      " PRIMARY KEY (query, created_at)"
      ") STRICT",
  };
  m[11].statements = {"ALTER TABLE saved_history ADD COLUMN results TEXT NOT NULL DEFAULT '[]'"};
  m[12].statements = {
      "ALTER TABLE file ADD COLUMN content_hash_recipe INTEGER",
      "CREATE INDEX file_needs_hash ON file (id) WHERE content_hash_recipe IS NULL",
  };
  // 14: sync identities and the change log. The uids are given before the
  // triggers exist, so giving them logs nothing.
  m[13].statements = {
      "ALTER TABLE category ADD COLUMN uid TEXT",
      "ALTER TABLE note ADD COLUMN uid TEXT",
      "UPDATE category SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL",
      "UPDATE note SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL",
      "CREATE UNIQUE INDEX category_by_uid ON category (uid)",
      "CREATE UNIQUE INDEX note_by_uid ON note (uid)",
      "CREATE TABLE sync_outbox ("
      " entity TEXT NOT NULL CHECK (entity IN ('category', 'file_category', 'file_tag', 'note')),"
      " gone INTEGER NOT NULL DEFAULT 0,"
      " local_id INTEGER,"
      " file_id INTEGER,"
      " other_id INTEGER,"
      " uid TEXT,"
      " queued_at TEXT NOT NULL"
      ") STRICT",
      "CREATE UNIQUE INDEX sync_outbox_key ON sync_outbox"
      " (entity, ifnull(local_id, -1), ifnull(file_id, -1), ifnull(other_id, -1))",
  };
  addLogTriggers(m[13].statements, Guard::None);
  m[14].statements = {
      "CREATE TABLE excluded_dir ("
      " id INTEGER PRIMARY KEY,"
      " folder_grant_id INTEGER NOT NULL REFERENCES folder_grant(id) ON DELETE CASCADE,"
      " dir_path TEXT NOT NULL,"
      " excluded_at INTEGER NOT NULL,"
      " UNIQUE (folder_grant_id, dir_path)"
      ") STRICT",
  };
  // Every folder excluded before keeps being skipped.
  m[15].statements = {
      "ALTER TABLE excluded_dir RENAME TO folder_rule",
      "ALTER TABLE folder_rule ADD COLUMN mode TEXT NOT NULL DEFAULT 'skip'",
      "ALTER TABLE folder_rule RENAME COLUMN excluded_at TO decided_at",
  };
  m[16].statements = {
      "ALTER TABLE file ADD COLUMN searchable INTEGER NOT NULL DEFAULT 1",
      "CREATE INDEX file_set_aside ON file (dir_path) WHERE searchable = 0",
  };
  // 18: filing sync; the change log learns to stand aside while remote changes are applied.
  m[17].statements = {
      "ALTER TABLE category ADD COLUMN name_hash TEXT",
      "ALTER TABLE category ADD COLUMN synced_at TEXT",
      "ALTER TABLE category ADD COLUMN pending_parent_uid TEXT",
      "CREATE TABLE filing_inbox ("
      " entity TEXT NOT NULL CHECK (entity IN ('file_category', 'file_tag')),"
      " gone INTEGER NOT NULL DEFAULT 0,"
      " content_hash TEXT NOT NULL,"
      " category_uid TEXT,"
      " tag_group TEXT,"
      " name_hash TEXT,"
      " arrived_at TEXT NOT NULL"
      ") STRICT",
      "CREATE UNIQUE INDEX filing_inbox_key ON filing_inbox"
      " (entity, content_hash, ifnull(category_uid, ''), ifnull(tag_group, ''), ifnull(name_hash, ''))",
      "CREATE TABLE category_alias ("
      " uid TEXT PRIMARY KEY,"
      " category_id INTEGER NOT NULL REFERENCES category(id) ON DELETE CASCADE"
      ") STRICT",
      "CREATE INDEX file_by_content_hash ON file (content_hash) WHERE content_hash IS NOT NULL",
  };
  addDropLogTriggers(m[17].statements);
  addLogTriggers(m[17].statements, Guard::SyncApplying);
  m[18].statements = {
      "DROP INDEX file_set_aside",
      "CREATE INDEX file_set_aside ON file (folder_grant_id, dir_path) WHERE searchable = 0",
  };
  // 20: everything that exists is queued once for the first sync; notes are not.
  m[19].statements = {
      "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at)"
      " SELECT 'category', 0, id, datetime('now') FROM category",
      "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at)"
      " SELECT 'file_category', 0, file_id, category_id, datetime('now') FROM file_category",
      "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at)"
      " SELECT 'file_tag', 0, file_id, tag_id, datetime('now') FROM file_tag",
  };
  m[20].statements = {
      "CREATE TABLE announced_membership ("
      " file_id INTEGER NOT NULL REFERENCES file(id) ON DELETE CASCADE,"
      " category_id INTEGER NOT NULL REFERENCES category(id) ON DELETE CASCADE,"
      " announced_at TEXT NOT NULL,"
      " PRIMARY KEY (file_id, category_id)"
      ") STRICT",
      "CREATE INDEX announced_membership_by_category ON announced_membership (category_id)",
  };
  m[21].statements = {
      "CREATE INDEX filing_inbox_by_category ON filing_inbox (category_uid) WHERE entity = 'file_category'",
  };
  m[22].statements = {"ALTER TABLE category ADD COLUMN enc_name TEXT"};
  // 24: notes get detachable anchors (target_key). Dropping the old table drops
  // its triggers; they are made again on the new one.
  m[23].statements = {
      "CREATE TABLE note_v24 ("
      " id INTEGER PRIMARY KEY,"
      " uid TEXT,"
      " target_kind TEXT NOT NULL CHECK (target_kind IN ('file', 'category', 'image', 'none')),"
      " target_id INTEGER,"
      " target_key TEXT,"
      " page_no INTEGER,"
      " x INTEGER,"
      " y INTEGER,"
      " w INTEGER,"
      " h INTEGER,"
      " text TEXT NOT NULL,"
      " created_at INTEGER NOT NULL,"
      " updated_at INTEGER NOT NULL,"
      " base_updated_at INTEGER,"
      " base_text_hash TEXT,"
      " CHECK ((target_kind = 'none') = (target_id IS NULL AND target_key IS NULL)),"
      " CHECK (target_kind = 'none' OR target_id IS NOT NULL OR target_key IS NOT NULL)"
      ") STRICT",
      "INSERT INTO note_v24 (id, uid, target_kind, target_id, page_no, x, y, w, h, text, created_at, updated_at)"
      " SELECT id, uid, target_kind, target_id, page_no, x, y, w, h, text, created_at, updated_at FROM note",
      "DROP TABLE note",
      "ALTER TABLE note_v24 RENAME TO note",
      "CREATE INDEX note_by_target ON note (target_kind, target_id)",
      "CREATE UNIQUE INDEX note_by_uid ON note (uid)",
      "CREATE INDEX note_by_key ON note (target_kind, target_key)",
  };
  addLogTriggers(m[23].statements, Guard::None, "note");
  m[24].statements = {
      "ALTER TABLE note ADD COLUMN enc_text TEXT",
      "ALTER TABLE note ADD COLUMN conflict_enc_text TEXT",
      "ALTER TABLE note ADD COLUMN conflict_text TEXT",
      "ALTER TABLE note ADD COLUMN conflict_updated_at INTEGER",
  };
  // 26: notes get a scope and can point at the service's answers and citations.
  m[25].statements = {
      "CREATE TABLE note_v26 ("
      " id INTEGER PRIMARY KEY,"
      " uid TEXT,"
      " scope TEXT NOT NULL DEFAULT 'private' CHECK (scope IN ('private', 'vantorel')),"
      " target_kind TEXT NOT NULL"
      " CHECK (target_kind IN ('file', 'category', 'image', 'none', 'answer', 'citation')),"
      " target_id INTEGER,"
      " target_key TEXT,"
      " context_label TEXT,"
      " page_no INTEGER,"
      " x INTEGER,"
      " y INTEGER,"
      " w INTEGER,"
      " h INTEGER,"
      " text TEXT NOT NULL,"
      " enc_text TEXT,"
      " conflict_enc_text TEXT,"
      " conflict_text TEXT,"
      " conflict_updated_at INTEGER,"
      " created_at INTEGER NOT NULL,"
      " updated_at INTEGER NOT NULL,"
      " base_updated_at INTEGER,"
      " base_text_hash TEXT,"
      " CHECK ((target_kind = 'none') = (target_id IS NULL AND target_key IS NULL)),"
      " CHECK (target_kind = 'none' OR target_id IS NOT NULL OR target_key IS NOT NULL),"
      " CHECK (target_kind NOT IN ('answer', 'citation') OR target_id IS NULL)"
      ") STRICT",
      "INSERT INTO note_v26 (id, uid, target_kind, target_id, target_key, page_no, x, y, w, h, text, enc_text,"
      " conflict_enc_text, conflict_text, conflict_updated_at, created_at, updated_at, base_updated_at,"
      " base_text_hash)"
      " SELECT id, uid, target_kind, target_id, target_key, page_no, x, y, w, h, text, enc_text,"
      " conflict_enc_text, conflict_text, conflict_updated_at, created_at, updated_at, base_updated_at,"
      " base_text_hash FROM note",
      "DROP TABLE note",
      "ALTER TABLE note_v26 RENAME TO note",
      "CREATE INDEX note_by_target ON note (target_kind, target_id)",
      "CREATE UNIQUE INDEX note_by_uid ON note (uid)",
      "CREATE INDEX note_by_key ON note (target_kind, target_key)",
      "CREATE INDEX note_by_scope ON note (scope, updated_at)",
  };
  addLogTriggers(m[25].statements, Guard::None, "note");
  addDropLogTriggers(m[26].statements, "note", /*ifExists=*/true);
  addLogTriggers(m[26].statements, Guard::SyncApplying, "note");
  // 28: a conflict kept encrypted needs no plain copy; clearing it is not a change to send.
  m[27].statements = {
      kSetApplying,
      "UPDATE note SET conflict_text = NULL WHERE conflict_enc_text IS NOT NULL AND conflict_enc_text <> ''",
      kEndApplying,
  };
  // 29: a uid "<uid>~<n>" names the note it superseded; this is bookkeeping, not a change to send.
  m[28].statements = {
      "ALTER TABLE note ADD COLUMN base_target_kind TEXT",
      "ALTER TABLE note ADD COLUMN base_target_key TEXT",
      "ALTER TABLE note ADD COLUMN conflict_target_kind TEXT",
      "ALTER TABLE note ADD COLUMN conflict_target_key TEXT",
      "ALTER TABLE note ADD COLUMN conflict_target_id INTEGER",
      "ALTER TABLE note ADD COLUMN conflict_page_no INTEGER",
      "ALTER TABLE note ADD COLUMN superseded_by TEXT",
      kSetApplying,
      "UPDATE note SET superseded_by = substr(uid, 1, instr(uid, '~') - 1) WHERE instr(uid, '~') > 1",
      kEndApplying,
  };
  // Every history entry stored before came from the service.
  m[29].statements = {
      "ALTER TABLE saved_history ADD COLUMN origin TEXT NOT NULL DEFAULT 'vantorel'",
      "ALTER TABLE saved_history ADD COLUMN pending TEXT NOT NULL DEFAULT ''",
  };
  m[30].statements = {
      "ALTER TABLE category ADD COLUMN enc_desc TEXT",
      "ALTER TABLE category ADD COLUMN desc_synced TEXT",
  };
  m[31].statements = {"ALTER TABLE index_job ADD COLUMN progress_mark INTEGER"};
  // 33: nothing.
  // 34: what the indexing counts ask of every file, kept on the file row by
  // triggers in the same statement that changes it: its number of passages,
  // the model of its meaning vector, and of its jobs whether the quick read
  // failed, how often the deep read was tried and whether the meaning pass is
  // done. file_by_status then answers those counts from the index alone.
  m[33].statements = {
      "ALTER TABLE file ADD COLUMN passages INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE file ADD COLUMN vector_model TEXT",
      "ALTER TABLE file ADD COLUMN quick_failed INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE file ADD COLUMN deep_attempts INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE file ADD COLUMN meaning_done INTEGER NOT NULL DEFAULT 0",
      "UPDATE file SET passages = (SELECT count(*) FROM chunk WHERE chunk.file_id = file.id)"
      " WHERE EXISTS (SELECT 1 FROM chunk WHERE chunk.file_id = file.id)",
      "UPDATE file SET vector_model = (SELECT model FROM file_vec WHERE file_vec.file_id = file.id)"
      " WHERE EXISTS (SELECT 1 FROM file_vec WHERE file_vec.file_id = file.id)",
      "DROP TRIGGER chunk_chars_insert",
      "DROP TRIGGER chunk_chars_delete",
      "DROP TRIGGER chunk_chars_update",
      "CREATE TRIGGER chunk_counts_insert AFTER INSERT ON chunk BEGIN"
      " UPDATE file SET total_chars = total_chars + NEW.n_chars, passages = passages + 1 WHERE id = NEW.file_id;"
      " END",
      "CREATE TRIGGER chunk_counts_delete AFTER DELETE ON chunk BEGIN"
      " UPDATE file SET total_chars = total_chars - OLD.n_chars, passages = passages - 1 WHERE id = OLD.file_id;"
      " END",
      "CREATE TRIGGER chunk_counts_update AFTER UPDATE OF n_chars, file_id ON chunk BEGIN"
      " UPDATE file SET total_chars = total_chars - OLD.n_chars, passages = passages - 1 WHERE id = OLD.file_id;"
      " UPDATE file SET total_chars = total_chars + NEW.n_chars, passages = passages + 1 WHERE id = NEW.file_id;"
      " END",
      // A file has at most one vector (file_id is its key).
      "CREATE TRIGGER file_vec_model_insert AFTER INSERT ON file_vec BEGIN"
      " UPDATE file SET vector_model = NEW.model WHERE id = NEW.file_id;"
      " END",
      "CREATE TRIGGER file_vec_model_delete AFTER DELETE ON file_vec BEGIN"
      " UPDATE file SET vector_model = NULL WHERE id = OLD.file_id;"
      " END",
      "CREATE TRIGGER file_vec_model_update AFTER UPDATE OF model, file_id ON file_vec BEGIN"
      " UPDATE file SET vector_model = NULL WHERE id = OLD.file_id AND OLD.file_id <> NEW.file_id;"
      " UPDATE file SET vector_model = NEW.model WHERE id = NEW.file_id AND vector_model IS NOT NEW.model;"
      " END",
  };
  addJobMirrors(m[33].statements);
  m[33].statements.insert(m[33].statements.end(), {
      "DROP INDEX file_by_status",
      "CREATE INDEX file_by_status ON file (index_status, present, primary_file_id, searchable, page_count,"
      " deep_pages, passages, quick_failed, deep_attempts, meaning_done, vector_model, content_hash_recipe)",
      "CREATE INDEX index_job_by_file ON index_job (file_id, pass, state, attempts, not_before)",
      "CREATE INDEX index_job_by_error ON index_job (state, last_error)",
      "CREATE INDEX file_vec_by_model ON file_vec (model)",
  });
  // 35: each passage's file by the passage's id, from a small index: a
  // keyword search looks up the file of every passage that matches, and the
  // passages themselves are wide rows (their gzip text).
  m[34].statements = {"CREATE INDEX chunk_file_by_id ON chunk (id, file_id)"};
  // 36: passage ids set aside for a big store, whose search rows are written
  // under them in short transactions before its passages are.
  m[35].statements = {
      "CREATE TABLE chunk_staged ("
      " first_id INTEGER PRIMARY KEY,"
      " file_id INTEGER NOT NULL,"
      " count INTEGER NOT NULL,"
      " written INTEGER NOT NULL DEFAULT 0"
      ") STRICT",
  };
  // 37: passages removed by a big store, whose search rows are removed after
  // its transaction, in short transactions of their own; their ids stay
  // taken until then. And the full-text index no longer rewrites a level of
  // its segments as soon as a tenth of their rows are removed: one such
  // rewrite, in whichever short transaction came upon it, held the write
  // lock for as long as the removal did in one. Removed rows still go when
  // their segments are merged as new rows come.
  m[36].statements = {
      "CREATE TABLE chunk_dropped ("
      " first_id INTEGER PRIMARY KEY,"
      " count INTEGER NOT NULL"
      ") STRICT",
      "INSERT INTO chunk_fts (chunk_fts, rank) VALUES ('deletemerge', 0)",
  };
  return m;
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> kList = buildMigrations();
  return kList;
}

void refuseNewerVersion(int storedVersion, int newestVersion) {
  if (storedVersion > newestVersion)
    throw UserError(QStringLiteral("Database is version %1, newer than this build (%2)")
                        .arg(storedVersion)
                        .arg(newestVersion));
}

void applyMigrations(sqlite::Connection& connection, int storedVersion, std::span<const Migration> list) {
  const int target = static_cast<int>(list.size());
  refuseNewerVersion(storedVersion, target);
  if (storedVersion == target) return;
  // A negative version was never written by us: start from the beginning,
  // which fails (and rolls back) on a file that already has tables.
  storedVersion = std::max(storedVersion, 0);
  sqlite::Transaction transaction(connection);
  for (int index = storedVersion; index < target; ++index)
    for (const std::string& statement : list[static_cast<size_t>(index)].statements) connection.exec(statement);
  // The version moves with the schema in the same transaction: a crash can
  // never leave a migrated schema under the old version number.
  connection.exec("PRAGMA user_version = " + std::to_string(target));
  transaction.commit();
}

}  // namespace cartolan
