// The folders of a granted folder (or of every grant) as a tree for the two
// folder screens, built from per-folder file counts, and the read/skip tick
// logic of the per-grant folder screen over a FolderRuleSet.
//
// A FolderNode tree never changes once built, except for the cached totals, so
// a tree belongs to one thread (the screens' thread) at a time.
#pragma once

#include "data/folder_rule_set.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstddef>
#include <iterator>
#include <optional>

namespace cartolan {

// The state of a folder's tick box.
enum class Tick { on, off, mixed };

class FolderNode {
 public:
  // Children are kept in the order given; buildFolderTree gives them sorted.
  FolderNode(QString path, QString name, qint64 files, QList<FolderNode> children = {});

  // Relative folder path; "" for the top of the tree.
  const QString& path() const { return m_path; }
  // The text shown for the folder: the last part of its path, or the top's own name.
  const QString& name() const { return m_name; }
  // Files directly in this folder.
  qint64 files() const { return m_files; }
  const QList<FolderNode>& children() const { return m_children; }

  // Files of this folder and every folder below it; worked out on the first
  // call and then kept, because rows ask for it on every redraw.
  qint64 totalFiles() const;

  // The node and every node below it in pre-order (a node, then each child's
  // sequence in child order), produced one by one so a walk can stop early.
  // The range refers to this node, which must outlive it.
  class PreOrder;
  PreOrder selfAndDescendants() const;

 private:
  QString m_path;
  QString m_name;
  qint64 m_files = 0;
  QList<FolderNode> m_children;
  mutable std::optional<qint64> m_total;
};

class FolderNode::PreOrder {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = FolderNode;
    using difference_type = std::ptrdiff_t;
    using pointer = const FolderNode*;
    using reference = const FolderNode&;

    iterator() = default;
    explicit iterator(const FolderNode* root) { m_pending.append(root); }
    reference operator*() const { return *m_pending.last(); }
    pointer operator->() const { return m_pending.last(); }
    iterator& operator++();
    void operator++(int) { ++*this; }
    // Only meant for comparing with end().
    bool operator==(const iterator& other) const { return m_pending.size() == other.m_pending.size(); }

   private:
    // Nodes still to visit, the next one last.
    QList<const FolderNode*> m_pending;
  };

  explicit PreOrder(const FolderNode* root) : m_root(root) {}
  iterator begin() const { return iterator(m_root); }
  iterator end() const { return iterator(); }

 private:
  const FolderNode* m_root;
};

// The tree of a map from folder path to file count. The top node has the path
// "", the given name and the count of "" (0 when absent). Every path becomes a
// node; folders without files of their own that lie above counted ones get a
// node with 0 files. Children are sorted by lower-cased name, in code-unit order.
FolderNode buildFolderTree(const QMap<QString, qint64>& counts, const QString& rootName);

// on when the node and everything below it is read, off when all of it is
// skipped, mixed otherwise. Stops at the first node that makes it mixed.
Tick tickOf(const FolderNode& node, const FolderRuleSet& rules);

// The pruned rule set after the user taps the node's box: a fully read folder
// becomes skipped with everything below it; a skipped or partly skipped one
// becomes read with everything below it. Rules outside the node's subtree stay.
FolderRuleSet toggle(const FolderNode& node, const FolderRuleSet& rules);

}  // namespace cartolan
