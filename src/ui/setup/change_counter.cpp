/*
 * Raises the count before signalling, so listeners read the new value.
 */
#include "ui/setup/change_counter.h"

namespace cartolan {

void ChangeCounter::bump() {
  ++m_value;
  Q_EMIT changed();
}

}  // namespace cartolan
