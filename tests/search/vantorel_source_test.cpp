// The online library against the stand-in service on 127.0.0.1: the request
// token and headers, reading the single reply, every failure as a message, the
// streamed reply with its answer, the fallback to the single request, and
// hanging up.
#include "search/vantorel_source.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <chrono>
#include <stdexcept>

#include "search/search_printers.h"
#include "support/bounded_run.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

namespace cartolan {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in cartolan and not in the
// unnamed namespace below, where that lookup would miss it. Optional fields are printed only when
// set: a result without items or extras reads "results of vantorel: 0 items".
inline void PrintTo(const RetrievedResults& results, std::ostream* os) {
  *os << "results of " << results.source.toStdString() << (results.refused ? " refused" : "") << ": "
      << results.items.size() << " items";
  for (const RetrievedItem& item : results.items) *os << " [" << item.title.toStdString() << ']';
  if (results.answer) *os << " answer \"" << results.answer->toStdString() << '"';
  if (results.answerComing) *os << " answer coming";
  if (results.cutShort) *os << " cut short";
  if (results.extraNote) *os << " note \"" << results.extraNote->toStdString() << '"';
  if (results.message) *os << " message \"" << results.message->toStdString() << '"';
}

namespace {

using namespace std::chrono_literals;
using test::filledReply;
using test::HeapGrowth;
using test::runTask;
using test::StandInReply;
using test::StandInRequest;
using test::StandInService;
using test::StandInWrite;

// Expected as a note behind the service's own one, when an answer was promised but no piece of it
// came.
const QString kEndedEarly =
    QStringLiteral("The connection ended before Vantorel wrote an answer. The sources still stand on their own.");
// Expected when the connection closes without a reply, and also when a stream brings objects but
// never its sources.
const QString kNoConnection = QStringLiteral("No connection to Vantorel. Your own files are unaffected.");

// Compact output has no line breaks of its own, and JSON escapes those inside strings, so the
// added newline ends exactly one record.
QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

BearerFunction signedOut() {
  return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
}

BearerFunction signedIn(const QString& token) {
  // The token is copied into the lambda, but the coroutine reads it through the lambda object, so
  // the function must outlive the task it returned.
  return [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
}

BearerFunction failingBearer() {
  return []() -> QCoro::Task<std::optional<QString>> {
    throw std::runtime_error("the key store is locked");
    // Never reached, yet needed: co_return is what makes the lambda a coroutine. Without it the
    // exception would leave the call itself; with it the task keeps the exception and throws it
    // where it is awaited.
    co_return std::nullopt;
  };
}

// A missing key gives an empty value, so the single request, which has no stream item, counts as
// false.
bool isStream(const StandInRequest& request) { return request.query.queryItemValue("stream") == "1"; }

// The sources line of a streamed reply with one passage.
QJsonObject sourcesLine(bool answer) {
  // The answer flag promises pieces of an answer after this line. The mode is the one streamed()
  // asks for by default, so no note about a changed mode is put before "From one work."
  return QJsonObject{{"type", "sources"},
                     {"answer", answer},
                     {"mode", "meaning"},
                     {"answer_note", "From one work."},
                     {"results", QJsonArray{QJsonObject{{"title", "Meditations"}, {"text", "Begin the morning."}}}}};
}

// Pulls a stream's results one at a time.
class Puller {
 public:
  // Only a reference is kept: the generator must outlive the Puller and must not be moved from
  // while it is in use.
  explicit Puller(QCoro::AsyncGenerator<RetrievedResults>& results) : m_results(results) {}

  // The next result; none at the end.
  QCoro::Task<std::optional<RetrievedResults>> next() {
    // The first call starts the generator with begin(); later calls advance the stored iterator.
    // Calling begin() on each pull would not carry on from the last result.
    if (!m_at) {
      auto starting = m_results.begin();
      auto first = co_await starting;
      m_at.emplace(first);
    } else {
      // The end must not be advanced past. This check also makes next() repeatable after the end:
      // each further call gives none again, which the hanging-up test relies on.
      if (*m_at == m_results.end()) co_return std::nullopt;
      auto advancing = ++*m_at;
      co_await advancing;
    }
    // Starting or advancing may itself arrive at the end, as with a stream that yields nothing, so
    // the iterator is checked again before it is read.
    if (*m_at == m_results.end()) co_return std::nullopt;
    // Copied out, because the value belongs to the generator's current step and the caller keeps
    // it beyond the next pull.
    RetrievedResults results = **m_at;
    co_return results;
  }

  // Collects what has not been pulled yet, running each pull to its end before the next starts. A
  // finished stream gives an empty list.
  QList<RetrievedResults> rest() {
    QList<RetrievedResults> all;
    while (std::optional<RetrievedResults> results = runTask(next())) all << *results;
    return all;
  }

 private:
  QCoro::AsyncGenerator<RetrievedResults>& m_results;
  // Empty until the first pull, then kept between calls as the place in the stream.
  std::optional<QCoro::AsyncGenerator<RetrievedResults>::iterator> m_at;
};

// GoogleTest builds a new fixture for each test, so every test starts with a fresh service and its
// counts of requests cover that test alone.
class VantorelSourceTest : public ::testing::Test {
 protected:
  // The defaults are a signed-out user with a device id. Tests that must run into the time limit
  // pass a shorter one. The device id is captured by value, since the parameter is gone once the
  // source is returned.
  VantorelSource source(BearerFunction bearer = signedOut(), QString deviceId = "device-7",
                        std::chrono::milliseconds limit = IoHttpTransport::kServiceTimeout) {
    return VantorelSource(std::move(bearer), [deviceId] { return deviceId; }, service.origin(), limit);
  }
  // Every result of one streamed search.
  QList<RetrievedResults> streamed(VantorelSource& from, const QString& query = "ships", bool byMeaning = true) {
    // The stream needs a name here: Puller refers to its results, which must live until rest() has
    // drained them.
    VantorelSource::Stream stream = from.searchStream(query, byMeaning);
    return Puller(stream.results).rest();
  }

  StandInService service;
};

TEST_F(VantorelSourceTest, FetchesTheRequestTokenOnceAndSendsItWithTheServiceHeaders) {
  service.serveOnlineLibrary([](const StandInRequest&) { return StandInReply::json(200, QJsonObject{}); });
  VantorelSource online = source();
  EXPECT_EQ(runTask(online.search("ships at dawn")).message, std::nullopt);
  EXPECT_EQ(runTask(online.search("harbour", false)).message, std::nullopt);
  EXPECT_EQ(streamed(online).size(), 1);  // a reply without a type: a whole single reply
  // Three searches but one GET of the front page: the token is kept by the source and serves the
  // streamed request as well.
  EXPECT_EQ(service.requestsTo("/").size(), 1);

  const QList<StandInRequest> queries = service.requestsTo("/demo/query/");
  ASSERT_EQ(queries.size(), 3);
  const StandInRequest& first = queries[0];
  EXPECT_EQ(first.header("content-type"), "application/json");
  // The same token travels twice, in this header and in the cookie checked below, so both must
  // come from the one fetch.
  EXPECT_EQ(first.header("x-csrftoken"), StandInService::kRequestToken);
  EXPECT_EQ(first.header("origin"), service.origin().toUtf8());
  // Both cookies go in one header, joined with "; ", and the comparison fixes their order.
  EXPECT_EQ(first.header("cookie"), "csrftoken=" + StandInService::kRequestToken + "; sessionid=stand-in-session");
  EXPECT_FALSE(first.hasHeader("authorization"));
  // Objects compare by content, so the order of the keys sent does not matter, but an extra key
  // would fail.
  EXPECT_EQ(first.json(), (QJsonObject{{"query", "ships at dawn"}, {"mode", "meaning"}, {"device_id", "device-7"}}));
  EXPECT_EQ(queries[1].json().value("mode"), "keyword");
  EXPECT_FALSE(isStream(queries[1]));
  EXPECT_TRUE(isStream(queries[2]));
  EXPECT_EQ(online.cookies().size(), 2);
}

// A token is sent in one case of four. An account lookup that throws and a token that is empty
// both count as signed out, and the search is still sent.
TEST_F(VantorelSourceTest, SendsTheBearerTokenOnlyWhenThereIsOne) {
  service.serveOnlineLibrary([](const StandInRequest&) { return StandInReply::json(200, QJsonObject{}); });
  const struct {
    const char* name;
    BearerFunction bearer;
    QByteArray authorization;  // empty: no header
  } cases[] = {
      {"signed in", signedIn("device-token"), "Bearer device-token"},
      {"signed out", signedOut(), ""},
      {"the account fails", failingBearer(), ""},
      {"an empty token", signedIn(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VantorelSource online = source(c.bearer, "");
    runTask(online.search("ships"));
    // The record grows with every case, so the request of this case is the last one.
    const StandInRequest sent = service.requestsTo("/demo/query/").last();
    EXPECT_EQ(sent.header("authorization"), c.authorization);
    // A missing header and an empty one both read as "" above; only hasHeader tells them apart.
    EXPECT_EQ(sent.hasHeader("authorization"), !c.authorization.isEmpty());
    EXPECT_FALSE(sent.json().contains("device_id"));  // an empty id is left out
  }
}

TEST_F(VantorelSourceTest, ReadsTheSingleReplyLeniently) {
  // Six entries, one of them a plain string. The others mix padded text, values of the wrong kind
  // and addresses with different schemes, so that each field's fallback is seen.
  const QJsonObject reply{
      {"results",
       QJsonArray{
           QJsonObject{{"title", "  Meditations "},
                       {"author", "Marcus Aurelius"},
                       {"byline", QJsonObject{{"authors", "Marcus Aurelius"}, {"translators", " George Long "}}},
                       {"chapter", "Book II"},
                       {"score", 0.91},
                       {"year", 1862},
                       {"text", " Begin the morning. "},
                       {"url", "https://vantorel.example/p/1"}},
           QJsonObject{{"title", "   "}, {"author", 7}, {"byline", "Long"}, {"year", 1999.7}, {"text", ""},
                       {"url", "file:///etc/passwd"}, {"chapter", QJsonValue::Null}},
           "not a passage",
           QJsonObject{{"title", "Ethics"}, {"url", "javascript:alert(1)"}},
           QJsonObject{{"title", "Letters"}, {"url", "/p/4"}},
           QJsonObject{{"title", "Republic"}, {"url", "HTTP://vantorel.example/p/5"}},
       }},
      {"mode", "meaning"},
      {"shown", 3},
      {"widened", true},
      {"answer", "  Begin gently [1]. "},
      {"answer_note", " Written from two works. "},
      {"notice", "Beta."},
  };
  service.serveOnlineLibrary([reply](const StandInRequest&) { return StandInReply::json(200, reply); });
  VantorelSource online = source();
  // Keyword search is asked for while the reply says "meaning"; that difference brings the first
  // sentence of the note below.
  const RetrievedResults results = runTask(online.search("morning", false));

  EXPECT_EQ(results.source, "vantorel");
  EXPECT_FALSE(results.refused);
  EXPECT_EQ(results.mode, "meaning");
  // Taken from the reply and not counted: five items are read, yet shown stays 3.
  EXPECT_EQ(results.shown, 3);
  EXPECT_TRUE(results.widened);
  EXPECT_EQ(results.answer, "Begin gently [1].");
  EXPECT_FALSE(results.answerComing || results.cutShort);
  // Three parts in a fixed order, each trimmed and joined by one space: the changed mode, then
  // answer_note, then notice.
  EXPECT_EQ(results.extraNote,
            QString::fromUtf8("Vantorel answered by meaning — keyword search is not available here. "
                              "Written from two works. Beta."));
  // The string entry is skipped without failing the reply, so six entries give five items and
  // "Ethics" moves up to index 2.
  ASSERT_EQ(results.items.size(), 5);
  // The author's name stands twice because the reply gives it both in author and in the byline's
  // authors. The translator's name and the text lose their outer spaces.
  const RetrievedItem full{"Meditations", "Marcus Aurelius", "Marcus Aurelius", "George Long", "Book II",
                           "Begin the morning.", 1862, "https://vantorel.example/p/1"};
  EXPECT_EQ(results.items[0], full);
  // What remains of the second entry: the blank title becomes "Untitled", the author 7 and the
  // byline sent as text are dropped, and 1999.7 is cut to 1999, not rounded to 2000.
  RetrievedItem bare;
  bare.title = "Untitled";
  bare.year = 1999;
  EXPECT_EQ(results.items[1], bare);  // a file address is no web address
  // Neither a javascript: address nor the relative "/p/4" is kept; the item itself stays, without
  // a link.
  EXPECT_EQ(results.items[2].url, std::nullopt);
  EXPECT_EQ(results.items[3].url, std::nullopt);
  // The scheme is matched without regard to case, and the address is kept as it was written.
  EXPECT_EQ(results.items[4].url, "HTTP://vantorel.example/p/5");

  // Values of the wrong kind count as missing where they are not numbers
  // that must be numbers; the mode asked for brings no note.
  service.serveOnlineLibrary([](const StandInRequest&) {
    // Each value is of the wrong kind or blank: the text "3" gives no count, the text "true"
    // leaves widened false, the number 5 is no answer, and a notice of two spaces makes no note.
    return StandInReply::json(200, QJsonObject{{"results", "none"}, {"mode", "keyword"}, {"shown", "3"},
                                               {"widened", "true"}, {"answer", 5}, {"notice", "  "}});
  });
  const RetrievedResults lenient = runTask(online.search("morning", false));
  EXPECT_TRUE(lenient.isEmpty());
  EXPECT_EQ(lenient.shown, std::nullopt);
  EXPECT_FALSE(lenient.widened);
  EXPECT_EQ(lenient.answer, std::nullopt);
  EXPECT_EQ(lenient.extraNote, std::nullopt);
  EXPECT_EQ(lenient.message, std::nullopt);
}

// Each case is asked twice through the same source, once as a single request and once as a stream,
// and must give the same message both ways.
TEST_F(VantorelSourceTest, EveryFailureIsAResultWithItsMessage) {
  const QString unreadable = QStringLiteral("Vantorel sent something unreadable.");
  // Refused is true for the error statuses 403 and 500 only. The reason is read from "message", so
  // the 500 that carries "detail" gets the general sentence. A year or score sent as text makes
  // the whole reply unreadable instead of dropping one field.
  const struct {
    const char* name;
    StandInReply reply;
    QString message;
    bool refused;
  } cases[] = {
      {"a refusal with a reason", StandInReply::json(403, QJsonObject{{"message", "Too many questions today."}}),
       "Too many questions today.", true},
      {"a refusal without one", StandInReply::json(500, QJsonObject{{"detail", "boom"}}),
       "Vantorel could not answer that.", true},
      {"a body that is no object", StandInReply::text(200, "<html>busy</html>"), unreadable, false},
      {"a year sent as text", StandInReply::json(200, QJsonObject{{"results", QJsonArray{QJsonObject{{"title", "A"}, {"year", "1999"}}}}}),
       unreadable, false},
      {"a score sent as text", StandInReply::json(200, QJsonObject{{"results", QJsonArray{QJsonObject{{"title", "A"}, {"score", "high"}}}}}),
       unreadable, false},
      {"a connection closed without a reply", StandInReply::json(200, QJsonObject{}).closingAfter(0), kNoConnection,
       false},
      {"no reply in time", StandInReply::neverAnswer(), "Vantorel did not answer in time.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler stays installed in the service, which outlives the table of cases, so it
    // captures a copy of its own.
    const StandInReply reply = c.reply;
    service.serveOnlineLibrary([reply](const StandInRequest&) { return reply; });
    // Only the case that never answers has to reach the limit, so it gets 500 ms. The 60 s of the
    // others keep a slow run from ending in the timeout message.
    VantorelSource online =
        source(signedOut(), "device-7", reply.shape == StandInReply::Shape::neverAnswer ? 500ms : 60s);
    const RetrievedResults results = runTask(online.search("ships"));
    EXPECT_EQ(results.message, c.message);
    EXPECT_EQ(results.refused, c.refused);
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(results.source, "vantorel");
    // The streamed form fails the same way.
    const QList<RetrievedResults> stream = streamed(online);
    // A failure is one result and then the end, not an empty stream; the check also guards
    // stream[0].
    ASSERT_EQ(stream.size(), 1);
    EXPECT_EQ(stream[0].message, c.message);
  }
}

// A server that sends without end costs a bounded amount of memory, and the
// search ends with the message of an unreadable or broken reply.
TEST_F(VantorelSourceTest, AHugeReplyOrLineEndsTheSearchWithinBoundedMemory) {
  constexpr qint64 kMiB = 1024 * 1024;
  const QByteArray sources = line(sourcesLine(true));
  // The limits sit at or below the size of what is sent: 24 MiB for a reply of 64, and 16 MiB for
  // a line of 16, so holding even one whole copy would fail. Once the sources have been delivered,
  // the overlong line ends the search with a note on a second result; before them it is a message
  // on the only result.
  const struct {
    const char* name;
    bool stream;
    StandInReply reply;
    QList<std::optional<QString>> messages;  // of each result
    std::optional<QString> lastNote;
    qint64 peakLimit;
  } cases[] = {
      {"a single reply of 64 MiB", false, filledReply(200, R"({"results":[)", 64 * kMiB, ' ', true),
       {"Vantorel sent something unreadable."}, std::nullopt, 24 * kMiB},
      {"a line of 16 MiB after the sources", true, filledReply(200, sources, 16 * kMiB, 'x', true),
       {std::nullopt, std::nullopt}, "From one work. " + kEndedEarly, 16 * kMiB},
      // The service answered, with what cannot be read: no lost connection.
      {"a line of 16 MiB before the sources", true, filledReply(200, "", 16 * kMiB, 'x', true),
       {"Vantorel sent something unreadable."}, std::nullopt, 16 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StandInReply reply = c.reply;
    service.serveOnlineLibrary([reply](const StandInRequest&) { return reply; });
    VantorelSource online = source();
    QList<RetrievedResults> results;
    {
      // Made after the reply and the source exist, and gone before the follow-up search, so the
      // peak covers this one search.
      const HeapGrowth heap;
      // The single reply is wrapped in a list so that both forms go through the same checks.
      results = c.stream ? streamed(online) : QList<RetrievedResults>{runTask(online.search("ships"))};
      EXPECT_LT(heap.peakBytes(), c.peakLimit);
    }
    // Sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(results.size(), c.messages.size());
    for (qsizetype i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].message, c.messages[i]);
    EXPECT_EQ(results.last().extraNote, c.lastNote);

    // The next search is answered as usual.
    service.serveOnlineLibrary([](const StandInRequest&) {
      return StandInReply::json(200, QJsonObject{{"results", QJsonArray{QJsonObject{{"title", "Meditations"}}}}});
    });
    // The same source is used again, so breaking off an oversized reply must leave it fit for
    // another search.
    const RetrievedResults next = runTask(online.search("ships"));
    EXPECT_EQ(next.message, std::nullopt);
    EXPECT_EQ(next.items.size(), 1);
  }
}

TEST_F(VantorelSourceTest, WithoutARequestTokenNothingIsAsked) {
  // The front page answers with 200 but sets a cookie of another name, so the fetch succeeds and
  // still brings no token.
  service.reply("GET", "/", StandInReply::text(200, "hello").withHeader("set-cookie", "other=1"));
  // This route would answer a query, so the failure can only come from the missing token, and a
  // query sent all the same would show in the record.
  service.reply("POST", "/demo/query/", StandInReply::json(200, QJsonObject{}));
  VantorelSource online = source();
  EXPECT_EQ(runTask(online.search("ships")).message, "Could not reach Vantorel.");
  const QList<RetrievedResults> stream = streamed(online);
  ASSERT_EQ(stream.size(), 1);
  EXPECT_EQ(stream[0].message, "Could not reach Vantorel.");
  EXPECT_EQ(service.requestsTo("/").size(), 2);  // asked again while the token is missing
  EXPECT_TRUE(service.requestsTo("/demo/query/").isEmpty());
}

TEST_F(VantorelSourceTest, AStreamedAnswerGrowsUntilDone) {
  service.serveOnlineLibrary([](const StandInRequest&) {
    // The blank line, the empty piece and "not json" in the third write are passed over: they
    // neither add a result nor end the stream. Five writes therefore give four results.
    return StandInReply::stream({{0, line(sourcesLine(true))},
                                 {20, line({{"type", "token"}, {"t", "Begin "}})},
                                 {20, "\n" + line({{"type", "token"}, {"t", ""}}) + "not json\n"},
                                 {20, line({{"type", "token"}, {"t", "gently."}})},
                                 {20, line({{"type", "done"}})}});
  });
  VantorelSource online = source();
  const QList<RetrievedResults> results = streamed(online);

  RetrievedResults sources;
  sources.source = "vantorel";
  sources.mode = "meaning";
  sources.extraNote = "From one work.";
  RetrievedItem passage;
  passage.title = "Meditations";
  passage.text = "Begin the morning.";
  sources.items = {passage};
  RetrievedResults first = sources;
  first.answerComing = true;
  RetrievedResults second = first;
  // The piece is "Begin " with a space. The result shows it trimmed, but the space must be kept
  // for the next piece: "Begin " and "gently." make "Begin gently.", where joining trimmed pieces
  // would give "Begingently."
  second.answer = "Begin";
  RetrievedResults third = first;
  third.answer = "Begin gently.";
  RetrievedResults last = third;
  // The done line brings a result of its own, equal to the one before except that no more answer
  // is coming.
  last.answerComing = false;
  EXPECT_EQ(results, (QList<RetrievedResults>{first, second, third, last}));
}

// How a stream ends depends on what came before. With no answer promised, an ending or an error
// adds nothing. With one promised and no piece received, the reason joins the note. After a piece,
// the partial answer is kept and marked as cut short, without the reason.
TEST_F(VantorelSourceTest, TheEndOfAStreamExplainsAMissingAnswer) {
  const QString unreachable = QStringLiteral("The model is overloaded.");
  // A head that promises more body than comes before the close.
  const QByteArray cutHead = "HTTP/1.1 200 OK\r\ncontent-type: application/x-ndjson\r\ncontent-length: 4000\r\n\r\n";
  const QByteArray sourcesTrue = line(sourcesLine(true));
  const QByteArray token = line({{"type", "token"}, {"t", "Begin"}});
  const struct {
    const char* name;
    StandInReply reply;
    // The sources make one result, each piece another, and the ending one more: 2 without a piece,
    // 3 with "Begin".
    qsizetype count;                   // results in all
    std::optional<QString> answer;     // of the last
    bool cutShort;
    std::optional<QString> extraNote;  // of the last
  } cases[] = {
      {"no answer promised", StandInReply::stream({{0, line(sourcesLine(false))}}), 2, std::nullopt, false,
       "From one work."},
      {"the connection drops before any piece", StandInReply::raw({{0, cutHead + sourcesTrue}}), 2,
       std::nullopt, false, "From one work. " + kEndedEarly},
      {"the body ends before any piece", StandInReply::stream({{0, sourcesTrue}}), 2, std::nullopt, false,
       "From one work. " + kEndedEarly},
      {"the answer fails", StandInReply::stream({{0, sourcesTrue}, {0, line({{"type", "error"}, {"message", unreachable}})}}),
       2, std::nullopt, false, "From one work. " + unreachable},
      {"the answer fails without a reason", StandInReply::stream({{0, sourcesTrue}, {0, line({{"type", "error"}})}}),
       2, std::nullopt, false, "From one work. The answer could not be composed just now."},
      {"an error after no answer was promised",
       StandInReply::stream({{0, line(sourcesLine(false))}, {0, line({{"type", "error"}, {"message", unreachable}})}}),
       2, std::nullopt, false, "From one work."},
      {"an error after a piece", StandInReply::stream({{0, sourcesTrue}, {0, token}, {0, line({{"type", "error"}, {"message", unreachable}})}}),
       3, "Begin", true, "From one work."},
      {"silence after a piece", StandInReply::stream({{0, sourcesTrue}, {0, token}, {60000, line({{"type", "done"}})}}), 3,
       "Begin", true, "From one work."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StandInReply reply = c.reply;
    service.serveOnlineLibrary([reply](const StandInRequest&) { return reply; });
    // The silent case sends its done line after 60 s, so a limit of 5 s must end it, while leaving
    // time for the sources and the first piece to arrive.
    VantorelSource online = source(signedOut(), "device-7",
                                   QLatin1String(c.name) == QLatin1String("silence after a piece") ? 5s : 60s);
    const QList<RetrievedResults> results = streamed(online);
    ASSERT_EQ(results.size(), c.count);
    const RetrievedResults& last = results.last();
    // The passage stays in the last result however the answer ended.
    EXPECT_EQ(last.items.size(), 1);
    EXPECT_EQ(last.answer, c.answer);
    EXPECT_EQ(last.cutShort, c.cutShort);
    EXPECT_FALSE(last.answerComing);
    EXPECT_EQ(last.extraNote, c.extraNote);
    // Once sources have come the search counts as answered, so trouble with the answer never
    // becomes a failure message.
    EXPECT_EQ(last.message, std::nullopt);
  }
}

TEST_F(VantorelSourceTest, AStreamWithoutSources) {
  int singles = 0;
  service.serveOnlineLibrary([&singles](const StandInRequest& request) {
    // The streamed request gets an empty body with status 200, which makes the source ask again
    // without streaming. The counter shows that it does so once.
    if (!isStream(request)) {
      ++singles;
      return StandInReply::json(200, QJsonObject{{"results", QJsonArray{QJsonObject{{"title", "Fallback"}}}}});
    }
    return StandInReply::text(200, "", "application/x-ndjson");
  });
  VantorelSource online = source();
  const QList<RetrievedResults> fallback = streamed(online);
  ASSERT_EQ(fallback.size(), 1);
  ASSERT_EQ(fallback[0].items.size(), 1);
  EXPECT_EQ(fallback[0].items[0].title, "Fallback");
  EXPECT_EQ(singles, 1);

  // Objects came, but never the sources.
  service.serveOnlineLibrary([](const StandInRequest&) {
    return StandInReply::stream({{0, line({{"type", "token"}, {"t", "x"}}) + line({{"type", "done"}})}});
  });
  // Here lines could be read, so the single request is not tried; a stream that ends without its
  // sources is reported as a lost connection.
  const QList<RetrievedResults> none = streamed(online);
  ASSERT_EQ(none.size(), 1);
  EXPECT_EQ(none[0].message, kNoConnection);

  // A refusal sent whole to the streamed path.
  service.serveOnlineLibrary([](const StandInRequest&) {
    return StandInReply::json(403, QJsonObject{{"message", "Not from here."}});
  });
  // A refusal is read as it is for a single reply, with its reason, and does not lead to the
  // fallback.
  const QList<RetrievedResults> refused = streamed(online);
  ASSERT_EQ(refused.size(), 1);
  EXPECT_TRUE(refused[0].refused);
  EXPECT_EQ(refused[0].message, "Not from here.");
}

TEST_F(VantorelSourceTest, HangingUpEndsTheResultsAndTheConnection) {
  service.serveOnlineLibrary([](const StandInRequest&) {
    // The done line is held back for 60 s, so after the sources and "Begin" the stream is still
    // open and a third pull has to wait.
    return StandInReply::stream({{0, line(sourcesLine(true))},
                                 {0, line({{"type", "token"}, {"t", "Begin"}})},
                                 {60000, line({{"type", "done"}})}});
  });
  VantorelSource online = source();

  // While a result is awaited.
  VantorelSource::Stream stream = online.searchStream("ships");
  Puller puller(stream.results);
  ASSERT_TRUE(runTask(puller.next()));
  ASSERT_TRUE(runTask(puller.next()));
  // A QCoro task runs as soon as it is called, so this pull is already waiting when hangUp comes.
  // Passing it to runTask here would block the test instead.
  auto waiting = puller.next();
  // Keeps the event loop turning, so the pull is truly waiting for the network and not just begun.
  QTest::qWait(50);
  stream.hangup->hangUp();
  // The waiting pull ends with none: hanging up yields no closing result, neither a message nor an
  // answer marked as cut short.
  EXPECT_EQ(runTask(std::move(waiting)), std::nullopt);
  EXPECT_TRUE(stream.hangup->hungUp());
  const int connection = service.requestsTo("/demo/query/").last().connection;
  EXPECT_TRUE(service.waitForClose(connection));
  EXPECT_EQ(runTask(puller.next()), std::nullopt);

  // Between two results.
  VantorelSource::Stream second = online.searchStream("ships");
  Puller secondPuller(second.results);
  ASSERT_TRUE(runTask(secondPuller.next()));
  // No pull is waiting this time. Whatever has already arrived, such as the piece "Begin", is not
  // handed out afterwards.
  second.hangup->hangUp();
  EXPECT_EQ(runTask(secondPuller.next()), std::nullopt);
  EXPECT_TRUE(service.waitForClose(service.requestsTo("/demo/query/").last().connection));

  // Letting the results go hangs up too.
  VantorelSource::Stream third = online.searchStream("ships");
  {
    // Moved into the block so that its end destroys the generator, which is what hangs up. The
    // Puller is declared later and so goes first, never left with a dead reference. The hangup
    // handle stays in third and can still be asked.
    QCoro::AsyncGenerator<RetrievedResults> results = std::move(third.results);
    Puller thirdPuller(results);
    ASSERT_TRUE(runTask(thirdPuller.next()));
  }
  EXPECT_TRUE(third.hangup->hungUp());
  EXPECT_TRUE(service.waitForClose(service.requestsTo("/demo/query/").last().connection));
  // One query for each of the three searches: a hang-up is not taken for a failed stream and
  // brings no fallback request.
  EXPECT_EQ(service.requestsTo("/demo/query/").size(), 3);
}

TEST_F(VantorelSourceTest, HangingUpBeforeTheFirstPullSendsNothing) {
  service.serveOnlineLibrary([](const StandInRequest&) { return StandInReply::stream({{0, line(sourcesLine(false))}}); });
  VantorelSource online = source();
  VantorelSource::Stream stream = online.searchStream("ships");
  // The request waits for the first pull. Running the event loop here would let one that was sent
  // too early show up in the record.
  QTest::qWait(20);
  stream.hangup->hangUp();
  // Pulling after the hang-up gives no result at all, not one with a failure message.
  EXPECT_EQ(Puller(stream.results).rest(), QList<RetrievedResults>{});
  QTest::qWait(50);
  // Checked after another wait, so a late request would be seen as well; not even the front page
  // was fetched for a token.
  EXPECT_TRUE(service.requests().isEmpty());
}

}  // namespace
}  // namespace cartolan
