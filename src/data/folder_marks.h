// The folders picked for a category on the folder-marking screen: a set of
// marked folder paths in which a mark includes everything below it ("" marks
// everything). An immutable value; toggling builds new marks.
#pragma once

#include "data/folder_tree.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <optional>

namespace cartolan {

class FolderMarks {
 public:
  FolderMarks() = default;
  // Marks in insertion order; a path given twice is kept once.
  explicit FolderMarks(const QStringList& paths);

  // Marks after the user taps the node: a marked folder is unmarked; a folder
  // inside a marked one cannot be toggled on its own (the same marks come back);
  // otherwise the folder is marked and the marks below it are dropped.
  FolderMarks toggled(const FolderNode& node) const;

  // Some mark is the path or a folder above it (FolderRuleSet::covers).
  bool covers(const QString& path) const;
  // The path is covered without being marked itself.
  bool isInherited(const QString& path) const;
  // The longest mark other than the path itself that covers it; none when there is none.
  std::optional<QString> decidedBy(const QString& path) const;
  // on when the node is covered; mixed when a folder below it is marked; off otherwise.
  Tick tickAt(const FolderNode& node) const;

  // The marks in ascending code-unit order.
  QStringList sorted() const;
  qsizetype length() const { return m_paths.size(); }
  bool isEmpty() const { return m_paths.isEmpty(); }

  // Equal when both hold the same marks, in any order.
  bool operator==(const FolderMarks& other) const;
  // "FolderMarks({A, A/B})", in insertion order.
  QString toString() const;

 private:
  // Independent of the marks' order, so equal marks hash alike.
  friend size_t qHash(const FolderMarks& marks, size_t seed) noexcept;

  QStringList m_paths;
};

size_t qHash(const FolderMarks& marks, size_t seed = 0) noexcept;

}  // namespace cartolan
