// Plain text from the HTML of e-books: EPUB chapters (well-formed XHTML, or
// loose HTML when they do not parse) and the text of MOBI books.
#pragma once

#include <QString>

namespace cartolan {

// Loose HTML to text: block tags become line breaks, other tags a space, the
// common entities are decoded, runs of spaces collapse, lines are trimmed and
// at most one blank line separates blocks. Script and style contents stay.
QString textFromLooseHtml(const QString& html);

// Decodes "&nbsp;", "&amp;", "&lt;", "&gt;", "&quot;", "&#39;" and "&apos;", in
// that order, each over the whole text; nothing else.
QString decodeEntities(const QString& text);

// An EPUB chapter to text: parsed as XML, block elements on lines of their own,
// script, style and head left out; a chapter that does not parse goes through
// textFromLooseHtml instead.
QString textFromMarkup(const QString& markup);

class XmlElement;

// The text of a chapter already parsed as XML, by the rule of textFromMarkup.
QString textFromMarkupTree(const XmlElement& root);

}  // namespace cartolan
