/*
 * Finds text that several different files share at their start, and builds the title and body text
 * of a file with that shared start left out. The scan first buckets files by a
 * white-space-collapsed opening, then measures the exact common prefix on longer bodies of a few
 * files from each bucket that counts. Both passes build their text through documentBodyFor with no
 * skip, so a resulting count is an offset into the body after its title is removed. A caller must
 * therefore pass the count back with the same title for the cut to land in the right place.
 */
#include "index/shared_openings.h"
#include "data/text_cut.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <exception>

#include "data/off_thread.h"
#include "data/sqlite/connection.h"
#include "index/chunk_repository.h"

namespace cartolan {

namespace {

constexpr int kBodyPassages = 8;
// An opening must be this long to be compared at all, and groups are keyed by
// its first kKeyChars characters.
constexpr int kMinOpeningChars = 100;
constexpr int kOpeningChars = 600;
constexpr int kKeyChars = 200;
constexpr int kMinDistinctSizes = 3;
constexpr int kPrefixFiles = 5;
// Also the upper bound of any skip the scan can give, since no body it compares is longer.
constexpr int kPrefixBodyChars = 4000;

QString collapseSpace(const QString& text) {
  static const QRegularExpression kSpaceRun(QStringLiteral("\\s+"));
  return QString(text).replace(kSpaceRun, QStringLiteral(" ")).trimmed();
}

}  // namespace

QString documentTitleFor(const QString& displayName) {
  static const QRegularExpression kDashRun(QStringLiteral("[_-]+"));
  QString title = displayName;
  const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
  // Above 0 rather than at least 0: ".notes" has its only dot at 0 and stays whole, and a name
  // without a dot gives -1.
  if (dot > 0) title.truncate(dot);
  title.replace(kDashRun, QStringLiteral(" "));
  return collapseSpace(title);
}

QString documentBodyFor(sqlite::Connection& connection, qint64 fileId, const std::optional<QString>& title,
                        int maxChars, int skipChars) {
  // The ids are collected first so that the statement is gone before the passages are read over
  // the same connection.
  QList<qint64> ids;
  {
    sqlite::Statement select = connection.prepare("SELECT id FROM chunk WHERE file_id = ? ORDER BY ord LIMIT ?");
    select.bindAll(fileId, kBodyPassages);
    while (select.step()) ids << select.row().integer(0);
  }
  ChunkRepository chunks(connection);
  // Widened before adding, so two large int values cannot overflow. The title is cut only after
  // gathering, so a body can end up shorter than maxChars although further passages exist.
  const qsizetype enough = qsizetype(maxChars) + qsizetype(std::max(skipChars, 0));
  QString text;
  for (qint64 id : ids) {
    if (text.size() >= enough) break;
    const QString passage = chunks.textOf(id).trimmed();
    if (passage.isEmpty()) continue;
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += passage;
  }
  // This must come before the skip, because skip counts are measured on bodies whose title is
  // already gone.
  if (title && !title->isEmpty() && text.startsWith(*title)) {
    qsizetype at = title->size();
    while (at < text.size() && text.at(at).isSpace()) ++at;
    text.remove(0, at);
  }
  if (skipChars > 0) {
    // Clearing here also guarantees that at least one character is left for the at(0) below.
    if (text.size() <= skipChars) {
      text.clear();
    } else {
      text.remove(0, skipChars);
      // Never start on the second half of a character.
      if (text.at(0).isLowSurrogate()) text.remove(0, 1);
    }
  }
  if (text.size() > maxChars) text = leftWhole(text, maxChars);
  return text;
}

int commonPrefixLength(const QList<QString>& texts) {
  // Also keeps first() from being called on an empty list.
  if (texts.size() < 2) return 0;
  qsizetype shortest = texts.first().size();
  for (const QString& text : texts) shortest = std::min(shortest, text.size());
  const QString& first = texts.first();
  qsizetype length = 0;
  // Bounded by the shortest text, so at(length) is valid in each one: "abcX" and "abcY" stop at 3.
  while (length < shortest) {
    const QChar c = first.at(length);
    if (!std::all_of(texts.begin(), texts.end(), [&](const QString& t) { return t.at(length) == c; })) break;
    ++length;
  }
  // Texts that agree on a high surrogate but not on the low one that follows
  // share no whole character there.
  if (length > 0 && first.at(length - 1).isHighSurrogate()) --length;
  return int(length);
}

SharedOpenings SharedOpenings::scan(sqlite::Connection& connection) {
  struct Candidate {
    qint64 id;
    QString title;
  };
  struct Group {
    QList<Candidate> files;
    QSet<qint64> sizes;
  };
  QList<Candidate> eligible;
  // Runs parallel to eligible: the same index means the same file.
  QList<qint64> sizes;
  {
    sqlite::Statement select = connection.prepare(
        "SELECT id, display_name, size_bytes FROM file WHERE present = 1 AND searchable = 1"
        " AND primary_file_id IS NULL AND index_status IN ('passA', 'indexed') ORDER BY id");
    while (select.step()) {
      const sqlite::Row row = select.row();
      eligible.append(Candidate{row.integer(0), documentTitleFor(row.text(1))});
      sizes.append(row.integer(2));
    }
  }

  QHash<QString, int> groupOfKey;
  QList<Group> groups;  // in the order their keys were first met
  for (qsizetype i = 0; i < eligible.size(); ++i) {
    const Candidate& file = eligible.at(i);
    QString opening;
    try {
      // Collapsed only for grouping, so files that differ just in spacing still meet under one
      // key. The prefix is later measured on uncollapsed bodies and may be shorter than the key.
      opening = collapseSpace(documentBodyFor(connection, file.id, file.title, kOpeningChars));
    } catch (const std::exception&) {
      // A file whose passages cannot be read takes no part; its own turn in
      // the pass notes the failure, and one damaged file must not stop the pass.
      continue;
    }
    if (opening.size() < kMinOpeningChars) continue;
    const QString key = leftWhole(opening, kKeyChars);
    auto found = groupOfKey.constFind(key);
    if (found == groupOfKey.constEnd()) {
      found = groupOfKey.insert(key, int(groups.size()));
      groups.append(Group{});
    }
    // Taken after the append, which may move the list's elements; the hash stores an index for the
    // same reason.
    Group& group = groups[*found];
    group.files.append(file);
    group.sizes.insert(sizes.at(i));
  }

  SharedOpenings openings;
  for (const Group& group : groups) {
    // Sizes 10, 10 and 20 make two distinct sizes and the group is passed over; 10, 20 and 30 make
    // it count.
    if (group.sizes.size() < kMinDistinctSizes) continue;
    QList<QString> bodies;
    // At most five bodies are read however large the group is, in id order because the query sorts
    // by id.
    for (const Candidate& file : group.files.mid(0, kPrefixFiles)) {
      try {
        bodies.append(documentBodyFor(connection, file.id, file.title, kPrefixBodyChars));
      } catch (const std::exception&) {
        // A damaged later passage leaves that file out of the comparison.
      }
    }
    const int prefix = commonPrefixLength(bodies);
    // Zero also results when fewer than two bodies could be read; those files get no entry and
    // skipFor gives 0.
    if (prefix < 1) continue;
    for (const Candidate& file : group.files) openings.m_skip.insert(file.id, prefix);
  }
  return openings;
}

QCoro::Task<SharedOpenings> SharedOpenings::scanOffThread(sqlite::Connection& connection,
                                                          std::chrono::milliseconds busyTimeout) {
  const QString path = connection.fileName();
  if (path.isEmpty()) co_return scan(connection);
  const int timeout = static_cast<int>(busyTimeout.count());
  // Captures only values, and the connection is opened inside, so the worker never touches the
  // caller's connection.
  auto work = [path, timeout] {
    sqlite::Connection own = sqlite::Connection::open(path);
    own.setBusyTimeout(timeout);
    return scan(own);
  };
  QCoro::Task<SharedOpenings> scanning = runOffThread(std::move(work));
  co_return co_await std::move(scanning);
}

}  // namespace cartolan
