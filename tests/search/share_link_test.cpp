// Share links against the stand-in's share route (the request's form, every
// reply the service may give) and the plain-text forms of an answer: the
// shareable text, the subject line and the mailto address.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>

#include "search/share_link.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/settable_clock.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_shares.h"

namespace cartolan {

void PrintTo(ShareRefusal refusal, std::ostream* out) {
  // The enum value is the index, so the names must stand in the order of ShareRefusal's values,
  // and a new value needs its name at the same place.
  static const char* const names[] = {"notSignedIn", "tooManyToday", "unreachable", "refused"};
  *out << names[int(refusal)];
}

namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::SettableClock;
using test::StandInAccount;
using test::StandInReply;
using test::StandInService;
using test::StandInShares;

// Takes the token by value, so the coroutine holds its own copy and does not depend on the
// caller's.
QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token) { co_return token; }

// The three ways a chapter can be given: a text, none, and an empty string. The last two must both
// leave the key out of the request.
const QList<ShareSourceLine> kSources = {
    {1, QStringLiteral("Field notes"), QStringLiteral("The heron \"waits\".\nThen strikes."), QStringLiteral("p. 12")},
    {2, QStringLiteral("Letters"), QStringLiteral("No chapter here."), std::nullopt},
    {3, QStringLiteral("Maps"), QStringLiteral("An empty chapter."), QString()},
};

class ShareLinkTest : public ::testing::Test {
 protected:
  ShareLink link(std::optional<QString> token, std::chrono::milliseconds timeout = 20s) {
    // The lambda copies the token, since the ShareLink calls it after this function has returned.
    return ShareLink([token] { return giveToken(token); }, m_service.origin(), timeout);
  }
  ShareLinkResult publish(ShareLink& link, ShareMode mode = ShareMode::device, bool ownFiles = true) {
    return runTask(link.publish(QStringLiteral("Herons **wait** [1]."), mode, ownFiles,
                                QStringLiteral("How do herons hunt?"), kSources));
  }

  // The order of these members matters: the account needs the service, the shares need the
  // service, the account and the clock, and the token comes from the account. Members are built
  // from top to bottom.
  SettableClock m_clock;
  StandInService m_service;
  StandInAccount m_account{m_service};
  StandInShares m_shares{m_service, m_account, m_clock.fn()};
  QString m_token = m_account.pairDevice();
};

TEST_F(ShareLinkTest, PublishingGivesThePagesAddressAndItsExpiry) {
  ShareLink sharing = link(m_token);
  const ShareLinkResult result = publish(sharing);
  // The refusal is dereferenced just when the assertion fails, as the streamed message is not
  // evaluated otherwise.
  ASSERT_TRUE(result.published()) << ::testing::PrintToString(*result.refusal);
  EXPECT_EQ(result.url, m_service.origin() + QStringLiteral("/s/page-1"));
  EXPECT_EQ(result.expiresAt, m_clock.now() + 30 * SettableClock::kDay);
  EXPECT_EQ(result.expiresInDays, 30);
  EXPECT_TRUE(result.renewsOnOpen);

  // The body's keys in the service's order, and a chapter only where there is one.
  ASSERT_EQ(m_shares.published().size(), 1);
  const QByteArray body = m_shares.published().at(0);
  // Compares the raw bytes, because a parsed QJsonObject sorts its keys and would hide the order
  // they were sent in.
  EXPECT_TRUE(body.startsWith(
      R"({"query":"How do herons hunt?","answer":"Herons **wait** [1].","mode":"device","origin":"own_files","sources":[)"))
      << body.toStdString();
  const QJsonArray sources = QJsonDocument::fromJson(body).object().value("sources").toArray();
  ASSERT_EQ(sources.size(), 3);
  EXPECT_EQ(sources.at(0).toObject(), (QJsonObject{{"rank", 1}, {"title", "Field notes"},
                                                   {"text", "The heron \"waits\".\nThen strikes."}, {"chapter", "p. 12"}}));
  EXPECT_FALSE(sources.at(1).toObject().contains("chapter"));
  EXPECT_FALSE(sources.at(2).toObject().contains("chapter"));
  EXPECT_EQ(sources.at(2).toObject().value("rank").toInt(), 3);

  // An answer composed on the service.
  ASSERT_TRUE(publish(sharing, ShareMode::vantorel, false).published());
  const QJsonObject online = QJsonDocument::fromJson(m_shares.published().at(1)).object();
  EXPECT_EQ(online.value("mode").toString(), QStringLiteral("vantorel"));
  EXPECT_EQ(online.value("origin").toString(), QStringLiteral("vantorel"));
}

TEST_F(ShareLinkTest, EveryReplyOfTheServiceHasItsOutcome) {
  // A 404 with a web page and a 502 count as unreachable, while a 200 or 201 whose body holds no
  // usable url counts as refused. An unreadable expiry alone does not spoil a reply that has a
  // url.
  const struct {
    const char* name;
    StandInReply reply;
    std::optional<ShareRefusal> refusal;
  } cases[] = {
      {"401", StandInReply::json(401, QJsonObject{}), ShareRefusal::notSignedIn},
      {"403", StandInReply::json(403, QJsonObject{{"message", "no"}}), ShareRefusal::refused},
      {"404", StandInReply::text(404, "<html>Not here</html>", "text/html"), ShareRefusal::unreachable},
      {"429", StandInReply::json(429, QJsonObject{}), ShareRefusal::tooManyToday},
      {"400", StandInReply::json(400, QJsonObject{}), ShareRefusal::refused},
      {"502", StandInReply::text(502, "bad gateway"), ShareRefusal::unreachable},
      {"empty url", StandInReply::json(200, QJsonObject{{"url", ""}}), ShareRefusal::refused},
      {"url not a text", StandInReply::json(201, QJsonObject{{"url", 7}}), ShareRefusal::refused},
      {"not JSON", StandInReply::text(200, "https://example.org/s/1"), ShareRefusal::refused},
      {"bare url", StandInReply::json(200, QJsonObject{{"url", "https://x/s/2"}, {"expires_at", "next week"}}),
       std::nullopt},
  };
  // The same ShareLink goes through all the replies, so a refusal must not affect the next
  // attempt.
  ShareLink sharing = link(m_token);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_shares.script(c.reply);
    const ShareLinkResult result = publish(sharing);
    EXPECT_EQ(result.refusal, c.refusal);
    if (c.refusal) {
      EXPECT_EQ(result.url, QString());
    }
  }
  // The bare url: no expiry that could be read, no day count, no renewal.
  m_shares.script(StandInReply::json(200, QJsonObject{{"url", "https://x/s/3"}, {"expires_at", "next week"},
                                                      {"expires_in_days", 6.9}}));
  const ShareLinkResult bare = publish(sharing);
  EXPECT_EQ(bare.url, QStringLiteral("https://x/s/3"));
  EXPECT_EQ(bare.expiresAt, std::nullopt);
  // A fractional day count is cut, not rounded: 6.9 gives 6.
  EXPECT_EQ(bare.expiresInDays, 6);
  EXPECT_FALSE(bare.renewsOnOpen);
}

TEST_F(ShareLinkTest, NothingIsSentWithoutATokenAndASilentServiceIsUnreachable) {
  // A missing token and an empty one are treated alike.
  for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
    ShareLink sharing = link(token);
    EXPECT_EQ(publish(sharing).refusal, ShareRefusal::notSignedIn);
  }
  // Checked before the scripted reply below, since that part does send a request.
  EXPECT_TRUE(m_service.requests().isEmpty());

  m_shares.script(StandInReply::neverAnswer());
  // The short timeout keeps the test quick; the fixture's default would make it wait 20 seconds.
  ShareLink sharing = link(m_token, 300ms);
  EXPECT_EQ(publish(sharing).refusal, ShareRefusal::unreachable);
}

TEST(ShareLines, PassagesBecomeRankedLinesAndAnyPassageCountsAsTheUsersOwn) {
  const QList<AnswerPassage> passages = {
      {QStringLiteral("A"), QStringLiteral("one"), QStringLiteral("p. 1"), true},
      {QStringLiteral("B"), QStringLiteral("two"), std::nullopt, true},
  };
  const QList<ShareSourceLine> lines = shareLinesFrom(passages);
  ASSERT_EQ(lines.size(), 2);
  // Ranks come from the position in the list, starting at 1.
  EXPECT_EQ(lines.at(0), (ShareSourceLine{1, QStringLiteral("A"), QStringLiteral("one"), QStringLiteral("p. 1")}));
  EXPECT_EQ(lines.at(1), (ShareSourceLine{2, QStringLiteral("B"), QStringLiteral("two"), std::nullopt}));
  EXPECT_TRUE(anyPassageIsLocal(passages));
  EXPECT_FALSE(anyPassageIsLocal({}));
}

TEST(ShareableAnswer, QuestionAnswerWithoutBoldMarksAndSources) {
  // Chapters are trimmed: "  p. 12 " becomes "p. 12", and one of blanks alone drops out together
  // with its comma.
  const QList<SharedSource> sources = {
      {QStringLiteral("1"), QStringLiteral("Field notes"), QStringLiteral("  p. 12 ")},
      {QStringLiteral("3b"), QStringLiteral("Letters"), QStringLiteral("   ")},
      {QStringLiteral("4"), QStringLiteral("Maps"), std::nullopt},
  };
  // Bold marks go when the pair lies within one line; the pair that spans a line feed stays as
  // typed.
  EXPECT_EQ(shareableAnswer(QStringLiteral("\n Herons **wait**, **very** still [1].\n**Then\nstrike** [3b].  \n"),
                            QStringLiteral("  How do herons hunt? "), sources),
            QStringLiteral("How do herons hunt?\n\nHerons wait, very still [1].\n**Then\nstrike** [3b].\n\nSources\n"
                           "[1] Field notes, p. 12\n[3b] Letters\n[4] Maps"));
  // A blank question leaves no empty lines at the top, and an empty source list leaves no Sources
  // heading.
  EXPECT_EQ(shareableAnswer(QStringLiteral("Just this.   "), QStringLiteral("   "), {}), QStringLiteral("Just this."));
  EXPECT_EQ(shareableAnswer(QStringLiteral("Empty **** marks stay."), QString(), {}),
            QStringLiteral("Empty **** marks stay."));
}

TEST(ShareSubject, KeepsUpTo72CharactersAndCutsLongerOnes) {
  const QString q72 = QString(72, QLatin1Char('q'));
  // Blanks around the text are dropped before counting: these 75 characters come down to 72 and
  // are kept whole.
  EXPECT_EQ(shareSubject(QStringLiteral("  ") + q72 + QStringLiteral(" ")), q72);
  // 73 characters become 71 plus the ellipsis, so the result is again 72 long.
  EXPECT_EQ(shareSubject(q72 + QLatin1Char('r')), QString(71, QLatin1Char('q')) + QStringLiteral("…"));
  EXPECT_EQ(shareSubject(QStringLiteral(" \n ")), std::nullopt);
  // A cut between the halves of a character keeps neither.
  const QString emoji = QStringLiteral("\U0001F426");
  // The bird takes two UTF-16 units, at positions 70 and 71. Keeping 71 units would split it, so
  // the cut moves back to 70.
  EXPECT_EQ(shareSubject(QString(70, QLatin1Char('q')) + emoji + QStringLiteral("tail")),
            QString(70, QLatin1Char('q')) + QStringLiteral("…"));
}

TEST(MailtoFor, EncodesBlanksAsPlusAndCutsLongBodiesNearTheirLastLineFeed) {
  // A blank becomes a plus, so a real plus has to be written as %2B. The é becomes two escapes,
  // one for each of its UTF-8 bytes.
  EXPECT_EQ(mailtoFor(QStringLiteral("a b+c&d=e\né%#"), QStringLiteral("Hi there")).toString(QUrl::FullyEncoded),
            QStringLiteral("mailto:?subject=Hi+there&body=a+b%2Bc%26d%3De%0A%C3%A9%25%23"));
  EXPECT_EQ(mailtoFor(QStringLiteral("body"), std::nullopt).toString(QUrl::FullyEncoded), QStringLiteral("mailto:?body=body"));
  EXPECT_EQ(mailtoFor(QStringLiteral("body"), QString()).toString(QUrl::FullyEncoded), QStringLiteral("mailto:?body=body"));

  const auto bodyOf = [](const QUrl& url) {
    const QString query = url.query(QUrl::FullyEncoded);
    QByteArray encoded = query.mid(query.indexOf(QStringLiteral("body=")) + 5).toLatin1();
    // Pluses turn into blanks before the percent escapes are decoded; the other way round, a
    // decoded %2B would become a blank too.
    return QUrl::fromPercentEncoding(encoded.replace('+', ' '));
  };
  // A line feed at 1000: cut there, the blanks before it dropped.
  QString early = QString(998, QLatin1Char('a')) + QStringLiteral("  \n") + QString(999, QLatin1Char('b'));
  ASSERT_EQ(early.size(), 2000);
  EXPECT_EQ(bodyOf(mailtoFor(early, std::nullopt)), QString(998, QLatin1Char('a')) + QStringLiteral("\n\n…"));
  // A line feed at 500 only: cut at 1800.
  QString late = QString(500, QLatin1Char('a')) + QLatin1Char('\n') + QString(1499, QLatin1Char('b'));
  ASSERT_EQ(late.size(), 2000);
  // The kept part is 500 letters, the line feed and 1299 letters: a line feed this early is passed
  // over, as cutting there would lose most of the text.
  EXPECT_EQ(bodyOf(mailtoFor(late, std::nullopt)), late.left(1800) + QStringLiteral("\n\n…"));
  // 1800 characters are not cut.
  const QString exact = QString(1800, QLatin1Char('c'));
  EXPECT_EQ(bodyOf(mailtoFor(exact, std::nullopt)), exact);
}

}  // namespace
}  // namespace cartolan
