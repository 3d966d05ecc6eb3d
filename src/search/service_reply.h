// What the clients of the Vantorel service share: the device's bearer token
// asked for leniently, and the lenient reading of the service's JSON replies
// (a value of the wrong kind counts as missing).
#pragma once

#include <QByteArrayView>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

namespace cartolan {

// Gives the signed-in device's token, or none when signed out: the account's
// bearer operation, handed to each client.
using BearerFunction = std::function<QCoro::Task<std::optional<QString>>()>;

// The token, or none when there is none or asking for it failed in any way.
QCoro::Task<std::optional<QString>> bearerTokenOf(BearerFunction bearer);

// The JSON object a line holds; none for a blank line or any other value.
std::optional<QJsonObject> jsonObjectOf(const QString& text);

// How many values a reply of the search or answer service may hold: a page of
// results is a few dozen passages of a dozen values each. A reply small in
// bytes can hold millions of tiny values, each of which costs far more once
// parsed than its few bytes.
constexpr qsizetype kReplyValueLimit = 50000;

// Whether `text` holds at most `values` JSON values and, of them, at most
// `containers` objects and arrays. Counted without parsing: every container,
// and every comma outside a string (each separates two values or members).
bool withinJsonCounts(QStringView text, qsizetype values, qsizetype containers);
// The same count over UTF-8 bytes.
bool withinJsonCounts(QByteArrayView utf8, qsizetype values, qsizetype containers);

// The JSON object `text` holds, as jsonObjectOf, but none when it holds more
// than `maxValues` values (objects, arrays and the elements of each); those
// are counted in the text before anything is parsed, and `tooMany` then
// turns true.
std::optional<QJsonObject> jsonObjectOf(const QString& text, qsizetype maxValues, bool* tooMany = nullptr);

// A text value, trimmed; none when the value is not a text or is blank.
std::optional<QString> textValue(const QJsonValue& value);

// Whether a failure's text tells of a time-out ("timeout" or "timed out", any case).
bool isTimeoutText(const QString& error);

}  // namespace cartolan
