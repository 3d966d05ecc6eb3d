/*
 * Builds a section that opens and closes: a header button with a chevron above a body of child
 * widgets. A click only calls the owner's onTap; the section opens or closes when setExpanded is
 * called, which updates the header and shows or hides the body. For screen readers the header has
 * its own accessible interface, made by a factory that Qt asks by class name, and each setExpanded
 * announces the state.
 */
#include "ui/kit/disclosure_slider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QVBoxLayout>

#include "ui/kit/glyph.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kIcon = 18;
constexpr int kChevron = 20;

class AccessibleHeader : public QAccessibleWidget {
 public:
  explicit AccessibleHeader(DisclosureHeader* header) : QAccessibleWidget(header, QAccessible::Button) {
    addControllingSignal(QStringLiteral("clicked(bool)"));
  }
  QString text(QAccessible::Text t) const override {
    // The title alone is the name, so it does not depend on how the row draws its texts.
    if (t == QAccessible::Name) return header()->title();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = header()->isExpanded();
    // Both flags are filled in from one value, so they cannot contradict each other.
    s.collapsed = !header()->isExpanded();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // Goes through click(), so a screen reader's press emits clicked and reaches onTap just as the
    // mouse does.
    if (name == pressAction()) header()->click();
  }

 private:
  DisclosureHeader* header() const { return static_cast<DisclosureHeader*>(widget()); }
};

QAccessibleInterface* accessibleHeader(const QString& className, QObject* object) {
  // Has to match the class's meta-object name exactly: after a rename of the class or its
  // namespace the header would quietly fall back to a general interface. Null for other classes
  // lets Qt go on to its other factories.
  if (className == QLatin1String("cartolan::DisclosureHeader") && object->isWidgetType())
    return new AccessibleHeader(static_cast<DisclosureHeader*>(object));
  return nullptr;
}

}  // namespace

DisclosureHeader::DisclosureHeader(const QIcon& icon, const QString& title, std::optional<QString> subtitle,
                                   QWidget* parent)
    : RowButton(RowIcon{icon, kIcon}, title, std::move(subtitle),
                RowIcon{glyphIcon(Glyph::expand, rowIconColour(), kChevron), kChevron},
                parent) {
  // A function-local static, so the factory is installed once, when the first header is built, and
  // before a screen reader can ask about that header.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(accessibleHeader);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setObjectName(QStringLiteral("disclosure:") + title);
}

void DisclosureHeader::setExpanded(bool expanded) {
  m_expanded = expanded;
  row()->setTrailingIcon(glyphIcon(expanded ? Glyph::collapse : Glyph::expand, rowIconColour(), kChevron));
  // These flags say which states changed, not what they are now, so both are set whether the
  // header opens or closes. A listener then asks the interface for the values, which is why
  // m_expanded is set first.
  QAccessible::State changed;
  changed.expanded = true;
  changed.collapsed = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

DisclosureSlider::DisclosureSlider(const QIcon& icon, const QString& title, std::optional<QString> subtitle,
                                   bool expanded, std::function<void()> onTap, QList<QWidget*> children,
                                   bool dividerAbove, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (dividerAbove) {
    m_divider = makeDivider(this);
    column->addWidget(m_divider);
  }
  m_header = new DisclosureHeader(icon, title, std::move(subtitle), this);
  connect(m_header, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    // An empty onTap is allowed; a click then does nothing here.
    if (onTap) onTap();
  });
  column->addWidget(m_header);
  m_body = new QWidget(this);
  auto* body = new QVBoxLayout(m_body);
  // Under the header's text.
  const QMargins headerMargins = m_header->layout()->contentsMargins();
  // Lines the children up with the header's title: with a left margin of 16 and a text indent of
  // 30 they would start at 46. The header must exist by now, and the margins are read only this
  // once.
  body->setContentsMargins(headerMargins.left() + m_header->row()->textIndent(), 0, headerMargins.right(), 8);
  body->setSpacing(8);
  for (QWidget* child : children) body->addWidget(child);
  column->addWidget(m_body);
  // Last, since it uses both the header and the body; it also brings the chevron into line with
  // the state asked for.
  setExpanded(expanded);
}

QAbstractButton* DisclosureSlider::header() const { return m_header; }

void DisclosureSlider::setExpanded(bool expanded) {
  m_expanded = expanded;
  m_header->setExpanded(expanded);
  // A hidden body gets no room in the column, so the section shrinks to its header, while the
  // children stay alive and keep their state.
  m_body->setVisible(expanded);
}

void DisclosureSlider::setTitle(const QString& title) {
  m_header->row()->setTitle(title);
  // A new title may need another size, so the layout is told to ask the header again.
  m_header->updateGeometry();
}

void DisclosureSlider::setSubtitle(std::optional<QString> subtitle) { m_header->row()->setSubtitle(subtitle); }

}  // namespace cartolan
