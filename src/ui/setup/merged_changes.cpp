/*
 * Relays the changed() signal of several objects as one object's own changed(), and tells whether
 * a given list names the same sources.
 */
#include "ui/setup/merged_changes.h"

#include <QMetaMethod>

namespace cartolan {

namespace {

QList<QObject*> withoutNulls(const QList<QObject*>& sources) {
  QList<QObject*> kept;
  for (QObject* source : sources)
    if (source) kept << source;
  return kept;
}

}  // namespace

MergedChanges::MergedChanges(const QList<QObject*>& sources, QObject* parent) : QObject(parent) {
  for (QObject* source : withoutNulls(sources)) {
    m_sources << source;
    connectChanged(source, this, SIGNAL(changed()));
  }
}

// Nulls aside, the order counts: A, B does not match B, A.
bool MergedChanges::merges(const QList<QObject*>& sources) const {
  const QList<QObject*> wanted = withoutNulls(sources);
  if (wanted.size() != m_sources.size()) return false;
  for (qsizetype i = 0; i < wanted.size(); ++i)
    if (m_sources[i].data() != wanted[i]) return false;
  return true;
}

// The signal is looked up by name at run time; a null source or one without changed() gives an
// empty connection.
QMetaObject::Connection connectChanged(QObject* source, QObject* receiver, const char* slot) {
  if (!source || source->metaObject()->indexOfSignal("changed()") < 0) return {};
  return QObject::connect(source, SIGNAL(changed()), receiver, slot);
}

}  // namespace cartolan
