/*
 * Asks for a bearer token and reads JSON replies, turning failures and values of the wrong kind
 * into an empty optional. The bounded jsonObjectOf first counts over the raw text, and only a text
 * within the limit goes on to the parsing overload. The count does not check that the text is
 * JSON; that is left to the parser.
 */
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
    // An empty token counts as none, so a caller that gets a token can put it in a header as it
    // is.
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

// The count of withinJsonCounts over UTF-16 or UTF-8: the characters that
// matter are all ASCII, and no byte of a longer UTF-8 sequence is one.
template <typename Text>
bool countedWithin(const Text& text, qsizetype values, qsizetype containers) {
  // For {"a":1,"b":[2,3]} this sees two containers and two commas, a count of 4.
  qsizetype containersSeen = 0;
  qsizetype commas = 0;
  bool inString = false;
  bool escaped = false;
  for (const auto c : text) {
    if (inString) {
      // The flag covers one character, so in "\\" the second backslash is spent as escaped and the
      // quote after it closes the string.
      if (escaped)
        escaped = false;
      else if (c == u'\\')
        escaped = true;
      else if (c == u'"')
        inString = false;
      continue;
    }
    if (c == u'"') {
      inString = true;
    } else if (c == u'{' || c == u'[') {
      if (++containersSeen > containers) return false;
    } else if (c == u',') {
      ++commas;
    }
    // Checked at each character outside a string, so a text far over the limit is left early.
    if (containersSeen + commas > values) return false;
  }
  return true;
}

}  // namespace

bool withinJsonCounts(QStringView text, qsizetype values, qsizetype containers) {
  return countedWithin(text, values, containers);
}

bool withinJsonCounts(QByteArrayView utf8, qsizetype values, qsizetype containers) {
  return countedWithin(utf8, values, containers);
}

std::optional<QJsonObject> jsonObjectOf(const QString& text, qsizetype maxValues, bool* tooMany) {
  if (tooMany) *tooMany = false;
  if (!withinJsonCounts(text, maxValues, maxValues)) {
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
