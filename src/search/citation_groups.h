// Citation groups of the online library's items: items of the same work (same
// title and author) share one numbered group, and each item gets its label,
// "3" when its group has one passage, "3a", "3b", … when it has several. The
// service's answer cites items by position ("[4]"); relabelCitations rewrites
// those to the labels. Pure functions over values.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace cartolan {

// One item of a group.
template <typename Item>
struct GroupedPassage {
  int index = 0;  // the item's position in the input, from 0
  QString label;  // its citation label
  Item item;

  bool operator==(const GroupedPassage&) const = default;
};

// The items of one work.
template <typename Item>
struct SourceGroup {
  int number = 0;  // from 1
  // Of the group's first item.
  QString title;
  std::optional<QString> author;
  std::optional<QString> authors;
  std::optional<QString> translators;
  std::optional<int> year;
  QList<GroupedPassage<Item>> passages;  // in item order

  bool operator==(const SourceGroup&) const = default;
};

template <typename Item>
struct GroupedSources {
  QList<SourceGroup<Item>> groups;  // in the order their works were first seen
  QHash<int, QString> labels;       // item position (from 0) to its label

  bool operator==(const GroupedSources&) const = default;

  // The label of item n − 1, for a citation number n counted from 1; none
  // when there is no such item.
  std::optional<QString> labelOf(int n) const {
    const auto found = labels.constFind(n - 1);
    if (found == labels.cend()) return std::nullopt;
    return *found;
  }
  // The position of the first group holding a passage with this label.
  std::optional<int> groupOfLabel(const QString& label) const {
    for (int g = 0; g < groups.size(); ++g) {
      for (const GroupedPassage<Item>& passage : groups[g].passages)
        if (passage.label == label) return g;
    }
    return std::nullopt;
  }
};

// The label of a passage at `place` (from 0) in a group of `size` passages.
QString citationLabel(int groupNumber, int place, int size);

// Every "[n]" of one to three ASCII digits replaced by "[" + labelOf(n) + "]";
// a number without a label, and every other text, stays as it is.
QString relabelCitationsWith(const QString& text, const std::function<std::optional<QString>(int)>& labelOf);

// relabelCitationsWith for an answer that grows at its end, by the labels of
// its items (position from 0 to label): a text that holds the text read
// before, relabelled by the same labels, relabels only what it added, and
// comes back as the very string given before when it ends where that part
// did. Any other text or labels are relabelled whole.
class GrowingRelabel {
 public:
  QString read(const QString& text, const QHash<int, QString>& labels);

 private:
  QString m_text;             // the text read last
  QHash<int, QString> m_labels;
  qsizetype m_done = 0;       // its part that no longer text can relabel otherwise
  QString m_labelled;         // that part relabelled
};

// The items in groups by title and author (an absent author counts as the
// empty text), read through the five accessors.
template <typename Item>
GroupedSources<Item> groupSources(
    const QList<Item>& items, const std::type_identity_t<std::function<QString(const Item&)>>& titleOf,
    const std::type_identity_t<std::function<std::optional<QString>(const Item&)>>& authorOf,
    const std::type_identity_t<std::function<std::optional<QString>(const Item&)>>& authorsOf,
    const std::type_identity_t<std::function<std::optional<QString>(const Item&)>>& translatorsOf,
    const std::type_identity_t<std::function<std::optional<int>(const Item&)>>& yearOf) {
  GroupedSources<Item> grouped;
  QHash<QString, int> groupOfKey;
  for (int i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    const QString key = titleOf(item) + QStringLiteral("||") + authorOf(item).value_or(QString());
    auto found = groupOfKey.constFind(key);
    if (found == groupOfKey.cend()) {
      SourceGroup<Item> group;
      group.number = int(grouped.groups.size()) + 1;
      group.title = titleOf(item);
      group.author = authorOf(item);
      group.authors = authorsOf(item);
      group.translators = translatorsOf(item);
      group.year = yearOf(item);
      found = groupOfKey.insert(key, int(grouped.groups.size()));
      grouped.groups.append(std::move(group));
    }
    grouped.groups[*found].passages.append(GroupedPassage<Item>{i, QString(), item});
  }
  for (SourceGroup<Item>& group : grouped.groups) {
    const int size = int(group.passages.size());
    for (int place = 0; place < size; ++place) {
      GroupedPassage<Item>& passage = group.passages[place];
      passage.label = citationLabel(group.number, place, size);
      grouped.labels.insert(passage.index, passage.label);
    }
  }
  return grouped;
}

// The answer text with its citations by position rewritten to labels.
template <typename Item>
QString relabelCitations(const QString& text, const GroupedSources<Item>& sources) {
  return relabelCitationsWith(text, [&sources](int n) { return sources.labelOf(n); });
}

}  // namespace cartolan
