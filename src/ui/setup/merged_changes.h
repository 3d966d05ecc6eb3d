// One notifier for several observable objects: says changed() whenever any of
// them says its own changed(). A status screen that follows the quick read,
// the deep read and the meaning pass at once listens to one of these; it keeps
// the same one while the objects are the same, so its listeners stay put.
//
// User-interface thread only. The sources are not owned; one that is
// destroyed simply stops notifying.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

namespace cartolan {

class MergedChanges : public QObject {
  Q_OBJECT
 public:
  // Every source must have a changed() signal without arguments; null
  // entries are skipped.
  explicit MergedChanges(const QList<QObject*>& sources, QObject* parent = nullptr);

  // Whether this notifier merges exactly `sources` (null entries skipped), in
  // that order: a caller keeps it while this holds.
  bool merges(const QList<QObject*>& sources) const;

 Q_SIGNALS:
  void changed();

 private:
  QList<QPointer<QObject>> m_sources;  // null once a source is gone
};

// Connects the changed() signal of `source` to the slot `slot` (in the
// SLOT() form) of `receiver`: the way a screen listens to an observable it
// only knows as a QObject. An invalid connection when `source` is null or
// has no such signal.
QMetaObject::Connection connectChanged(QObject* source, QObject* receiver, const char* slot);

}  // namespace cartolan
