// The stand-in service itself, where the transport's tests do not reach:
// route matching, unknown paths, raw replies, what it records, and running on
// a thread of its own.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "search/io_http_transport.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

namespace cartolan {
namespace {

using test::runTask;
using test::StandInReply;
using test::StandInRequest;
using test::StandInService;

const HttpHeaders kJson{{QStringLiteral("content-type"), QStringLiteral("application/json")}};

// The wildcard is set before the exact path, so a GET of /api/things matches both routes and the
// later one answers. Setting them the other way round would turn the first body into "any api".
TEST(StandInService, RoutesByMethodAndPathTheLastSetWinning) {
  StandInService service;
  service.reply("", "/api/*", StandInReply::text(200, "any api"));
  service.reply("GET", "/api/things", StandInReply::text(200, "things"));
  int calls = 0;
  // The handler counts a call before it looks at the body, so the POST refused with 400 counts too
  // and the accepted one reports 2. The capture by reference needs calls to outlive the requests.
  service.route("POST", "/api/things", [&calls](const StandInRequest& request) {
    ++calls;
    if (request.json().value(QStringLiteral("name")).toString().isEmpty())
      return StandInReply::json(400, QJsonObject{{"error", "a name is needed"}});
    return StandInReply::json(201, QJsonObject{{"calls", calls}});
  });
  IoHttpTransport transport;

  EXPECT_EQ(runTask(transport.get(service.url("/api/things"))).body, QStringLiteral("things"));
  EXPECT_EQ(runTask(transport.get(service.url("/api/other"))).body, QStringLiteral("any api"));
  EXPECT_EQ(runTask(transport.post(service.url("/api/things"), "{}", kJson)).status, 400);
  const HttpReply made = runTask(transport.post(service.url("/api/things"), R"({"name":"x"})", kJson));
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.body, QStringLiteral(R"({"calls":2})"));

  const HttpReply unknown = runTask(transport.get(service.url("/nowhere?x=1")));
  EXPECT_EQ(unknown.status, 404);
  // The path is recorded without its query: "/nowhere?x=1" is found under "/nowhere", and x is
  // read from the parsed query. ASSERT stops the test before at(0) could index an empty list.
  ASSERT_EQ(service.requestsTo("/nowhere").size(), 1);
  EXPECT_EQ(service.requestsTo("/nowhere").at(0).query.queryItemValue("x"), "1");
  // Three GETs and two POSTs, with the one that matched no route among them.
  EXPECT_EQ(service.requests().size(), 5);
}

TEST(StandInService, RawRepliesAndTheRecordOfEachRequest) {
  StandInService service;
  // The head is split over two writes and so is the body: "hel" and "lo" make the 5 bytes of
  // Content-Length. The reply can only be read by joining pieces across writes.
  service.reply("GET", "/raw",
                StandInReply::raw({{0, "HTTP/1.1 200 OK\r\nX-Made: by hand\r\n"},
                                   {30, "Content-Length: 5\r\n\r\nhel"},
                                   {30, "lo"}}));
  IoHttpTransport transport;
  const HttpHeaders headers{{QStringLiteral("X-Trace"), QStringLiteral("t-1")}};

  const HttpReply reply = runTask(transport.get(service.url("/raw"), headers));

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, QStringLiteral("hello"));
  ASSERT_EQ(service.requests().size(), 1);
  const StandInRequest request = service.requests().at(0);
  EXPECT_EQ(request.header("x-trace"), "t-1");  // names are kept in lower case
  EXPECT_EQ(request.connection, 1);
  EXPECT_GE(request.at, 0);
  EXPECT_TRUE(service.waitForClose(request.connection));  // raw replies close after their bytes
}

TEST(StandInService, RunsOnAThreadOfItsOwn) {
  StandInService service(StandInService::Thread::own);
  service.reply("POST", "/lines", StandInReply::stream({{0, "a\n"}, {30, "b\n"}}));
  IoHttpTransport transport;

  QStringList lines;
  // The lambda captures nothing, since a coroutine frame does not keep captures alive. The
  // generator is moved in as a parameter, and out must stay valid until runTask returns.
  auto collect = [](QCoro::AsyncGenerator<HttpLineItem> items, QStringList* out) -> QCoro::Task<> {
    for (auto it = co_await items.begin(); it != items.end(); co_await ++it)
      out->append(std::get<QString>(*it));
  };
  runTask(collect(transport.postLines(service.url("/lines"), "{}", kJson, {}), &lines));

  EXPECT_EQ(lines, (QStringList{"a", "b"}));
  EXPECT_EQ(service.requests().size(), 1);
}

}  // namespace
}  // namespace cartolan
