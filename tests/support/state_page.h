// A page for screen states: the page colour, the page padding, and the parts
// in a column under group headings, in rows or in wrapping rows.
#pragma once

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "ui/kit/flow_layout.h"
#include "ui/kit/group_label.h"
#include "ui/kit/spacing.h"

namespace cartolan::test {

struct StatePage {
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
  QVBoxLayout* column = new QVBoxLayout(widget.get());

  StatePage() {
    column->setContentsMargins(screenPadding(widget.get()));
    column->setSpacing(10);
  }
  void add(QWidget* w) { column->addWidget(w); }
  void heading(const QString& text) { add(new GroupLabel(text)); }
  // A row of parts, left-aligned.
  QHBoxLayout* row() {
    auto* r = new QHBoxLayout;
    r->setSpacing(8);
    column->addLayout(r);
    return r;
  }
  // A row of chips that wraps when the text is large.
  FlowLayout* chips() {
    auto* holder = new QWidget;
    auto* flow = new FlowLayout(holder, 8, 8);
    add(holder);
    return flow;
  }
  std::unique_ptr<QWidget> done() {
    column->addStretch();
    return std::move(widget);
  }
};

}  // namespace cartolan::test
