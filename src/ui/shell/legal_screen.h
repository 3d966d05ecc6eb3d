// The read-only pages reached from the settings: one legal document laid out
// from its blocks (LegalScreen), the list of every licence the program
// carries grouped by package name (LicencesScreen), and the texts of one
// package (LicenceTextScreen). Text on all three can be selected and copied
// with the usual menu.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "data/licence_registry.h"
#include "ui/kit/navigator.h"
#include "ui/shell/legal_document.h"

namespace cartolan {

// The package names the licences page lists first, in this order.
inline const QStringList kPinnedLicenceNames = {
    QStringLiteral("EmbeddingGemma 300M (Meaning search)"),
    QStringLiteral("Phi-4-mini-instruct (answers on this device)"),
    QStringLiteral("Qwen2.5-1.5B-Instruct (answers on this phone)"),
    QStringLiteral("Atkinson Hyperlegible Mono"),
};

// The entries filed under one package name, in registry order.
struct LicenceGroup {
  QString name;
  QList<LicenceEntry> entries;
};

// Files every entry under each name it lists (an entry naming two packages is
// in both groups) and orders the groups: the pinned names first in their
// order, then the others by their lower-case form in code-unit order; names
// that differ only in case keep the order they were first seen in.
QList<LicenceGroup> groupLicences(const QList<LicenceEntry>& entries);

// The document laid out, or, when it cannot be read, "This document could
// not be read from the app: <error>. It is also published on <service host>."
QWidget* legalDocumentView(LegalDocument document, const QString& assetPath, QWidget* parent = nullptr);

class LegalScreen : public Page {
  Q_OBJECT
 public:
  // Reads the document from `assetPath` (its own resource when empty).
  explicit LegalScreen(LegalDocument document, const QString& assetPath = QString(), QWidget* parent = nullptr);
};

class LicencesScreen : public Page {
  Q_OBJECT
 public:
  using EntrySource = std::function<QList<LicenceEntry>()>;

  // `entries` gives the registry's entries (the program's registry when
  // null); read once, when the page is made.
  explicit LicencesScreen(const QString& versionLabel, EntrySource entries = {}, QWidget* parent = nullptr);
};

class LicenceTextScreen : public Page {
  Q_OBJECT
 public:
  // A text that cannot be read shows its error in its place.
  LicenceTextScreen(const QString& name, const QList<LicenceEntry>& entries, QWidget* parent = nullptr);
};

// Pushes the page on the navigator of `context`'s window; nothing without one.
void pushPage(QWidget* context, const QString& routeName, std::function<Page*()> builder);

}  // namespace cartolan
