// RTF documents: the visible text, with the header tables and other hidden
// destinations dropped. RTF carries no title or author that is read.
#pragma once

#include <QByteArray>

#include <optional>

#include "index/extracted_document.h"

namespace cartolan {

// None when the bytes do not start (after white space) with "{\rt", or when
// no visible text remains.
std::optional<ExtractedDocument> extractRtf(const QByteArray& bytes);

}  // namespace cartolan
