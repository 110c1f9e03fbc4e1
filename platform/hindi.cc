#include "platform/hindi.h"

#include <algorithm>
#include <vector>

#include "platform/utf8.h"

namespace platform {
namespace {

// What a legacy character is, for the two reorderings.
enum class Kind {
  kConsonant,  // a full consonant or a conjunct glyph
  kHalf,       // a dead consonant, part of the cluster that follows
  kVowelSign,  // a dependent vowel sign after its consonant
  kPreBaseI,   // ि, written before the cluster it belongs after
  kAnusvara,
  kReph,    // र्, written after the cluster it belongs before
  kRakar,   // ्र below its consonant
  kPlaced,  // anything the reorderings must not move past (or a reph already placed)
};

struct Unit {
  Kind kind;
  std::u32string text;
};

struct Entry {
  std::u32string_view legacy;
  Kind kind;
  std::u32string_view unicode;
};

// Sequences come before the single characters they start with, so a forward search finds
// them first.
constexpr Entry kTable[] = {
    {U"\u0161R", Kind::kPlaced, U"\u0908"},  // šR: ई (the R here is no reph)
    {U"Aa", Kind::kPlaced, U"\u0906"},       // आ
    {U"AO", Kind::kPlaced, U"\u0914"},       // औ
    {U"Ao", Kind::kPlaced, U"\u0913"},       // ओ
    {U"A", Kind::kPlaced, U"\u0905"},        // अ
    {U"\u0161", Kind::kPlaced, U"\u0907"},   // š: इ
    {U"\u00A3", Kind::kPlaced, U"\u0909"},   // £: उ
    {U"E", Kind::kPlaced, U"\u090F"},        // ए
    {U"a", Kind::kVowelSign, U"\u093E"},
    {U"i", Kind::kPreBaseI, U"\u093F"},
    {U"I", Kind::kVowelSign, U"\u0940"},
    {U"u", Kind::kVowelSign, U"\u0941"},
    {U"U", Kind::kVowelSign, U"\u0942"},
    {U"e", Kind::kVowelSign, U"\u0947"},
    {U"W", Kind::kVowelSign, U"\u0948"},
    {U"o", Kind::kVowelSign, U"\u094B"},
    {U"O", Kind::kVowelSign, U"\u094C"},
    {U"'", Kind::kAnusvara, U"\u0902"},
    {U"R", Kind::kReph, U"\u0930\u094D"},
    {U"[", Kind::kRakar, U"\u094D\u0930"},
    {U"\u00E3", Kind::kRakar, U"\u094D\u0930"},  // ã: the rakar of round consonants
    {U"k", Kind::kConsonant, U"\u0915"},
    {U"%", Kind::kConsonant, U"\u0916"},
    {U"g", Kind::kConsonant, U"\u0917"},
    {U"c", Kind::kConsonant, U"\u091A"},
    {U"^", Kind::kConsonant, U"\u091B"},
    {U"j", Kind::kConsonant, U"\u091C"},
    {U"$", Kind::kConsonant, U"\u091F"},
    {U"@", Kind::kConsonant, U"\u0921"},
    {U",", Kind::kConsonant, U"\u0923"},  // ण, not a comma in this encoding
    {U"t", Kind::kConsonant, U"\u0924"},
    {U"d", Kind::kConsonant, U"\u0926"},
    {U"`", Kind::kConsonant, U"\u0927"},
    {U"n", Kind::kConsonant, U"\u0928"},
    {U"p", Kind::kConsonant, U"\u092A"},
    {U"f", Kind::kConsonant, U"\u092B"},
    {U"b", Kind::kConsonant, U"\u092C"},
    {U"m", Kind::kConsonant, U"\u092E"},
    {U"y", Kind::kConsonant, U"\u092F"},
    {U"r", Kind::kConsonant, U"\u0930"},
    {U"l", Kind::kConsonant, U"\u0932"},
    {U"v", Kind::kConsonant, U"\u0935"},
    {U"s", Kind::kConsonant, U"\u0938"},
    {U"h", Kind::kConsonant, U"\u0939"},
    {U"=", Kind::kConsonant, U"\u0915\u094D\u0937"},       // क्ष
    {U"\u0153", Kind::kConsonant, U"\u0937\u094D\u091F"},  // œ: ष्ट
    {U"K", Kind::kHalf, U"\u0915\u094D"},
    {U"N", Kind::kHalf, U"\u0928\u094D"},
    {U"S", Kind::kHalf, U"\u0938\u094D"},
    {U"-", Kind::kPlaced, U"\u0964"},  // । (seen only sentence-final)
};

// Windows-1252 0x80..0x9F; the rest of the byte range is Latin-1.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    char32_t cp = NextCodePoint(s, pos);
    if (cp == kNotUtf8) {
      const auto b = static_cast<unsigned char>(s[start]);
      cp = b < 0xA0 ? kCp1252High[b - 0x80] : b;
    }
    out += cp;
  }
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

const Entry* Match(std::u32string_view rest) {
  for (const Entry& e : kTable) {
    if (rest.substr(0, e.legacy.size()) == e.legacy) return &e;
  }
  return nullptr;
}

std::vector<Unit> Tokenise(std::u32string_view s) {
  std::vector<Unit> units;
  units.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (const Entry* e = Match(s.substr(i))) {
      units.push_back({e->kind, std::u32string(e->unicode)});
      i += e->legacy.size();
    } else {
      units.push_back({Kind::kPlaced, std::u32string(1, s[i])});
      ++i;
    }
  }
  return units;
}

bool Is(const std::vector<Unit>& u, std::size_t i, Kind k) {
  return i < u.size() && u[i].kind == k;
}

// ि goes after the next cluster: any half consonants, one full consonant, any rakar.
void PlacePreBaseVowels(std::vector<Unit>& u) {
  for (std::size_t k = 0; k < u.size(); ++k) {
    if (u[k].kind != Kind::kPreBaseI) continue;
    std::size_t j = k + 1;
    while (Is(u, j, Kind::kHalf)) ++j;
    if (Is(u, j, Kind::kConsonant)) ++j;
    while (Is(u, j, Kind::kRakar)) ++j;
    u[k].kind = Kind::kVowelSign;
    std::rotate(u.begin() + static_cast<std::ptrdiff_t>(k),
                u.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                u.begin() + static_cast<std::ptrdiff_t>(j));
    k = j - 1;
  }
}

// The reph goes back before its cluster: over the vowel signs, anusvara and rakar, the full
// consonant and the half consonants before it. With no consonant to attach to it stays.
void PlaceRephs(std::vector<Unit>& u) {
  for (std::size_t k = 0; k < u.size(); ++k) {
    if (u[k].kind != Kind::kReph) continue;
    u[k].kind = Kind::kPlaced;
    std::size_t j = k;
    while (j > 0 && (u[j - 1].kind == Kind::kVowelSign || u[j - 1].kind == Kind::kAnusvara ||
                     u[j - 1].kind == Kind::kRakar)) {
      --j;
    }
    if (j == 0 || u[j - 1].kind != Kind::kConsonant) continue;
    --j;
    while (j > 0 && u[j - 1].kind == Kind::kHalf) --j;
    std::rotate(u.begin() + static_cast<std::ptrdiff_t>(j),
                u.begin() + static_cast<std::ptrdiff_t>(k),
                u.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  }
}

int CombiningClass(char32_t c) {
  switch (c) {
    case 0x093C:
      return 7;  // nukta
    case 0x094D:
      return 9;  // virama
    case 0x0951:
      return 230;  // udatta
    case 0x0952:
      return 220;  // anudatta
    case 0x0953:
    case 0x0954:
      return 230;  // grave, acute
    default:
      return 0;
  }
}

// The only canonical pairs of the block; U+0958..U+095F are excluded from composition.
char32_t ComposeWithNukta(char32_t base) {
  switch (base) {
    case 0x0928:
      return 0x0929;
    case 0x0930:
      return 0x0931;
    case 0x0933:
      return 0x0934;
    default:
      return 0;
  }
}

std::u32string Nfc(std::u32string_view in) {
  static constexpr char32_t kNuktaForms[8] = {0x0915, 0x0916, 0x0917, 0x091C,
                                              0x0921, 0x0922, 0x092B, 0x092F};
  std::u32string d;
  d.reserve(in.size());
  for (char32_t c : in) {
    if (c == 0x0929 || c == 0x0931 || c == 0x0934) {
      d += c - 1;
      d += U'\u093C';
    } else if (c >= 0x0958 && c <= 0x095F) {
      d += kNuktaForms[c - 0x0958];
      d += U'\u093C';
    } else {
      d += c;
    }
  }
  // Canonical order: each run of marks sorted by class, stably.
  for (std::size_t i = 0; i < d.size();) {
    if (CombiningClass(d[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < d.size() && CombiningClass(d[j]) != 0) ++j;
    std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i),
                     d.begin() + static_cast<std::ptrdiff_t>(j),
                     [](char32_t a, char32_t b) { return CombiningClass(a) < CombiningClass(b); });
    i = j;
  }
  // A nukta is the lowest class of the block, so it composes only right after its starter.
  std::u32string out;
  out.reserve(d.size());
  for (char32_t c : d) {
    if (c == 0x093C && !out.empty()) {
      if (const char32_t composed = ComposeWithNukta(out.back())) {
        out.back() = composed;
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool PassesThrough(char32_t c) {
  if (c == ' ' || c == '\n' || c == '\r' || c == '\t') return true;
  if (c >= '0' && c <= '9') return true;
  return c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

}  // namespace

std::string HindiToUnicode(std::string_view legacy) {
  std::vector<Unit> units = Tokenise(Decode(legacy));
  PlacePreBaseVowels(units);
  PlaceRephs(units);
  std::u32string joined;
  joined.reserve(units.size() * 2);
  for (const Unit& u : units) joined += u.text;
  return Encode(Nfc(joined));
}

std::string FirstUnconvertedLetter(std::string_view legacy) {
  const std::u32string s = Decode(legacy);
  for (std::size_t i = 0; i < s.size();) {
    if (const Entry* e = Match(std::u32string_view(s).substr(i))) {
      i += e->legacy.size();
      continue;
    }
    if (!PassesThrough(s[i])) return Encode(std::u32string_view(&s[i], 1));
    ++i;
  }
  return {};
}

std::string ComposeDevanagari(std::string_view utf8) { return Encode(Nfc(Decode(utf8))); }

}  // namespace platform
