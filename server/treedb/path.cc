#include "server/treedb/path.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace server::treedb {

bool ValidKey(std::string_view key, std::string* error) {
  if (key.empty()) {
    *error = "empty key";
    return false;
  }
  // The limit counts bytes, not characters: "é" uses two of them.
  if (key.size() > kMaxKeyBytes) {
    *error = "key longer than " + std::to_string(kMaxKeyBytes) + " bytes";
    return false;
  }
  // Read as unsigned char, because a signed char would make the bytes of non-ASCII text negative
  // and so smaller than 0x20.
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f || c == '.' || c == '#' || c == '$' || c == '[' || c == ']' ||
        c == '/') {
      *error = "key contains a forbidden character";
      return false;
    }
  }
  // Keys end up in JSON; reject text that is not UTF-8 rather than fail at dump time.
  if (!ValidUtf8(key)) {
    *error = "key is not valid UTF-8";
    return false;
  }
  return true;
}

// The lead byte tells how many continuation bytes follow, and each of those adds six bits to cp.
// For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
bool ValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so that index must exist: E2 82 alone has size
    // 2 and fails as 0 + 2 >= 2.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
      // C0 AF would decode to 0x2F, a slash written in two bytes; it falls under 0x80 and is
      // refused here.
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Every segment goes through ValidKey, so a leading, trailing or doubled slash fails as an empty
// key. After a failure *path still holds the keys read so far.
bool ParsePath(std::string_view text, Path* path, std::string* error) {
  path->clear();
  if (text.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view key =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!ValidKey(key, error)) {
      *error = "bad path: " + *error;
      return false;
    }
    path->emplace_back(key);
    // Tested after the append: exactly kMaxDepth keys pass, one more fails.
    if (path->size() > kMaxDepth) {
      *error = "bad path: deeper than " + std::to_string(kMaxDepth);
      return false;
    }
    if (slash == std::string_view::npos) break;
    // After a trailing slash start equals text.size(), which substr accepts; the empty key it
    // gives is then refused.
    start = slash + 1;
  }
  return true;
}

// Joins at most the first count keys: a, b, c with count 2 gives "a/b", and count 0 gives the
// empty text, the root.
std::string JoinPath(const Path& path, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < path.size() && i < count; ++i) {
    if (i > 0) out += '/';
    out += path[i];
  }
  return out;
}

// The match is exact. An object with a second member or another string under ".sv" is no
// placeholder, and PrepareValue then refuses it for the dot in its key.
bool IsServerTimestamp(const Json& value) {
  if (!value.is_object() || value.size() != 1) return false;
  auto it = value.find(".sv");
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "timestamp";
}

bool IsServerIncrement(const Json& value, Json* delta) {
  if (!value.is_object() || value.size() != 1) return false;
  auto it = value.find(".sv");
  if (it == value.end() || !it->is_object() || it->size() != 1) return false;
  auto n = it->find("increment");
  if (n == it->end()) return false;
  if (delta) *delta = *n;
  return true;
}

bool PrepareValue(Json& value, std::size_t depth, std::int64_t nowMs, std::string* error,
                  bool* increments) {
  if (IsServerTimestamp(value)) {
    value = nowMs;
    return true;
  }
  Json delta;
  if (IsServerIncrement(value, &delta)) {
    if (increments == nullptr) {
      *error = "bad value: an increment cannot stand here";
      return false;
    }
    if (!delta.is_number() ||
        (delta.is_number_float() && !std::isfinite(delta.get<double>()))) {
      *error = "bad value: an increment needs a number";
      return false;
    }
    *increments = true;
    return true;
  }
  if (value.is_object() || value.is_array()) {
    if (depth >= kMaxDepth) {
      *error = "bad value: deeper than " + std::to_string(kMaxDepth);
      return false;
    }
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!ValidKey(it.key(), error)) {
        *error = "bad value: " + *error;
        return false;
      }
      if (!PrepareValue(it.value(), depth + 1, nowMs, error, increments)) return false;
    }
  } else if (value.is_array()) {
    // Array elements have no stable place to add to.
    for (auto& element : value) {
      if (!PrepareValue(element, depth + 1, nowMs, error)) return false;
    }
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    if (d != d || d - d != 0) {
      *error = "bad value: not a finite number";
      return false;
    }
  }
  Prune(value);
  return true;
}

namespace {

bool Resolve(Json& value, Path& place, const std::function<Json(const Path&)>& stored,
             std::string* error) {
  Json delta;
  if (IsServerIncrement(value, &delta)) {
    Json current = stored(place);
    if (!current.is_number()) {
      value = delta;
    } else if (current.is_number_integer() && delta.is_number_integer()) {
      std::int64_t sum;
      if (__builtin_add_overflow(current.get<std::int64_t>(), delta.get<std::int64_t>(), &sum)) {
        *error = "bad value: increment overflows";
        return false;
      }
      value = sum;
    } else {
      value = current.get<double>() + delta.get<double>();
    }
    return true;
  }
  if (!value.is_object()) return true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    place.push_back(it.key());
    const bool ok = Resolve(it.value(), place, stored, error);
    place.pop_back();
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool ResolveIncrements(Json& value, const std::function<Json(const Path&)>& stored,
                       std::string* error) {
  Path place;
  return Resolve(value, place, stored, error);
}

namespace {

// Walks JSON text once, as the JSON library would read it (RFC 8259: strict UTF-8, no trailing
// text), without building anything: on a whole-record write the library's own parser cost
// more than the rest of the request. Keys are decoded only when they hold escapes.
class TextScanner {
 public:
  // Keeps pointers into text and to error, so both must outlive the scanner. Scanning uses up p_,
  // so one scanner serves one Run.
  TextScanner(const std::string& text, std::size_t depth, std::string* error)
      : p_(text.data()), end_(text.data() + text.size()), base_(depth), error_(error) {}

  // asIs_ starts true and is only ever cleared. *asIs is written on success alone; after a failure
  // the caller's flag is as it was.
  bool Run(bool* asIs) {
    if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") {
      p_ += 3;  // a byte order mark is read past; the text is rebuilt without it
      asIs_ = false;
    }
    SkipSpace();
    if (p_ < end_ && *p_ != '{' && *p_ != '[') asIs_ = false;  // a bare scalar is cheap to build
    if (!Value(0)) return false;
    SkipSpace();
    // Catches what a complete value leaves behind, such as the second brace in {"a":1}}.
    if (p_ != end_) return NotJson();
    *asIs = asIs_;
    return true;
  }

 private:
  bool NotJson() {
    *error_ = "bad body: not JSON";
    return false;
  }
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // open: containers around this value.
  bool Value(std::size_t open) {
    if (p_ >= end_) return NotJson();
    switch (*p_) {
      case '{':
        return Object(open);
      case '[':
        return Array(open);
      case '"':
        return String(nullptr);
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        asIs_ = false;  // nulls are dropped
        return Word("null");
      default:
        // Any other first byte lands here too; a stray '}' or letter has no digit and is refused
        // as not JSON.
        return Number();
    }
  }

  // Expects p_ on the opening bracket. base_ + open is the depth PrepareValue would see: with
  // base_ 2, containers at open 0 to 29 pass and open 30 is refused. The limit also bounds the
  // recursion of Value.
  bool Enter(std::size_t open) {
    if (base_ + open >= kMaxDepth) {
      *error_ = "bad value: deeper than " + std::to_string(kMaxDepth);
      return false;
    }
    ++p_;
    SkipSpace();
    return true;
  }

  bool Object(std::size_t open) {
    if (!Enter(open)) return false;
    if (Take('}')) {
      asIs_ = false;  // empty containers are dropped
      return true;
    }
    while (true) {
      if (p_ >= end_ || *p_ != '"') return NotJson();
      // May point into key_, which the keys of a nested object overwrite, so it must not be used
      // after the call to Value below.
      std::string_view key;
      if (!String(&key)) return false;
      if (key == ".sv") {
        asIs_ = false;  // a placeholder; the full preparation checks it
      } else if (!PlainKey(key) && !ValidKey(key, error_)) {
        *error_ = "bad value: " + *error_;
        return false;
      }
      SkipSpace();
      if (!Take(':')) return NotJson();
      SkipSpace();
      if (!Value(open + 1)) return false;
      SkipSpace();
      if (Take('}')) return true;
      if (!Take(',')) return NotJson();
      // The loop then demands a quote again, which is how a comma before the closing brace gets
      // refused.
      SkipSpace();
    }
  }

  // A null element clears asIs_ in Value even where Prune would keep it: [1,null] is built and
  // comes out equal.
  bool Array(std::size_t open) {
    if (!Enter(open)) return false;
    if (Take(']')) {
      asIs_ = false;
      return true;
    }
    while (true) {
      if (!Value(open + 1)) return false;
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return NotJson();
      SkipSpace();
    }
  }

  // The length is compared first so that the view never reaches past end_. For nullx the word
  // itself matches, and the caller refuses the x that follows.
  bool Word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return NotJson();
    }
    p_ += word.size();
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Reads exactly four digits, "00e9" giving 0xE9. On failure p_ and *out stay as they were.
  bool Hex4(std::uint32_t* out) {
    if (end_ - p_ < 4) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = Hex(p_[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    *out = v;
    return true;
  }
  // Expects a code point String has already checked, with surrogate pairs joined. U+00E9 becomes
  // 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
  static void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  // Length of the UTF-8 sequence at p (RFC 3629: no overlong forms, surrogates or values past
  // U+10FFFF), 0 when it is not one.
  std::size_t Utf8Length(const unsigned char* p) const {
    std::size_t left = static_cast<std::size_t>(end_ - reinterpret_cast<const char*>(p));
    auto in = [](unsigned char c, unsigned char lo, unsigned char hi) {
      return c >= lo && c <= hi;
    };
    unsigned char c = p[0];
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (in(c, 0xc2, 0xdf)) return left >= 2 && in(p[1], 0x80, 0xbf) ? 2 : 0;
    if (in(c, 0xe0, 0xef)) {
      if (left < 3) return 0;
      // Only the second byte needs special bounds: E0 A0 starts at U+0800, shutting out overlong
      // forms, and ED 9F ends at U+D7FF, just before the surrogates.
      unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
      return in(p[1], lo, hi) && in(p[2], 0x80, 0xbf) ? 3 : 0;
    }
    if (in(c, 0xf0, 0xf4)) {
      if (left < 4) return 0;
      // In the same way F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
      unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
      return in(p[1], lo, hi) && in(p[2], 0x80, 0xbf) && in(p[3], 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
  }

  // Printable ASCII but the quote and the backslash: what a string holds as it stands.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    // The range takes in 0x7f as well: JSON allows it unescaped in a string, and kKeyForbidden
    // still bars it from keys.
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
  }();
  // The bytes a key may not hold (its UTF-8 is already checked).
  static constexpr std::array<bool, 256> kKeyForbidden = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (unsigned char c : std::string_view(".#$[]/\x7f")) t[c] = true;
    return t;
  }();
  // A key that ValidKey would pass, decided quickly; false sends it to ValidKey for the reason.
  static bool PlainKey(std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyBytes) return false;
    for (unsigned char c : key) {
      if (kKeyForbidden[c]) return false;
    }
    return true;
  }

  // At the opening quote. *key, when given, gets the decoded text.
  bool String(std::string_view* key) {
    ++p_;
    const char* start = p_;
    bool escaped = false;
    if (key) key_.clear();
    while (true) {
      const char* run = p_;
      while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      if (escaped) key_.append(run, p_);
      if (p_ >= end_) return NotJson();
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return NotJson();
      if (c >= 0x80) {
        std::size_t n = Utf8Length(reinterpret_cast<const unsigned char*>(p_));
        if (n == 0) return NotJson();
        if (escaped) key_.append(p_, n);
        p_ += n;
        continue;
      }
      // An escape: from here on a key is decoded.
      if (key && !escaped) {
        escaped = true;
        key_.assign(start, p_);
      }
      ++p_;
      if (p_ >= end_) return NotJson();
      char e = *p_++;
      std::uint32_t cp;
      switch (e) {
        case '"':
          cp = '"';
          break;
        case '\\':
          cp = '\\';
          break;
        case '/':
          cp = '/';
          break;
        case 'b':
          cp = '\b';
          break;
        case 'f':
          cp = '\f';
          break;
        case 'n':
          cp = '\n';
          break;
        case 'r':
          cp = '\r';
          break;
        case 't':
          cp = '\t';
          break;
        case 'u': {
          if (!Hex4(&cp)) return NotJson();
          if (cp >= 0xdc00 && cp <= 0xdfff) return NotJson();  // a lone low surrogate
          if (cp >= 0xd800 && cp <= 0xdbff) {
            std::uint32_t low;
            if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xdc00 || low > 0xdfff) {
              return NotJson();
            }
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          break;
        }
        default:
          return NotJson();
      }
      if (key) AppendUtf8(key_, cp);
    }
    if (key) *key = escaped ? std::string_view(key_) : std::string_view(start, p_ - start);
    ++p_;
    return true;
  }

  bool Number() {
    const char* start = p_;
    Take('-');
    auto digit = [this] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) return NotJson();
    // Nothing but the zero is taken, so 01 stops at the 1 and the caller refuses it.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    bool integer = true;
    if (Take('.')) {
      integer = false;
      if (!digit()) return NotJson();
      while (digit()) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (!Take('+')) Take('-');
      if (!digit()) return NotJson();
      while (digit()) ++p_;
    }
    // Integers too long for 64 bits are read as doubles, which can overflow.
    if (!integer || p_ - start > 18) {
      // strtod needs terminated text holding just this number. 1e400 becomes infinity and fails;
      // 1e-400 underflows to a finite value and passes.
      std::string literal(start, p_);
      if (!std::isfinite(std::strtod(literal.c_str(), nullptr))) {
        *error_ = "bad value: not a finite number";
        return false;
      }
    }
    return true;
  }

  const char* p_;
  const char* end_;
  std::size_t base_;
  std::string* error_;
  bool asIs_ = true;
  // One buffer for all escaped keys of the text.
  std::string key_;
};

}  // namespace

bool CheckText(const std::string& text, std::size_t depth, bool* asIs, std::string* error) {
  return TextScanner(text, depth, error).Run(asIs);
}

// Works from the leaves up, so emptiness spreads: in {"x":{"y":null}} y goes, x becomes null and
// goes, and the whole value ends as null.
void Prune(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      Prune(it.value());
      if (it.value().is_null()) {
        // erase returns the next member, so the iterator is not advanced again.
        it = value.erase(it);
      } else {
        ++it;
      }
    }
    if (value.empty()) value = nullptr;
  } else if (value.is_array()) {
    // Array elements keep their places; a null inside stays so indexes do not shift.
    bool any = false;
    // [{},1] becomes [null,1], while [null,{}] has nothing left and becomes null as a whole.
    for (auto& element : value) {
      Prune(element);
      if (!element.is_null()) any = true;
    }
    if (!any) value = nullptr;
  }
}

}  // namespace server::treedb
