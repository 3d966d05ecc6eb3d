// The text of a PDF page as its authors wrote it. The engine hands back its
// own marks: CR LF between lines, U+FFFE where it joined a word hyphenated at a
// line end, and accents that were typeset as glyphs of their own (older TeX
// documents) as a spacing accent beside the bare letter. These would split
// words for the full-text index and the embedder.
#pragma once

#include <QString>

namespace cartolan {

// Line ends become "\n"; noncharacters (U+FFFE where the engine joined a
// hyphenated word, U+FFFF, U+FDD0 to U+FDEF, and the last two code points of
// every plane) are removed, so the hyphenated word comes out whole; a spacing
// accent (´ ` ¨ ˆ ˜ ¸ ˇ ˘ ˚ ˝ ˛ ¯ ˙) right before a letter it composes with, or
// else right after one, becomes the composed letter ("propri´et´es" gives
// "propriétés"). The grave accent, which is also the ASCII backquote of code,
// composes only with the letter after it and only between two letters.
QString tidyPdfPageText(const QString& text);

}  // namespace cartolan
