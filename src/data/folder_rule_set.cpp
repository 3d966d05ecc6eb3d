#include "data/folder_rule_set.h"

#include <QHash>

#include <algorithm>

namespace cartolan {

QString toText(FolderMode mode) {
  return mode == FolderMode::skip ? QStringLiteral("skip") : QStringLiteral("read");
}

FolderMode folderModeFromText(const QString& text) {
  return text == QLatin1String("skip") ? FolderMode::skip : FolderMode::read;
}

FolderRuleSet::FolderRuleSet(const QList<Rule>& rules) {
  QHash<QString, qsizetype> position;
  for (const Rule& rule : rules) {
    const auto it = position.constFind(rule.first);
    if (it != position.constEnd()) {
      m_rules[*it].second = rule.second;
    } else {
      position.insert(rule.first, m_rules.size());
      m_rules.append(rule);
    }
  }
}

bool FolderRuleSet::covers(const QString& rulePath, const QString& folderPath) {
  if (rulePath.isEmpty() || folderPath == rulePath) return true;
  return folderPath.size() > rulePath.size() && folderPath.startsWith(rulePath) &&
         folderPath.at(rulePath.size()) == QLatin1Char('/');
}

FolderMode FolderRuleSet::modeFor(const QString& folderPath) const {
  // Two covering rules are the folder and one of its ancestors, so they never
  // have the same length and the longest is the one nearest the folder.
  qsizetype longest = -1;
  FolderMode mode = FolderMode::read;
  for (const Rule& rule : m_rules) {
    if (rule.first.size() > longest && covers(rule.first, folderPath)) {
      longest = rule.first.size();
      mode = rule.second;
    }
  }
  return mode;
}

QStringList FolderRuleSet::skippedAmong(const QStringList& folderPaths) const {
  QStringList out;
  for (const QString& path : folderPaths) {
    if (modeFor(path) == FolderMode::skip) out.append(path);
  }
  return out;
}

QStringList FolderRuleSet::readAmong(const QStringList& folderPaths) const {
  QStringList out;
  for (const QString& path : folderPaths) {
    if (modeFor(path) != FolderMode::skip) out.append(path);
  }
  return out;
}

FolderRuleSet FolderRuleSet::pruned() const {
  // Shortest first, so every rule is judged against the rules above it that
  // survived; rules of equal length never cover each other.
  QList<Rule> byLength = m_rules;
  std::stable_sort(byLength.begin(), byLength.end(), [](const Rule& a, const Rule& b) {
    return a.first.size() < b.first.size();
  });
  FolderRuleSet result;
  for (const Rule& rule : byLength) {
    if (result.modeFor(rule.first) != rule.second) result.m_rules.append(rule);
  }
  return result;
}

bool FolderRuleSet::operator==(const FolderRuleSet& other) const {
  if (m_rules.size() != other.m_rules.size()) return false;
  // Paths are unique within a set, so a one-way check with equal sizes suffices.
  for (const Rule& rule : m_rules) {
    const bool found = std::any_of(other.m_rules.begin(), other.m_rules.end(),
                                   [&](const Rule& o) { return o == rule; });
    if (!found) return false;
  }
  return true;
}

QString FolderRuleSet::toString() const {
  QStringList parts;
  for (const Rule& rule : m_rules) parts.append(rule.first + QStringLiteral(": ") + toText(rule.second));
  return QStringLiteral("FolderRuleSet({") + parts.join(QStringLiteral(", ")) + QStringLiteral("})");
}

size_t qHash(const FolderRuleSet& set, size_t seed) noexcept {
  size_t sum = 0;
  for (const auto& rule : set.rules()) sum += qHashMulti(seed, rule.first, int(rule.second));
  return ::qHash(sum, seed);
}

}  // namespace cartolan
