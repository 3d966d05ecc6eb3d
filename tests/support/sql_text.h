// Reading one text from a library in a test: the first column of the first
// row of a query, with its arguments bound in order. Header-only.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"

namespace cartolan::test {

// None when there is no row or the value is NULL.
template <class... A>
std::optional<QString> textOf(sqlite::Connection& db, std::string_view sql, const A&... args) {
  sqlite::Statement query = db.prepare(sql);
  query.bindAll(args...);
  return query.step() ? query.row().optionalText(0) : std::nullopt;
}

}  // namespace cartolan::test
