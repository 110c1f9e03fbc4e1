// Hindi texts are kept in the code in a legacy Devanagari font encoding: Windows-1252
// characters at glyph positions, in visual order (the pre-base vowel sign before its
// consonant, the reph after its cluster). They are converted to Unicode Devanagari only to be
// drawn, and shaped then by the font engine.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The NFC Unicode form of a legacy-encoded string, as UTF-8. Spaces, line breaks, digits and
// characters the encoding does not use pass through unchanged. The input is read as UTF-8 (the
// source files store š as U+0161, £ as U+00A3, œ as U+0153, ã as U+00E3); a byte that is not
// valid UTF-8 is read as its Windows-1252 character, so raw legacy bytes convert as well.
std::string HindiToUnicode(std::string_view legacy);

// The first character of a legacy-encoded string that the encoding leaves unconverted other
// than spaces, line breaks, digits and common punctuation, as UTF-8; empty when every letter
// converts. Lets a test find Hindi texts that use letters the conversion does not know.
std::string FirstUnconvertedLetter(std::string_view legacy);

// Canonical composition (NFC) of UTF-8 text whose only decomposable or reorderable characters
// are Devanagari ones, which is all this conversion produces; other characters pass through.
std::string ComposeDevanagari(std::string_view utf8);

}  // namespace platform
