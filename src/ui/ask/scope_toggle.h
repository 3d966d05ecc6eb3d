// The sources switch: three equal segments (the first source, the second, and
// both) on one track, with a highlight under the current one that slides to a
// new one. A view over the owner's SearchScope: a press on another segment
// asks for that segment's scope through changed(); the owner answers with
// setScope(). Each segment tells assistive technology whether it is the
// current one (as a checked button).
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <array>

#include "search/search_scope.h"

class QVariantAnimation;

namespace cartolan {

class ScopeToggle : public QWidget {
  Q_OBJECT
 public:
  struct Source {
    QString key;
    QString label;
  };

  static constexpr int kSlideMs = 170;
  static constexpr int kTrackHeight = 38;
  static constexpr int kInset = 3;

  ScopeToggle(const SearchScope& scope, Source first, Source second, const QString& bothLabel,
              QWidget* parent = nullptr);
  // The switch both search screens use: "My files", "Vantorel", "Both".
  explicit ScopeToggle(const SearchScope& scope, QWidget* parent = nullptr);

  const SearchScope& scope() const { return m_scope; }
  // Shows another scope; the highlight slides there when the switch is shown.
  void setScope(const SearchScope& scope);

  // 2 when the scope has both keys, else 1 with the second, else 0 (also for
  // a scope with neither).
  int currentSegment() const;
  // The scope of a segment: {first}, {second}, {first, second}.
  SearchScope scopeOf(int segment) const;
  QAbstractButton* segment(int index) const { return m_segments[size_t(index)]; }
  // Where the highlight is now, in segments from the left (fractional while it slides).
  qreal highlightPosition() const { return m_position; }
  bool isSliding() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  // A segment other than the current one was pressed.
  void changed(const SearchScope& scope);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int trackHeight() const;
  void placeSegments();
  void markCurrent();

  SearchScope m_scope;
  Source m_first;
  Source m_second;
  std::array<QAbstractButton*, 3> m_segments{};
  qreal m_position = 0;
  QVariantAnimation* m_slide = nullptr;
};

}  // namespace cartolan
