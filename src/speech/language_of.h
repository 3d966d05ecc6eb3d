// Picks the voice language for a text to be read aloud.
#pragma once

#include <QString>
#include <optional>

namespace cartolan {

// "da-DK", "en-US", or none for the engine's current voice. At least three
// hits among common Danish and English words decide by a 60 % share; a text
// with æ, ø or å and no clear English majority of its own is Danish.
std::optional<QString> languageOf(const QString& text);

}  // namespace cartolan
