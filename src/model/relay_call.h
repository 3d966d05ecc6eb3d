// What the two key relays (the ceremony's and the transfer code's) share:
// one request to the service with the device's token and no origin header,
// whose failure is a missing reply, never an exception, and the lenient
// reading of that reply.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "search/http_transport.h"
#include "search/service_reply.h"

namespace cartolan {

// GET `address`, or POST `body` when there is one, with "content-type"
// "application/json" and "authorization" "Bearer <token>". None, with
// nothing sent, when `bearer` gives no token; none when the exchange fails
// or times out.
QCoro::Task<std::optional<HttpReply>> relayCall(std::shared_ptr<HttpTransport> transport, BearerFunction bearer,
                                                QUrl address, std::optional<QString> body = std::nullopt);

bool isSuccessStatus(int status);
// 401 or 403: the service no longer takes the device's token.
bool isTokenRefusal(int status);

// The reply's body as a JSON object; an empty object for anything else.
QJsonObject relayObjectOf(const HttpReply& reply);

// A value that is a string and not empty, as it stands (not trimmed).
std::optional<QString> nonEmptyString(const QJsonValue& value);

// `text` as one path segment: percent-encoded in full, "." included, so a
// "/", "?" or "#" in it stays inside the segment. None for an empty text and
// for "." and "..": QUrl turns "%2E" back into "." and the network layer
// then folds such a segment into the path, so no encoding keeps them in place.
std::optional<QString> pathSegment(const QString& text);

}  // namespace cartolan
