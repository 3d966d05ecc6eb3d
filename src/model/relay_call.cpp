/*
 * Sends one JSON request under the device's token and folds a failed exchange into an empty
 * optional. The small readers below then judge the status and pick values out of the body without
 * throwing on odd input.
 */
#include "model/relay_call.h"

#include <exception>
#include <utility>

namespace cartolan {

QCoro::Task<std::optional<HttpReply>> relayCall(std::shared_ptr<HttpTransport> transport, BearerFunction bearer,
                                                QUrl address, std::optional<QString> body) {
  const std::optional<QString> token = co_await bearerTokenOf(std::move(bearer));
  if (!token || !transport || !address.isValid()) co_return std::nullopt;
  const HttpHeaders headers{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                            {QStringLiteral("authorization"), QStringLiteral("Bearer ") + *token}};
  // The exchange is awaited inside the try, so a failure while it is under way lands in the catch.
  // A body that is present but empty still makes a POST.
  try {
    if (body) co_return co_await transport->post(std::move(address), std::move(*body), headers);
    co_return co_await transport->get(std::move(address), headers);
  } catch (const std::exception&) {
    // No reply, as far as the caller is concerned.
  }
  co_return std::nullopt;
}

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

bool isTokenRefusal(int status) { return status == 401 || status == 403; }

QJsonObject relayObjectOf(const HttpReply& reply) { return jsonObjectOf(reply.body).value_or(QJsonObject()); }

std::optional<QString> nonEmptyString(const QJsonValue& value) {
  if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
  return value.toString();
}

std::optional<QString> pathSegment(const QString& text) {
  if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..")) return std::nullopt;
  // toPercentEncoding() leaves "." alone unless told otherwise, hence the third argument: "a.b/c"
  // becomes "a%2Eb%2Fc".
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(), QByteArrayLiteral(".")));
}

}  // namespace cartolan
