/*
 * Turns a list's remembered order into one settings text and back. The key is built from the
 * list's name, the value joins the choice's name to a direction, and reading splits that value
 * again. The templates in the header match the names against the caller's enumeration, so only
 * plain texts pass through here.
 */
#include "data/sort_memory.h"

#include <QStringList>

namespace cartolan {

// These names become part of the stored keys: after renaming one, the order stored under the old
// key is no longer found.
QString nameOf(SortedList list) {
  switch (list) {
    case SortedList::folder: return QStringLiteral("folder");
    case SortedList::categoryFiles: return QStringLiteral("categoryFiles");
    case SortedList::tagFiles: return QStringLiteral("tagFiles");
    case SortedList::savedAnswers: return QStringLiteral("savedAnswers");
    case SortedList::savedSources: return QStringLiteral("savedSources");
    case SortedList::savedHistory: return QStringLiteral("savedHistory");
    case SortedList::notes: return QStringLiteral("notes");
    case SortedList::folderList: return QStringLiteral("folderList");
    case SortedList::categoryList: return QStringLiteral("categoryList");
    case SortedList::tagList: return QStringLiteral("tagList");
  }
  return {};
}

QString settingsKey(SortedList list) { return QStringLiteral("sort.") + nameOf(list); }

std::optional<SortMemory::Stored> SortMemory::readStored(SortedList list) const {
  const std::optional<QString> text = m_settings.text(settingsKey(list));
  if (!text) return std::nullopt;
  const QStringList pieces = text->split(QLatin1Char(':'));
  // Choice names must be free of colons: "a:b:desc" would split into three pieces and count as
  // nothing stored.
  if (pieces.size() != 2) return std::nullopt;
  if (pieces[1] == QLatin1String("asc")) return Stored{pieces[0], false};
  if (pieces[1] == QLatin1String("desc")) return Stored{pieces[0], true};
  return std::nullopt;
}

void SortMemory::writeStored(SortedList list, const QString& choiceName, bool descending) {
  m_settings.setText(settingsKey(list), choiceName + (descending ? QStringLiteral(":desc") : QStringLiteral(":asc")));
}

}  // namespace cartolan
