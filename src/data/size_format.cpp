#include "data/size_format.h"

#include "data/number_format.h"

namespace cartolan {

QString formatSize(qint64 bytes) {
  constexpr qint64 kMebibyte = 1048576;
  // Where "0,0 MB" would start: under a tenth of a megabyte.
  if (bytes * 10 >= kMebibyte || bytes * 10 <= -kMebibyte)
    return formatDecimal(1, double(bytes) / double(kMebibyte)) + QStringLiteral(" MB");
  if (bytes >= 1024 || bytes <= -1024) return formatDecimal(0, double(bytes) / 1024.0) + QStringLiteral(" KB");
  return formatCount(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

}  // namespace cartolan
