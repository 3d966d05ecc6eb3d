/*
 * Builds one text by appending pages to a buffer and answers questions about a stretch of it by
 * comparing offsets. Each add method writes the separator first and only then notes where its own
 * text begins, so separators lie outside the recorded ranges. The queries scan those ranges from
 * the start and cache nothing, so they may be mixed freely with further additions.
 */
#include "index/text_assembly.h"

#include <algorithm>
#include <map>

namespace cartolan {

namespace {

const QString kSectionSeparator = QStringLiteral("\n\n");

template <typename Section>
bool overlaps(const Section& section, int start, int end) {
  // Both ranges are half-open, so touching is not overlapping: a section [10, 20) misses a query
  // [20, 25). An empty query strictly inside a section, such as [15, 15), does match it.
  return section.end > start && section.start < end;
}

void widen(PageRange& range, int pageNo) {
  if (!range.first || pageNo < *range.first) range.first = pageNo;
  if (!range.second || pageNo > *range.second) range.second = pageNo;
}

}  // namespace

QString pageTextSourceName(PageTextSource source) {
  switch (source) {
    case PageTextSource::Text:
      return QStringLiteral("text");
    case PageTextSource::Ocr:
      return QStringLiteral("ocr");
    case PageTextSource::None:
      break;
  }
  return QStringLiteral("none");
}

void TextAssembly::separate() {
  if (!m_text.isEmpty()) m_text += kSectionSeparator;
}

void TextAssembly::addPreamble(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return;
  separate();
  m_text += trimmed;
}

void TextAssembly::addTextPage(int pageNo, const QString& cleanedText) {
  m_pages.append(PageInfo{pageNo, PageTextSource::Text, std::nullopt, std::nullopt});
  // The page is already recorded as Text by now, so an empty one still shows in pages(), but no
  // query can return it.
  if (cleanedText.isEmpty()) return;
  separate();
  // Must follow separate(): with 5 units in the buffer the separator takes offsets 5 and 6, and
  // the page starts at 7.
  const int start = int(m_text.size());
  m_text += cleanedText;
  m_textSections.append(TextSection{start, int(m_text.size()), pageNo});
}

void TextAssembly::addEmptyPage(int pageNo) {
  m_pages.append(PageInfo{pageNo, PageTextSource::None, std::nullopt, std::nullopt});
}

void TextAssembly::addOcrPage(int pageNo, const OcrPage& page) {
  m_pages.append(PageInfo{pageNo, PageTextSource::Ocr, page.width, page.height});
  if (page.lines.isEmpty()) return;
  separate();
  bool first = true;
  for (const OcrLine& line : page.lines) {
    // Written before the start is taken: lines "ab" and "cd" in an empty buffer get [0, 2) and [3,
    // 5).
    if (!first) m_text += QLatin1Char('\n');
    first = false;
    const int start = int(m_text.size());
    m_text += line.text;
    m_spans.append(LineSpan{start, int(m_text.size()), pageNo, line.left, line.top, line.width,
                            line.height});
  }
}

PageRange TextAssembly::pageRangeFor(int start, int end) const {
  PageRange range;
  for (const TextSection& section : m_textSections)
    if (overlaps(section, start, end)) widen(range, section.pageNo);
  for (const LineSpan& span : m_spans)
    if (overlaps(span, start, end)) widen(range, span.pageNo);
  return range;
}

QList<RegionBox> TextAssembly::regionsFor(int start, int end) const {
  // Edges are kept wide so that x + w of an odd box cannot overflow.
  struct Edges {
    qint64 left, top, right, bottom;
  };
  std::map<int, Edges> byPage;  // ordered, so the result comes out in page order
  for (const LineSpan& span : m_spans) {
    if (!overlaps(span, start, end)) continue;
    const Edges box{span.x, span.y, qint64(span.x) + span.w, qint64(span.y) + span.h};
    // A page's first box goes in as it is; starting from zeros would pull left and top to 0. Later
    // ones stretch it: x 10, w 30 and x 25, w 40 give x 10, w 55.
    auto [it, inserted] = byPage.try_emplace(span.pageNo, box);
    if (inserted) continue;
    Edges& e = it->second;
    e.left = std::min(e.left, box.left);
    e.top = std::min(e.top, box.top);
    e.right = std::max(e.right, box.right);
    e.bottom = std::max(e.bottom, box.bottom);
  }
  QList<RegionBox> regions;
  regions.reserve(qsizetype(byPage.size()));
  for (const auto& [pageNo, e] : byPage) {
    regions.append(RegionBox{pageNo, int(e.left), int(e.top), int(e.right - e.left),
                             int(e.bottom - e.top)});
  }
  return regions;
}

}  // namespace cartolan
