/*
 * Works out which files belong to a category, and creates, changes and deletes categories and
 * their rules. A file is a member through a stored link or through a rule: a folder rule becomes a
 * condition on the file's folder, a keyword rule a call from SQL back into KeywordRule::matches.
 * For one category the path runs from subtreeIds over ruleRows and takeRules to memberPredicate,
 * whose SQL fragment the listings, counts, scopes and index priorities share. summariseAll answers
 * for all categories at once with SQL of its own, which has to read the rules in the same way.
 * registerSqlFunctions must have run on the connection before a statement with a keyword test is
 * prepared.
 */
#include "data/category_repository.h"

#include <QSet>
#include <algorithm>
#include <span>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "data/sqlite/placeholders.h"
#include "data/sqlite/statement.h"
#include "data/sqlite/transaction.h"
#include "data/text_folding.h"
#include "data/user_error.h"

namespace cartolan {

namespace {

// The upsert in prioritise keeps the smaller of the stored and the new value: a job waiting at 100
// comes down to 50, one already at 10 stays there.
constexpr int kPrioritisedPriority = 50;
// A file of a folder being removed is gone for the user, though its row goes
// later (FileRepository::markForRemoval).
constexpr char kInKeptFolder[] = "f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)";

// The word form of a text: folded for comparison, cut at every run of
// characters that are neither letters nor digits, and framed by single spaces
// (" tax return "), so that a substring test of two word forms matches whole
// words only. Empty when no letter or digit is left.
QString spaced(const QString& text) {
  const QString folded = foldForCompare(text);
  QString out;
  out.reserve(folded.size() + 2);
  // Starting inside a gap gives the first word its leading space, and a run of separators leaves
  // only one space: "a -- b" becomes " a b ".
  bool gap = true;
  for (qsizetype i = 0; i < folded.size(); ++i) {
    // Whole code points: a letter above U+FFFF is taken with both its halves.
    const bool pair = folded[i].isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate();
    const char32_t c = pair ? QChar::surrogateToUcs4(folded[i], folded[i + 1]) : folded[i].unicode();
    const qsizetype length = pair ? 2 : 1;
    if (QChar::isLetterOrNumber(c)) {
      if (gap) out.append(QLatin1Char(' '));
      gap = false;
      out.append(folded.constData() + i, length);
    } else {
      gap = true;
    }
    // The loop's own step passes one code unit, so this adds one more only after a surrogate pair.
    i += length - 1;
  }
  // Text without a word stays empty rather than becoming a lone space; callers rely on isEmpty to
  // pass over such text.
  if (!out.isEmpty()) out.append(QLatin1Char(' '));
  return out;
}

// An argument of cartolan_keyword read as text or NULL, as SQLite would convert it.
std::optional<QString> textArgument(const sqlite::Value& value) {
  // NULL is kept apart from empty text because KeywordRule::matches treats them differently:
  // without a keyword list nothing matches, while a missing name, title or author only counts as
  // empty.
  return std::visit(
      [](const auto& v) -> std::optional<QString> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return std::nullopt;
        else if constexpr (std::is_same_v<T, qint64>) return QString::number(v);
        else if constexpr (std::is_same_v<T, double>) return QString::number(v, 'g', 15);
        else if constexpr (std::is_same_v<T, QString>) return v;
        else return QString::fromUtf8(v);
      },
      value);
}

// "(" + the ids' placeholders + ")" for an IN test.
QString inList(const QList<qint64>& ids) {
  // Only placeholders go into the SQL, so the same ids must be bound, in this order, at this place
  // in the statement. Callers pass at least one id: subtreeIds returns the id it was given, and
  // ruleRows returns early on an empty list.
  return QStringLiteral("(") + QString::fromStdString(sqlite::placeholders(ids.size())) + QStringLiteral(")");
}

void append(std::vector<sqlite::Value>& arguments, const QList<qint64>& ids) {
  for (qint64 id : ids) arguments.emplace_back(id);
}

sqlite::Statement prepared(sqlite::Connection& connection, const QString& sql, const std::vector<sqlite::Value>& arguments) {
  sqlite::Statement statement = connection.prepare(sql.toStdString());
  statement.bindValues(arguments);
  return statement;
}

// The statement is expected to yield a single count in its first column; no row at all reads as 0.
qint64 countOf(sqlite::Connection& connection, const QString& sql, const std::vector<sqlite::Value>& arguments) {
  sqlite::Statement statement = prepared(connection, sql, arguments);
  return statement.step() ? statement.row().integer(0) : 0;
}

// The distinct non-empty paths, in their first order, as recursive rule values.
QStringList wantedRuleValues(const QStringList& paths) {
  QStringList values;
  for (const QString& path : paths) {
    if (path.isEmpty()) continue;
    const QString value = FolderRule::forFolder(path);
    if (!values.contains(value)) values << value;
  }
  return values;
}

// SQLite may store a value of another type than the column declares, so the type is checked before
// the value is read. The first mismatch throws a UserError that names the column.
void requireType(const sqlite::Row& row, const char* column, std::initializer_list<sqlite::ValueType> allowed) {
  const sqlite::ValueType type = row.type(column);
  for (sqlite::ValueType ok : allowed)
    if (type == ok) return;
  throw UserError(QStringLiteral("A stored category could not be read: its %1 has the wrong type.")
                      .arg(QString::fromLatin1(column)));
}

}  // namespace

// --- Category ---------------------------------------------------------------

Category Category::fromRow(const sqlite::Row& row) {
  using sqlite::ValueType;
  // Seven columns are checked although only the id and the name are kept, so a damaged row is
  // reported instead of half read. The queries that feed this select every column for that reason.
  requireType(row, "id", {ValueType::Integer});
  requireType(row, "name", {ValueType::Text});
  requireType(row, "parent_id", {ValueType::Integer, ValueType::Null});
  requireType(row, "description", {ValueType::Text, ValueType::Null});
  requireType(row, "notes", {ValueType::Text, ValueType::Null});
  requireType(row, "synced_at", {ValueType::Text, ValueType::Null});
  requireType(row, "sort", {ValueType::Integer});
  return Category{row.integer("id"), row.text("name")};
}

// --- FolderRule -------------------------------------------------------------

std::optional<FolderRule> FolderRule::parse(qint64 id, const QString& value) {
  QString folder;
  bool recursive = false;
  if (value.endsWith(QLatin1String("/**"))) {
    folder = value.chopped(3);
    recursive = true;
  } else if (value.endsWith(QLatin1String("/*"))) {
    folder = value.chopped(2);
  } else {
    return std::nullopt;
  }
  if (folder.isEmpty()) return std::nullopt;
  return FolderRule{id, value, folder, recursive};
}

// The inverse of parse for recursive rules. categoryForFolder and setFolders compare stored values
// with this text letter by letter, so another spelling would no longer find the rules already
// stored.
QString FolderRule::forFolder(const QString& path) { return path + QStringLiteral("/**"); }

// The folder travels as a bound argument, never inside the text, so quotes or wildcard characters
// in a path have no effect. The alias does go into the text as it is.
SqlFragment FolderRule::predicate(const QString& alias) const {
  if (recursive) return folderRangeFragment(alias, folder);
  return SqlFragment{alias + QStringLiteral(".dir_path = ?"), {folder}};
}

// --- KeywordRule ------------------------------------------------------------

QStringList KeywordRule::keywordsOf(const QString& value) {
  // The word form only decides whether a piece counts; what is returned keeps its own spelling.
  // "Tax, --, VAT 2024" gives "Tax" and "VAT 2024". An empty result makes takeRules file the rule
  // under the unparsed ones.
  QStringList keywords;
  for (const QString& piece : value.split(QLatin1Char(',')))
    if (!spaced(piece).isEmpty()) keywords << piece.trimmed();
  return keywords;
}

// One keyword of the comma-separated list is enough, and a keyword of several words must appear as
// neighbouring words in that order. "Tax_Return.pdf" has the word form " tax return ", which
// contains " tax "; "taxes.pdf" gives " taxes ", which does not.
bool KeywordRule::matches(const std::optional<QString>& displayName, const std::optional<QString>& title,
                          const std::optional<QString>& author, const std::optional<QString>& keywordList) {
  if (!keywordList) return false;
  QString name = displayName.value_or(QString());
  // The extension is no word of the file's; a name that begins with its only
  // "." (".profile") is kept whole.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Only the last part goes: "report.2024.pdf" is searched as "report.2024". A name without a dot
  // gives -1 here and is left alone too.
  if (dot > 0) name.truncate(dot);
  const QString haystack =
      spaced(name + QLatin1Char(' ') + title.value_or(QString()) + QLatin1Char(' ') + author.value_or(QString()));
  if (haystack.isEmpty()) return false;
  for (const QString& piece : keywordList->split(QLatin1Char(','))) {
    const QString needle = spaced(piece);
    // The empty test is needed because every string contains the empty one: a list such as "tax,"
    // would otherwise match each file that has any word.
    if (!needle.isEmpty() && haystack.contains(needle)) return true;
  }
  return false;
}

// --- CategoryRepository -----------------------------------------------------

CategoryRepository::CategoryRepository(sqlite::Connection& connection, Clock clock)
    : m_connection(connection), m_clock(std::move(clock)) {}

// On a connection this has not been run for, SQLite refuses to prepare a statement that names
// cartolan_keyword: kMemberCounts in any case, and a memberPredicate as soon as a keyword rule
// takes part. CartolanDatabase::open sees to it through configure, while openWorkerConnection does
// not.
void CategoryRepository::registerSqlFunctions(sqlite::Connection& connection) {
  // Direct only: the function exists on the main connection alone, so a view
  // or trigger calling it would break every other connection of the file.
  connection.createFunction("cartolan_keyword", 4, {.deterministic = true, .directOnly = true},
                            [](std::span<const sqlite::Value> a) -> sqlite::Value {
                              // The order is display name, title, author, keyword list. The SQL in
                              // kMemberCounts and memberPredicate passes its four arguments in the
                              // same order.
                              const bool hit = KeywordRule::matches(textArgument(a[0]), textArgument(a[1]),
                                                                    textArgument(a[2]), textArgument(a[3]));
                              return qint64{hit ? 1 : 0};
                            });
}

// Walks down level by level, the given id first: with 2 and 3 under 1 and 4 under 2, it returns 1,
// then 2 and 3, then 4. The id is returned even when no such category exists, so the result is
// never empty. `seen` ends the walk if the stored parents form a loop.
QList<qint64> CategoryRepository::subtreeIds(qint64 id) const {
  QList<qint64> ids{id};
  QSet<qint64> seen{id};
  QList<qint64> frontier{id};
  sqlite::Statement childIds = m_connection.prepare("SELECT id FROM category WHERE parent_id = ?");
  while (!frontier.isEmpty()) {
    const QList<qint64> parents = std::exchange(frontier, {});
    for (qint64 parent : parents) {
      childIds.bind(1, parent);
      while (childIds.step()) {
        const qint64 child = childIds.row().integer(0);
        if (seen.contains(child)) continue;
        seen.insert(child);
        ids << child;
        frontier << child;
      }
    }
  }
  return ids;
}

// IS rather than = lets a null parent find the top-level categories; a comparison with = NULL is
// never true in SQL.
QList<Category> CategoryRepository::children(std::optional<qint64> parentId) const {
  sqlite::Statement query = m_connection.prepare("SELECT * FROM category WHERE parent_id IS ? ORDER BY sort, name");
  query.bind(1, parentId);
  QList<Category> categories;
  while (query.step()) categories << Category::fromRow(query.row());
  return categories;
}

std::optional<Category> CategoryRepository::byId(qint64 id) const {
  sqlite::Statement query = m_connection.prepare("SELECT * FROM category WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return Category::fromRow(query.row());
}

// An empty list returns before any SQL is built. The order by rule id is the one summariseAll
// restores by sorting, so both list a category's rules alike.
QList<CategoryRepository::RuleRow> CategoryRepository::ruleRows(const QList<qint64>& ids) const {
  QList<RuleRow> rows;
  if (ids.isEmpty()) return rows;
  std::vector<sqlite::Value> arguments;
  append(arguments, ids);
  sqlite::Statement query = prepared(
      m_connection, QStringLiteral("SELECT id, kind, value FROM category_rule WHERE category_id IN ") + inList(ids) +
                        QStringLiteral(" ORDER BY id"),
      arguments);
  while (query.step()) {
    const sqlite::Row row = query.row();
    rows << RuleRow{row.integer(0), row.text(1), row.text(2)};
  }
  return rows;
}

namespace {

// Every category's present members, counted once each over its whole subtree:
// `up` pairs each category with itself and every category above it (UNION
// ends a loop in the stored parents), `own` is what each category gathers by
// itself (its links, then its folder rules and keyword rules as
// FolderRule::parse and KeywordRule read them), and each pair is counted for
// every category above. The folder rules go by the folder index, which the
// planner might otherwise pass over for the presence index.
constexpr const char* kMemberCounts =
    "WITH RECURSIVE up (category_id, ancestor) AS ("
    "  SELECT id, id FROM category"
    "  UNION SELECT up.category_id, c.parent_id FROM up JOIN category c ON c.id = up.ancestor"
    "  WHERE c.parent_id IS NOT NULL),"
    " folder_rule (category_id, folder, recursive) AS MATERIALIZED ("
    "  SELECT category_id, substr(value, 1, length(value) - 3), 1 FROM category_rule"
    "  WHERE kind = 'glob' AND length(value) > 3 AND substr(value, -3) = '/**'"
    "  UNION ALL SELECT category_id, substr(value, 1, length(value) - 2), 0 FROM category_rule"
    "  WHERE kind = 'glob' AND length(value) > 2 AND substr(value, -2) = '/*' AND substr(value, -3) <> '/**'),"
    " folder_range (category_id, low, high) AS MATERIALIZED ("
    "  SELECT category_id, folder || '/', folder || '0' FROM folder_rule WHERE recursive = 1),"
    " own (category_id, file_id, linked) AS ("
    "  SELECT l.category_id, f.id, 1 FROM file_category l JOIN file f ON f.id = l.file_id WHERE f.present = 1"
    "  AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)"
    "  UNION ALL SELECT r.category_id, f.id, 0 FROM folder_rule r JOIN file f INDEXED BY file_by_title"
    "  ON f.dir_path = r.folder WHERE f.present = 1"
    "  AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)"
    "  UNION ALL SELECT r.category_id, f.id, 0 FROM folder_range r JOIN file f INDEXED BY file_by_title"
    "  ON f.dir_path > r.low AND f.dir_path < r.high WHERE f.present = 1"
    "  AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)"
    "  UNION ALL SELECT r.category_id, f.id, 0 FROM category_rule r JOIN file f"
    "  ON cartolan_keyword(f.display_name, f.doc_title, f.author, r.value) = 1"
    "  WHERE r.kind = 'keyword' AND f.present = 1"
    "  AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0))"
    " SELECT up.ancestor, count(DISTINCT own.file_id),"
    "  count(DISTINCT CASE WHEN own.linked = 1 THEN own.file_id END)"
    " FROM own JOIN up ON up.category_id = own.category_id GROUP BY up.ancestor";

}  // namespace

// Sorts raw rules into folder rules, keyword rules and those that cannot be read, keeping their
// order. A folder rule "docs" without a pattern and a keyword rule ", -" without a word both end
// among the unparsed ones, so they stay visible but select no file. It adds to the summary without
// clearing it, so callers pass one whose rule lists are still empty.
void CategoryRepository::takeRules(const QList<RuleRow>& rows, CategorySummary& summary) {
  for (const RuleRow& row : rows) {
    if (row.kind == QLatin1String("glob")) {
      if (std::optional<FolderRule> rule = FolderRule::parse(row.id, row.value))
        summary.folderRules << *rule;
      else
        summary.unparsedRules << row.value;
    } else {
      // A keyword rule: the only other kind the table allows.
      QStringList keywords = KeywordRule::keywordsOf(row.value);
      if (keywords.isEmpty())
        summary.unparsedRules << row.value;
      else if (row.kind == QLatin1String("keyword"))
        summary.keywordRules << KeywordRule{row.id, row.value, std::move(keywords)};
    }
  }
}

// Gives for each category what summarise works out for one, but with three queries in all and the
// trees joined in memory, so the cost in statements does not grow with the number of categories. A
// change to what counts as a member belongs in both methods.
QHash<qint64, CategorySummary> CategoryRepository::summariseAll() const {
  struct Node {
    std::optional<qint64> parent;
    bool synced = false;
    qint64 waiting = 0;
  };
  QHash<qint64, Node> nodes;
  QHash<qint64, QList<qint64>> children;
  {
    // The inner count takes only the entries waiting for the category itself, not those of the
    // categories below it; summarise counts them the same way.
    sqlite::Statement query = m_connection.prepare(
        "SELECT c.id, c.parent_id, c.synced_at IS NOT NULL,"
        " (SELECT count(*) FROM filing_inbox i WHERE i.entity = 'file_category' AND i.gone = 0"
        " AND i.category_uid = c.uid)"
        " FROM category c ORDER BY c.id");
    while (query.step()) {
      const sqlite::Row row = query.row();
      Node node{row.optionalInteger(1), row.integer(2) != 0, row.integer(3)};
      if (node.parent) children[*node.parent] << row.integer(0);
      nodes.insert(row.integer(0), node);
    }
  }
  QHash<qint64, QList<RuleRow>> rulesByCategory;
  {
    sqlite::Statement query = m_connection.prepare("SELECT id, category_id, kind, value FROM category_rule ORDER BY id");
    while (query.step()) {
      const sqlite::Row row = query.row();
      rulesByCategory[row.integer(1)] << RuleRow{row.integer(0), row.text(2), row.text(3)};
    }
  }
  QHash<qint64, std::pair<qint64, qint64>> counts;
  {
    // A recursive folder rule is split in two: equality takes the folder itself, and the range
    // takes what lies below it. For "/docs" the range runs from "/docs/" to "/docs0", as '0'
    // follows '/' in byte order, so "/docs/a" is inside while "/docs2" and "/docs-old" are
    // outside. DISTINCT counts a file once even when a link and several rules of the subtree all
    // reach it. A category without members yields no row.
    sqlite::Statement query = m_connection.prepare(kMemberCounts);
    while (query.step()) {
      const sqlite::Row row = query.row();
      counts.insert(row.integer(0), {row.integer(1), row.integer(2)});
    }
  }

  QHash<qint64, CategorySummary> summaries;
  summaries.reserve(nodes.size());
  for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
    const qint64 id = it.key();
    // The subtree as subtreeIds walks it; its rules in rule id order.
    QList<qint64> subtree{id};
    QSet<qint64> seen{id};
    // The list grows while it is walked, so the index runs until no new child turns up.
    // children.value returns a list of its own, which leaves the append inside the loop harmless.
    for (qsizetype next = 0; next < subtree.size(); ++next)
      for (qint64 child : children.value(subtree[next]))
        if (!seen.contains(child)) {
          seen.insert(child);
          subtree << child;
        }
    QList<RuleRow> rules;
    for (qint64 member : subtree) rules << rulesByCategory.value(member);
    // The rules were gathered category by category: rule 5 of a parent may stand before rule 3 of
    // its child. Sorting by id gives 3, 5, the order ruleRows reads from the database.
    std::sort(rules.begin(), rules.end(), [](const RuleRow& a, const RuleRow& b) { return a.id < b.id; });

    CategorySummary summary;
    takeRules(rules, summary);
    // A category missing from `counts` has no present member, hence the pair of zeros.
    const std::pair<qint64, qint64> count = counts.value(id, {0, 0});
    summary.memberCount = count.first;
    summary.directMemberCount = count.second;
    // Set only for a synced category that is not live and has no present linked file here. The
    // rules and the direct count are filled in above, before this line asks for them.
    summary.onlyElsewhere = it->synced && !summary.isLive() && summary.directMemberCount == 0;
    summary.waitingCount = it->waiting;
    summaries.insert(id, std::move(summary));
  }
  return summaries;
}

// The summary is only a vessel here: its other lists are thrown away. Going through takeRules
// keeps the split between readable and unreadable rules the same for all who ask.
QList<FolderRule> CategoryRepository::rulesOf(const QList<qint64>& ids) const {
  CategorySummary rules;
  takeRules(ruleRows(ids), rules);
  return rules.folderRules;
}

QList<KeywordRule> CategoryRepository::keywordRulesOf(const QList<qint64>& ids) const {
  CategorySummary rules;
  takeRules(ruleRows(ids), rules);
  return rules.keywordRules;
}

QStringList CategoryRepository::unparsedRulesOf(const QList<qint64>& ids) const {
  CategorySummary rules;
  takeRules(ruleRows(ids), rules);
  return rules.unparsedRules;
}

SqlFragment CategoryRepository::memberPredicate(qint64 id, const QString& alias, bool subtree) const {
  const QList<qint64> ids = subtree ? subtreeIds(id) : QList<qint64>{id};
  QStringList parts{alias + QStringLiteral(".id IN (SELECT file_id FROM file_category WHERE category_id IN ") +
                    inList(ids) + QStringLiteral(")")};
  SqlFragment fragment;
  append(fragment.arguments, ids);
  CategorySummary rules;
  takeRules(ruleRows(ids), rules);
  for (const FolderRule& rule : rules.folderRules) {
    SqlFragment part = rule.predicate(alias);
    parts << part.text;
    // Arguments are bound by position, so each must be added in the same turn as its piece of
    // text; swapping the two loops for only one of them would bind folders as keywords.
    fragment.arguments.insert(fragment.arguments.end(), part.arguments.begin(), part.arguments.end());
  }
  for (const KeywordRule& rule : rules.keywordRules) {
    parts << QStringLiteral("cartolan_keyword(%1.display_name, %1.doc_title, %1.author, ?) = 1").arg(alias);
    // The whole comma-separated value is one argument, since KeywordRule::matches splits it
    // itself.
    fragment.arguments.emplace_back(rule.value);
  }
  // Without the outer parentheses an AND in front would bind to the first alternative alone, and
  // files matched by a rule would escape the test for presence.
  fragment.text = QStringLiteral("(") + parts.join(QStringLiteral(" OR ")) + QStringLiteral(")");
  return fragment;
}

// The predicate must have been built for the alias f, which this statement gives the file table.
// `orderBy` is appended as it stands, so it is either empty or begins with a space.
QList<qint64> CategoryRepository::memberIds(const SqlFragment& predicate, const QString& orderBy) const {
  sqlite::Statement query =
      prepared(m_connection,
               QStringLiteral("SELECT f.id FROM file f WHERE f.present = 1 AND ") + QLatin1String(kInKeptFolder) +
                   predicate.andClause() + orderBy,
               predicate.arguments);
  QList<qint64> ids;
  while (query.step()) ids << query.row().integer(0);
  return ids;
}

QList<qint64> CategoryRepository::ownFileIds(qint64 id) const {
  return memberIds(memberPredicate(id, QStringLiteral("f"), false), QString());
}

QList<qint64> CategoryRepository::fileIds(qint64 id, FileSort sort, bool descending) const {
  return memberIds(memberPredicate(id), QStringLiteral(" ORDER BY ") + orderBy(sort, descending));
}

// The direct count takes the links of the whole subtree, not just those of this category, while
// the member count adds what the rules find. With two linked files, one of them also in a rule's
// folder beside three others, the counts are 2 and 5.
CategorySummary CategoryRepository::summarise(qint64 id) const {
  CategorySummary summary;
  const QList<qint64> ids = subtreeIds(id);
  std::vector<sqlite::Value> idArguments;
  append(idArguments, ids);
  summary.directMemberCount = countOf(
      m_connection,
      QStringLiteral("SELECT count(*) c FROM file f WHERE f.present = 1 AND ") + QLatin1String(kInKeptFolder) +
          QStringLiteral(" AND f.id IN"
                     " (SELECT file_id FROM file_category WHERE category_id IN ") +
          inList(ids) + QStringLiteral(")"),
      idArguments);
  takeRules(ruleRows(ids), summary);
  const bool synced =
      m_connection.queryValue("SELECT 1 FROM category WHERE id = ? AND synced_at IS NOT NULL", id).has_value();
  const SqlFragment members = memberPredicate(id);
  summary.memberCount =
      countOf(m_connection,
              QStringLiteral("SELECT count(*) c FROM file f WHERE f.present = 1 AND ") + QLatin1String(kInKeptFolder) +
                  members.andClause(),
              members.arguments);
  summary.onlyElsewhere = synced && !summary.isLive() && summary.directMemberCount == 0;
  // If the category does not exist, the inner select is NULL, which equals nothing, and the count
  // is 0.
  summary.waitingCount = m_connection.queryInteger(
      "SELECT count(*) c FROM filing_inbox WHERE entity = 'file_category' AND gone = 0"
      " AND category_uid = (SELECT uid FROM category WHERE id = ?)",
      id);
  return summary;
}

// The new category has no parent, so it stands at the top level. The id must be read before
// another insert on this connection replaces it.
qint64 CategoryRepository::create(const QString& name) {
  m_connection.execute("INSERT INTO category (parent_id, name, description) VALUES (?,?,?)", nullptr, name.trimmed(),
                       nullptr);
  return m_connection.lastInsertId();
}

// Returns before anything is written when no path is left, so no category without a folder arises
// from this call.
std::optional<qint64> CategoryRepository::fromFolders(const QStringList& paths, const QString& name) {
  const QStringList values = wantedRuleValues(paths);
  if (values.isEmpty()) return std::nullopt;
  const qint64 id = create(name);
  for (const QString& value : values)
    m_connection.execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?,'glob',?)", id, value);
  // Must follow the inserts: prioritise finds the files through the stored rules and would find
  // none before them.
  prioritise(id);
  return id;
}

// The category takes the last part of the path as its name: "/home/docs" gives "docs". An empty
// path yields nullopt through fromFolders.
std::optional<qint64> CategoryRepository::fromFolder(const QString& path) {
  return fromFolders({path}, path.section(QLatin1Char('/'), -1));
}

std::optional<Category> CategoryRepository::categoryForFolder(const QString& path) const {
  if (path.isEmpty()) return std::nullopt;
  const std::optional<sqlite::Value> categoryId = m_connection.queryValue(
      "SELECT category_id FROM category_rule WHERE kind = 'glob' AND value = ?", FolderRule::forFolder(path));
  // The type is tested first because std::get would throw on a value that is not an integer.
  if (!categoryId || !std::holds_alternative<qint64>(*categoryId)) return std::nullopt;
  return byId(std::get<qint64>(*categoryId));
}

void CategoryRepository::setFolders(qint64 id, const QStringList& paths) {
  const QStringList wanted = wantedRuleValues(paths);
  if (wanted.isEmpty()) return;
  sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    // The ids to delete are collected first, and the query's block ends before the deletions, so
    // no rule is removed from under a running read of the same table.
    QSet<QString> kept;
    QList<qint64> unwanted;
    {
      sqlite::Statement query =
          m_connection.prepare("SELECT id, value FROM category_rule WHERE category_id = ? AND kind = 'glob'");
      query.bind(1, id);
      while (query.step()) {
        const QString value = query.row().text(1);
        if (wanted.contains(value))
          kept.insert(value);
        else
          unwanted << query.row().integer(0);
      }
    }
    for (qint64 ruleId : unwanted) m_connection.execute("DELETE FROM category_rule WHERE id = ?", ruleId);
    for (const QString& value : wanted)
      if (!kept.contains(value))
        m_connection.execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?,'glob',?)", id, value);
  });
  prioritise(id);
}

void CategoryRepository::removeRule(qint64 ruleId) {
  m_connection.execute("DELETE FROM category_rule WHERE id = ?", ruleId);
}

void CategoryRepository::rename(qint64 id, const QString& name) {
  // name_hash is cleared in the same statement, so the value stored with the old name never stands
  // beside the new one.
  m_connection.execute("UPDATE category SET name = ?, name_hash = NULL WHERE id = ?", name.trimmed(), id);
}

// The subtree must be read before the deletion, because the parent links that lead to it go with
// the rows. Notes and waiting link changes refer to categories by a plain number beside a kind, so
// they are removed here for every id of the subtree. All of it shares one transaction: a failure
// leaves the category with its notes.
void CategoryRepository::deleteCategory(qint64 id) {
  const QList<qint64> ids = subtreeIds(id);
  std::vector<sqlite::Value> arguments;
  append(arguments, ids);
  sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    prepared(m_connection,
             QStringLiteral("DELETE FROM note WHERE target_kind = 'category' AND target_id IN ") + inList(ids), arguments)
        .execute();
    // A waiting link change of a deleted category would otherwise stay under a
    // category id that SQLite may give to the next new category.
    prepared(m_connection,
             QStringLiteral("DELETE FROM sync_outbox WHERE entity = 'file_category' AND other_id IN ") + inList(ids),
             arguments)
        .execute();
    // Names the top category alone; the ones below it depend on the foreign keys that
    // CartolanDatabase switches on for its connections.
    m_connection.execute("DELETE FROM category WHERE id = ?", id);
  });
}

// Counts the notes of the same subtree that deleteCategory removes, so the number tells what a
// deletion would take along.
qint64 CategoryRepository::noteCount(qint64 id) const {
  const QList<qint64> ids = subtreeIds(id);
  std::vector<sqlite::Value> arguments;
  append(arguments, ids);
  return countOf(m_connection,
                 QStringLiteral("SELECT count(*) c FROM note WHERE target_kind = 'category' AND target_id IN ") +
                     inList(ids),
                 arguments);
}

// Returns null for an unknown category. The name is taken once, so a later rename does not reach a
// scope already made, unlike a change of its rules. The copied repository refers to the connection
// without owning it, so the filter may only be used while that connection is open.
Scope CategoryRepository::scope(qint64 id) const {
  const std::optional<Category> category = byId(id);
  if (!category) return nullptr;
  // The builder keeps its own repository over the same connection and reads
  // the rules afresh every time, so a scope stays right after a rule changes.
  CategoryRepository repository(m_connection, m_clock);
  return std::make_shared<const ScopeFilter>(
      category->name,
      [repository = std::move(repository), id](const QString& alias) { return repository.memberPredicate(id, alias); },
      ScopeKind::category, id);
}

// Queues the category's files for their next index pass, or moves forward the jobs already
// waiting. A conflict changes only the priority and the time, so the state of an existing job is
// kept. A file with a primary_file_id is left out. The result adds up the changes of both passes.
int CategoryRepository::prioritise(qint64 id) {
  const qint64 now = m_clock();
  const SqlFragment members = memberPredicate(id);
  const QString sql =
      QStringLiteral("INSERT INTO index_job (file_id, pass, priority, state, updated_at)"
                     " SELECT f.id, ?, ?, 'queued', ? FROM file f"
                     " WHERE f.present = 1 AND f.primary_file_id IS NULL AND f.index_status = ?") +
      members.andClause() +
      QStringLiteral(" ON CONFLICT (file_id, pass) DO UPDATE SET priority = min(priority, excluded.priority),"
                     " updated_at = excluded.updated_at");
  sqlite::Statement statement = m_connection.prepare(sql.toStdString());
  int changed = 0;
  // The status picks the pass: a "pending" file gets a job for the first, a "passA" file one for
  // the second. Files with any other status get none.
  for (const auto& [pass, status] : {std::pair{IndexPass::a, "pending"}, std::pair{IndexPass::b, "passA"}}) {
    // The statement is used twice, and SQLite accepts new bindings only after a reset.
    statement.reset();
    statement.bindAll(codeOf(pass), kPrioritisedPriority, now, status);
    // The four values above fill the placeholders for pass, priority, time and status, in that
    // order, so the predicate's arguments begin at 5. A placeholder added before the member
    // condition moves this number.
    statement.bindValues(members.arguments, 5);
    changed += statement.execute();
  }
  return changed;
}

}  // namespace cartolan
