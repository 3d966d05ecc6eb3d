// Read/skip decisions per folder: the longest covering rule, pruning, equality.
#include "data/folder_rule_set.h"

#include "value_printers.h"

#include <gtest/gtest.h>

#include <QSet>

namespace cartolan {
namespace {

// Checks how a set of folder rules, each a path with a mode, decides whether a folder is read or
// skipped. The longest rule that names the folder or one of its ancestors wins; the empty path is
// the top folder and covers everything, and a folder without a covering rule is read. Pruning,
// equality, hashing and the text form of the modes are checked on sets built inside the tests,
// which share no state beyond the two constants.
constexpr FolderMode kRead = FolderMode::read;
constexpr FolderMode kSkip = FolderMode::skip;

TEST(FolderRuleSet, LongestCoveringRuleDecides) {
  struct Case {
    FolderRuleSet set;
    QString folder;
    FolderMode mode;
  };
  const FolderRuleSet topSkippedKeepRead({{"", kSkip}, {"Projects/Keep", kRead}});
  const FolderRuleSet workSkipped({{"Work", kSkip}});
  // Paths match by whole segments from the start: "Projects/Keeper" is not inside "Projects/Keep"
  // and falls back to the skipped top, and "Old/Work" is untouched by a rule on "Work".
  const QList<Case> cases = {
      {FolderRuleSet(), "", kRead},
      {FolderRuleSet(), "Any/Where", kRead},
      {topSkippedKeepRead, "", kSkip},
      {topSkippedKeepRead, "Projects", kSkip},
      {topSkippedKeepRead, "Music", kSkip},
      {topSkippedKeepRead, "Projects/Keep", kRead},
      {topSkippedKeepRead, "Projects/Keep/2020", kRead},
      {topSkippedKeepRead, "Projects/Keeper", kSkip},
      {workSkipped, "Workshop", kRead},
      {workSkipped, "Work", kSkip},
      {workSkipped, "Work/Old", kSkip},
      {workSkipped, "", kRead},
      {workSkipped, "Old/Work", kRead},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set.modeFor(c.folder), c.mode) << c.set.toString().toStdString() << " "
                                                << c.folder.toStdString();
  }
}

TEST(FolderRuleSet, SkippedAndReadAmongKeepTheGivenOrder) {
  const QStringList folders = {"Music", "Projects/Keep", "", "Projects", "Projects/Keep/2020"};
  EXPECT_TRUE(FolderRuleSet().skippedAmong(folders).isEmpty());
  EXPECT_EQ(FolderRuleSet().readAmong(folders), folders);
  const FolderRuleSet set({{"", kSkip}, {"Projects/Keep", kRead}});
  // "Projects" stays skipped although a folder below it is read, since a rule reaches down and not
  // up.
  EXPECT_EQ(set.skippedAmong(folders), (QStringList{"Music", "", "Projects"}));
  EXPECT_EQ(set.readAmong(folders), (QStringList{"Projects/Keep", "Projects/Keep/2020"}));
}

TEST(FolderRuleSet, PruningDropsRulesThatRepeatTheirAncestor) {
  struct Case {
    FolderRuleSet set;
    FolderRuleSet pruned;
  };
  // A rule goes when the folder would get the same mode without it, either from its nearest
  // remaining ancestor or from the default of read. "A/B/C" repeats "A/B" and is dropped, while
  // "A/B" stays because it reverses "A".
  const QList<Case> cases = {
      {FolderRuleSet({{"A", kRead}}), FolderRuleSet()},
      {FolderRuleSet({{"", kRead}}), FolderRuleSet()},
      {FolderRuleSet({{"A", kSkip}, {"", kSkip}}), FolderRuleSet({{"", kSkip}})},
      {FolderRuleSet({{"A/B/C", kRead}, {"A", kSkip}, {"A/B", kRead}}),
       FolderRuleSet({{"A", kSkip}, {"A/B", kRead}})},
      {FolderRuleSet({{"A", kSkip}, {"B", kSkip}, {"A/x", kRead}, {"A/x/y", kSkip}}),
       FolderRuleSet({{"A", kSkip}, {"B", kSkip}, {"A/x", kRead}, {"A/x/y", kSkip}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set.pruned(), c.pruned) << c.set.toString().toStdString();
  }
  // Shortest rules first, as they were decided.
  EXPECT_EQ(FolderRuleSet({{"A/B", kRead}, {"A", kSkip}}).pruned().rules(),
            (QList<FolderRuleSet::Rule>{{"A", kSkip}, {"A/B", kRead}}));
}

TEST(FolderRuleSet, EqualityAndHashIgnoreInsertionOrder) {
  const FolderRuleSet a({{"A", kSkip}, {"A/B", kRead}, {"C", kSkip}});
  const FolderRuleSet b({{"C", kSkip}, {"A/B", kRead}, {"A", kSkip}});
  const FolderRuleSet otherMode({{"A", kSkip}, {"A/B", kSkip}, {"C", kSkip}});
  const FolderRuleSet fewer({{"A", kSkip}, {"A/B", kRead}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_EQ(qHash(a, 7), qHash(b, 7));
  EXPECT_NE(a, otherMode);
  EXPECT_NE(a, fewer);
  // Compared from both sides because each rule of the smaller set is also in the larger one, so a
  // one-way check of the rules could pass.
  EXPECT_NE(fewer, a);
  // Equal sets must hash alike for QSet to merge them: a and b become one entry and otherMode is
  // the second.
  EXPECT_EQ(QSet<FolderRuleSet>({a, b, otherMode}).size(), 2);
  // Equal by content, not meaning.
  EXPECT_NE(FolderRuleSet({{"A", kRead}}), FolderRuleSet());
  EXPECT_EQ(a.toString(), "FolderRuleSet({A: skip, A/B: read, C: skip})");
  EXPECT_EQ(FolderRuleSet().toString(), "FolderRuleSet({})");
}

TEST(FolderRuleSet, AFolderGivenTwiceKeepsItsPlaceAndLastMode) {
  // The later "A" changes the mode in place. Building a set does not prune it, so the read of "A"
  // stays although it repeats the default.
  const FolderRuleSet set({{"A", kSkip}, {"B", kSkip}, {"A", kRead}});
  EXPECT_EQ(set.rules(), (QList<FolderRuleSet::Rule>{{"A", kRead}, {"B", kSkip}}));
}

TEST(FolderRuleSet, ModesAsStoredText) {
  EXPECT_EQ(toText(kRead), "read");
  EXPECT_EQ(toText(kSkip), "skip");
  // The match is exact in case, so a skip stored in another spelling would come back as read.
  EXPECT_EQ(folderModeFromText("skip"), kSkip);
  EXPECT_EQ(folderModeFromText("read"), kRead);
  // Anything unknown reads, so a damaged row never hides files.
  EXPECT_EQ(folderModeFromText("SKIP"), kRead);
  EXPECT_EQ(folderModeFromText(""), kRead);
}

}  // namespace
}  // namespace cartolan
