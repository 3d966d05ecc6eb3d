/*
 * Turns per-folder file counts into a nested tree and works out tick boxes from it.
 * buildFolderTree first collects drafts in a flat list linked by index, then finish turns them
 * into nodes, children before parents. tickOf walks such a tree in pre-order against a
 * FolderRuleSet, and toggle uses that tick to choose the next set.
 */
#include "data/folder_tree.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace cartolan {

FolderNode::FolderNode(QString path, QString name, qint64 files, QList<FolderNode> children)
    : m_path(std::move(path)), m_name(std::move(name)), m_files(files), m_children(std::move(children)) {}

qint64 FolderNode::totalFiles() const {
  // Tested for presence, not for zero, so the total of an empty subtree is cached too.
  if (!m_total) {
    qint64 total = m_files;
    for (const FolderNode& child : m_children) total += child.totalFiles();
    m_total = total;
  }
  return *m_total;
}

FolderNode::PreOrder FolderNode::selfAndDescendants() const { return PreOrder(this); }

// Replaces the current node by its children, pushed last to first so that the first child comes
// next. For a top with children A and B the list goes from [top] to [B, A], and A's whole subtree
// is visited before B.
FolderNode::PreOrder::iterator& FolderNode::PreOrder::iterator::operator++() {
  const FolderNode* node = m_pending.takeLast();
  const auto& children = node->children();
  for (auto it = children.crbegin(); it != children.crend(); ++it) m_pending.append(&*it);
  return *this;
}

namespace {

// A node while the tree is being put together; children by index into the list.
struct DraftNode {
  QString path;
  QString name;
  qint64 files = 0;
  std::vector<qsizetype> children;
};

qsizetype segmentCount(const QString& path) { return path.count(QLatin1Char('/')) + 1; }

FolderNode finish(const std::vector<DraftNode>& drafts, qsizetype index) {
  const DraftNode& draft = drafts[size_t(index)];
  std::vector<std::pair<QString, qsizetype>> order;
  order.reserve(draft.children.size());
  for (qsizetype child : draft.children) order.emplace_back(drafts[size_t(child)].name.toLower(), child);
  // Names that match after lower-casing keep the order in which their drafts were made.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<FolderNode> children;
  children.reserve(qsizetype(order.size()));
  for (const auto& entry : order) children.append(finish(drafts, entry.second));
  return FolderNode(draft.path, draft.name, draft.files, std::move(children));
}

}  // namespace

FolderNode buildFolderTree(const QMap<QString, qint64>& counts, const QString& rootName) {
  std::vector<DraftNode> drafts;
  QHash<QString, qsizetype> indexOf;
  drafts.push_back(DraftNode{QString(), rootName, counts.value(QString(), 0), {}});
  indexOf.insert(QString(), 0);

  QStringList paths;
  for (auto it = counts.keyBegin(); it != counts.keyEnd(); ++it) {
    if (!it->isEmpty()) paths.append(*it);
  }
  std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
    return segmentCount(a) < segmentCount(b);
  });

  for (const QString& path : paths) {
    // Walk up to the nearest folder that has a node, then make the missing ones downwards.
    QStringList missing;
    QString at = path;
    // Ends at "" at the latest, which has a node from the start. With only "A/B/C" counted, as 3,
    // missing becomes A/B/C, A/B, A; the reverse loop then makes A and A/B with 0 files and A/B/C
    // with 3.
    while (!indexOf.contains(at)) {
      missing.append(at);
      const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
      at = slash < 0 ? QString() : at.left(slash);
    }
    qsizetype parent = indexOf.value(at);
    for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
      const QString& made = *it;
      const QString name = made.mid(made.lastIndexOf(QLatin1Char('/')) + 1);
      const qsizetype index = qsizetype(drafts.size());
      drafts.push_back(DraftNode{made, name, counts.value(made, 0), {}});
      drafts[size_t(parent)].children.push_back(index);
      indexOf.insert(made, index);
      parent = index;
    }
  }
  return finish(drafts, 0);
}

Tick tickOf(const FolderNode& node, const FolderRuleSet& rules) {
  bool sawSkipped = false;
  bool sawRead = false;
  for (const FolderNode& n : node.selfAndDescendants()) {
    if (rules.modeFor(n.path()) == FolderMode::skip) {
      sawSkipped = true;
    } else {
      sawRead = true;
    }
    if (sawSkipped && sawRead) return Tick::mixed;
  }
  return sawSkipped ? Tick::off : Tick::on;
}

// Rules at or below the node give way to a single rule for it. With Work: skip, Work/Keep: read
// and both folders in the tree, Work is mixed, so both rules go and Work: read is added; pruning
// then drops that one, as read is the default.
FolderRuleSet toggle(const FolderNode& node, const FolderRuleSet& rules) {
  const Tick tick = tickOf(node, rules);
  QList<FolderRuleSet::Rule> kept;
  for (const auto& rule : rules.rules()) {
    if (!FolderRuleSet::covers(node.path(), rule.first)) kept.append(rule);
  }
  kept.append({node.path(), tick == Tick::on ? FolderMode::skip : FolderMode::read});
  return FolderRuleSet(kept).pruned();
}

}  // namespace cartolan
