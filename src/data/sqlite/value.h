// One SQL value as SQLite stores it: NULL, an integer, a real, a text or a blob.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <variant>

namespace cartolan::sqlite {

// The alternatives follow SQLite's storage classes; a QByteArray is always a
// blob (UTF-8 text is bound as text through std::string or const char*).
using Value = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;

// SQLite's storage class of a column value or a value handed to a function.
enum class ValueType { Null, Integer, Real, Text, Blob };

inline ValueType typeOf(const Value& v) { return static_cast<ValueType>(v.index()); }
inline bool isNull(const Value& v) { return std::holds_alternative<std::nullptr_t>(v); }

}  // namespace cartolan::sqlite
