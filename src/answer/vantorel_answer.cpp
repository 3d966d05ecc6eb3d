#include "answer/vantorel_answer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <optional>
#include <utility>
#include <variant>

#include "data/guarded_wait.h"

namespace cartolan {

namespace {

const QString kNotAgreed = QStringLiteral(
    "This answer would send parts of your documents to be composed online, and that has not been agreed for this "
    "question.");
const QString kNoQuestion = QStringLiteral("Ask a question first.");
const QString kNoPassages = QStringLiteral("There is nothing to answer from — search first.");
const QString kNoAnswerComposed = QStringLiteral("No answer was composed for this question.");
const QString kAnswerFailed = QStringLiteral("The answer failed.");
const QString kNotAnswerable = QStringLiteral("That could not be answered.");
const QString kCutShort = QStringLiteral(
    "The answer was cut short — the connection ended before Vantorel finished writing it. What arrived is shown "
    "above; ask again for the whole answer.");
const QString kTooLong = QStringLiteral(
    "The answer is longer than this program takes in, so it stops here. What arrived is shown above.");

// Absent, null, or of the kind `isKind` tells.
bool absentOr(const QJsonObject& object, QLatin1String key, bool (QJsonValue::*isKind)() const) {
  const QJsonValue value = object.value(key);
  return value.isUndefined() || value.isNull() || (value.*isKind)();
}

// Whether every field the object's kind reads is of the kind it must be. A
// "type" that is no text, a token whose "t" is no text, a "results" that is
// no list: the object is unreadable, as a line of garbage is.
bool readable(const QJsonObject& object) {
  if (!absentOr(object, QLatin1String("message"), &QJsonValue::isString)) return false;
  if (!object.contains(QLatin1String("type"))) return true;
  const QJsonValue type = object.value(QLatin1String("type"));
  if (!type.isString()) return false;
  const QString kind = type.toString();
  if (kind == QLatin1String("token")) return object.value(QLatin1String("t")).isString();
  if (kind == QLatin1String("sources")) {
    return absentOr(object, QLatin1String("results"), &QJsonValue::isArray) &&
           absentOr(object, QLatin1String("answer"), &QJsonValue::isBool) &&
           absentOr(object, QLatin1String("answer_note"), &QJsonValue::isString);
  }
  return true;
}

// The failure of an exchange that ended without an ending object, worded
// after the status its reply had.
AnswerFailed failureFor(const std::optional<int>& status) {
  if (!status) return {QStringLiteral("Could not reach Vantorel. Your search results are still here."), true};
  const int code = *status;
  if (code >= 200 && code < 300)
    return {QStringLiteral("Vantorel was reached, but no answer came back. Your search results are still here."),
            true};
  if (code == 408 || code == 429 || code >= 500)
    return {QStringLiteral("Vantorel is not answering just now — the trouble is at its end, not yours. Your search "
                           "results are still here."),
            true};
  return {QStringLiteral("Vantorel refused this request, and asking again will not change that. Your search "
                         "results are still here."),
          false};
}

QString bodyOf(const AnswerRequest& request, const QString& deviceId) {
  QJsonArray passages;
  for (const AnswerPassage& passage : request.passages) {
    passages.append(QJsonObject{
        {QStringLiteral("title"), passage.title},
        {QStringLiteral("author"), QString()},
        {QStringLiteral("chapter"), passage.chapter.value_or(QString())},
        {QStringLiteral("text"), passage.text},
    });
  }
  const QJsonObject body{
      {QStringLiteral("query"), request.question.trimmed()},
      {QStringLiteral("device_id"), deviceId},
      {QStringLiteral("passages"), passages},
  };
  return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Events are yielded as named values: GCC 12 may destroy a temporary that
// spans a suspension twice. The generator waits only on the line sequence it
// owns and on a guarded task, so its consumer may destroy it at any wait.
QCoro::AsyncGenerator<AnswerEvent> answerEvents(AnswerRequest request, QString deviceId, BearerFunction bearer,
                                                QString origin, std::shared_ptr<HttpTransport> transport) {
  std::optional<AnswerFailed> refusal;
  if (request.hasLocalPassages() && !request.onlineAgreed) refusal = AnswerFailed{kNotAgreed, false};
  else if (request.question.trimmed().isEmpty()) refusal = AnswerFailed{kNoQuestion, false};
  else if (request.passages.isEmpty()) refusal = AnswerFailed{kNoPassages, false};
  if (refusal) {
    AnswerEvent event = *refusal;
    co_yield event;
    co_return;
  }

  const QString body = bodyOf(request, deviceId);
  GuardedWait<std::optional<QString>> asking(bearerTokenOf(std::move(bearer)));
  const std::optional<QString> token = co_await asking;
  HttpHeaders headers{
      {QStringLiteral("content-type"), QStringLiteral("application/json")},
      {QStringLiteral("origin"), origin},
  };
  if (token) headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + *token);

  auto status = std::make_shared<std::optional<int>>();
  QCoro::AsyncGenerator<HttpLineItem> lines = transport->postLines(
      QUrl(origin + QStringLiteral("/device/answer/")), body, headers, [status](int code) { *status = code; });
  bool answerWritten = false;  // a token with text that is not blank came
  std::optional<AnswerEvent> ending;
  for (auto line = co_await lines.begin(); line != lines.end(); co_await ++line) {
    if (const HttpLineError* error = std::get_if<HttpLineError>(&*line)) {
      // A packed reply, or a line that is not UTF-8, before any text: the
      // service answered with what cannot be read.
      // The proxy this computer names did not let the request through: its
      // own words, which say why.
      if (error->proxy)
        ending = AnswerFailed{error->message + QStringLiteral(" Your search results are still here."), true};
      else if (error->untrusted && !answerWritten)
        ending = AnswerFailed{
            QStringLiteral(
                "The secure connection to Vantorel could not be trusted. Your search results are still here."),
            true};
      else if (error->unusable && !answerWritten)
        ending = AnswerFailed{
            QStringLiteral("Vantorel sent something unreadable. Your search results are still here."), true};
      // Asking again would end at the same place.
      else if (error->tooLarge && answerWritten)
        ending = AnswerFailed{kTooLong, false};
      break;
    }
    const std::optional<QJsonObject> object = jsonObjectOf(std::get<QString>(*line), kReplyValueLimit);
    // A line that is no JSON object, or an event whose fields are of the
    // wrong kind, is unreadable and brings nothing.
    if (!object || !readable(*object)) continue;
    if (!object->contains(QLatin1String("type"))) {
      const QJsonValue code = object->value(QLatin1String("error"));
      if (code.isString()) {
        // A refusal of the whole request.
        ending = AnswerFailed{textValue(object->value(QLatin1String("message"))).value_or(kNotAnswerable),
                              code.toString() == QLatin1String("rate_limited")};
        break;
      }
      // An object that is neither an event nor a refusal brings nothing.
      continue;
    }
    const QString type = object->value(QLatin1String("type")).toString();
    if (type == QLatin1String("sources")) {
      const std::optional<QString> note = textValue(object->value(QLatin1String("answer_note")));
      if (object->value(QLatin1String("answer")) == QJsonValue(false)) {
        ending = AnswerNote{note.value_or(kNoAnswerComposed)};
        break;
      }
      if (note) {
        AnswerEvent event = AnswerNote{*note};
        co_yield event;
      }
    } else if (type == QLatin1String("token")) {
      const QString piece = object->value(QLatin1String("t")).toString();
      if (!piece.isEmpty()) {
        if (!piece.trimmed().isEmpty()) answerWritten = true;
        AnswerEvent event = AnswerToken{piece};
        co_yield event;
      }
    } else if (type == QLatin1String("error")) {
      ending = AnswerFailed{textValue(object->value(QLatin1String("message"))).value_or(kAnswerFailed), true};
      break;
    } else if (type == QLatin1String("done")) {
      // A "done" after nothing written is no answer: the failure below.
      if (answerWritten) ending = AnswerDone{};
      break;
    }
    // Another type is skipped.
  }
  // Without "done" after some text, what came stands, said to be cut short;
  // without any text, the answer did not come, worded after the status.
  if (!ending) ending = answerWritten ? AnswerEvent(AnswerFailed{kCutShort, true}) : AnswerEvent(failureFor(*status));
  AnswerEvent event = *ending;
  co_yield event;
}

}  // namespace

VantorelAnswer::VantorelAnswer(QString deviceId, BearerFunction bearer, QString origin,
                               std::chrono::milliseconds timeout, StreamLimits streamLimits)
    : m_deviceId(std::move(deviceId)),
      m_bearer(std::move(bearer)),
      m_origin(std::move(origin)),
      m_transport(std::make_shared<IoHttpTransport>(timeout, IoHttpTransport::kReplyLimit, streamLimits)) {}

QCoro::AsyncGenerator<AnswerEvent> VantorelAnswer::generate(AnswerRequest request) {
  return answerEvents(std::move(request), m_deviceId, m_bearer, m_origin, m_transport);
}

}  // namespace cartolan
