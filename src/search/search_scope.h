// Which places a question is looked up in: the user's own files ("local"),
// the Vantorel online library ("vantorel"), or both. Kept in the settings
// under "search_scope" as the sorted names joined with ",".
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace cartolan {

class SettingsRepository;

class SearchScope {
 public:
  static inline const QString kLocal = QStringLiteral("local");
  static inline const QString kVantorel = QStringLiteral("vantorel");
  static inline const QString kSettingsKey = QStringLiteral("search_scope");

  // The default: the user's files alone.
  SearchScope();
  // Exactly these names; an empty set is allowed here (parse never makes one).
  explicit SearchScope(QSet<QString> names);

  // The stored text split on ","; empty names are dropped, the rest kept as
  // they stand (not trimmed; an unknown name stays and is simply never asked
  // for). No name at all, or no text, gives the default. Never fails.
  static SearchScope parse(const std::optional<QString>& stored);
  // The names in ascending text order joined with ",": "local,vantorel".
  QString serialise() const;

  // The scope stored in the settings, parsed.
  static SearchScope stored(const SettingsRepository& settings);
  // Writes serialise() under "search_scope".
  void store(SettingsRepository& settings) const;

  bool has(const QString& name) const { return m_names.contains(name); }
  // The names in ascending text order.
  QStringList names() const;

  bool operator==(const SearchScope& other) const { return m_names == other.m_names; }

 private:
  QSet<QString> m_names;
};

// Over the sorted names, so that equal scopes hash alike.
size_t qHash(const SearchScope& scope, size_t seed = 0) noexcept;

}  // namespace cartolan
