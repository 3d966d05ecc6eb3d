// Two checks on text taken from a document itself (a PDF's text layer, a
// plain-text file, office or e-book text): whether it is garbage that OCR would
// do better on, and removal of the accuracy notice that some scanning services
// write into the middle of a scanned book's sentences.
#pragma once

#include <QString>

namespace cartolan {

struct TextQuality {
  // True when the text looks like garbage: mostly replacement characters, or
  // Latin-script words that no European language would produce.
  bool garbled = false;
};

// Judges a document's joined text. Texts under 60 words and under 200 visible
// characters are never garbled; texts mostly in scripts other than Latin (every
// letter of every script counts), and Vietnamese, are judged by replacement
// characters alone; codes (tokens with digits, words in capitals) are never
// judged as words. Pure, thread-safe, never fails.
TextQuality assessExtractedText(const QString& text);

// Judges the text of many pages at once (a batch of a long document, which may
// hold program listings, tables, a bibliography or an index among its prose)
// by the same measures, with the word test applied to its prose alone: a line
// whose tokens are a third or more code, numbers or references is left out of
// it. Replacement characters count over the whole text. Pure, thread-safe,
// never fails.
TextQuality assessExtractedProse(const QString& text);

// Removes every "The text on this page is estimated to be only NN% accurate"
// notice (any case, any white space), and then collapses every run of spaces
// and tabs in the whole text to one space. A text without the notice comes back
// unchanged. Line breaks are never touched.
QString stripScanBoilerplate(const QString& text);

}  // namespace cartolan
