#include "data/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace cartolan {

namespace {

// Groups a text of decimal digits by three from the right, joined by ".".
QString grouped(const std::string& digits) {
  if (digits.size() <= 3) return QString::fromLatin1(digits);
  QString out;
  const size_t head = digits.size() % 3;
  if (head != 0) out += QString::fromLatin1(digits.substr(0, head));
  for (size_t i = head; i < digits.size(); i += 3) {
    if (!out.isEmpty()) out += QLatin1Char('.');
    out += QString::fromLatin1(digits.substr(i, 3));
  }
  return out;
}

// Adds one to a text of decimal digits, growing it when every digit was 9.
void incrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

QString formatCount(qint64 n) {
  // Through the unsigned magnitude so that the smallest qint64 has one too.
  const quint64 magnitude = n < 0 ? 0 - quint64(n) : quint64(n);
  const QString digits = grouped(std::to_string(magnitude));
  return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString formatDecimal(int digits, double x) {
  if (std::isnan(x)) return QStringLiteral("NaN");
  if (std::isinf(x)) return x < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
  digits = std::clamp(digits, 0, 20);

  // The exact decimal expansion of the binary value: a double's fraction ends
  // within 1074 places, so nothing is rounded by the conversion itself. The
  // rounding is then done here, because printf-style conversion would round
  // exact halves to even (0.125 to "0.12").
  constexpr int kExactPlaces = 1100;
  char buffer[320 + kExactPlaces];
  const double magnitude = std::fabs(x);
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                    std::chars_format::fixed, kExactPlaces);
  const std::string exact(buffer, result.ptr);
  const size_t point = exact.find('.');
  std::string whole = exact.substr(0, point);
  std::string fraction = exact.substr(point + 1, size_t(digits));
  if (exact[point + 1 + size_t(digits)] >= '5') {
    std::string all = whole + fraction;
    incrementDigits(all);
    whole = all.substr(0, all.size() - fraction.size());
    fraction = all.substr(all.size() - fraction.size());
  }

  const bool isZero = std::all_of(whole.begin(), whole.end(), [](char c) { return c == '0'; }) &&
                      std::all_of(fraction.begin(), fraction.end(), [](char c) { return c == '0'; });
  const QString sign = (std::signbit(x) && !isZero) ? QStringLiteral("-") : QString();
  if (digits == 0) return sign + grouped(whole);
  return sign + grouped(whole) + QLatin1Char(',') + QString::fromLatin1(fraction);
}

}  // namespace cartolan
