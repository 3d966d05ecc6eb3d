/*
 * Shows a widget only when it has a parent; without one, clears the explicit-hide mark instead.
 */
#include "ui/kit/shown.h"

#include <QWidget>

namespace cartolan {

void setShown(QWidget* widget, bool shown) {
  if (!shown) widget->hide();
  else if (widget->parentWidget()) widget->show();
  else widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
}

}  // namespace cartolan
