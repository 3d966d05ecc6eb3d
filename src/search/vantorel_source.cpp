#include "search/vantorel_source.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <utility>
#include <variant>

#include "data/guarded_wait.h"
#include "data/off_thread.h"
#include "data/user_error.h"
#include "search/search_scope.h"

namespace cartolan {

struct VantorelSource::Shared {
  BearerFunction bearer;
  std::function<QString()> deviceId;
  QString origin;
  std::unique_ptr<HttpTransport> transport;
  // Name and value, in the order first set; filled only by the token fetch.
  QList<QPair<QString, QString>> jar;
};

namespace {

const QString kCouldNotReach = QStringLiteral("Could not reach Vantorel.");
const QString kNoConnection = QStringLiteral("No connection to Vantorel. Your own files are unaffected.");
const QString kTooSlow = QStringLiteral("Vantorel did not answer in time.");
const QString kUnreadable = QStringLiteral("Vantorel sent something unreadable.");
const QString kUntrusted =
    QStringLiteral("The secure connection to Vantorel could not be trusted. Your own files are unaffected.");
// After a failure's own words: what it did not touch.
const QString kFilesUnaffected = QStringLiteral(" Your own files are unaffected.");
const QString kCouldNotAnswer = QStringLiteral("Vantorel could not answer that.");
const QString kAnswerFailed = QStringLiteral("The answer could not be composed just now.");
const QString kEndedEarly =
    QStringLiteral("The connection ended before Vantorel wrote an answer. The sources still stand on their own.");

// The most passages a reply may carry: a page shows a few dozen.
constexpr qsizetype kPassageLimit = 1000;

// A reply that holds a value of the wrong kind where a number must be, or
// more passages than any page.
class UnreadableReply : public std::exception {
 public:
  const char* what() const noexcept override { return "unreadable reply"; }
};

RetrievedResults failed(const QString& message) {
  RetrievedResults results;
  results.source = SearchScope::kVantorel;
  results.message = message;
  return results;
}

RetrievedResults offline(const QString& error) { return failed(isTimeoutText(error) ? kTooSlow : kNoConnection); }

// The result for a failure of the exchange: a peer that could not be
// trusted, a reply that arrived and cannot be read, or the offline message.
RetrievedResults failedFor(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpProxyRefused& refused) {
    return failed(refused.message() + kFilesUnaffected);
  } catch (const HttpUntrusted&) {
    return failed(kUntrusted);
  } catch (const HttpReplyTooLarge&) {
    return failed(kUnreadable);
  } catch (const HttpReplyUnusable&) {
    return failed(kUnreadable);
  } catch (...) {
    return offline(failureText(std::current_exception(), QString()));
  }
}

RetrievedResults failedFor(const HttpLineError& error) {
  if (error.proxy) return failed(error.message + kFilesUnaffected);
  if (error.untrusted) return failed(kUntrusted);
  // A packed reply, a head or framing that cannot be read, or a line that is
  // not UTF-8 came from the service: it was reached.
  if (error.unusable) return failed(kUnreadable);
  return offline(error.message);
}

// A number as an integer (towards zero, held within int); none when absent
// or null. Another kind of value makes the reply unreadable when `strict`,
// else counts as absent.
std::optional<int> integerOf(const QJsonValue& value, bool strict) {
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isDouble()) {
    if (strict) throw UnreadableReply();
    return std::nullopt;
  }
  const double number = std::trunc(value.toDouble());
  return int(std::clamp(number, double(INT_MIN), double(INT_MAX)));
}

// Only an absolute web address: the screens hand it to the system's opener,
// which would also open a local file or run another scheme's handler.
std::optional<QString> webAddressOf(const QJsonValue& value) {
  std::optional<QString> text = textValue(value);
  if (!text) return std::nullopt;
  const QUrl url(*text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    return std::nullopt;
  return text;
}

RetrievedItem itemOf(const QJsonObject& passage) {
  RetrievedItem item;
  item.title = textValue(passage.value(QLatin1String("title"))).value_or(QStringLiteral("Untitled"));
  item.author = textValue(passage.value(QLatin1String("author")));
  const QJsonValue byline = passage.value(QLatin1String("byline"));
  if (byline.isObject()) {
    item.authors = textValue(byline.toObject().value(QLatin1String("authors")));
    item.translators = textValue(byline.toObject().value(QLatin1String("translators")));
  }
  item.chapter = textValue(passage.value(QLatin1String("chapter")));
  integerOf(passage.value(QLatin1String("score")), true);  // checked, not used
  item.year = integerOf(passage.value(QLatin1String("year")), true);
  item.text = textValue(passage.value(QLatin1String("text")));
  item.url = webAddressOf(passage.value(QLatin1String("url")));
  return item;
}

std::optional<QString> joinNotes(const QStringList& notes) {
  if (notes.isEmpty()) return std::nullopt;
  return notes.join(QLatin1Char(' '));
}

// A reply object read into a result. Throws UnreadableReply.
RetrievedResults readReply(const QJsonObject& reply, const QString& askedMode, const std::optional<QString>& answer) {
  RetrievedResults results;
  results.source = SearchScope::kVantorel;
  const QJsonValue passages = reply.value(QLatin1String("results"));
  if (passages.isArray()) {
    const QJsonArray list = passages.toArray();
    if (list.size() > kPassageLimit) throw UnreadableReply();
    for (const QJsonValue& passage : list)
      if (passage.isObject()) results.items.append(itemOf(passage.toObject()));
  }
  results.mode = textValue(reply.value(QLatin1String("mode")));
  QStringList notes;
  if (results.mode && *results.mode != askedMode) {
    notes << (*results.mode == QLatin1String("meaning")
                  ? QStringLiteral("Vantorel answered by meaning — keyword search is not available here.")
                  : QStringLiteral("Vantorel answered by keyword."));
  }
  if (std::optional<QString> note = textValue(reply.value(QLatin1String("answer_note")))) notes << *note;
  if (std::optional<QString> notice = textValue(reply.value(QLatin1String("notice")))) notes << *notice;
  results.extraNote = joinNotes(notes);
  results.shown = integerOf(reply.value(QLatin1String("shown")), false);
  results.widened = reply.value(QLatin1String("widened")) == QJsonValue(true);
  if (answer && !answer->trimmed().isEmpty()) results.answer = answer->trimmed();
  return results;
}

// The whole single reply with its status. Throws UnreadableReply.
RetrievedResults singleReply(const QJsonObject& reply, int status, const QString& askedMode) {
  if (status >= 200 && status < 300)
    return readReply(reply, askedMode, textValue(reply.value(QLatin1String("answer"))));
  RetrievedResults refused = failed(textValue(reply.value(QLatin1String("message"))).value_or(kCouldNotAnswer));
  refused.refused = true;
  return refused;
}

// The answer as the tokens write it, kept trimmed as it grows: blanks before
// its first character are dropped and blanks after its last wait until more
// text follows them. Each fuller result then shares the text as it stands
// instead of trimming a copy of the whole answer for every token, so a token
// costs the length of the token, not of the answer.
class GrowingAnswer {
 public:
  void append(const QString& piece) {
    qsizetype end = piece.size();
    while (end > 0 && piece.at(end - 1).isSpace()) --end;
    if (end == 0) {
      if (!m_text.isEmpty()) m_blanks += piece;
      return;
    }
    qsizetype begin = 0;
    if (m_text.isEmpty()) {
      while (piece.at(begin).isSpace()) ++begin;
    } else {
      m_text += m_blanks;
    }
    m_text += QStringView(piece).sliced(begin, end - begin);
    m_blanks = piece.sliced(end);
  }

  // The answer so far, trimmed; none while it is blank.
  std::optional<QString> text() const {
    if (m_text.isEmpty()) return std::nullopt;
    return m_text;
  }

 private:
  QString m_text;    // trimmed
  QString m_blanks;  // the blanks after it so far
};

// The sources' result with the answer written so far.
RetrievedResults withAnswer(const RetrievedResults& sources, const GrowingAnswer& answer) {
  RetrievedResults results = sources;
  results.answer = answer.text();
  return results;
}

QString modeOf(bool byMeaning) { return byMeaning ? QStringLiteral("meaning") : QStringLiteral("keyword"); }

std::optional<QString> jarValue(const VantorelSource::Shared& shared, const QString& name) {
  for (const auto& [key, value] : shared.jar)
    if (key == name) return value;
  return std::nullopt;
}

// The request token: the jar's "csrftoken", fetched from the origin while the
// jar lacks it. Throws what the transport throws.
QCoro::Task<std::optional<QString>> requestToken(std::shared_ptr<VantorelSource::Shared> shared) {
  std::optional<QString> token = jarValue(*shared, QStringLiteral("csrftoken"));
  if (!token || token->isEmpty()) {
    auto fetching = shared->transport->get(QUrl(shared->origin));
    const HttpReply reply = co_await fetching;
    for (auto cookie = reply.cookies.cbegin(); cookie != reply.cookies.cend(); ++cookie) {
      auto known = std::find_if(shared->jar.begin(), shared->jar.end(),
                                [&](const QPair<QString, QString>& entry) { return entry.first == cookie.key(); });
      if (known != shared->jar.end()) known->second = cookie.value();
      else shared->jar.append({cookie.key(), cookie.value()});
    }
    token = jarValue(*shared, QStringLiteral("csrftoken"));
  }
  if (token && token->isEmpty()) token.reset();
  co_return token;
}

HttpHeaders headersOf(const VantorelSource::Shared& shared, const QString& token, const std::optional<QString>& bearer) {
  QStringList cookies;
  for (const auto& [name, value] : shared.jar) cookies << name + QLatin1Char('=') + value;
  HttpHeaders headers{
      {QStringLiteral("content-type"), QStringLiteral("application/json")},
      {QStringLiteral("x-csrftoken"), token},
      {QStringLiteral("origin"), shared.origin},
      {QStringLiteral("cookie"), cookies.join(QStringLiteral("; "))},
  };
  if (bearer) headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + *bearer);
  return headers;
}

QString bodyOf(const VantorelSource::Shared& shared, const QString& query, bool byMeaning) {
  QJsonObject body{{QStringLiteral("query"), query}, {QStringLiteral("mode"), modeOf(byMeaning)}};
  const QString deviceId = shared.deviceId ? shared.deviceId() : QString();
  if (!deviceId.isEmpty()) body.insert(QStringLiteral("device_id"), deviceId);
  return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QCoro::Task<RetrievedResults> singleSearch(std::shared_ptr<VantorelSource::Shared> shared, QString query,
                                           bool byMeaning) {
  RetrievedResults results;
  try {
    auto asking = bearerTokenOf(shared->bearer);
    const std::optional<QString> bearer = co_await asking;
    auto fetching = requestToken(shared);
    const std::optional<QString> token = co_await fetching;
    if (!token) {
      results = failed(kCouldNotReach);
    } else {
      auto posting = shared->transport->post(QUrl(shared->origin + QStringLiteral("/demo/query/")),
                                             bodyOf(*shared, query, byMeaning), headersOf(*shared, *token, bearer));
      const HttpReply reply = co_await posting;
      // Up to 4 MiB of JSON: read on a worker, not on the window's thread.
      auto reading = runOffThread([body = reply.body, status = reply.status, mode = modeOf(byMeaning)] {
        const std::optional<QJsonObject> object = jsonObjectOf(body, kReplyValueLimit);
        return object ? singleReply(*object, status, mode) : failed(kUnreadable);
      });
      results = co_await reading;
    }
  } catch (const UnreadableReply&) {
    results = failed(kUnreadable);
  } catch (...) {
    results = failedFor(std::current_exception());
  }
  co_return results;
}

// Hangs up when the streamed search ends, also when its consumer lets it go
// while it waits.
struct HangUpOnExit {
  VantorelSource::Hangup* hangup;
  ~HangUpOnExit() { hangup->hangUp(); }
};

// Items are yielded as named values: GCC 12 may destroy a temporary that
// spans a suspension twice. Every wait here is one that forgets this frame
// when it is destroyed (a line of the hang-up, a guarded task).
QCoro::AsyncGenerator<RetrievedResults> streamedSearch(std::shared_ptr<VantorelSource::Shared> shared, QString query,
                                                       bool byMeaning, std::shared_ptr<VantorelSource::Hangup> hangup) {
  const HangUpOnExit hangUpOnExit{hangup.get()};
  if (hangup->hungUp()) co_return;
  const QString mode = modeOf(byMeaning);

  GuardedWait<std::optional<QString>> asking(bearerTokenOf(shared->bearer));
  const std::optional<QString> bearer = co_await asking;
  std::optional<QString> token;
  std::optional<RetrievedResults> fetchFailure;
  try {
    GuardedWait<std::optional<QString>> fetching(requestToken(shared));
    token = co_await fetching;
  } catch (...) {
    fetchFailure = failedFor(std::current_exception());
  }
  if (hangup->hungUp()) co_return;
  if (fetchFailure || !token) {
    RetrievedResults result = fetchFailure ? *fetchFailure : failed(kCouldNotReach);
    co_yield result;
    co_return;
  }

  auto status = std::make_shared<std::optional<int>>();
  hangup->listen(shared->transport->postLines(QUrl(shared->origin + QStringLiteral("/demo/query/?stream=1")),
                                              bodyOf(*shared, query, byMeaning), headersOf(*shared, *token, bearer),
                                              [status](int code) { *status = code; }));

  std::optional<RetrievedResults> sources;
  bool answerPromised = false;
  GrowingAnswer answer;
  bool doneSeen = false;
  std::optional<QString> answerError;
  bool tooLong = false;  // the reply went past the most a stream takes in
  bool anyObject = false;
  for (;;) {
    VantorelSource::Hangup::NextLine reading = hangup->next();
    const std::optional<HttpLineItem> item = co_await reading;
    if (hangup->hungUp()) co_return;
    if (!item) break;
    if (const HttpLineError* error = std::get_if<HttpLineError>(&*item)) {
      // A time-out between lines or a broken connection: what came stands.
      if (sources) {
        tooLong = error->tooLarge;
        break;
      }
      hangup->release();
      RetrievedResults result = failedFor(*error);
      co_yield result;
      co_return;
    }
    bool tooMany = false;
    const std::optional<QJsonObject> object = jsonObjectOf(std::get<QString>(*item), kReplyValueLimit, &tooMany);
    if (tooMany) {
      // Past what any reply holds: what came before it stands, nothing after.
      if (sources) break;
      hangup->release();
      RetrievedResults result = failed(kUnreadable);
      co_yield result;
      co_return;
    }
    if (!object) continue;
    anyObject = true;
    if (!object->contains(QLatin1String("type"))) {
      // A whole single reply, such as a refusal sent with an error status.
      hangup->release();
      RetrievedResults result;
      try {
        result = singleReply(*object, status->value_or(200), mode);
      } catch (const UnreadableReply&) {
        result = failed(kUnreadable);
      }
      co_yield result;
      co_return;
    }
    const QJsonValue type = object->value(QLatin1String("type"));
    if (!sources) {
      if (type != QJsonValue(QStringLiteral("sources"))) continue;
      answerPromised = object->value(QLatin1String("answer")) == QJsonValue(true);
      RetrievedResults result;
      try {
        sources = readReply(*object, mode, std::nullopt);
        result = *sources;
        result.answerComing = answerPromised;
      } catch (const UnreadableReply&) {
        hangup->release();
        result = failed(kUnreadable);
      }
      co_yield result;
      if (!sources) co_return;
      continue;
    }
    if (type == QJsonValue(QStringLiteral("token"))) {
      const QJsonValue piece = object->value(QLatin1String("t"));
      if (!piece.isString() || piece.toString().isEmpty()) continue;
      answer.append(piece.toString());
      RetrievedResults result = withAnswer(*sources, answer);
      result.answerComing = true;
      co_yield result;
    } else if (type == QJsonValue(QStringLiteral("error"))) {
      answerError = textValue(object->value(QLatin1String("message"))).value_or(kAnswerFailed);
      break;
    } else if (type == QJsonValue(QStringLiteral("done"))) {
      doneSeen = true;
      break;
    }
  }
  hangup->release();

  if (!sources) {
    // A reply with a status and no object at all: the service does not stream.
    if (!anyObject && status->has_value()) {
      GuardedWait<RetrievedResults> asking(singleSearch(shared, query, byMeaning));
      RetrievedResults result = co_await asking;
      if (hangup->hungUp()) co_return;
      co_yield result;
      co_return;
    }
    RetrievedResults result = failed(kNoConnection);
    co_yield result;
    co_return;
  }
  const bool outstanding = answerPromised && !doneSeen;
  const bool hasText = answer.text().has_value();
  RetrievedResults result = withAnswer(*sources, answer);
  result.cutShort = outstanding && hasText;
  result.tooLong = result.cutShort && tooLong;
  if (outstanding && !hasText) {
    QStringList notes;
    if (result.extraNote) notes << *result.extraNote;
    notes << answerError.value_or(kEndedEarly);
    result.extraNote = joinNotes(notes);
  }
  co_yield result;
}

}  // namespace

VantorelSource::VantorelSource(BearerFunction bearer, std::function<QString()> deviceId, QString origin,
                               std::chrono::milliseconds timeout, StreamLimits streamLimits)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->bearer = std::move(bearer);
  m_shared->deviceId = std::move(deviceId);
  m_shared->origin = std::move(origin);
  m_shared->transport = std::make_unique<IoHttpTransport>(timeout, IoHttpTransport::kReplyLimit, streamLimits);
}

VantorelSource::~VantorelSource() = default;

QCoro::Task<RetrievedResults> VantorelSource::search(QString query) { return search(std::move(query), true); }

QCoro::Task<RetrievedResults> VantorelSource::search(QString query, bool byMeaning) {
  return singleSearch(m_shared, std::move(query), byMeaning);
}

VantorelSource::Stream VantorelSource::searchStream(QString query, bool byMeaning) {
  auto hangup = std::make_shared<Hangup>();
  return Stream{streamedSearch(m_shared, std::move(query), byMeaning, hangup), hangup};
}

QList<QPair<QString, QString>> VantorelSource::cookies() const { return m_shared->jar; }

// One pull of the next line. Owned by the hang-up, which destroys it when it
// hangs up while the pull waits inside the line sequence; the sequence goes
// right after, so nothing resumes the destroyed pull.
struct VantorelSource::Hangup::PullStep {
  struct promise_type {
    PullStep get_return_object() noexcept {
      return PullStep{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }  // the body catches everything
  };
  std::coroutine_handle<promise_type> handle;
};

VantorelSource::Hangup::Hangup() : m_context(std::make_unique<QObject>()) {}

VantorelSource::Hangup::~Hangup() { release(); }

VantorelSource::Hangup::PullStep VantorelSource::Hangup::pull(Hangup* self) {
  std::optional<HttpLineItem> item;
  try {
    if (!self->m_at) {
      auto starting = self->m_lines->begin();
      auto first = co_await starting;
      self->m_at.emplace(first);
    } else {
      auto advancing = ++*self->m_at;
      co_await advancing;
    }
    if (*self->m_at != self->m_lines->end()) item = **self->m_at;
  } catch (const std::exception& e) {
    item = HttpLineItem(HttpLineError{QString::fromUtf8(e.what())});
  } catch (...) {
    item = HttpLineItem(HttpLineError{QStringLiteral("The reply could not be read.")});
  }
  self->m_item.emplace(std::move(item));
  self->deliver();
}

void VantorelSource::Hangup::listen(QCoro::AsyncGenerator<HttpLineItem> lines) {
  // Dropped unread after a hang-up: a line sequence sends nothing before its first pull.
  if (m_hungUp) return;
  m_lines.emplace(std::move(lines));
  m_at.reset();
  m_ended = false;
}

VantorelSource::Hangup::NextLine VantorelSource::Hangup::next() { return NextLine(this); }

void VantorelSource::Hangup::release() {
  // The pull first: it may wait inside the sequence it is about to lose.
  if (m_step) std::exchange(m_step, {}).destroy();
  m_at.reset();
  m_lines.reset();
  m_item.reset();
  m_ended = true;
}

void VantorelSource::Hangup::hangUp() {
  m_hungUp = true;
  release();
  if (m_waiter) deliver();
}

void VantorelSource::Hangup::deliver() {
  if (!m_waiter) return;
  // Resumed from the event loop, never inside the pull or the hang-up.
  QMetaObject::invokeMethod(m_context.get(), [this] { wake(); }, Qt::QueuedConnection);
}

void VantorelSource::Hangup::wake() {
  if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) waiter.resume();
}

VantorelSource::Hangup::NextLine::~NextLine() {
  if (m_waiter && m_hangup->m_waiter == m_waiter) m_hangup->m_waiter = {};
}

bool VantorelSource::Hangup::NextLine::await_ready() {
  return m_hangup->m_hungUp || m_hangup->m_item || m_hangup->m_ended || !m_hangup->m_lines;
}

bool VantorelSource::Hangup::NextLine::await_suspend(std::coroutine_handle<> waiter) {
  Hangup& hangup = *m_hangup;
  if (hangup.m_step) std::exchange(hangup.m_step, {}).destroy();  // the last pull, finished
  hangup.m_step = pull(&hangup).handle;
  if (hangup.m_item) return false;  // the line was there already
  m_waiter = waiter;
  hangup.m_waiter = waiter;
  return true;
}

std::optional<HttpLineItem> VantorelSource::Hangup::NextLine::await_resume() {
  Hangup& hangup = *m_hangup;
  m_waiter = {};
  if (hangup.m_hungUp || !hangup.m_item) return std::nullopt;
  std::optional<HttpLineItem> item = std::move(*hangup.m_item);
  hangup.m_item.reset();
  if (!item) hangup.m_ended = true;
  return item;
}

}  // namespace cartolan
