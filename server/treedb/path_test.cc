/*
 * Tests path parsing, value preparation and the text check of the tree database. Tables of cases
 * pin down single rules and their limits. The last test edits a record at random and holds
 * CheckText against the JSON library and PrepareValue, because text it reports as storable must be
 * exactly what preparation would leave unchanged.
 */
#include "server/treedb/path.h"

#include <gtest/gtest.h>

#include <random>

namespace server::treedb {
namespace {

TEST(PathTest, ParsesGoodAndRejectsBadPaths) {
  struct Case {
    std::string text;
    bool ok;
    std::size_t depth;
  };
  // One "a" plus kMaxDepth - 1 times "/a" gives exactly kMaxDepth keys, the deepest path allowed;
  // the table adds one more to cross the limit.
  const std::string deep = [] {
    std::string s = "a";
    for (std::size_t i = 1; i < kMaxDepth; ++i) s += "/a";
    return s;
  }();
  const Case cases[] = {
      {"", true, 0},
      {"users", true, 1},
      {"users/uid/LastLoginAt", true, 3},
      {"Games/-Nabc_12/WinnerTeam", true, 3},
      {"héllo/wörld", true, 2},
      {deep, true, kMaxDepth},
      {deep + "/a", false, 0},
      {"users//x", false, 0},
      {"/users", false, 0},
      {"users/", false, 0},
      {"a.b", false, 0},
      {"a#b", false, 0},
      {"a$b", false, 0},
      {"a[0]", false, 0},
      {"a]", false, 0},
      {"a\x01z", false, 0},
      {"a\x7f", false, 0},
      {std::string(kMaxKeyBytes, 'k'), true, 1},
      {std::string(kMaxKeyBytes + 1, 'k'), false, 0},
      {"bad\xff\xfeutf8", false, 0},
      {"over\xc0\xaflong", false, 0},
      {"cut\xe2\x82", false, 0},
      {"\xe2\x82\xac\xf0\x9f\x83\x8f", true, 1},
  };
  for (const Case& c : cases) {
    Path path;
    std::string error;
    EXPECT_EQ(ParsePath(c.text, &path, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(path.size(), c.depth) << c.text;
      // Joining the keys must give back the text, the empty root path included.
      EXPECT_EQ(JoinPath(path), c.text);
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(PathTest, PrepareFillsTimestampsAndPrunes) {
  Json v = Json::parse(R"({"a": {".sv": "timestamp"}, "b": null, "c": {}, "d": [],
                          "e": {"f": null}, "g": [1, null, {".sv": "timestamp"}], "h": "x"})");
  std::string error;
  ASSERT_TRUE(PrepareValue(v, 1, 1234, &error)) << error;
  // b, c and d go at once, and e follows because its only member was null. In g the null keeps its
  // place, so the timestamp after it stays at index 2.
  EXPECT_EQ(v, Json::parse(R"({"a": 1234, "g": [1, null, 1234], "h": "x"})"));

  Json ts = Json::parse(R"({".sv": "timestamp"})");
  // The placeholder may also be the whole value, not just a member.
  ASSERT_TRUE(PrepareValue(ts, 3, 99, &error));
  EXPECT_EQ(ts, 99);

  Json empty = Json::parse(R"({"x": {"y": null}})");
  ASSERT_TRUE(PrepareValue(empty, 0, 0, &error));
  // Nothing is left at any level, so the root itself becomes null rather than an empty object.
  EXPECT_TRUE(empty.is_null());
}

TEST(PathTest, PrepareRejectsBadKeysAndDepth) {
  // The last case is no placeholder since its string is not "timestamp", so it fails on the dot in
  // its key.
  const char* bad[] = {R"({"a.b": 1})", R"({"ok": {"$x": 1}})", R"({"": 1})",
                       R"({"a": [{"b/c": 1}]})", R"({".sv": "other"})"};
  for (const char* text : bad) {
    Json v = Json::parse(text);
    std::string error;
    EXPECT_FALSE(PrepareValue(v, 0, 0, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
  Json deep = 1;
  // Each round wraps the value once more, giving kMaxDepth nested objects around the 1.
  for (std::size_t i = 0; i < kMaxDepth; ++i) deep = Json{{"k", deep}};
  std::string error;
  // PrepareValue changes its argument, so each call gets a fresh copy.
  Json copy = deep;
  EXPECT_TRUE(PrepareValue(copy, 0, 0, &error)) << error;
  copy = deep;
  // Written at the root the objects fill depths 0 to 31; one level lower the innermost reaches 32
  // and is refused.
  EXPECT_FALSE(PrepareValue(copy, 1, 0, &error));
}

}  // namespace
}  // namespace server::treedb

namespace server::treedb {
namespace {

TEST(PathTest, CheckTextTellsWhatCanBeStoredAsSent) {
  // kBuild stands for text that passes but comes back with asIs false; kError for text that is
  // refused.
  enum Outcome { kAsIs, kBuild, kError };
  struct Case {
    const char* text;
    Outcome outcome;
  };
  const Case cases[] = {
      {R"({"Coins":5,"LastFiveGame":[-1,-1,-1,-1,-1],"n":{"a":"b"}})", kAsIs},
      {R"([1,2,3])", kAsIs},
      {R"(  {"a" : true}  )", kAsIs},
      {R"(5)", kBuild},
      {R"("text")", kBuild},
      {R"(null)", kBuild},
      {R"({"a":null})", kBuild},
      {R"({"a":{}})", kBuild},
      {R"({"a":[]})", kBuild},
      {R"({})", kBuild},
      {R"({"t":{".sv":"timestamp"}})", kBuild},
      {R"({"a.b":1})", kError},
      {R"({"ok":{"x/y":1}})", kError},
      {R"({"a":)", kError},
      {R"({"a":1e400})", kError},
      {R"({"a":1} trailing)", kError},
      {"", kError},
      {"{\"a\":\"\xff\"}", kError},
      {R"({"a":"x\"y\\z\/\b\f\n\r\t\u00e9\ud83d\ude00"})", kAsIs},
      {"{\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\":\"\xe4\xb8\xad\"}", kAsIs},
      {R"({"\u0061b":1})", kAsIs},
      {R"({"\u002e":1})", kError},
      {R"({"\u0000":1})", kError},
      {R"({"\u002fx":1})", kError},
      {R"({".sv":"timestamp","b":1})", kBuild},
      {R"({"a":"\ud800"})", kError},
      {R"({"a":"\udc00"})", kError},
      {R"({"a":"\x"})", kError},
      {R"({"a":"\u12"})", kError},
      {"{\"a\":\"\x01\"}", kError},
      {"{\"a\":\"\xc0\x80\"}", kError},
      {"{\"a\":\"\xed\xa0\x80\"}", kError},
      {"{\"a\":\"\xf4\x90\x80\x80\"}", kError},
      {"{\"a\":\"\xe2\x82\"}", kError},
      {R"({"a":[0,-0,1.5,-2e-3,1E+2,12345678901234567890123,1e-400]})", kAsIs},
      {R"({"a":01})", kError},
      {R"({"a":1.})", kError},
      {R"({"a":.5})", kError},
      {R"({"a":+1})", kError},
      {R"({"a":-})", kError},
      {R"({"a":1e})", kError},
      {R"({"a":tru})", kError},
      {R"({"a":nullx})", kError},
      {R"({"a":1,})", kError},
      {R"([1,])", kError},
      {R"({"a" 1})", kError},
      {R"({a:1})", kError},
      {R"({"a":1}})", kError},
      {R"([[1],[2])", kError},
      {"\xEF\xBB\xBF{\"a\":1}", kBuild},
      {" \t\r\n[true,false]\n", kAsIs},
  };
  for (const Case& c : cases) {
    bool asIs = false;
    std::string error;
    bool ok = CheckText(c.text, 2, &asIs, &error);
    EXPECT_EQ(ok, c.outcome != kError) << c.text;
    // asIs is compared only after success, as a refused text leaves it unset.
    if (ok) {
      EXPECT_EQ(asIs, c.outcome == kAsIs) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  std::string deep = "1";
  // With a starting depth of 2 the loop wraps 30 times, so the innermost object sits at depth 31.
  // The extra wrapper in the last check pushes it to 32.
  for (std::size_t i = 0; i + 2 < kMaxDepth; ++i) deep = "{\"k\":" + deep + "}";
  bool asIs = false;
  std::string error;
  EXPECT_TRUE(CheckText(deep, 2, &asIs, &error)) << error;
  EXPECT_FALSE(CheckText("{\"k\":" + deep + "}", 2, &asIs, &error));
}

// Damaged copies of a record: the check must agree with the JSON library and the full
// preparation on every one of them.
TEST(PathTest, CheckTextAgreesWithTheFullParseOnDamagedRecords) {
  // Mixes escaped and raw UTF-8, a surrogate pair, an escaped key, an exponent, nested containers
  // and an integer too long for 64 bits, so that edits reach many branches of the scanner.
  const std::string record =
      R"({"UserID":"u1","Coins":5000,"Score":-1.25e3,"LastFiveGame":[1,0,-1],"ok":true,)"
      R"("none":false,"Name":"Pl\u00e4yer \"x\"","\u00e9t\u00e9":"\ud83d\ude00 caf\u00e9",)"
      "\"raw\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\","
      R"("tx":[{"id":"-Nab","Amount":1000}],"big":123456789012345678901234567890})";
  // Mostly characters with a meaning in JSON or in the key rules, plus control bytes and loose
  // UTF-8 bytes, since random letters would seldom break anything.
  const std::string alphabet = "{}[]\",:\\/.$#0123456789-+eE.tfnulasr \t\n\x01\x7f\xc3\xa9\xff";
  // The fixed seed gives the same edits on every run, so a failure can be repeated.
  std::mt19937 random(29);
  int kept = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = record;
    int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // At most three edits touch a long record, so the size never reaches zero here.
      std::size_t at = random() % text.size();
      char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<long>(at), c);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    bool asIs = false;
    std::string error;
    bool ok = CheckText(text, 2, &asIs, &error);
    // With false as the third argument the library returns a discarded value for bad text instead
    // of throwing.
    Json parsed = Json::parse(text, nullptr, false);
    // Prepared as a copy, because parsed is needed unchanged for the comparison below.
    Json prepared = parsed;
    std::string prepareError;
    bool prepares = !parsed.is_discarded() && PrepareValue(prepared, 2, 1, &prepareError);
    // CheckText must refuse whatever the library refuses. If it refuses text that does parse,
    // preparation has to fail too, otherwise a good write would be lost.
    if (parsed.is_discarded()) {
      EXPECT_FALSE(ok) << "passed text the library refuses: " << text;
    } else if (!ok) {
      EXPECT_FALSE(prepares) << "refused text that prepares (" << error << "): " << text;
    }
    if (ok && asIs) {
      ++kept;
      EXPECT_TRUE(prepares) << text;
      // The heart of the test: had preparation changed anything, storing the text as sent would
      // leave the tree out of its normal form.
      EXPECT_EQ(prepared, parsed) << "stored as sent but preparation changes it: " << text;
      EXPECT_TRUE(parsed.is_object() || parsed.is_array()) << text;
    } else if (prepares && prepared == parsed && (parsed.is_object() || parsed.is_array()) &&
               text.rfind("\xEF\xBB\xBF", 0) != 0) {
      // The opposite mistake, harmless to the data but costing a needless build. Text with a byte
      // order mark is exempt because it has to be rebuilt without the mark even though its value
      // stays the same.
      ADD_FAILURE() << "built again though it could be stored as sent: " << text;
    }
  }
  // Without this floor the test could pass while hardly ever reaching the as-is checks.
  EXPECT_GT(kept, 1000) << "too few damaged copies stayed storable to test much";
}

}  // namespace
}  // namespace server::treedb
