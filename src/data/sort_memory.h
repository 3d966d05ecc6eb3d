// Which order the user chose for each sorted list of the interface, kept in
// the settings so that a list reopens as it was left.
//
// Stored form: key "sort." + the list's name, value the choice's name, ":" and
// "asc" or "desc" (sort.notes = "edited:desc").
#pragma once

#include <QString>
#include <concepts>
#include <optional>
#include <span>
#include <type_traits>

#include "data/settings_repository.h"

namespace cartolan {

// The lists whose order is remembered.
enum class SortedList {
  folder,
  categoryFiles,
  tagFiles,
  savedAnswers,
  savedSources,
  savedHistory,
  notes,
  folderList,
  categoryList,
  tagList,
};

// The value's own name, e.g. "categoryFiles".
QString nameOf(SortedList list);
// Its settings key: "sort." + its name.
QString settingsKey(SortedList list);

// One remembered order: a choice of the list's enumeration and its direction.
template <class Choice>
struct SortOrder {
  Choice choice;
  bool descending = false;
  bool operator==(const SortOrder&) const = default;
};

// A choice enumeration whose values have a name: nameOf(value) found beside it.
template <class Choice>
concept NamedSortChoice = std::is_enum_v<Choice> && requires(Choice c) {
  { nameOf(c) } -> std::convertible_to<QString>;
};

class SortMemory {
 public:
  explicit SortMemory(SettingsRepository settings) : m_settings(settings) {}

  // The remembered order of the list, or orElse when none is stored or the
  // stored text cannot be read: not exactly "<choice>:<asc|desc>", or a choice
  // that is not among the given ones (the first of them with that name wins).
  template <NamedSortChoice Choice>
  SortOrder<Choice> read(SortedList list, std::span<const std::type_identity_t<Choice>> choices,
                         SortOrder<Choice> orElse) const {
    const std::optional<Stored> stored = readStored(list);
    if (!stored) return orElse;
    for (Choice choice : choices)
      if (nameOf(choice) == stored->choiceName) return {choice, stored->descending};
    return orElse;
  }

  // Stores the order at once.
  template <NamedSortChoice Choice>
  void write(SortedList list, Choice choice, bool descending) {
    writeStored(list, nameOf(choice), descending);
  }

 private:
  struct Stored {
    QString choiceName;
    bool descending = false;
  };
  std::optional<Stored> readStored(SortedList list) const;
  void writeStored(SortedList list, const QString& choiceName, bool descending);

  SettingsRepository m_settings;
};

}  // namespace cartolan
