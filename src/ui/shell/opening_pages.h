// The two pages the window shows before the shell: the waiting page while the
// library opens, and the failure page when it could not be opened.
#pragma once

#include <QString>

#include "ui/kit/navigator.h"

namespace cartolan {

// A plain page with a teal busy spinner in its middle and nothing else.
class OpeningPage : public Page {
  Q_OBJECT
 public:
  explicit OpeningPage(QWidget* parent = nullptr);
};

// A warning panel in the middle of the page: "Cartolan could not open its
// index." and the error's own text, in the warning-text colour. No button:
// the user closes the window.
class FailedPage : public Page {
  Q_OBJECT
 public:
  explicit FailedPage(const QString& error, QWidget* parent = nullptr);
};

}  // namespace cartolan
