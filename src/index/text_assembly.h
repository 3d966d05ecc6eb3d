// Joins the pages of one read (a file's first pages, or one batch of the deep
// read) into the single text the chunker cuts, and remembers which page each
// section of that text came from and where each recognised line sits in it and
// on its page image, so the passage store can ask which pages and rectangles a
// passage covers.
//
// Invariant: the buffer only grows and is never rewritten, so every offset
// recorded in a LineSpan or a text section stays valid for the life of the
// assembly; both lists are therefore in increasing offset order. All offsets
// are UTF-16 code units.
#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include "index/ocr_page.h"

namespace cartolan {

enum class PageTextSource { Text, Ocr, None };

// The stored name of a page's text source: "text", "ocr" or "none".
QString pageTextSourceName(PageTextSource source);

// One page the read looked at. The size is that of the image OCR read, so it
// is present for Ocr pages only.
struct PageInfo {
  int pageNo = 0;
  PageTextSource source = PageTextSource::None;
  std::optional<int> width;
  std::optional<int> height;

  bool operator==(const PageInfo&) const = default;
};

// Where one recognised line's text lies in the joined text ([start, end)) and
// its box on the page image (copied from the OcrLine).
struct LineSpan {
  int start = 0;
  int end = 0;
  int pageNo = 0;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;

  bool operator==(const LineSpan&) const = default;
};

// A rectangle on one page image, in the pixel space of that page's OcrPage.
struct RegionBox {
  int pageNo = 0;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;

  bool operator==(const RegionBox&) const = default;
};

// First and last page of a range; both absent when the range touches no page
// text (only the preamble, or nothing).
using PageRange = std::pair<std::optional<int>, std::optional<int>>;

class TextAssembly {
 public:
  TextAssembly() = default;

  // Adds the trimmed text as a section of its own; white space alone adds
  // nothing. Records no page.
  void addPreamble(const QString& text);

  // Records a page read from its text layer and adds `cleanedText` (already
  // stripped of boilerplate and trimmed) as a section when it is not empty.
  void addTextPage(int pageNo, const QString& cleanedText);

  // Records a page that gave no text; adds nothing to the text.
  void addEmptyPage(int pageNo);

  // Records a recognised page with its image size and, when it has lines,
  // adds them as one section, one line per line feed, with a span for each.
  void addOcrPage(int pageNo, const OcrPage& page);

  const QString& text() const { return m_text; }

  // A copy of the pages in the order added; later additions leave it alone.
  QList<PageInfo> pages() const { return m_pages; }

  const QList<LineSpan>& lineSpans() const { return m_spans; }

  // Lowest and highest page among the text-layer pages and the recognised
  // lines that overlap [start, end). Recognised pages answer through their
  // lines, so the line feeds between two lines belong to no page.
  PageRange pageRangeFor(int start, int end) const;

  // One union rectangle per page of the recognised lines that overlap
  // [start, end), in ascending page order; empty when none overlaps.
  QList<RegionBox> regionsFor(int start, int end) const;

 private:
  // Writes the section separator unless the buffer is still empty, so the
  // text never begins with one.
  void separate();

  // Where one text-layer page's text lies in the buffer ([start, end)).
  struct TextSection {
    int start = 0;
    int end = 0;
    int pageNo = 0;
  };

  QString m_text;
  QList<LineSpan> m_spans;
  QList<TextSection> m_textSections;
  QList<PageInfo> m_pages;
};

}  // namespace cartolan
