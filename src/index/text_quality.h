// Two checks on text taken from a document itself (a PDF's text layer, a
// plain-text file, office or e-book text): whether it is garbage that OCR would
// do better on, and removal of the accuracy notice that some scanning services
// write into the middle of a scanned book's sentences.
#pragma once

#include <QString>

namespace cartolan {

struct TextQuality {
  // True when the text looks like garbage: mostly replacement or control
  // characters, or Latin-script words that no European language would produce.
  // Where the page has a picture, recognition reads it better; elsewhere the
  // text is still the only one there is (see `notText`).
  bool garbled = false;
  // True when the characters are not text at all: a tenth or more of them are
  // control characters, as the bytes of a program or an archive give when read
  // as text. Such text is worth nothing even where there is no other source.
  bool notText = false;
};

// Judges the text of a document's pages, as the quick read takes its first
// pages and the deep read a batch of them. Replacement and control characters
// count over the whole text; the word test looks at its prose alone: a line
// whose tokens are a third or more code, numbers or references (a listing, a
// table, a bibliography, an index) is left out of it, and leaders (the dots
// that lead from an entry to its page numbers) are no tokens at all. Texts
// under 60 words and under 200 visible characters are never garbled by the
// word test; texts mostly in scripts other than Latin (every letter of every
// script counts), and Vietnamese, are judged by their characters alone; codes
// (tokens with digits, words in capitals) are never judged as words. Pure,
// thread-safe, never fails.
TextQuality assessExtractedText(const QString& text);

// Removes every "The text on this page is estimated to be only NN% accurate"
// notice (any case, any white space), and then collapses every run of spaces
// and tabs in the whole text to one space. A text without the notice comes back
// unchanged. Line breaks are never touched.
QString stripScanBoilerplate(const QString& text);

}  // namespace cartolan
