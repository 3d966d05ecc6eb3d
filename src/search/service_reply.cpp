#include "search/service_reply.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <exception>

namespace cartolan {

QCoro::Task<std::optional<QString>> bearerTokenOf(BearerFunction bearer) {
  if (!bearer) co_return std::nullopt;
  try {
    auto asking = bearer();
    std::optional<QString> token = co_await asking;
    if (token && token->isEmpty()) token.reset();
    co_return token;
  } catch (...) {
    // Signed out as far as this call goes.
  }
  co_return std::nullopt;
}

std::optional<QJsonObject> jsonObjectOf(const QString& text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

namespace {

// An upper bound of the values in a JSON text: every object and array, and
// every comma outside strings (each separates one more element).
bool holdsMoreValuesThan(const QString& text, qsizetype maxValues) {
  qsizetype values = 0;
  bool inString = false;
  bool escaped = false;
  for (const QChar c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == QLatin1Char('\\')) escaped = true;
      else if (c == QLatin1Char('"')) inString = false;
      continue;
    }
    if (c == QLatin1Char('"')) inString = true;
    else if (c == QLatin1Char('{') || c == QLatin1Char('[') || c == QLatin1Char(','))
      if (++values > maxValues) return true;
  }
  return false;
}

}  // namespace

std::optional<QJsonObject> jsonObjectOf(const QString& text, qsizetype maxValues, bool* tooMany) {
  if (tooMany) *tooMany = false;
  if (holdsMoreValuesThan(text, maxValues)) {
    if (tooMany) *tooMany = true;
    return std::nullopt;
  }
  return jsonObjectOf(text);
}

std::optional<QString> textValue(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  const QString text = value.toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

bool isTimeoutText(const QString& error) {
  const QString lower = error.toLower();
  return lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("timed out"));
}

}  // namespace cartolan
