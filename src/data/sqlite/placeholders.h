// The "?" list of an IN (...) condition, for queries whose number of bound
// values is only known at run time. The values themselves are always bound.
#pragma once

#include <cstddef>
#include <string>

namespace cartolan::sqlite {

// "?,?,...,?" with count placeholders; empty for 0.
inline std::string placeholders(std::ptrdiff_t count) {
  std::string text;
  for (std::ptrdiff_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
  return text;
}

}  // namespace cartolan::sqlite
