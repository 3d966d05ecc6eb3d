// Small parts that the pages of the library build their columns from: a
// wrapped label in a text role, a section heading with a button at its right,
// a text button with a name, the column inside a panel, and the busy flag of
// an action that waits.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <optional>

#include "ui/kit/glyph.h"
#include "ui/kit/theme.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace cartolan {

// A word-wrapped plain-text label in the role's style, optionally in another
// colour and semi-bold.
QLabel* textLabel(const QString& text, TextRole role, std::optional<QRgb> colour = std::nullopt,
                  bool semibold = false);

// A section's heading (title medium, named `name`), with an optional button
// at its right.
QWidget* headingRow(const QString& text, const QString& name, QWidget* button, QWidget* parent);

// A text button named `name` that shows every "&" of its text.
QPushButton* textButton(const QString& text, const QString& name);

// A column without margins filling `inside`.
QVBoxLayout* panelColumn(QWidget* inside, int spacing = 8);

// A plain panel holding one wrapped muted line named `name`.
QWidget* mutedPanel(const QString& text, const QString& name, QWidget* parent);

// A label showing the glyph at `size` in `colour`.
QLabel* glyphLabel(Glyph glyph, QRgb colour, int size, QWidget* parent);

// Holds a screen's busy flag set while it lives (across the waits of an
// action), and clears it when it ends unless the screen went first.
class BusyHold {
 public:
  BusyHold(QObject* owner, bool& flag) : m_owner(owner), m_flag(&flag) { flag = true; }
  ~BusyHold() {
    if (m_owner) *m_flag = false;
  }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;

 private:
  QPointer<QObject> m_owner;
  bool* m_flag;
};

}  // namespace cartolan
