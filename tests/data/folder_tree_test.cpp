// The folder tree, the read/skip ticks over a rule set and the category folder marks.
#include "data/folder_marks.h"
#include "data/folder_tree.h"

#include "value_printers.h"

#include <gtest/gtest.h>

#include <QSet>

#include <random>

namespace cartolan {
namespace {

constexpr FolderMode kRead = FolderMode::read;
constexpr FolderMode kSkip = FolderMode::skip;

// The paths stay in the order the walk yields them, so comparing the whole list checks both which
// folders exist and how parents and siblings are ordered.
QStringList preOrderPaths(const FolderNode& node) {
  QStringList paths;
  for (const FolderNode& n : node.selfAndDescendants()) paths.append(n.path());
  return paths;
}

// The result points into `root`, so the tree has to outlive it. A path that isn't in the tree
// gives null, and the callers dereference at once, so they may ask only for paths the tree holds.
const FolderNode* find(const FolderNode& root, const QString& path) {
  for (const FolderNode& n : root.selfAndDescendants()) {
    if (n.path() == path) return &n;
  }
  return nullptr;
}

TEST(FolderTree, BuildsMissingParentsAndTotals) {
  // A and A/C are not in the input; they have to be made as parents of A/B and A/C/D, with no
  // files of their own.
  const FolderNode root = buildFolderTree({{"A/B", 3}, {"A/C/D", 2}}, "Documents");
  EXPECT_EQ(root.path(), "");
  EXPECT_EQ(root.name(), "Documents");
  EXPECT_EQ(root.files(), 0);
  ASSERT_EQ(root.children().size(), 1);
  const FolderNode& a = root.children()[0];
  EXPECT_EQ(a.path(), "A");
  EXPECT_EQ(a.name(), "A");
  EXPECT_EQ(a.files(), 0);
  ASSERT_EQ(a.children().size(), 2);
  EXPECT_EQ(a.children()[0].path(), "A/B");
  EXPECT_EQ(a.children()[0].files(), 3);
  EXPECT_EQ(a.children()[1].name(), "C");
  EXPECT_EQ(a.children()[1].files(), 0);
  ASSERT_EQ(a.children()[1].children().size(), 1);
  EXPECT_EQ(a.children()[1].children()[0].path(), "A/C/D");
  EXPECT_EQ(a.children()[1].children()[0].name(), "D");
  // files() is a folder's own count, totalFiles() adds everything below it: 0 + 0 + 3 + 0 + 2 = 5
  // here.
  EXPECT_EQ(root.totalFiles(), 5);
  EXPECT_EQ(a.children()[1].totalFiles(), 2);
  EXPECT_EQ(preOrderPaths(root), (QStringList{"", "A", "A/B", "A/C", "A/C/D"}));
}

TEST(FolderTree, TopCountAndChildOrder) {
  // The empty path is the top folder itself, so its 4 files become the root's own count; the total
  // is 4 + 1 + 2 + 3 + 1 + 1 = 12.
  const FolderNode root = buildFolderTree(
      {{"", 4}, {"beta", 1}, {"Alpha", 2}, {"alpha2", 3}, {"Alpha/z", 1}, {"Alpha/Y", 1}},
      "Your folders");
  EXPECT_EQ(root.files(), 4);
  EXPECT_EQ(root.totalFiles(), 12);
  // A folder's children follow it directly, which puts Alpha/Y and Alpha/z before the sibling
  // alpha2.
  EXPECT_EQ(preOrderPaths(root),
            (QStringList{"", "Alpha", "Alpha/Y", "Alpha/z", "alpha2", "beta"}));
  // Even without any folders there is a root, so a walk yields at least one node.
  const FolderNode empty = buildFolderTree({}, "Top");
  EXPECT_EQ(preOrderPaths(empty), QStringList{""});
  EXPECT_EQ(empty.totalFiles(), 0);
}

TEST(FolderTree, TicksAndTogglesOverARuleSet) {
  const FolderNode root = buildFolderTree({{"A/B", 1}, {"A/C", 1}, {"D", 1}}, "Top");
  const FolderNode& a = *find(root, "A");

  // Everything read: a tap on the root skips all; a second tap reads all again.
  const FolderRuleSet none;
  for (const FolderNode& n : root.selfAndDescendants()) EXPECT_EQ(tickOf(n, none), Tick::on);
  const FolderRuleSet allSkipped = toggle(root, none);
  EXPECT_EQ(allSkipped, FolderRuleSet({{"", kSkip}}));
  EXPECT_EQ(tickOf(root, allSkipped), Tick::off);
  // Reading is what holds without a rule, so the second tap removes the skip rule and doesn't add
  // a read rule for the root.
  EXPECT_EQ(toggle(root, allSkipped), FolderRuleSet());

  // A skipped with A/B read: A is partly read, and a tap reads all of it.
  const FolderRuleSet partly({{"A", kSkip}, {"A/B", kRead}});
  // A's own rule says skip, but A/B below it is read, so neither a full nor an empty tick would be
  // true. The root is mixed for the same reason, with D read and A/C skipped.
  EXPECT_EQ(tickOf(a, partly), Tick::mixed);
  EXPECT_EQ(tickOf(root, partly), Tick::mixed);
  EXPECT_EQ(tickOf(*find(root, "A/C"), partly), Tick::off);
  EXPECT_EQ(tickOf(*find(root, "D"), partly), Tick::on);
  EXPECT_EQ(toggle(a, partly), FolderRuleSet());

  // Rules outside the tapped folder stay.
  const FolderRuleSet dSkipped({{"D", kSkip}});
  EXPECT_EQ(toggle(a, dSkipped), FolderRuleSet({{"D", kSkip}, {"A", kSkip}}));
  // Reading one folder inside a skipped one.
  EXPECT_EQ(toggle(*find(root, "A/B"), allSkipped), FolderRuleSet({{"", kSkip}, {"A/B", kRead}}));
}

TEST(FolderMarks, CoverInheritAndDecide) {
  // AB begins with the text "A" but is not inside A; the checks on it fail if covering compares
  // bare text and ignores the "/" boundary.
  const FolderNode root = buildFolderTree({{"A/B/C", 1}, {"A/C", 1}, {"AB", 1}, {"D", 1}}, "Top");
  const FolderMarks marks(QStringList{"A"});
  // A/B is marked only through A, so a tap on it changes nothing; the mark can be taken away only
  // at A.
  EXPECT_EQ(marks.toggled(*find(root, "A/B")), marks);
  EXPECT_TRUE(marks.isInherited("A/B"));
  EXPECT_FALSE(marks.isInherited("A"));
  EXPECT_FALSE(marks.isInherited("AB"));
  // decidedBy gives the nearest marked folder strictly above. A folder's own mark doesn't count,
  // hence no answer for A itself.
  EXPECT_EQ(marks.decidedBy("A/B"), QString("A"));
  EXPECT_EQ(marks.decidedBy("A"), std::nullopt);
  EXPECT_EQ(marks.decidedBy("AB"), std::nullopt);
  EXPECT_TRUE(marks.toggled(*find(root, "A")).isEmpty());
  EXPECT_EQ(marks.tickAt(*find(root, "A/B/C")), Tick::on);
  EXPECT_EQ(marks.tickAt(*find(root, "AB")), Tick::off);

  const FolderMarks nested(QStringList{"A", "A/B"});
  EXPECT_EQ(nested.decidedBy("A/B/C"), QString("A/B"));
  EXPECT_EQ(nested.decidedBy("A/B"), QString("A"));
  // A covers A/B too, but a folder with a mark of its own is not counted as inheriting.
  EXPECT_FALSE(nested.isInherited("A/B"));

  const FolderMarks two(QStringList{"A/B", "A/C"});
  // Both children of A are marked, yet A is only mixed: a full tick needs a mark on the folder
  // itself or above it.
  EXPECT_EQ(two.tickAt(*find(root, "A")), Tick::mixed);
  EXPECT_EQ(two.tickAt(root), Tick::mixed);
  EXPECT_EQ(two.tickAt(*find(root, "D")), Tick::off);
  // Marking A makes the marks on A/B and A/C redundant, so they are dropped.
  EXPECT_EQ(two.toggled(*find(root, "A")), FolderMarks(QStringList{"A"}));
  EXPECT_EQ(two.toggled(*find(root, "D")), FolderMarks(QStringList{"A/B", "A/C", "D"}));

  // The top folder marks everything and replaces every other mark.
  const FolderMarks all = two.toggled(root);
  EXPECT_EQ(all, FolderMarks(QStringList{""}));
  // D/E is not in the tree; covers works on the path alone.
  EXPECT_TRUE(all.covers("D/E"));
  // An empty string here means that the top folder decides, which differs from no value, where
  // nothing above does.
  EXPECT_EQ(all.decidedBy("D"), QString(""));
  EXPECT_TRUE(all.toggled(root).isEmpty());
}

TEST(FolderMarks, ValueBehaviour) {
  // The second "b" is dropped, while "A" and "a" are different marks, which leaves three.
  const FolderMarks a(QStringList{"b", "A", "a", "b"});
  const FolderMarks b(QStringList{"a", "b", "A"});
  EXPECT_EQ(a.length(), 3);
  EXPECT_FALSE(a.isEmpty());
  EXPECT_TRUE(FolderMarks().isEmpty());
  EXPECT_EQ(a.sorted(), (QStringList{"A", "a", "b"}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // Compared in both directions, so that a subset can't pass as equal from either side; the next
  // check has equal sizes but a different member.
  EXPECT_NE(a, FolderMarks(QStringList{"a", "b"}));
  EXPECT_NE(FolderMarks(QStringList{"a", "b"}), a);
  EXPECT_NE(a, FolderMarks(QStringList{"a", "b", "c"}));
  EXPECT_EQ(QSet<FolderMarks>({a, b}).size(), 1);
  // The text keeps the order in which marks were first given, unlike sorted().
  EXPECT_EQ(a.toString(), "FolderMarks({b, A, a})");
}

// Random trees over names that are prefixes of each other ("a", "ab"), so a
// text prefix that is not a folder above would show up as a wrong answer.
struct RandomLibrary {
  FolderNode root;
  QStringList folders;
};

// Draws up to 12 paths of one to four parts. With none drawn the tree is only its root. The folder
// list is read back from the finished tree, so it also holds the root and the parents that no
// drawn path named.
RandomLibrary randomLibrary(std::mt19937& random) {
  static const QStringList names = {"a", "ab", "B", "b c", u"æ"_qs};
  QMap<QString, qint64> counts;
  const int paths = std::uniform_int_distribution<int>(0, 12)(random);
  for (int i = 0; i < paths; ++i) {
    const int depth = std::uniform_int_distribution<int>(1, 4)(random);
    QStringList parts;
    for (int d = 0; d < depth; ++d) {
      parts.append(names[std::uniform_int_distribution<int>(0, int(names.size()) - 1)(random)]);
    }
    // A path drawn twice overwrites its earlier count, so there can be fewer entries than draws.
    counts.insert(parts.join('/'), std::uniform_int_distribution<int>(0, 5)(random));
  }
  RandomLibrary library{buildFolderTree(counts, "Top"), {}};
  library.folders = preOrderPaths(library.root);
  return library;
}

// The list must not be empty, as the upper bound would then be -1, below the lower one. The folder
// lists passed here hold at least the root.
template <typename T>
const T& pick(std::mt19937& random, const QList<T>& list) {
  return list[std::uniform_int_distribution<qsizetype>(0, list.size() - 1)(random)];
}

// Compares the resulting mode of each folder, not the rules, because different rules can mean the
// same: skipping A and A/B equals skipping A alone.
bool sameMeaning(const FolderRuleSet& x, const FolderRuleSet& y, const QStringList& folders) {
  for (const QString& f : folders) {
    if (x.modeFor(f) != y.modeFor(f)) return false;
  }
  return true;
}

TEST(FolderTreeProperties, PruningAndTogglingKeepTheirMeaning) {
  // A fixed seed repeats the same draws on each run with the same standard library, so a failing
  // round can be reproduced.
  std::mt19937 random(20261214);
  for (int round = 0; round < 300; ++round) {
    const RandomLibrary library = randomLibrary(random);
    QList<FolderRuleSet::Rule> rules;
    const int ruleCount = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < ruleCount; ++i) {
      // One folder can be drawn more than once, even with opposite modes, so the set also meets
      // repeated and contradictory rules.
      rules.append({pick(random, library.folders), random() % 2 ? kSkip : kRead});
    }
    const FolderRuleSet set(rules);
    SCOPED_TRACE(set.toString().toStdString());

    const FolderRuleSet pruned = set.pruned();
    ASSERT_TRUE(sameMeaning(set, pruned, library.folders));
    // Pruning what is already pruned must change nothing.
    EXPECT_EQ(pruned.pruned(), pruned);
    EXPECT_LE(pruned.rules().size(), set.rules().size());

    for (const FolderNode& node : library.root.selfAndDescendants()) {
      SCOPED_TRACE(node.path().toStdString());
      const Tick before = tickOf(node, set);
      const FolderRuleSet once = toggle(node, set);
      EXPECT_EQ(once.pruned(), once);
      // Only a full tick turns off; an empty or a mixed one turns fully on.
      EXPECT_EQ(tickOf(node, once), before == Tick::on ? Tick::off : Tick::on);
      for (const QString& f : library.folders) {
        // A tap may change modes only at the tapped folder and below. For the root there is
        // nothing outside, so this checks nothing there.
        if (!FolderRuleSet::covers(node.path(), f)) {
          ASSERT_EQ(once.modeFor(f), set.modeFor(f)) << f.toStdString();
        }
      }
      const FolderRuleSet twice = toggle(node, once);
      // A partly read folder comes back fully read, so only whole ticks return unchanged.
      if (before != Tick::mixed) {
        // Meaning is compared, not equality, since the random set may hold redundant rules that
        // toggling prunes away.
        ASSERT_TRUE(sameMeaning(twice, set, library.folders));
      } else {
        EXPECT_EQ(tickOf(node, twice), Tick::off);
        // From mixed the taps go on, off, on, so the third one has to mean the same as the first.
        ASSERT_TRUE(sameMeaning(toggle(node, twice), once, library.folders));
      }
    }
  }
}

TEST(FolderTreeProperties, MarksToggledTwiceComeBack) {
  std::mt19937 random(1412);
  for (int round = 0; round < 300; ++round) {
    const RandomLibrary library = randomLibrary(random);
    // Marks as the screen makes them: by taps, so no mark lies inside another.
    FolderMarks marks;
    const int taps = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < taps; ++i) marks = marks.toggled(*find(library.root, pick(random, library.folders)));
    for (const QString& mark : marks.sorted()) {
      // Confirms for each mark that no marked folder lies above it; the checks below rely on that.
      ASSERT_EQ(marks.decidedBy(mark), std::nullopt) << mark.toStdString();
    }
    SCOPED_TRACE(marks.toString().toStdString());

    for (const FolderNode& node : library.root.selfAndDescendants()) {
      SCOPED_TRACE(node.path().toStdString());
      const Tick tick = marks.tickAt(node);
      EXPECT_EQ(tick == Tick::on, marks.covers(node.path()));
      const FolderMarks once = marks.toggled(node);
      // Marks below the folder are given up when it is marked, so only a
      // folder without them returns to the same marks.
      if (tick != Tick::mixed) {
        // Holds for an inherited mark too, where both taps leave the marks as they are.
        EXPECT_EQ(once.toggled(node), marks);
      }
      if (marks.isInherited(node.path())) {
        EXPECT_EQ(once, marks);
        EXPECT_TRUE(marks.decidedBy(node.path()).has_value());
      } else if (tick != Tick::on) {
        // The folder was neither marked nor covered, so the tap gives it a mark of its own, with
        // no marked folder above to decide for it.
        EXPECT_EQ(once.tickAt(node), Tick::on);
        EXPECT_EQ(once.decidedBy(node.path()), std::nullopt);
      }
    }
  }
}

}  // namespace
}  // namespace cartolan
