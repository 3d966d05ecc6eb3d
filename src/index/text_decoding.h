// Turns the bytes of a plain-text file into text, whatever common encoding the
// file was saved in: byte-order marks, UTF-16 and UTF-32 without a mark,
// UTF-8, and Windows-1252 for everything else. Never fails, so no plain-text
// file is ever rejected for its encoding.
#pragma once

#include <QByteArray>
#include <QString>

namespace cartolan {

// Decodes a whole plain-text file. Pure; callable from any thread.
// Marks EF BB BF, FF FE 00 00 and 00 00 FE FF (UTF-32), FF FE and FE FF are
// honoured and dropped (FF FE 00 00 is UTF-16 with U+0000 first when what
// follows is no UTF-32). Without a mark, text whose first 2048 bytes look
// like UTF-16 (zero bytes on one side) is read as such; otherwise strict
// UTF-8, unless a tenth of it is control characters or a tab or line break
// follows every character (UTF-16 of the scripts of India); else UTF-32 or
// UTF-16 in either order where it decodes cleanly (assigned characters, no
// control or private ones, the letters besides Latin of one script) and its
// byte pairs are not mostly printable ASCII, as single-byte text is, nor
// Shift-JIS or EUC (GB2312, EUC-KR); else the UTF-8, or on any UTF-8 error
// the whole input as Windows-1252. Line ends and control characters (U+0000
// included) are kept as they stand.
QString decodeTextBytes(const QByteArray& bytes);

// Decodes the first bytes of a file that goes on after them (`cut`), by the
// same rules, and gives at most `maxUnits` units: a character cut off at the
// end of the bytes is dropped instead of turning strict UTF-8 into
// Windows-1252, and no surrogate pair is split.
QString decodeTextHead(const QByteArray& head, bool cut, qsizetype maxUnits);

// The character of one Windows-1252 byte, as the WHATWG Encoding Standard maps
// it: 0x80..0x9F through its index (the five unassigned bytes become the C1
// controls of the same value), every other byte to the same code point.
char16_t windows1252Char(unsigned char byte) noexcept;

// Every byte through windows1252Char; the result has one unit per byte.
QString decodeWindows1252(QByteArrayView bytes);

}  // namespace cartolan
