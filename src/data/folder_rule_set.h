// The read or skip decisions for the folders of one granted folder. A rule holds
// for its folder and everything below it until a deeper rule says otherwise, so
// the user can skip a whole collection and read one folder inside it again.
//
// Folder paths are relative to the grant's top folder: names joined by "/", no
// leading or trailing "/"; "" is the top folder itself. FolderRuleSet is an
// immutable value (safe to share between threads); editing builds a new set.
#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace cartolan {

enum class FolderMode { read, skip };

// "read" or "skip": the stored form of a mode.
QString toText(FolderMode mode);

// The mode of a stored text: "skip" is skip, any other text reads, so an
// unknown mode never hides files.
FolderMode folderModeFromText(const QString& text);

class FolderRuleSet {
 public:
  using Rule = std::pair<QString, FolderMode>;

  // The empty set: every folder is read.
  FolderRuleSet() = default;
  // Rules in insertion order; a path given twice keeps its first place and its last mode.
  explicit FolderRuleSet(const QList<Rule>& rules);

  // True when rulePath is "" or folderPath is rulePath or lies below it
  // ("Work" covers "Work" and "Work/2024", never "Workshop").
  static bool covers(const QString& rulePath, const QString& folderPath);

  // The mode of the longest rule that covers the folder; read when none does.
  FolderMode modeFor(const QString& folderPath) const;

  // The given folders whose mode is skip, in the given order.
  QStringList skippedAmong(const QStringList& folderPaths) const;
  // The given folders whose mode is read, in the given order.
  QStringList readAmong(const QStringList& folderPaths) const;

  // A set with the same mode for every folder and no rule that merely repeats
  // what its nearest covering rule (or the default read) already says.
  FolderRuleSet pruned() const;

  // The set holds no rule.
  bool isEmpty() const { return m_rules.isEmpty(); }
  // The rules in insertion order.
  const QList<Rule>& rules() const { return m_rules; }

  // Equal when both hold the same rules, in any order. By content, not meaning:
  // a set and its pruned form can differ.
  bool operator==(const FolderRuleSet& other) const;

  // "FolderRuleSet({Work: skip, Work/Keep: read})".
  QString toString() const;

 private:
  QList<Rule> m_rules;
};

// Independent of the rules' order, so equal sets hash alike.
size_t qHash(const FolderRuleSet& set, size_t seed = 0) noexcept;

}  // namespace cartolan
