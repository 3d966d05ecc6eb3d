/*
 * Turns category names, descriptions and note texts into sealed envelopes and back. The holder
 * classes share one path, sealEnvelope on the way out and envelopeBytes then openCurrent on the
 * way in, and differ in the key label their sub-key is derived from and the kinds they accept.
 * FilingNamesRef reads the key: while its names hold none, sealing and opening give none, yet
 * hashOf still answers with the unkeyed hash.
 */
#include "model/filing_texts.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "data/json_text.h"
#include "model/sealing.h"

namespace cartolan {

namespace {

constexpr char kPlainKind = 2;
constexpr char kNoteWithContextKind = 3;

QString sealEnvelope(const QByteArray& subKey, char kind, const QByteArray& plaintext) {
  QByteArray bytes;
  // Appended as a char, the zero counts as one byte; as a C string it would add nothing.
  bytes.append(kind).append('\0');
  return sealing::toBase64(bytes + sealing::seal(subKey, plaintext));
}

// The decoded bytes of an envelope; none for an empty or undecodable text.
std::optional<QByteArray> envelopeBytes(const QString& envelope) {
  if (envelope.isEmpty()) return std::nullopt;
  return sealing::fromBase64(envelope);
}

// The kind of a current envelope whose body opens under `subKey`, with its
// plaintext; none for another header or a body that does not open.
struct Opened {
  char kind;
  QByteArray plaintext;
};
std::optional<Opened> openCurrent(const QByteArray& bytes, const QByteArray& subKey) {
  // The length test comes first because at(1) needs that byte. An older name envelope can have a
  // zero there by chance; it then fails to open under the sub-key and still gives none.
  if (bytes.size() < 3 || bytes.at(1) != '\0') return std::nullopt;
  std::optional<QByteArray> plaintext = sealing::open(subKey, bytes.mid(2));
  if (!plaintext) return std::nullopt;
  return Opened{bytes.at(0), *plaintext};
}

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

}  // namespace

// "  Tax 2024 " and "TAX 2024" both become "tax 2024"; spaces inside the name stay, so a doubled
// one makes another name.
QString normaliseName(const QString& name) { return name.trimmed().toLower(); }

QString unkeyedNameHash(const QString& name) { return hex(sealing::sha256(normaliseName(name).toUtf8())); }

std::optional<QString> FilingNames::seal(const QString& name) const {
  if (!m_key) return std::nullopt;
  // The name is sealed as typed, so its capitals survive; only the hash uses the normalised form.
  return sealEnvelope(deriveKey32(m_key->bytes, kNameKeyLabel), kPlainKind, name.toUtf8());
}

std::optional<QString> FilingNames::open(const QString& envelope) const {
  if (!m_key) return std::nullopt;
  const std::optional<QByteArray> bytes = envelopeBytes(envelope);
  if (!bytes) return std::nullopt;
  const std::optional<Opened> current = openCurrent(*bytes, deriveKey32(m_key->bytes, kNameKeyLabel));
  // A failed open or another kind falls through to the older form; a kind-2 envelope that opens
  // settles the answer here.
  if (current && current->kind == kPlainKind) return sealing::utf8Text(current->plaintext);
  // An older name envelope: nonce, ciphertext and tag under the key itself.
  const std::optional<QByteArray> older = sealing::open(m_key->bytes, *bytes);
  if (!older) return std::nullopt;
  return sealing::utf8Text(*older);
}

QString FilingNames::hashOf(const QString& name) const {
  // The two hashes of one name differ, so names hashed before a key was held do not match those
  // hashed after.
  if (!m_key) return unkeyedNameHash(name);
  return hex(sealing::hmacSha256(m_key->bytes, normaliseName(name).toUtf8()));
}

FilingNamesRef::FilingNamesRef(std::shared_ptr<FilingKeyStore> store) : m_store(std::move(store)) {}

QCoro::Task<FilingNames> FilingNamesRef::load() {
  std::optional<FilingKey> key = co_await m_store->read();
  names = FilingNames(std::move(key));
  FilingNames loaded = names;  // a copy: QCoro moves from what co_return is given
  co_return loaded;
}

std::optional<QString> FilingDescriptions::seal(const QString& text) const {
  if (!m_key) return std::nullopt;
  return sealEnvelope(deriveKey32(m_key->bytes, kDescriptionKeyLabel), kPlainKind, text.toUtf8());
}

std::optional<QString> FilingDescriptions::open(const QString& envelope) const {
  if (!m_key) return std::nullopt;
  const std::optional<QByteArray> bytes = envelopeBytes(envelope);
  if (!bytes) return std::nullopt;
  const std::optional<Opened> opened = openCurrent(*bytes, deriveKey32(m_key->bytes, kDescriptionKeyLabel));
  if (!opened || opened->kind != kPlainKind) return std::nullopt;
  return sealing::utf8Text(opened->plaintext);
}

std::optional<QString> FilingNotes::seal(const QString& text, const std::optional<QString>& context) const {
  if (!m_key) return std::nullopt;
  const QByteArray noteKey = deriveKey32(m_key->bytes, kNoteKeyLabel);
  // A context of " Page 3 " gives kind 3 with "Page 3"; a missing one, or one of spaces alone,
  // gives kind 2.
  const QString label = context.value_or(QString()).trimmed();
  if (label.isEmpty()) return sealEnvelope(noteKey, kPlainKind, text.toUtf8());
  // Written by hand: "t" before "c", no white space between tokens.
  const QString json = QStringLiteral("{\"t\":%1,\"c\":%2}").arg(jsonString(text), jsonString(label));
  // The two-argument arg() above fills both places in one pass, so a note containing "%2" keeps it
  // as typed.
  return sealEnvelope(noteKey, kNoteWithContextKind, json.toUtf8());
}

std::optional<OpenedNote> FilingNotes::open(const QString& envelope) const {
  if (!m_key) return std::nullopt;
  const std::optional<QByteArray> bytes = envelopeBytes(envelope);
  if (!bytes) return std::nullopt;
  const std::optional<Opened> opened = openCurrent(*bytes, deriveKey32(m_key->bytes, kNoteKeyLabel));
  if (!opened || (opened->kind != kPlainKind && opened->kind != kNoteWithContextKind)) return std::nullopt;
  const std::optional<QString> text = sealing::utf8Text(opened->plaintext);
  if (!text) return std::nullopt;
  if (opened->kind == kPlainKind) return OpenedNote{*text, std::nullopt};
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // Without a string "t" there is no note to give, while a missing or non-string "c" only means no
  // context label.
  if (!object.value(QLatin1String("t")).isString()) return std::nullopt;
  const QJsonValue c = object.value(QLatin1String("c"));
  return OpenedNote{object.value(QLatin1String("t")).toString(),
                    c.isString() ? std::optional<QString>(c.toString()) : std::nullopt};
}

}  // namespace cartolan
