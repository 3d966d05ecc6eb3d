// Categories: named collections of the user's files, kept as a tree through
// parent_id. Membership is never stored for rules; it is evaluated in SQL each
// time it is asked for. A file belongs to a category when, for the category or
// any of its descendants, it is linked directly in file_category (links come
// only from the sync client), lies in a folder of a folder rule, or has a word
// or phrase of a keyword rule in its name, title or author.
//
// A CategoryRepository is a plain object around the shared connection, made
// wherever it is needed and used on the user-interface thread only. Database
// errors pass to the caller; multi-statement changes roll back first.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

#include "data/file_sort.h"
#include "data/job_queue.h"
#include "data/scope_filter.h"
#include "data/sqlite/connection.h"

namespace cartolan {

// A category row as the lists show it.
struct Category {
  qint64 id = 0;
  QString name;

  // A synced category whose sealed name has not been opened yet.
  bool isUnnamed() const { return name.trimmed().isEmpty(); }
  bool operator==(const Category&) const = default;

  // Reads a full category row (SELECT *). Every column is checked for its type
  // even where it is not carried: a wrong one throws UserError.
  static Category fromRow(const sqlite::Row& row);
};

// A folder rule: the folder and everything below it ("<folder>/**", recursive)
// or the files directly in it ("<folder>/*").
struct FolderRule {
  qint64 id = 0;
  QString value;
  QString folder;
  bool recursive = true;

  bool operator==(const FolderRule&) const = default;

  // The rule of a stored value; none when it ends in neither suffix or its
  // folder is empty.
  static std::optional<FolderRule> parse(qint64 id, const QString& value);
  // The stored value of a recursive rule for the folder: folder + "/**".
  static QString forFolder(const QString& path);
  // The condition that the alias's dir_path fits the rule. A recursive rule
  // tests equality and the range (folder + "/", folder + "0") so that the index
  // on dir_path serves it: "Docs" holds "Docs/2023", never "Docs2" or "Docs-old".
  SqlFragment predicate(const QString& alias) const;
};

// A keyword rule: words or phrases separated by ",".
struct KeywordRule {
  qint64 id = 0;
  QString value;
  // The keywords that hold a letter or digit, trimmed, in the order written.
  QStringList keywords;

  bool operator==(const KeywordRule&) const = default;

  // The keywords of a stored value, as above; empty when none counts.
  static QStringList keywordsOf(const QString& value);
  // True when one keyword of the list occurs as whole words, in sequence, in
  // the display name without its extension, the title or the author, ignoring
  // case and the accents that folding removes. A missing list never matches.
  // The body of the SQL function cartolan_keyword.
  static bool matches(const std::optional<QString>& displayName, const std::optional<QString>& title,
                      const std::optional<QString>& author, const std::optional<QString>& keywordList);
};

struct CategorySummary {
  // Present files that belong by any means, subtree included.
  qint64 memberCount = 0;
  // Present files linked in file_category to the category or a descendant.
  qint64 directMemberCount = 0;
  // The rules of the whole subtree, by rule id.
  QList<FolderRule> folderRules;
  QList<KeywordRule> keywordRules;
  // Stored rule values that parse as no rule; they take no part in membership.
  QStringList unparsedRules;
  // Synced, without any rule in its subtree and without a directly linked
  // present file: none of its files is known on this device yet.
  bool onlyElsewhere = false;
  // Links held by the sync client until their file exists here.
  qint64 waitingCount = 0;

  // The category gathers files by rules.
  bool isLive() const { return !folderRules.isEmpty() || !keywordRules.isEmpty(); }
  bool operator==(const CategorySummary&) const = default;
};

class CategoryRepository {
 public:
  // Milliseconds since the epoch; tests pass their own clock.
  using Clock = JobQueue::Clock;

  // The connection is borrowed and must outlive this object and the scopes it makes.
  explicit CategoryRepository(sqlite::Connection& connection, Clock clock = JobQueue::systemNow);

  // Registers cartolan_keyword(display_name, doc_title, author, keywords) on a
  // connection: 1 when KeywordRule::matches, else 0. Deterministic and direct
  // only: a view, trigger or schema that calls it fails when it is used.
  static void registerSqlFunctions(sqlite::Connection& connection);

  // The category first, then its descendants breadth-first. The given id is
  // first even when no such category exists; a loop in the stored parent links
  // ends, since every id is taken once.
  QList<qint64> subtreeIds(qint64 id) const;
  // The categories under a parent (none: the top level), by sort, then name.
  QList<Category> children(std::optional<qint64> parentId) const;
  // None when no row has that id.
  std::optional<Category> byId(qint64 id) const;

  // The condition that the file row under alias belongs to the category (with
  // its subtree unless subtree is false): a parenthesised OR of the direct
  // links, the folder rules and the keyword rules, arguments in that order.
  // Says nothing about presence: callers add "f.present = 1" themselves.
  SqlFragment memberPredicate(qint64 id, const QString& alias = QStringLiteral("f"), bool subtree = true) const;
  // Present files that belong by the category's own links and rules only.
  QList<qint64> ownFileIds(qint64 id) const;
  // Present member files, subtree included, in the chosen order.
  QList<qint64> fileIds(qint64 id, FileSort sort, bool descending) const;

  // The rules of the given categories, in rule id order: the folder rules that
  // parse, the keyword rules with at least one keyword, and the values of the
  // rows that parse as neither.
  QList<FolderRule> rulesOf(const QList<qint64>& ids) const;
  QList<KeywordRule> keywordRulesOf(const QList<qint64>& ids) const;
  QStringList unparsedRulesOf(const QList<qint64>& ids) const;

  // Counts, rules and sync state of the category and its subtree. An unknown
  // id gives zero counts, empty lists and no flag.
  CategorySummary summarise(qint64 id) const;
  // summarise of every category, by id, read together: one query counts the
  // members of all categories, and the rules and sync state come from one
  // read each, so the cost does not grow with a query per category.
  QHash<qint64, CategorySummary> summariseAll() const;

  // A new top-level category with the trimmed name; returns its id.
  qint64 create(const QString& name);
  // A new category with one recursive folder rule per distinct non-empty path,
  // whose files are then moved forward in the queue; none (and nothing made)
  // when no path is left. Not one transaction: a failure after the category
  // was made leaves it with the rules stored so far.
  std::optional<qint64> fromFolders(const QStringList& paths, const QString& name);
  // fromFolders of the one path, named after its last "/"-separated segment.
  std::optional<qint64> fromFolder(const QString& path);
  // The category with the recursive folder rule of exactly that path.
  std::optional<Category> categoryForFolder(const QString& path) const;

  // Makes the category's folder rules the recursive rules of the given paths:
  // rules still wanted stay (ids unchanged), the others go, direct rules too,
  // and the missing ones are added, in one transaction; then its files are moved
  // forward. No non-empty path changes nothing.
  void setFolders(qint64 id, const QStringList& paths);
  // Deletes one rule.
  void removeRule(qint64 ruleId);
  // Sets the trimmed name and clears the name's hash, which the sync client
  // then computes anew.
  void rename(qint64 id, const QString& name);
  // Deletes the category, its subtree and the notes on any of them, in one
  // transaction. Rules, direct links and aliases go with them by cascade; the
  // links' waiting sync changes go too.
  void deleteCategory(qint64 id);
  // Notes on the category and its descendants.
  qint64 noteCount(qint64 id) const;

  // The members as a scope of kind category (label the name, id the id; its
  // fragment reads the rules afresh each time); none for an unknown id.
  Scope scope(qint64 id) const;

  // Queues the present primary member files ahead of the others at priority
  // 50: pass A for pending files, pass B for quick-read ones. An existing job
  // keeps its state and the more urgent of its priority and 50. Returns the
  // job rows inserted or changed.
  int prioritise(qint64 id);

 private:
  struct RuleRow {
    qint64 id = 0;
    QString kind;
    QString value;
  };
  QList<RuleRow> ruleRows(const QList<qint64>& ids) const;
  // The rules' parts of a summary, from the rule rows of a subtree in rule id order.
  static void takeRules(const QList<RuleRow>& rows, CategorySummary& summary);
  QList<qint64> memberIds(const SqlFragment& predicate, const QString& orderBy) const;

  sqlite::Connection& m_connection;
  Clock m_clock;
};

}  // namespace cartolan
