/*
 * Checks the shipped rules against a table of allowed and refused operations, and checks that the
 * parser rejects malformed rules text. FakeData stands in for the store: it holds values and row
 * creators in maps and hands them to Rules::Allowed as DataAccess callbacks. Each table row names
 * an operation, path, user and value or delta along with the expected answer. The expectations
 * depend on the few stored values set up at the start of the test, so changing one of those can
 * flip several rows.
 */
#include "server/treedb/rules.h"

#include <gtest/gtest.h>

#include <map>

namespace server::treedb {
namespace {

// A tiny in-memory view of stored data for rule checks.
struct FakeData {
  // Keyed by the joined path. Only exact keys exist here: storing `Transactions/t1` does not make
  // `Transactions/t1/Amount` exist.
  std::map<std::string, Json> values;
  std::map<std::string, std::string> creators;
  DataAccess Access() {
    return DataAccess{[this](const Path& p) { return values.count(JoinPath(p)) > 0; },
                      [this](const Path& p) {
                        auto it = creators.find(JoinPath(p, 2));
                        // A row without a creator yields an empty string, which no signed-in
                        // user's uid can equal.
                        return it == creators.end() ? std::string() : it->second;
                      },
                      [this](const Path& p) {
                        auto it = values.find(JoinPath(p));
                        // Json() is null, so a "data:" field check on a missing value refuses.
                        return it == values.end() ? Json() : it->second;
                      }};
  }
};

// A path that does not parse is reported as a test failure but does not stop the test.
Path P(const std::string& text) {
  Path p;
  std::string error;
  EXPECT_TRUE(ParsePath(text, &p, &error)) << error;
  return p;
}

const Auth kAlice{"alice", "alice@example.com", "Alice"};
const Auth kBob{"bob", "bob@example.com", "Bob"};
// The empty uid makes SignedIn() false; this is the anonymous user of the table.
const Auth kNobody{};

// One row of the table. For a set, a null value means a delete; delta matters only for increments,
// and reads use neither.
struct Case {
  const char* name;
  Operation op;
  const char* path;
  Auth auth;
  Json value;
  Json delta;
  bool allowed;
};

TEST(RulesTest, ShippedRulesBothWays) {
  FakeData data;
  // Only alice has a stored UserName. That is why her transaction is accepted while bob's, which
  // gives his own name and email, is refused in "transaction without record".
  data.values["users/alice/UserName"] = "Alice";
  // This code and the transaction below already exist, so the overwrite rows find something in
  // place and creating them again must fail.
  data.values["ReferralCodes/TAKEN123"] = "bob";
  data.values["Transactions/t1"] = Json{{"UserName", "Bob"}};
  data.values["Games/g1"] = Json{{"WinnerTeam", 3}};
  // Lets alice, but not bob, set the winner of g1. Game g9 has no creator, so even alice is
  // refused there.
  data.creators["Games/g1"] = "alice";
  using O = Operation;
  // The email's case differs from the one in kAlice on purpose: the row that uses it for alice
  // passes only if emails are compared without regard to case.
  const Json tx = {{"UserName", "Alice"}, {"UserEmail", "ALICE@example.com"}, {"Amount", 5}};
  // Most refused rows differ from an accepted one in a single respect, such as the user, the delta
  // or whether the row exists. Bob may add 1 to alice's ReferredMe, for example, but may not add
  // 2, subtract 1 or set it outright. When a rule changes, keep both sides of such a pair.
  const Case cases[] = {
      {"own record read", O::kRead, "users/alice", kAlice, nullptr, nullptr, true},
      {"own child read", O::kRead, "users/alice/Coins", kAlice, nullptr, nullptr, true},
      {"other's record read", O::kRead, "users/alice", kBob, nullptr, nullptr, false},
      {"anonymous record read", O::kRead, "users/alice", kNobody, nullptr, nullptr, false},
      {"all users read", O::kRead, "users", kAlice, nullptr, nullptr, false},
      {"root read", O::kRead, "", kAlice, nullptr, nullptr, false},
      {"own record write", O::kSet, "users/alice", kAlice, Json{{"Coins", 1}}, nullptr, true},
      {"own record delete", O::kSet, "users/alice", kAlice, nullptr, nullptr, true},
      {"other's record write", O::kSet, "users/alice", kBob, Json{{"Coins", 1}}, nullptr, false},
      {"other's coins write", O::kSet, "users/alice/Coins", kBob, 9, nullptr, false},
      {"ReferredMe set by other", O::kSet, "users/alice/ReferredMe", kBob, 5, nullptr, false},
      {"ReferredMe +1 by other", O::kIncrement, "users/alice/ReferredMe", kBob, nullptr, 1, true},
      {"ReferredMe +2 by other", O::kIncrement, "users/alice/ReferredMe", kBob, nullptr, 2, false},
      {"ReferredMe -1 by other", O::kIncrement, "users/alice/ReferredMe", kBob, nullptr, -1,
       false},
      {"ReferredMe +1 anonymous", O::kIncrement, "users/alice/ReferredMe", kNobody, nullptr, 1,
       false},
      {"Coins +1 by other", O::kIncrement, "users/alice/Coins", kBob, nullptr, 1, false},
      {"own Coins +100", O::kIncrement, "users/alice/Coins", kAlice, nullptr, 100, true},
      {"settings read anonymous", O::kRead, "GameSettings", kNobody, nullptr, nullptr, true},
      {"settings child read", O::kRead, "GameSettings/DailyBonus", kNobody, nullptr, nullptr,
       true},
      {"settings write", O::kSet, "GameSettings", kAlice, Json{{"DailyBonus", 1}}, nullptr,
       false},
      {"settings child write", O::kSet, "GameSettings/DailyBonus", kAlice, 1, nullptr, false},
      {"code create own uid", O::kSet, "ReferralCodes/NEWC0DE1", kAlice, "alice", nullptr, true},
      {"code create other uid", O::kSet, "ReferralCodes/NEWC0DE1", kAlice, "bob", nullptr, false},
      {"code create number", O::kSet, "ReferralCodes/NEWC0DE1", kAlice, 5, nullptr, false},
      {"code create anonymous", O::kSet, "ReferralCodes/NEWC0DE1", kNobody, "", nullptr, false},
      {"code overwrite", O::kSet, "ReferralCodes/TAKEN123", kAlice, "alice", nullptr, false},
      {"code delete", O::kSet, "ReferralCodes/TAKEN123", kBob, nullptr, nullptr, false},
      {"code read", O::kRead, "ReferralCodes/TAKEN123", kAlice, nullptr, nullptr, true},
      {"code read anonymous", O::kRead, "ReferralCodes/TAKEN123", kNobody, nullptr, nullptr,
       false},
      {"code list", O::kRead, "ReferralCodes", kAlice, nullptr, nullptr, false},
      {"transaction create", O::kSet, "Transactions/t2", kAlice, tx, nullptr, true},
      {"transaction other name", O::kSet, "Transactions/t2", kAlice,
       Json{{"UserName", "Bob"}, {"UserEmail", "alice@example.com"}}, nullptr, false},
      {"transaction other email", O::kSet, "Transactions/t2", kAlice,
       Json{{"UserName", "Alice"}, {"UserEmail", "bob@example.com"}}, nullptr, false},
      {"transaction without record", O::kSet, "Transactions/t2", kBob,
       Json{{"UserName", "Bob"}, {"UserEmail", "bob@example.com"}}, nullptr, false},
      {"transaction overwrite", O::kSet, "Transactions/t1", kAlice, tx, nullptr, false},
      {"transaction child write", O::kSet, "Transactions/t1/Amount", kAlice, 1, nullptr, false},
      {"transaction anonymous", O::kSet, "Transactions/t2", kNobody, tx, nullptr, false},
      {"transaction read", O::kRead, "Transactions/t1", kAlice, nullptr, nullptr, false},
      {"game create", O::kSet, "Games/g2", kBob, Json{{"WinnerTeam", 3}}, nullptr, true},
      {"game create anonymous", O::kSet, "Games/g2", kNobody, Json{{"WinnerTeam", 3}}, nullptr,
       false},
      {"game overwrite", O::kSet, "Games/g1", kAlice, Json{{"WinnerTeam", 1}}, nullptr, false},
      {"winner by creator", O::kSet, "Games/g1/WinnerTeam", kAlice, 1, nullptr, true},
      {"winner by other", O::kSet, "Games/g1/WinnerTeam", kBob, 2, nullptr, false},
      {"winner of missing game", O::kSet, "Games/g9/WinnerTeam", kAlice, 2, nullptr, false},
      {"game players by creator", O::kSet, "Games/g1/Players", kAlice, Json{"x"}, nullptr, false},
      {"game read", O::kRead, "Games/g1", kAlice, nullptr, nullptr, false},
      {"unknown root child", O::kSet, "Other", kAlice, 1, nullptr, false},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the whole table run, and the printed name tells which rows
    // disagree.
    EXPECT_EQ(Rules::Default().Allowed(c.op, P(c.path), c.auth, c.value, c.delta, data.Access()),
              c.allowed)
        << c.name;
  }
}

TEST(RulesTest, RejectsMalformedRulesFiles) {
  // The first two fail as a whole, one for not being an object and one for not being JSON. The
  // others reach a single entry: an unknown condition, an unknown key, a condition that is not a
  // string, an empty path segment, an unknown field source and a rule that is not an object.
  const char* bad[] = {
      "[]",
      "not json",
      R"({"a": {"read": "auth.uid == bob"}})",
      R"({"a": {"reed": "true"}})",
      R"({"a": {"read": true}})",
      R"({"a//b": {"read": "true"}})",
      R"({"a": {"fields": {"x": "somewhere"}}})",
      R"({"a": "true"})",
  };
  for (const char* text : bad) {
    // Rules and error are fresh for each text, so a message left by an earlier one cannot satisfy
    // the check that error is set.
    Rules rules;
    std::string error;
    EXPECT_FALSE(Rules::Parse(text, &rules, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
  Rules rules;
  std::string error;
  // Parses the shipped text directly, so a mistake in it shows up with the parser's message
  // instead of as an exception from Rules::Default().
  EXPECT_TRUE(Rules::Parse(Rules::DefaultText(), &rules, &error)) << error;
}

}  // namespace
}  // namespace server::treedb
