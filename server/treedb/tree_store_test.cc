// The tree database against each store; the same cases run on SQLite and PostgreSQL.
#include "server/treedb/tree_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "server/treedb/test_postgres.h"
#include "server/treedb/tree_service.h"

namespace server::treedb {
namespace {

// Runs each case against the store named by the test parameter. Requests made with Call go through
// service_ to store_ and so meet the access rules, while Get and Admin speak to the store directly
// and show or set what is really there. service_ holds a reference to *store_, so the two are
// replaced together in Open.
class TreeStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      // mkdtemp writes the chosen name over the X characters in place, so this has to be a
      // writable array and not a pointer to a literal.
      char pattern[] = "/tmp/dorir29-treedb-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir_ = pattern;
      database_ = dir_ + "/tree.db";
    } else {
      database_ = testing::TestPostgres::Shared().NewDatabase();
    }
    Open();
  }
  void TearDown() override {
    // The store closes its database before the directory under it is deleted. With PostgreSQL dir_
    // stays empty and there is no directory to remove.
    store_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Reopens the same database_, which is how tests act out a restart or a change of options. The
  // old store is gone before the new one is made, and the service is rebuilt because it was bound
  // to the old object. No request may be in flight when this is called.
  void Open(TreeStore::Options options = {}) {
    store_.reset();
    store_ = std::make_unique<TreeStore>(MakeStorageFactory(database_), options);
    service_ = std::make_unique<TreeService>(*store_, [](std::string_view token) {
      // Test tokens are the uid itself, prefixed so a bad one can be told apart.
      if (token.rfind("ok:", 0) != 0) return std::optional<Auth>();
      std::string uid(token.substr(3));
      return std::optional<Auth>(Auth{uid, uid + "@example.com", uid});
    });
  }

  // Sends one request and blocks until its answer arrives, so a caller's next step runs after the
  // acknowledgement. An empty uid leaves the authorization header out altogether, which is a
  // different case from a header with a bad token.
  http::Response Call(const std::string& method, const std::string& path,
                      const std::string& body = "", const std::string& uid = "") {
    http::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    if (!uid.empty()) request.headers["authorization"] = "Bearer ok:" + uid;
    std::promise<http::Response> promise;
    auto future = promise.get_future();
    // Capturing the local promise by reference works because this frame waits on the future until
    // the callback has set it.
    service_->Handle(request, [&promise](http::Response r) { promise.set_value(std::move(r)); });
    return future.get();
  }
  // Reads a value by exporting the whole tree and walking down it, past the service and its rules.
  // A missing key and a scalar in the middle of the path both give null, so null here means that
  // nothing is stored at that path.
  Json Get(const std::string& path) {
    Path p;
    std::string error;
    EXPECT_TRUE(ParsePath(path, &p, &error));
    Json tree;
    EXPECT_TRUE(store_->Export(&tree).Ok());
    const Json* node = &tree;
    for (const auto& key : p) {
      if (!node->is_object() || !node->contains(key)) return nullptr;
      node = &(*node)[key];
    }
    return *node;
  }
  // Writes as the operator, without a uid, and returns what the tree then holds. The value is JSON
  // text: "null" deletes, and a string needs its own quotes inside.
  Json Admin(const std::string& path, const std::string& value) {
    Path p;
    std::string error;
    EXPECT_TRUE(ParsePath(path, &p, &error));
    EXPECT_TRUE(store_->AdminSet(p, Json::parse(value)).Ok());
    return Get(path);
  }

  // The record as a whole-record read through the service shows it to its owner.
  Json Record(const std::string& uid) {
    http::Response r = Call("GET", "/db/users/" + uid, "", uid);
    EXPECT_EQ(r.status, 200) << r.body;
    // With exceptions turned off, a body that is not JSON gives a discarded value, so the test
    // goes on to its comparison instead of being cut short by a throw.
    return Json::parse(r.body, nullptr, false);
  }
  // Turns a callback call into a blocking one and keeps just the status. The started operation
  // must call its Done exactly once: without a call this waits forever, and a second call would
  // set a promise already used.
  static Status Wait(const std::function<void(TreeStore::Done)>& start) {
    std::promise<Status> p;
    start([&p](const Status& st, const Json&) { p.set_value(st); });
    return p.get_future().get();
  }

  std::string dir_;
  std::string database_;
  std::unique_ptr<TreeStore> store_;
  std::unique_ptr<TreeService> service_;
};

TEST_P(TreeStoreTest, NewDatabaseHasDefaultSettingsReadableByAnyone) {
  http::Response r = Call("GET", "/db/GameSettings");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body), DefaultGameSettings());
  EXPECT_EQ(Json::parse(Call("GET", "/db/GameSettings/PlayWithFriendsEntry/2").body), 2000);
  // A signed-in user may read the settings but not write them. The read that follows goes around
  // the service to show that the refused 5 left the default of 1000 in place.
  EXPECT_EQ(Call("PUT", "/db/GameSettings/DailyBonus", "5", "alice").status, 403);
  EXPECT_EQ(Get("GameSettings/DailyBonus"), 1000);
}

TEST_P(TreeStoreTest, SetReadReplaceAndDeleteAtEveryDepth) {
  // The {".sv":"timestamp"} object is a placeholder that is stored as the time of the write in
  // milliseconds; the empty myGameIds list is there to be dropped.
  const std::string record =
      R"({"UserID":"alice","Coins":5000,"LastFiveGame":[-1,-1,-1,-1,-1],"myGameIds":[],
          "UserName":"Alice","CreatedAt":{".sv":"timestamp"}})";
  // Taken before the write, so that the stored time must lie between this value and a clock
  // reading made after the answer.
  std::int64_t before = NowMs();
  ASSERT_EQ(Call("PUT", "/db/users/alice", record, "alice").status, 200);
  Json got = Json::parse(Call("GET", "/db/users/alice", "", "alice").body);
  EXPECT_EQ(got["Coins"], 5000);
  EXPECT_EQ(got["LastFiveGame"], Json::parse("[-1,-1,-1,-1,-1]"));
  EXPECT_FALSE(got.contains("myGameIds")) << "empty lists are not kept";
  ASSERT_TRUE(got["CreatedAt"].is_number_integer());
  EXPECT_GE(got["CreatedAt"].get<std::int64_t>(), before);
  EXPECT_LE(got["CreatedAt"].get<std::int64_t>(), NowMs());

  ASSERT_EQ(Call("PUT", "/db/users/alice/LastLoginAt", R"({".sv":"timestamp"})", "alice").status,
            200);
  // Neither Deep nor a exists yet: a write at depth creates the objects on its way.
  ASSERT_EQ(Call("PUT", "/db/users/alice/Deep/a/b", "\"x\"", "alice").status, 200);
  EXPECT_EQ(Json::parse(Call("GET", "/db/users/alice/Deep", "", "alice").body),
            Json::parse(R"({"a":{"b":"x"}})"));
  EXPECT_TRUE(Json::parse(Call("GET", "/db/users/alice/LastLoginAt", "", "alice").body)
                  .is_number_integer());
  // Reading a path that holds nothing answers null, just as reading a deleted one does.
  EXPECT_EQ(Json::parse(Call("GET", "/db/users/alice/Nothing", "", "alice").body), nullptr);

  // Null deletes, and an object emptied by it goes too.
  ASSERT_EQ(Call("PUT", "/db/users/alice/Deep/a/b", "null", "alice").status, 200);
  // Removing b empties a, and removing a empties Deep, so the clean-up has to climb more than one
  // level.
  EXPECT_EQ(Get("users/alice/Deep"), nullptr);
  ASSERT_EQ(Call("DELETE", "/db/users/alice/Coins", "", "alice").status, 200);
  EXPECT_EQ(Get("users/alice/Coins"), nullptr);
  EXPECT_EQ(Get("users/alice/UserName"), "Alice");

  // A whole-record write replaces the record.
  ASSERT_EQ(Call("PUT", "/db/users/alice", R"({"Coins":7})", "alice").status, 200);
  // Comparing the whole record shows that UserName, CreatedAt and LastLoginAt are gone: the write
  // replaces and does not merge.
  EXPECT_EQ(Get("users/alice"), Json::parse(R"({"Coins":7})"));

  // First-level and root values through the operator path.
  EXPECT_EQ(Admin("Flag", "true"), true);
  EXPECT_EQ(Admin("Flag/x", "1"), 1);
  EXPECT_EQ(Get("Flag"), Json::parse(R"({"x":1})")) << "the scalar gave way to an object";
  EXPECT_EQ(Admin("Flag", R"({"y":{"z":2}})"), Json::parse(R"({"y":{"z":2}})"));
  EXPECT_EQ(Admin("Flag", "null"), nullptr);
}

// Each request here must fail with its own status, and the exports taken before and after must be
// equal. Comparing the whole tree also catches a stray write outside alice's record.
TEST_P(TreeStoreTest, MalformedPathsAndBodiesChangeNothing) {
  ASSERT_EQ(Call("PUT", "/db/users/alice", R"({"Coins":1})", "alice").status, 200);
  Json before;
  ASSERT_TRUE(store_->Export(&before).Ok());
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  // The bodies that pair "Coins":2 with a bad key or placeholder check that a request is refused
  // as a whole: a partial write would turn the stored 1 into 2. The 409 row is a well-formed
  // increment whose target is an object, so it conflicts with the data and not with the syntax.
  const Case cases[] = {
      {"PUT", "/db/users/alice/a.b", "1", 400},
      {"PUT", "/db/users//alice", "1", 400},
      {"PUT", "/db/users/alice/", "1", 400},
      {"PUT", "/db/users/alice/x#", "1", 400},
      {"PUT", "/db/users/alice", "{\"Coins\":", 400},
      {"PUT", "/db/users/alice", "", 400},
      {"PUT", "/db/users/alice", R"({"Coins":2,"bad.key":1})", 400},
      {"PUT", "/db/users/alice", R"({"Coins":2,"x":{"y$":1}})", 400},
      {"PUT", "/db/users/alice", R"({"Coins":2,"t":{".sv":"nope"}})", 400},
      {"POST", "/db/users/alice/Coins", R"({"increment":"one"})", 400},
      {"POST", "/db/users/alice/Coins", R"({"add":1})", 400},
      {"POST", "/db/users/alice/Coins", "[1]", 400},
      {"POST", "/db/users/alice", R"({"increment":1})", 409},
      {"PATCH", "/db/users/alice", "{}", 405},
  };
  for (const Case& c : cases) {
    http::Response r = Call(c.method, c.path, c.body, "alice");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_TRUE(Json::parse(r.body).contains("error")) << r.body;
  }
  // Ten bytes over the limit before the two quotes are added, so the body is valid JSON and can
  // fail on size alone.
  std::string big(kMaxBodyBytes + 10, ' ');
  EXPECT_EQ(Call("PUT", "/db/users/alice", "\"" + big + "\"", "alice").status, 413);
  // No token at all is an anonymous reader, refused by the rules with 403. The forged token
  // further down fails earlier, at verification, and gets 401.
  EXPECT_EQ(Call("GET", "/db/users/alice", "", "").status, 403);
  http::Request bad;
  bad.method = "GET";
  bad.path = "/db/users/alice";
  // Built by hand because Call puts "ok:" before every uid, and it is the lack of that prefix that
  // makes the verifier reject a token.
  bad.headers["authorization"] = "Bearer forged";
  std::promise<http::Response> p;
  service_->Handle(bad, [&p](http::Response r) { p.set_value(std::move(r)); });
  EXPECT_EQ(p.get_future().get().status, 401);

  Json after;
  ASSERT_TRUE(store_->Export(&after).Ok());
  EXPECT_EQ(before, after);
}

TEST_P(TreeStoreTest, ConcurrentIncrementsAreAtomic) {
  // Starting from 5 and not from nothing shows that the increments add to a stored value.
  // ReferredMe is used because other users may raise it by one.
  ASSERT_EQ(Call("PUT", "/db/users/alice", R"({"ReferredMe":5,"Coins":0})", "alice").status, 200);
  constexpr int kClients = 50;
  constexpr int kEach = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::string uid = "user" + std::to_string(c);
      for (int i = 0; i < kEach; ++i) {
        if (Call("POST", "/db/users/alice/ReferredMe", R"({"increment":1})", uid).status != 200) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 50 clients with 20 increments each on top of 5 make 1005. A read and a write that were not one
  // atomic step would lose some and end lower.
  EXPECT_EQ(Get("users/alice/ReferredMe"), 5 + kClients * kEach);
  // The owner may add a negative fraction: 0 and -2.5 give -2.5. The increment after it finds no
  // value at all, counts it as zero and gives 3.
  http::Response r = Call("POST", "/db/users/alice/Coins", R"({"increment":-2.5})", "alice");
  EXPECT_EQ(Json::parse(r.body)["value"], -2.5);
  r = Call("POST", "/db/users/alice/Missing", R"({"increment":3})", "alice");
  EXPECT_EQ(Json::parse(r.body)["value"], 3);
}

TEST_P(TreeStoreTest, WholeRecordWritesKeepCountersOthersRaise) {
  ASSERT_EQ(Call("PUT", "/db/users/alice", R"({"ReferredMe":2,"Coins":0})", "alice").status, 200);
  // Others raise the counter while its owner keeps writing the whole record, leaving the
  // counter to the increment (here: taking 1 off it, as a collected reward does once).
  constexpr int kRaisers = 8;
  constexpr int kEach = 15;
  constexpr int kWrites = 30;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kRaisers; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        if (Call("POST", "/db/users/alice/ReferredMe", R"({"increment":1})",
                 "raiser" + std::to_string(c)).status != 200) {
          ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kWrites; ++i) {
      std::string body = R"({"Coins":)" + std::to_string(i) +
                         (i == 0 ? R"(,"ReferredMe":{".sv":{"increment":-1}}})"
                                 : R"(,"ReferredMe":{".sv":{"increment":0}}})");
      if (Call("PUT", "/db/users/alice", body, "alice").status != 200) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Get("users/alice/ReferredMe"), 2 + kRaisers * kEach - 1);
  EXPECT_EQ(Get("users/alice/Coins"), kWrites - 1);

  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* read;
    Json expected;
  };
  const Case cases[] = {
      // Nothing stored, or no number stored: the increment alone.
      {"/db/users/bob", R"({"A":{".sv":{"increment":4}},"B":"x"})", 200, "users/bob/A", 4},
      {"/db/users/bob", R"({"B":{".sv":{"increment":2}}})", 200, "users/bob/B", 2},
      {"/db/users/bob/C", R"({"D":{"E":{".sv":{"increment":1.5}}}})", 200, "users/bob/C/D/E",
       1.5},
      {"/db/users/bob/C", R"({"D":{"E":{".sv":{"increment":1}}}})", 200, "users/bob/C/D/E", 2.5},
      {"/db/users/bob", R"({"A":[{".sv":{"increment":1}}]})", 400, "users/bob/B", 2},
      {"/db/users/bob", R"({"A":{".sv":{"increment":"one"}}})", 400, "users/bob/B", 2},
      {"/db/users/bob", R"({"A":{".sv":{"increment":1},"x":1}})", 400, "users/bob/B", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("PUT", c.path, c.body, "bob").status, c.status) << c.body;
    EXPECT_EQ(Get(c.read), c.expected) << c.body;
  }
  // A write of someone else's record stays refused, increment or not.
  EXPECT_EQ(Call("PUT", "/db/users/alice", R"({"ReferredMe":{".sv":{"increment":1}}})", "bob")
                .status,
            403);
}

TEST_P(TreeStoreTest, ReadsOnManyThreadsSeeEachAcknowledgedWrite) {
  // Every thread writes its own record and reads it straight back while the others do the
  // same: a read answered after the write's acknowledgement must show that write.
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::atomic<int> stale{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string uid = "reader" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // The JSON library turns a braced list into an object when each element is a pair starting
        // with a string, and into an array otherwise. So the outer list is an object and {1, 0, i}
        // is an array.
        Json record = {{"Coins", i}, {"UserName", uid}, {"LastFiveGame", {1, 0, i}}};
        if (Call("PUT", "/db/users/" + uid, record.dump(), uid).status != 200) ++failures;
        http::Response r = Call("GET", "/db/users/" + uid, "", uid);
        if (r.status != 200) {
          ++failures;
        } else if (Json::parse(r.body, nullptr, false) != record) {
          // Counted apart from failures, so that a red test tells an old answer from a refused or
          // broken one.
          ++stale;
        }
        // Another user's record stays closed, whatever thread asks.
        if (Call("GET", "/db/users/reader" + std::to_string((t + 1) % kThreads), "", uid).status !=
            403) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(stale.load(), 0);
  // The last of the 40 rounds writes 39.
  EXPECT_EQ(Get("users/reader3/Coins"), kRounds - 1);
}

TEST_P(TreeStoreTest, TwoStoresOnOneDatabaseStillAddUpAndCreateOnce) {
  // As two servers sharing one database would: each store has its own writer.
  TreeStore second(MakeStorageFactory(database_), TreeStore::Options{});
  constexpr int kThreads = 10;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads use the fixture's store and odd threads the second one, five each, so
      // increments to one value meet both inside a store and between the two.
      TreeStore& store = t % 2 == 0 ? *store_ : second;
      for (int i = 0; i < kEach; ++i) {
        std::promise<Status> p;
        // Goes straight to the store, since the service is bound to the fixture's store alone.
        // Neither the record nor the counter exists at first, so the first increment also has to
        // create them.
        store.Increment(Path{"users", "alice", "ReferredMe"}, 1,
                        Auth{"user" + std::to_string(t), "", ""},
                        [&p](const Status& st, const Json&) { p.set_value(st); });
        if (!p.get_future().get().Ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Ten threads with 50 increments each make 500, counted from a missing value.
  EXPECT_EQ(Get("users/alice/ReferredMe"), kThreads * kEach);

  // Racing creations of one referral code: exactly one wins.
  std::atomic<int> created{0};
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TreeStore& store = t % 2 == 0 ? *store_ : second;
      std::string uid = "user" + std::to_string(t);
      std::promise<Status> p;
      // Each thread writes its own uid, which the rule for a new code allows. The losers can
      // therefore be refused only because the code already exists.
      store.Set(Path{"ReferralCodes", "RACE0001"}, uid, Auth{uid, "", ""},
                [&p](const Status& st, const Json&) { p.set_value(st); });
      if (p.get_future().get().Ok()) ++created;
    });
  }
  for (auto& t : threads) t.join();
  // The check for an existing code and the write have to be one step in the database: were they
  // separate, two stores could both find the code missing and both report success.
  EXPECT_EQ(created.load(), 1);
}

TEST_P(TreeStoreTest, RulesHoldThroughTheStore) {
  // The transaction accepted below carries this stored UserName, Alice, while the token alone
  // gives alice in lower case.
  ASSERT_EQ(Call("PUT", "/db/users/alice", R"({"UserName":"Alice"})", "alice").status, 200);
  // Create once, with the creator's uid.
  EXPECT_EQ(Call("PUT", "/db/ReferralCodes/ABCD1234", "\"bob\"", "alice").status, 403);
  EXPECT_EQ(Call("PUT", "/db/ReferralCodes/ABCD1234", "\"alice\"", "alice").status, 200);
  // Bob offers his own uid, which would do for a new code, and is refused because the code is
  // already taken.
  EXPECT_EQ(Call("PUT", "/db/ReferralCodes/ABCD1234", "\"bob\"", "bob").status, 403);
  EXPECT_EQ(Json::parse(Call("GET", "/db/ReferralCodes/ABCD1234", "", "bob").body), "alice");
  // Transactions carry the writer's own name and e-mail.
  EXPECT_EQ(Call("PUT", "/db/Transactions/k1",
                 R"({"UserName":"Mallory","UserEmail":"alice@example.com","Amount":5})", "alice")
                .status,
            403);
  EXPECT_EQ(Call("PUT", "/db/Transactions/k1",
                 R"({"UserName":"Alice","UserEmail":"alice@example.com","Amount":5})", "alice")
                .status,
            200);
  // A game's winner is written by its creator only.
  EXPECT_EQ(Call("PUT", "/db/Games/g1", R"({"WinnerTeam":3,"EntryAmount":500})", "alice").status,
            200);
  // Bob tries both ways to change the winner, the field itself and the whole record around it. A
  // rule that looked at the field path alone would let the second one through.
  EXPECT_EQ(Call("PUT", "/db/Games/g1/WinnerTeam", "2", "bob").status, 403);
  EXPECT_EQ(Call("PUT", "/db/Games/g1", R"({"WinnerTeam":2})", "bob").status, 403);
  EXPECT_EQ(Call("PUT", "/db/Games/g1/WinnerTeam", "1", "alice").status, 200);
  // EntryAmount is still there, so alice's write to WinnerTeam changed one field and left the
  // others.
  EXPECT_EQ(Get("Games/g1"), Json::parse(R"({"WinnerTeam":1,"EntryAmount":500})"));
  // Others raise ReferredMe only by one through the increment.
  EXPECT_EQ(Call("PUT", "/db/users/alice/ReferredMe", "10", "bob").status, 403);
  EXPECT_EQ(Call("POST", "/db/users/alice/ReferredMe", R"({"increment":2})", "bob").status, 403);
  EXPECT_EQ(Call("POST", "/db/users/alice/ReferredMe", R"({"increment":1})", "bob").status, 200);
  // Being allowed to raise the counter does not let bob read it.
  EXPECT_EQ(Call("GET", "/db/users/alice/ReferredMe", "", "bob").status, 403);
  // Of the three attempts by bob one was accepted, and a missing counter starts from zero, so the
  // value is 1.
  EXPECT_EQ(Get("users/alice/ReferredMe"), 1);
}

TEST_P(TreeStoreTest, RestartKeepsDataAndImportExportRoundTrips) {
  ASSERT_EQ(
      Call("PUT", "/db/users/alice", R"({"Coins":42,"List_UsedRefCodes":["A"]})", "alice").status,
      200);
  // Seven differs from the default of 1000, so a reopened store that wrote the defaults again
  // would be noticed.
  ASSERT_TRUE(store_->AdminSet(Path{"GameSettings", "DailyBonus"}, 7).Ok());
  EXPECT_EQ(Record("alice"), Json::parse(R"({"Coins":42,"List_UsedRefCodes":["A"]})"));
  // Stands for a restart. Afterwards the record is read both through the service and from an
  // export, to show that the two views agree.
  Open();
  EXPECT_EQ(Record("alice"), Json::parse(R"({"Coins":42,"List_UsedRefCodes":["A"]})"));
  EXPECT_EQ(Get("users/alice"), Json::parse(R"({"Coins":42,"List_UsedRefCodes":["A"]})"));
  EXPECT_EQ(Get("GameSettings/DailyBonus"), 7) << "defaults are not written twice";

  Json tree;
  ASSERT_TRUE(store_->Export(&tree).Ok());
  Json replacement = Json::parse(R"({"users":{"bob":{"Coins":1}},"GameSettings":{"WinXP":5}})");
  ASSERT_TRUE(store_->Import(replacement).Ok());
  Json now;
  ASSERT_TRUE(store_->Export(&now).Ok());
  // Import replaces the whole tree: alice and the settings absent from the replacement are gone.
  EXPECT_EQ(now, replacement);
  // A key with a dot and a root that is not an object are both refused, and the export after them
  // shows that a refused import leaves the earlier tree untouched.
  EXPECT_FALSE(store_->Import(Json::parse(R"({"a.b":1})")).Ok());
  EXPECT_FALSE(store_->Import(Json::parse("[1]")).Ok());
  ASSERT_TRUE(store_->Export(&now).Ok());
  EXPECT_EQ(now, replacement);
  // Putting the first export back must give an equal tree, which makes an export usable as a
  // backup.
  ASSERT_TRUE(store_->Import(tree).Ok());
  ASSERT_TRUE(store_->Export(&now).Ok());
  EXPECT_EQ(now, tree);
}

TEST_P(TreeStoreTest, WholeRecordReadsFollowEveryKindOfWrite) {
  // Only SQLite shows every commit of every writer, so only there may records be cached.
  EXPECT_EQ(store_->Cache() != nullptr, GetParam() == "sqlite");
  struct Step {
    const char* method;
    const char* path;
    const char* body;
    const char* uid;
    int status;
    const char* record;  // alice's whole record afterwards
  };
  // The steps build on each other, so their order matters: each expected record is the previous
  // one with that step applied. For example Coins goes from 1 to 2 by a write, then to 5 by an
  // increment of 3. A refused step repeats the record before it.
  const Step steps[] = {
      {"PUT", "users/alice", R"({"Coins":1,"Name":"A"})", "alice", 200,
       R"({"Coins":1,"Name":"A"})"},
      {"PUT", "users/alice/Coins", "2", "alice", 200, R"({"Coins":2,"Name":"A"})"},
      {"POST", "users/alice/Coins", R"({"increment":3})", "alice", 200,
       R"({"Coins":5,"Name":"A"})"},
      {"POST", "users/alice/ReferredMe", R"({"increment":1})", "bob", 200,
       R"({"Coins":5,"Name":"A","ReferredMe":1})"},
      {"DELETE", "users/alice/Name", "", "alice", 200, R"({"Coins":5,"ReferredMe":1})"},
      {"PUT", "users/alice/Deep/x", "\"y\"", "alice", 200,
       R"({"Coins":5,"ReferredMe":1,"Deep":{"x":"y"}})"},
      {"PUT", "users/alice/Deep/x", "null", "alice", 200, R"({"Coins":5,"ReferredMe":1})"},
      {"PUT", "users/alice", R"({"Coins":99})", "bob", 403, R"({"Coins":5,"ReferredMe":1})"},
      {"PUT", "users/alice/Coins", "100", "bob", 403, R"({"Coins":5,"ReferredMe":1})"},
      {"PUT", "users/alice", R"({"a.b":1})", "alice", 400, R"({"Coins":5,"ReferredMe":1})"},
      {"POST", "users/alice/ReferredMe", R"({"increment":2})", "bob", 403,
       R"({"Coins":5,"ReferredMe":1})"},
      {"DELETE", "users/alice", "", "alice", 200, "null"},
      {"PUT", "users/alice", R"({"Coins":9})", "alice", 200, R"({"Coins":9})"},
      {"PUT", "users/alice", "null", "alice", 200, "null"},
      {"PUT", "users/alice", R"({"Coins":10,"Empty":{}})", "alice", 200, R"({"Coins":10})"},
  };
  // Read before the first write, so an answer of "nothing there" that had been remembered would
  // have to give way when the record is created.
  EXPECT_EQ(Record("alice"), nullptr);
  for (const Step& step : steps) {
    std::string where = std::string(step.method) + " " + step.path + " " + step.body;
    EXPECT_EQ(Call(step.method, std::string("/db/") + step.path, step.body, step.uid).status,
              step.status)
        << where;
    EXPECT_EQ(Record("alice"), Json::parse(step.record)) << where;
    // The second read may be answered from memory where there is a cache, so both sources are held
    // to the same answer.
    EXPECT_EQ(Record("alice"), Json::parse(step.record)) << where << " (again)";
    // Whatever is remembered of the record, it stays closed to others.
    EXPECT_EQ(Call("GET", "/db/users/alice", "", "bob").status, 403) << where;
    EXPECT_EQ(Call("GET", "/db/users/alice", "", "").status, 403) << where;
  }
  if (store_->Cache() != nullptr) {
    // Without this, the repeated reads would pass just as well with a cache that stores nothing.
    EXPECT_GT(store_->Cache()->Entries(), 0u);
  }

  // The operator's writes above the record: a first-level replace, a delete, an import.
  ASSERT_TRUE(store_->AdminSet(Path{"users"}, Json::parse(R"({"alice":{"Coins":11}})")).Ok());
  EXPECT_EQ(Record("alice"), Json::parse(R"({"Coins":11})"));
  // This write names only the parent, so whatever is remembered for alice has to be dropped
  // because of a change above it.
  ASSERT_TRUE(store_->AdminSet(Path{"users"}, nullptr).Ok());
  EXPECT_EQ(Record("alice"), nullptr);
  // The opposite direction: a write below a record that no longer exists, which brings it back
  // with one field.
  ASSERT_TRUE(store_->AdminSet(Path{"users", "alice", "Coins"}, 12).Ok());
  EXPECT_EQ(Record("alice"), Json::parse(R"({"Coins":12})"));
  ASSERT_TRUE(store_->Import(Json::parse(R"({"users":{"alice":{"Coins":13}}})")).Ok());
  EXPECT_EQ(Record("alice"), Json::parse(R"({"Coins":13})"));
  // An empty import names no user, yet alice's record must disappear.
  ASSERT_TRUE(store_->Import(Json::object()).Ok());
  EXPECT_EQ(Record("alice"), nullptr);
}

TEST_P(TreeStoreTest, AnotherWriterOnTheDatabaseIsSeenAtOnce) {
  // As an admin command or a second server would: a store of its own on the same database,
  // whose commits this store's writer never sees.
  TreeStore other(MakeStorageFactory(database_), TreeStore::Options{});
  // The same identity that the token "ok:alice" yields, so both stores see one user.
  Auth alice{"alice", "alice@example.com", "alice"};
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(
        Call("PUT", "/db/users/alice", Json{{"Coins", i}, {"By", "this"}}.dump(), "alice").status,
        200);
    EXPECT_EQ(Record("alice"), Json({{"Coins", i}, {"By", "this"}})) << i;
    // Differs from the record just written only in By, so an answer that is one write old cannot
    // pass for the new one.
    Json theirs = {{"Coins", i}, {"By", "other"}};
    // Takes the four ways of writing in turn, 15 rounds each: a whole record as text, an
    // operator's set, a single field, and an import.
    switch (i % 4) {
      case 0:
        ASSERT_TRUE(Wait([&](TreeStore::Done d) {
                      other.SetText(Path{"users", "alice"}, theirs.dump(), alice, std::move(d));
                    }).Ok());
        break;
      case 1:
        ASSERT_TRUE(other.AdminSet(Path{"users", "alice"}, theirs).Ok());
        break;
      case 2:
        ASSERT_TRUE(Wait([&](TreeStore::Done d) {
                      // Changing By is enough to reach the expected record, because Coins already
                      // holds i from this store's own write.
                      other.Set(Path{"users", "alice", "By"}, "other", alice, std::move(d));
                    }).Ok());
        break;
      default:
        ASSERT_TRUE(other.Import(Json{{"users", {{"alice", theirs}}}}).Ok());
        break;
    }
    EXPECT_EQ(Record("alice"), theirs) << i;
    // Holds in rounds 0, 10, 20, 30, 40 and 50, and only where the store has a cache.
    if (const RecordCache* cache = store_->Cache(); cache != nullptr && i % 10 == 0) {
      // This store writes nothing meanwhile, and still comes to serve the record from memory.
      bool served = false;
      // The cache may need a few reads before it serves this record, so the test polls for up to
      // five seconds instead of expecting a hit at once. Each answer on the way must already be
      // right.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!served && std::chrono::steady_clock::now() < deadline) {
        // No other thread reads at this point, so a higher count after the read means that this
        // read came from memory.
        std::uint64_t before = cache->Hits();
        EXPECT_EQ(Record("alice"), theirs) << i;
        served = cache->Hits() > before;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(served) << i;
    }
    // The next read must show null although the record may have just been served from memory.
    ASSERT_TRUE(other.AdminSet(Path{"users", "alice"}, nullptr).Ok());
    EXPECT_EQ(Record("alice"), nullptr) << i;
  }
}

TEST_P(TreeStoreTest, ConcurrentWritersOnTwoStoresNeverSeemToGoBack) {
  // Alice's record is written through this store, Bob's through another one; readers here
  // must never see either older than its last acknowledged write. With room for about one
  // record, the two keep pushing each other out, so reads that fill the cache race writes.
  for (std::size_t cacheBytes : {std::size_t{64} << 20, std::size_t{700}}) {
    // Adds the cache size to failure messages, since the same checks run with 64 MiB and with 700
    // bytes.
    SCOPED_TRACE(cacheBytes);
    TreeStore::Options options;
    options.cacheBytes = cacheBytes;
    Open(options);
    TreeStore other(MakeStorageFactory(database_), TreeStore::Options{});
    constexpr int kWrites = 300;
    // The last acknowledged sequence number of each writer. Minus one means none yet, which is
    // also what a reader makes of a missing record.
    std::atomic<int> acked[2] = {-1, -1};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> behind{0};
    // The database outlives Open, so each pass needs users of its own. Records left from the first
    // pass would already hold Seq 299 and hide a stale read.
    const std::string round = std::to_string(cacheBytes);
  const std::string uids[2] = {"alice" + round, "bob" + round};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
      threads.emplace_back([&, w] {
        TreeStore& store = w == 0 ? *store_ : other;
        Auth auth{uids[w], "", uids[w]};
        for (int i = 0; i < kWrites; ++i) {
          Json record = {{"Seq", i},
                         {"Pad", std::string(static_cast<std::size_t>(i % 7) * 40, 'x')}};
          Status st = Wait([&](TreeStore::Done d) {
            store.SetText(Path{"users", uids[w]}, record.dump(), auth, std::move(d));
          });
          if (!st.Ok()) ++failures;
          // Set only after Wait returns, so a reader that sees i here may demand at least i from
          // the store.
          acked[w] = i;
        }
      });
    }
    for (int r = 0; r < 4; ++r) {
      threads.emplace_back([&, r] {
        int last[2] = {-1, -1};
        // Readers run until the writers finish, with the count as an upper bound.
        for (int n = 0; n < 20000 && !done; ++n) {
          int w = (n + r) % 2;
          // Must be loaded before the read starts. Loaded afterwards, it could count a write
          // acknowledged during the read and report a correct answer as old.
          int floor = acked[w];
          http::Response res = Call("GET", "/db/users/" + uids[w], "", uids[w]);
          Json got = Json::parse(res.body, nullptr, false);
          int seq = got.is_object() && got.contains("Seq") ? got["Seq"].get<int>() : -1;
          if (res.status != 200) ++failures;
          // Two promises are checked: not older than the last acknowledged write, and not older
          // than what this reader saw before. With floor 10 an answer of 9 is behind; so is 11
          // after the same reader has seen 12.
          if (seq < floor || seq < last[w]) ++behind;
          last[w] = std::max(last[w], seq);
        }
      });
    }
    // The first two threads are the writers. The readers stop on done, so it can be set only once
    // both writers are finished.
    threads[0].join();
    threads[1].join();
    done = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(behind.load(), 0);
    EXPECT_EQ(Record(uids[0])["Seq"], kWrites - 1);
    EXPECT_EQ(Record(uids[1])["Seq"], kWrites - 1);
  }
}

TEST_P(TreeStoreTest, RememberedRecordsStayWithinTheirMemory) {
  TreeStore::Options options;
  options.cacheBytes = 8 * 1024;
  Open(options);
  constexpr int kUsers = 40;
  // Each record is over 900 bytes, so 40 of them exceed 36,000 bytes against a cache of 8,192. The
  // letter changes from user to user, so a mixed-up record would show.
  auto recordOf = [](int u) {
    return Json{{"UserName", "user" + std::to_string(u)}, {"Bio", std::string(900, 'a' + u % 26)}};
  };
  for (int u = 0; u < kUsers; ++u) {
    std::string uid = "user" + std::to_string(u);
    ASSERT_EQ(Call("PUT", "/db/users/" + uid, recordOf(u).dump(), uid).status, 200);
  }
  // The second round asks again for records that were pushed out during the first, which must then
  // come from the database.
  for (int round = 0; round < 2; ++round) {
    for (int u = 0; u < kUsers; ++u) {
      EXPECT_EQ(Record("user" + std::to_string(u)), recordOf(u)) << round << " " << u;
    }
  }
  if (const RecordCache* cache = store_->Cache()) {
    EXPECT_LE(cache->Bytes(), options.cacheBytes);
    EXPECT_GT(cache->Entries(), 0u);
    // Fewer entries than users shows that something was pushed out; the check before it rules out
    // a cache that stays within its limit by holding nothing.
    EXPECT_LT(cache->Entries(), static_cast<std::size_t>(kUsers));
  }
  // Off altogether: still the same answers.
  options.cacheBytes = 0;
  Open(options);
  // A size of zero means no cache object on either kind of store, so callers must test the pointer
  // before using it.
  EXPECT_EQ(store_->Cache(), nullptr);
  EXPECT_EQ(Record("user7"), recordOf(7));
}

// Starts many reads without waiting, so that they can be answered together, and checks that each
// gets its own record or refusal. In a PostgreSQL array literal quotes, backslashes, commas and
// braces are syntax, and a bare NULL is not a string, so these keys would break or shift a badly
// quoted list.
TEST_P(TreeStoreTest, ReadsAnsweredTogetherEachGetTheirOwnRecord) {
  // Keys may hold characters that need quoting when several are sent in one query.
  const std::vector<std::string> uids = {"q\"uote", "back\\slash", "com,ma", "{brace}",
                                         "sp ace", "\u00fcn\u00ef", "plain", "NULL"};
  // Not written by this test. It looks like the end of a quoted list, so it must read as missing
  // without disturbing the keys sent with it.
  const std::string absent = "absent,\"x\"}";
  for (const std::string& uid : uids) {
    ASSERT_TRUE(Wait([&](TreeStore::Done d) {
                  store_->SetText(Path{"users", uid}, Json{{"Name", uid}}.dump(),
                                  Auth{uid, "", uid}, std::move(d));
                }).Ok());
  }
  constexpr int kReads = 400;
  // Sized once and not grown afterwards, since the callbacks keep pointers to its elements.
  std::vector<std::promise<std::pair<int, std::string>>> answers(kReads);
  for (int i = 0; i < kReads; ++i) {
    // Runs from 0 to 8: eight stored users, then the absent one. Nine and five share no factor, so
    // over the 400 reads each key is asked for both by its owner and by someone else.
    std::size_t pick = static_cast<std::size_t>(i) % (uids.size() + 1);
    const std::string& uid = pick == uids.size() ? absent : uids[pick];
    // Every fifth read is by someone else, and must be refused, not answered with the record.
    std::string reader = i % 5 == 4 ? "someone" : uid;
    auto* answer = &answers[static_cast<std::size_t>(i)];
    store_->ReadAsync(Path{"users", uid}, Auth{reader, "", reader},
                      [answer](const Status& st, std::string json) {
                        answer->set_value({static_cast<int>(st.code), std::move(json)});
                      });
  }
  for (int i = 0; i < kReads; ++i) {
    std::size_t pick = static_cast<std::size_t>(i) % (uids.size() + 1);
    // Collected by index and not by arrival, so an answer handed to the wrong caller shows up as a
    // wrong name or code.
    auto [code, json] = answers[static_cast<std::size_t>(i)].get_future().get();
    if (i % 5 == 4) {
      EXPECT_EQ(code, static_cast<int>(Status::Code::kDenied)) << i;
      continue;
    }
    ASSERT_EQ(code, static_cast<int>(Status::Code::kOk)) << i;
    // A missing record is a successful read of null and not an error.
    Json expected = pick == uids.size() ? Json(nullptr) : Json{{"Name", uids[pick]}};
    EXPECT_EQ(Json::parse(json, nullptr, false), expected) << i;
  }
  // Straight from a connection: the same key twice, a missing one, order kept.
  std::unique_ptr<Storage> conn = MakeStorageFactory(database_)->Open();
  // The result has one entry for each key asked for, in the order of the request, with repeats
  // kept. Callers match by position, so leaving out the missing key would shift the rest.
  auto values = conn->GetValues({"users/plain", "users/none", "users/q\"uote", "users/plain"});
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], std::optional<std::string>(R"({"Name":"plain"})"));
  EXPECT_EQ(values[1], std::nullopt);
  EXPECT_EQ(values[2], std::optional<std::string>(R"({"Name":"q\"uote"})"));
  EXPECT_EQ(values[3], values[0]);
}

// The build supplies the list of store names. Each one also becomes the suffix of its test names,
// which GoogleTest allows only for unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, TreeStoreTest, ::testing::Values(DORIR29_TREEDB_STORES),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace server::treedb
