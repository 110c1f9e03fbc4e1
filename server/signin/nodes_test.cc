// Sign-in and the tree database on three dorir29-server nodes sharing one PostgreSQL database,
// started together on an empty database: a session made on one node works on every other,
// the access rules hold whichever node is asked, and increments, create-once writes,
// sign-ups and refresh tokens stay exact when several nodes race for them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/cloud/http_worker.h"
#include "platform/cloud/test_server.h"
#include "server/treedb/test_postgres.h"

namespace {

using nlohmann::json;
using platform::cloud::HttpCall;
using platform::cloud::HttpResult;
using platform::cloud::HttpWorker;
using platform::cloud::testing::ServerProcess;

constexpr int kNodes = 3;

struct Reply {
  int status = 0;
  json body;
};

Reply ToReply(const HttpResult& r) {
  return {r.status, json::parse(r.body, nullptr, false)};
}

class NodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string database = server::treedb::testing::TestPostgres::Shared().NewDatabase();
    // All at once: each makes the token signing key if none is there yet.
    std::vector<std::future<std::unique_ptr<ServerProcess>>> starting;
    for (int i = 0; i < kNodes; ++i) {
      starting.push_back(std::async(std::launch::async, [database] {
        return std::make_unique<ServerProcess>(std::vector<std::string>{
            "--database", database, "--signin-per-address", "0", "--signin-per-account", "0"});
      }));
    }
    for (auto& s : starting) nodes.push_back(s.get());
  }
  void TearDown() override {
    for (auto& n : nodes) EXPECT_EQ(n->Terminate(), 0) << n->Log();
  }

  static HttpCall Call(const ServerProcess& node, const std::string& method,
                       const std::string& path, const json& body, const std::string& token) {
    HttpCall c;
    c.method = method;
    c.url = node.Url() + path;
    if (!body.is_null()) {
      c.body = body.dump();
      c.headers["Content-Type"] = "application/json";
    }
    if (!token.empty()) c.headers["Authorization"] = "Bearer " + token;
    return c;
  }
  Reply Do(int node, const std::string& method, const std::string& path, const json& body = {},
           const std::string& token = {}) {
    std::promise<HttpResult> done;
    worker.Run([&](HttpWorker& w) { done.set_value(w.Perform(Call(*nodes[node], method, path, body, token))); });
    return ToReply(done.get_future().get());
  }
  // The calls at the same moment, each from a connection of its own.
  std::vector<Reply> Race(const std::vector<HttpCall>& calls) {
    std::vector<std::unique_ptr<HttpWorker>> workers;
    std::vector<std::promise<HttpResult>> results(calls.size());
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < calls.size(); ++i) {
      workers.push_back(std::make_unique<HttpWorker>());
      workers.back()->Run([&, i](HttpWorker& w) {
        while (!go.load()) std::this_thread::yield();
        results[i].set_value(w.Perform(calls[i]));
      });
    }
    go = true;
    std::vector<Reply> out;
    for (auto& r : results) out.push_back(ToReply(r.get_future().get()));
    return out;
  }
  json SignUp(int node, const std::string& email, const std::string& name) {
    Reply r = Do(node, "POST", "/auth/signup",
                 {{"email", email}, {"password", "longenough"}, {"displayName", name}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  static int Count(const std::vector<Reply>& replies, int status) {
    int n = 0;
    for (const auto& r : replies) n += r.status == status;
    return n;
  }

  HttpWorker worker;
  std::vector<std::unique_ptr<ServerProcess>> nodes;
};

TEST_F(NodesTest, ASessionMadeOnOneNodeWorksOnEveryOther) {
  json session = SignUp(0, "asha@example.com", "Asha");
  std::string uid = session["uid"];
  std::string access = session["accessToken"];
  for (int n = 0; n < kNodes; ++n) {
    json record = {{"UserID", uid}, {"Coins", 100 + n}};
    EXPECT_EQ(Do(n, "PUT", "/db/users/" + uid, record, access).status, 200) << n;
    Reply got = Do((n + 1) % kNodes, "GET", "/db/users/" + uid, {}, access);
    EXPECT_EQ(got.status, 200) << n;
    EXPECT_EQ(got.body["Coins"], 100 + n) << "written on " << n;
  }

  // A refresh token works once, on whichever node.
  Reply refreshed = Do(2, "POST", "/auth/refresh", {{"refreshToken", session["refreshToken"]}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(refreshed.body["uid"], uid);
  EXPECT_EQ(Do(1, "POST", "/auth/refresh", {{"refreshToken", session["refreshToken"]}}).status,
            401);
  EXPECT_EQ(Do(0, "GET", "/db/users/" + uid, {}, refreshed.body["accessToken"]).status, 200);

  Reply again = Do(1, "POST", "/auth/signin", {{"email", "asha@example.com"}, {"password", "longenough"}});
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body["uid"], uid);
  EXPECT_EQ(Do(2, "POST", "/auth/signin", {{"email", "asha@example.com"}, {"password", "wrong-one"}})
                .status,
            401);

  // Signed out on one node: that refresh token is dead on the others too.
  EXPECT_EQ(Do(0, "POST", "/auth/signout", {{"refreshToken", again.body["refreshToken"]}}).status,
            200);
  EXPECT_EQ(Do(2, "POST", "/auth/refresh", {{"refreshToken", again.body["refreshToken"]}}).status,
            401);
  // A bad token is refused everywhere.
  EXPECT_EQ(Do(1, "GET", "/db/users/" + uid, {}, access + "x").status, 401);
}

TEST_F(NodesTest, TheAccessRulesHoldWhicheverNodeIsAsked) {
  json u = SignUp(0, "una@example.com", "Una");
  json v = SignUp(1, "vik@example.com", "Vik");
  const std::string U = u["uid"], V = v["uid"];
  const std::string ut = u["accessToken"], vt = v["accessToken"];
  struct Case {
    int node;
    std::string token;
    std::string method;
    std::string path;
    json body;
    int status;
    json value;  // the answer's body, when it matters
  };
  const Case cases[] = {
      {0, ut, "PUT", "/db/users/" + U, {{"UserName", "Una"}, {"Coins", 5}}, 200, nullptr},
      {1, ut, "GET", "/db/users/" + U + "/Coins", nullptr, 200, 5},
      {2, vt, "GET", "/db/users/" + U, nullptr, 403, nullptr},
      {2, vt, "PUT", "/db/users/" + U + "/Coins", 9, 403, nullptr},
      {1, "", "GET", "/db/GameSettings/DailyBonus", nullptr, 200, 1000},
      {0, ut, "PUT", "/db/GameSettings/DailyBonus", 1, 403, nullptr},
      {1, vt, "POST", "/db/users/" + U + "/ReferredMe", {{"increment", 1}}, 200, {{"value", 1}}},
      {2, vt, "POST", "/db/users/" + U + "/ReferredMe", {{"increment", 2}}, 403, nullptr},
      {0, vt, "GET", "/db/users/" + U + "/ReferredMe", nullptr, 403, nullptr},
      {2, ut, "GET", "/db/users/" + U + "/ReferredMe", nullptr, 200, 1},
      {1, ut, "PUT", "/db/ReferralCodes/UNA1", U, 200, nullptr},
      {2, vt, "PUT", "/db/ReferralCodes/UNA1", V, 403, nullptr},
      {0, vt, "PUT", "/db/ReferralCodes/VIK1", U, 403, nullptr},
      {0, vt, "GET", "/db/ReferralCodes/UNA1", nullptr, 200, U},
      {2, "", "GET", "/db/ReferralCodes/UNA1", nullptr, 403, nullptr},
      {2, ut, "PUT", "/db/Transactions/t1", {{"UserName", "Una"}, {"UserEmail", "una@example.com"}},
       200, nullptr},
      {0, ut, "PUT", "/db/Transactions/t1", {{"UserName", "Una"}, {"UserEmail", "una@example.com"}},
       403, nullptr},
      {1, vt, "PUT", "/db/Transactions/t2", {{"UserName", "Una"}, {"UserEmail", "vik@example.com"}},
       403, nullptr},
      {0, ut, "PUT", "/db/Games/g1", {{"WinnerTeam", 0}, {"EntryAmount", 500}}, 200, nullptr},
      {1, vt, "PUT", "/db/Games/g1/WinnerTeam", 2, 403, nullptr},
      {2, ut, "PUT", "/db/Games/g1/WinnerTeam", 1, 200, nullptr},
      {1, vt, "PUT", "/db/Games/g1", {{"WinnerTeam", 2}}, 403, nullptr},
      {0, vt, "GET", "/db/Games/g1/WinnerTeam", nullptr, 403, nullptr},
  };
  int i = 0;
  for (const auto& c : cases) {
    Reply r = Do(c.node, c.method, c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << i << " " << c.method << " " << c.path << " on " << c.node
                                  << ": " << r.body;
    if (!c.value.is_null()) {
      EXPECT_EQ(r.body, c.value) << i;
    }
    ++i;
  }
}

TEST_F(NodesTest, IncrementsCreateOnceSignUpsAndRefreshesStayExactAcrossNodes) {
  json owner = SignUp(0, "owner@example.com", "Owner");
  const std::string path = "/db/users/" + owner["uid"].get<std::string>() + "/ReferredMe";
  std::vector<json> racers;
  for (int i = 0; i < kNodes; ++i) {
    racers.push_back(SignUp(i, "racer" + std::to_string(i) + "@example.com", "R"));
  }

  // Increments from every node add up.
  constexpr int kEach = 8;
  std::vector<HttpCall> increments;
  for (int round = 0; round < kEach; ++round) {
    for (int i = 0; i < kNodes * 4; ++i) {
      increments.push_back(Call(*nodes[i % kNodes], "POST", path, {{"increment", 1}},
                                racers[i % kNodes]["accessToken"]));
    }
  }
  EXPECT_EQ(Count(Race(increments), 200), kEach * kNodes * 4);
  EXPECT_EQ(Do(1, "GET", path, {}, owner["accessToken"]).body, kEach * kNodes * 4);

  for (int round = 0; round < 4; ++round) {
    // One referral code, claimed by three users on three nodes at once: one keeps it.
    std::string code = "/db/ReferralCodes/RACE" + std::to_string(round);
    std::vector<HttpCall> claims;
    for (int i = 0; i < kNodes; ++i) {
      claims.push_back(Call(*nodes[i], "PUT", code, racers[i]["uid"], racers[i]["accessToken"]));
    }
    std::vector<Reply> got = Race(claims);
    ASSERT_EQ(Count(got, 200), 1) << round;
    EXPECT_EQ(Count(got, 403), kNodes - 1);
    int winner = 0;
    while (got[winner].status != 200) ++winner;
    EXPECT_EQ(Do(2, "GET", code, {}, owner["accessToken"]).body, racers[winner]["uid"]);

    // One e-mail signed up on three nodes at once: one account.
    std::vector<HttpCall> signups;
    for (int i = 0; i < kNodes; ++i) {
      signups.push_back(Call(*nodes[i], "POST", "/auth/signup",
                             {{"email", "twin" + std::to_string(round) + "@example.com"},
                              {"password", "longenough"}},
                             ""));
    }
    got = Race(signups);
    EXPECT_EQ(Count(got, 200), 1) << round;
    EXPECT_EQ(Count(got, 409), kNodes - 1) << round;

    // One refresh token spent on three nodes at once: one new session.
    json s = SignUp(round % kNodes, "spender" + std::to_string(round) + "@example.com", "S");
    std::vector<HttpCall> refreshes;
    for (int i = 0; i < kNodes; ++i) {
      refreshes.push_back(
          Call(*nodes[i], "POST", "/auth/refresh", {{"refreshToken", s["refreshToken"]}}, ""));
    }
    got = Race(refreshes);
    EXPECT_EQ(Count(got, 200), 1) << round;
    EXPECT_EQ(Count(got, 401), kNodes - 1) << round;
  }
}

}  // namespace
