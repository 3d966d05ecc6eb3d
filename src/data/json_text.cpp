/*
 * Builds a quoted JSON string one UTF-16 unit at a time; the halves of a surrogate pair each take
 * the default branch and come out unchanged, side by side.
 */
#include "data/json_text.h"

namespace cartolan {

QString jsonString(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += QLatin1Char('"');
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"': out += QStringLiteral("\\\""); break;
      case '\\': out += QStringLiteral("\\\\"); break;
      case '\b': out += QStringLiteral("\\b"); break;
      case '\f': out += QStringLiteral("\\f"); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      default:
        if (c.unicode() < 0x20)
          out += QString::asprintf("\\u%04x", c.unicode());
        else
          out += c;
    }
  }
  out += QLatin1Char('"');
  return out;
}

}  // namespace cartolan
