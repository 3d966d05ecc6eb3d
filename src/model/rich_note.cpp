#include "model/rich_note.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include "data/json_text.h"

namespace cartolan {

namespace {

// The text of a raw JSON string literal; none when it is not one.
std::optional<QString> decodeString(QStringView raw) {
  const QJsonDocument wrapped = QJsonDocument::fromJson((QLatin1Char('[') + raw.toString() + QLatin1Char(']')).toUtf8());
  const QJsonValue value = wrapped.array().at(0);
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// The raw texts of the members of a JSON object, for a text QJsonDocument has
// already accepted as an object. Only what that parser accepted reaches here,
// so the scan can be short; it still checks every bound and gives up (false)
// on anything it does not expect rather than guess.
class MemberScanner {
 public:
  explicit MemberScanner(const QString& text) : m_text(text) {}

  // Walks the top-level members; for each calls found(decoded key, raw value).
  template <class F>
  bool forEachMember(F&& found) {
    m_at = 0;
    skipSpace();
    if (!take(u'{')) return false;
    skipSpace();
    if (take(u'}')) return atEnd();
    for (;;) {
      const qsizetype keyStart = m_at;
      if (!skipString()) return false;
      const std::optional<QString> key = decodeKey(m_text.mid(keyStart, m_at - keyStart));
      if (!key) return false;
      skipSpace();
      if (!take(u':')) return false;
      skipSpace();
      const qsizetype valueStart = m_at;
      if (!skipValue()) return false;
      found(*key, QStringView(m_text).mid(valueStart, m_at - valueStart));
      skipSpace();
      if (take(u',')) {
        skipSpace();
        continue;
      }
      if (!take(u'}')) return false;
      return atEnd();
    }
  }

 private:
  bool more() const { return m_at < m_text.size(); }
  char16_t peek() const { return m_text.at(m_at).unicode(); }
  bool take(char16_t c) {
    if (!more() || peek() != c) return false;
    ++m_at;
    return true;
  }
  void skipSpace() {
    while (more() && (peek() == u' ' || peek() == u'\t' || peek() == u'\n' || peek() == u'\r')) ++m_at;
  }
  bool atEnd() {
    skipSpace();
    return !more();
  }
  bool skipString() {
    if (!take(u'"')) return false;
    while (more()) {
      const char16_t c = peek();
      ++m_at;
      if (c == u'"') return true;
      if (c == u'\\') {
        if (!more()) return false;
        ++m_at;
      }
    }
    return false;
  }
  bool skipValue() {
    if (!more()) return false;
    const char16_t c = peek();
    if (c == u'"') return skipString();
    if (c == u'{' || c == u'[') {
      int depth = 0;
      while (more()) {
        const char16_t d = peek();
        if (d == u'"') {
          if (!skipString()) return false;
          continue;
        }
        ++m_at;
        if (d == u'{' || d == u'[') ++depth;
        if (d == u'}' || d == u']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    // A number, true, false or null: up to the next delimiter.
    const qsizetype start = m_at;
    while (more() && peek() != u',' && peek() != u'}' && peek() != u']' && peek() != u' ' && peek() != u'\t' &&
           peek() != u'\n' && peek() != u'\r')
      ++m_at;
    return m_at > start;
  }
  // A key is compared decoded, so that an escaped spelling names the same member.
  static std::optional<QString> decodeKey(const QString& raw) {
    if (!raw.contains(QLatin1Char('\\'))) return raw.mid(1, raw.size() - 2);
    return decodeString(raw);
  }

  const QString& m_text;
  qsizetype m_at = 0;
};

// A JSON number written as a whole number: an optional minus and digits, no
// fraction and no exponent.
bool isIntegerToken(QStringView token) {
  if (token.startsWith(u'-')) token = token.mid(1);
  if (token.isEmpty()) return false;
  for (const QChar c : token)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Whether an integer token stands for a number above 1.
bool isAboveOne(QStringView token) {
  if (token.startsWith(u'-')) return false;
  while (token.size() > 1 && token.front() == u'0') token = token.mid(1);
  return token.size() > 1 || token.front() > u'1';
}

}  // namespace

RichNote::RichNote(QString plain, std::optional<QString> delta)
    : m_plain(std::move(plain)), m_delta(std::move(delta)) {}

RichNote RichNote::fromEditor(const QString& plain, const QString& deltaJson) {
  const QJsonDocument document = QJsonDocument::fromJson(deltaJson.toUtf8());
  if (document.isArray()) {
    const QJsonArray operations = document.array();
    for (const QJsonValue& operation : operations) {
      const QJsonValue attributes = operation.toObject().value(QLatin1String("attributes"));
      if (attributes.isObject() && !attributes.toObject().isEmpty()) return RichNote(plain, deltaJson);
    }
  }
  return RichNote(plain);
}

RichNote RichNote::parse(const QString& stored) {
  if (!stored.startsWith(QLatin1Char('{'))) return RichNote(stored);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return RichNote(stored);

  // Types are judged on the raw texts: QJsonDocument reads every number as a
  // real, so 1 and 1.0 would look alike, and the delta must come back as written.
  std::optional<QStringView> version, delta, plain;
  MemberScanner scanner(stored);
  const bool scanned = scanner.forEachMember([&](const QString& key, QStringView raw) {
    if (key == QLatin1String("cartolan_note"))
      version = raw;
    else if (key == QLatin1String("delta"))
      delta = raw;
    else if (key == QLatin1String("plain"))
      plain = raw;
  });
  if (!scanned || !version || !delta || !plain) return RichNote(stored);
  if (!isIntegerToken(*version) || !delta->startsWith(u'[') || !plain->startsWith(u'"')) return RichNote(stored);

  const std::optional<QString> plainText = decodeString(*plain);
  if (!plainText) return RichNote(stored);
  if (isAboveOne(*version)) return RichNote(*plainText);
  return RichNote(*plainText, delta->toString());
}

QString RichNote::encode() const {
  if (!m_delta) return m_plain;
  return QStringLiteral("{\"cartolan_note\":1,\"delta\":") + *m_delta + QStringLiteral(",\"plain\":") +
         jsonString(m_plain) + QLatin1Char('}');
}

}  // namespace cartolan
