#include "platform/hindi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// The file writes a line break as the two characters \ and n.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Row {
  std::string legacy, unicode;
};

std::vector<Row> ReadStrings() {
  std::ifstream in(std::string(DORIR29_SOURCE_DIR) + "/platform/testdata/hindi_strings.tsv");
  EXPECT_TRUE(in) << "test data missing";
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    if (tab == std::string::npos) continue;
    rows.push_back({Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1))});
  }
  return rows;
}

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \n") - b + 1);
}

TEST(Hindi, ReproducesEveryStringOfTheGame) {
  const std::vector<Row> rows = ReadStrings();
  ASSERT_EQ(rows.size(), 27u);
  for (const Row& r : rows) {
    EXPECT_EQ(HindiToUnicode(r.legacy), r.unicode) << r.legacy;
    EXPECT_EQ(FirstUnconvertedLetter(r.legacy), "") << r.legacy;
  }
}

TEST(Hindi, ReordersVowelSignsAndRephByTheirClusters) {
  struct Case {
    const char* legacy;
    const char* unicode;
  };
  const Case cases[] = {
      {"ik", "कि"},                                   // ि after one consonant
      {"iKk", "क्कि"},                                 // ... after the half forms before it too
      {"ip[", "प्रि"},                                 // ... and after a rakar
      {"i", "ि"},                                     // nothing to move past
      {"iK", "क्ि"},                                   // half forms only
      {"kR", "र्क"},                                   // the reph goes before its consonant
      {"kaR'", "र्कां"},                                // ... back over its vowel sign and anusvara
      {"NdR", "र्न्द"},                                 // ... and over the half forms before it
      {"ikR", "र्कि"},                                 // ... and over a moved ि
      {"AR", "अर्"},                                   // no consonant: it stays
      {"R", "र्"},        {"šR", "ई"},                 // not a reph
      {"pRk", "र्पक"},    {"12 bI@\n3", "12 बीड\n3"},  // digits and line breaks pass through
      {"\x9AR", "ई"},  // raw Windows-1252 bytes read as their characters
      {"\xA3pr", "उपर"}, {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HindiToUnicode(c.legacy), c.unicode) << c.legacy;
  }
}

TEST(Hindi, FindsLettersTheEncodingDoesNotConvert) {
  struct Case {
    const char* legacy;
    const char* first;
  };
  const Case cases[] = {
      {"bI@ 17", ""}, {"nIlI $Im\n", ""}, {"Bot 1 bI@", "B"},
      {"bI@ ?!", ""}, {"kw", "w"},        {"k\u00E9", "\u00E9"},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstUnconvertedLetter(c.legacy), c.first) << c.legacy;
}

TEST(Hindi, ComposesDevanagariCanonically) {
  struct Case {
    const char* in;
    const char* nfc;
  };
  const Case cases[] = {
      {"\u0928\u093C", "\u0929"},                    // न + nukta composes
      {"\u0915\u093C", "\u0915\u093C"},              // क़ is excluded from composition
      {"\u0958", "\u0915\u093C"},                    // ... so its precomposed form decomposes
      {"\u0915\u094D\u093C", "\u0915\u093C\u094D"},  // nukta sorts before virama
      {"\u0928\u094D\u093C", "\u0929\u094D"},        // ... and then composes
      {"\u0929", "\u0929"},
      {"ab \u0915\u093E", "ab \u0915\u093E"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposeDevanagari(c.in), c.nfc) << c.in;
}

// Every Hindi literal of the code, as the language choice picks it (`en ? "..." : "..."`,
// `LanguageIndex == 0 ? "..." : "..."`), must convert as the game's list of strings says.
struct Literal {
  std::string file, text;
};

std::string UnescapeCpp(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// Reads a string literal starting at `pos` (after spaces); false when there is none.
bool ReadLiteral(const std::string& src, std::size_t& pos, std::string& out) {
  while (pos < src.size() && std::isspace(static_cast<unsigned char>(src[pos]))) ++pos;
  if (pos >= src.size() || src[pos] != '"') return false;
  const std::size_t start = ++pos;
  while (pos < src.size() && src[pos] != '"') {
    if (src[pos] == '\n') return false;
    pos += src[pos] == '\\' ? 2 : 1;
  }
  if (pos >= src.size()) return false;
  out = UnescapeCpp(std::string_view(src).substr(start, pos - start));
  ++pos;
  return true;
}

std::vector<Literal> HindiLiteralsInCode() {
  static const std::regex kCondition(
      R"(((LanguageIndex|[Ll]anguage|lang)\s*(==|!=)\s*0|\b(en|english|isEnglish))\s*$)");
  std::vector<Literal> found;
  namespace fs = std::filesystem;
  const fs::path root(DORIR29_SOURCE_DIR);
  for (const char* dir : {"table", "online", "shell", "accounts", "platform"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cc" && ext != ".h") continue;
      // Tests quote texts the code builds, names included.
      if (entry.path().stem().string().ends_with("_test")) continue;
      std::ifstream in(entry.path());
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string src = ss.str();
      for (std::size_t q = src.find('?'); q != std::string::npos; q = src.find('?', q + 1)) {
        const std::size_t from = q > 48 ? q - 48 : 0;
        std::smatch m;
        const std::string before = src.substr(from, q - from);
        if (!std::regex_search(before, m, kCondition)) continue;
        const bool hindiFirst = m[3] == "!=";
        std::size_t pos = q + 1;
        std::string first, second;
        if (!ReadLiteral(src, pos, first)) continue;
        while (pos < src.size() && std::isspace(static_cast<unsigned char>(src[pos]))) ++pos;
        if (pos >= src.size() || src[pos] != ':') continue;
        ++pos;
        if (!ReadLiteral(src, pos, second)) continue;
        found.push_back({fs::relative(entry.path(), root).string(), hindiFirst ? first : second});
      }
    }
  }
  return found;
}

TEST(Hindi, ConvertsEveryHindiLiteralOfTheCode) {
  std::map<std::string, std::string> byCore;
  for (const Row& r : ReadStrings()) byCore[Trim(r.legacy)] = Trim(r.unicode);
  const std::vector<Literal> literals = HindiLiteralsInCode();
  // The table alone picks a dozen texts by language; finding fewer means the search broke.
  EXPECT_GE(literals.size(), 10u);
  for (const Literal& l : literals) {
    SCOPED_TRACE(l.file + ": \"" + l.text + "\"");
    EXPECT_EQ(FirstUnconvertedLetter(l.text), "");
    const std::string core = Trim(l.text);
    const auto it = byCore.find(core);
    ASSERT_NE(it, byCore.end()) << "not in platform/testdata/hindi_strings.tsv";
    const std::size_t lead = l.text.find(core);
    const std::string expected =
        l.text.substr(0, lead) + it->second + l.text.substr(lead + core.size());
    EXPECT_EQ(HindiToUnicode(l.text), expected);
  }
}

}  // namespace
}  // namespace platform
