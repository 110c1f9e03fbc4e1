// The sign-in and database clients against a real dorir29-server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "platform/cloud/auth.h"
#include "platform/cloud/database.h"
#include "platform/cloud/push_key.h"
#include "platform/cloud/test_server.h"
#include "server/signin/test_keys.h"
#include "server/signin/test_smtp.h"

namespace platform::cloud {
namespace {

using nlohmann::json;

// Checks that byte order of the keys equals order of creation, which lets a listing sorted by key
// double as one sorted by time.
TEST(PushKeyTest, TwentyCharactersOrderedByTimeAndMonotonicWithinAMillisecond) {
  PushKeyMaker maker(7);
  std::string previous;
  std::set<std::string> seen;
  // Repeated times make the maker produce 1000 keys for one millisecond, and the fifth entry goes
  // back by one. Keys must keep rising through both, so the maker can't rely on the given time
  // alone.
  const std::int64_t times[] = {1766455000000, 1766455000000, 1766455000001, 1766455000001,
                                1766455000000 /* clock stepped back */, 1766455999999};
  for (std::int64_t t : times) {
    for (int i = 0; i < 500; ++i) {
      std::string key = maker.Make(t);
      ASSERT_EQ(key.size(), 20u);
      for (char c : key) ASSERT_NE(std::string(kPushKeyAlphabet).find(c), std::string::npos);
      // The first key is compared with an empty string, which sorts below any key, so no special
      // case is needed.
      EXPECT_GT(key, previous);
      EXPECT_TRUE(seen.insert(key).second);
      previous = key;
    }
  }
  // The time part alone orders keys of different milliseconds.
  PushKeyMaker other(8);
  // The first eight characters are the time in base 64. 1000 is 15 * 64 + 40, giving E for 15 and
  // c for 40 after six leading zeros, written as dashes. 64 * 64 is a one followed by two zeros,
  // hence the 0, which stands for one, in the sixth place.
  std::string early = other.Make(1000);
  std::string late = other.Make(64 * 64);
  EXPECT_LT(early, late);
  EXPECT_EQ(early.substr(0, 8), "------Ec");
  EXPECT_EQ(late.substr(0, 8), "-----0--");
  EXPECT_EQ(PushKeyMaker(1).Make(0).substr(0, 8), "--------");
}

// Runs the loop until pred holds or a few seconds pass; callbacks must run on this thread.
template <typename Pred>
bool RunUntil(Loop& loop, Pred pred, double seconds = 10) {
  // A steady deadline isn't moved by changes to the system clock. The short sleep in the loop
  // keeps the wait from occupying a whole core while the I/O threads work.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred() && std::chrono::steady_clock::now() < end) {
    loop.Advance();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asked once more after the deadline, so a condition met by the very last turn of the loop still
  // counts.
  return pred();
}

// Gives each test a fresh server process and one client pair. The database shares the session of
// the sign-in client, so signing in or out through auth_ decides at once what db_ may do.
class CloudTest : public ::testing::Test {
 protected:
  CloudTest()
      : jwksFile_(std::string("/tmp/dorir29-jwks-") + std::to_string(getpid()) + ".json") {
    // The temporary stream closes at the end of this statement, so the key file is complete on
    // disk before the server starts and reads it.
    std::ofstream(jwksFile_) << signer_.Jwks();
    // Tokens of 61 s, less the client's margin of 60 s, are used for about one second before a
    // refresh, so the longer tests run through that path too. The limit per address is raised
    // because all clients of a test come from the loopback address.
    server_ = std::make_unique<testing::ServerProcess>(std::vector<std::string>{
        "--google-jwks", jwksFile_, "--google-client-id", "web-client", "--smtp-port",
        std::to_string(sink_.Port()), "--access-token-seconds", "61",
        "--signin-per-address", "1000"});
    auth_ = std::make_unique<AuthClient>(loop_, server_->Url());
    db_ = std::make_unique<Database>(loop_, server_->Url(), auth_->GetSession());
  }
  // Both clients go before the server, which is destroyed later as a member, so their threads
  // never outlive the process they talk to within a test.
  ~CloudTest() override {
    db_.reset();
    auth_.reset();
    std::remove(jwksFile_.c_str());
  }
  // Turns a callback call into a blocking one: it starts the call, runs the loop until the answer
  // arrives and returns it. On a timeout the test is marked as failed and a default result with
  // Succeeded false comes back, so the caller can go on without a special case.
  AuthResult Await(const std::function<void(AuthClient::Callback)>& call) {
    std::optional<AuthResult> result;
    std::thread::id loopThread = std::this_thread::get_id();
    call([&](const AuthResult& r) {
      EXPECT_EQ(std::this_thread::get_id(), loopThread) << "completions run on the loop";
      result = r;
    });
    EXPECT_TRUE(RunUntil(loop_, [&] { return result.has_value(); }));
    return result.value_or(AuthResult{});
  }
  // The same wait for database writes; a timeout yields a default DbResult besides the recorded
  // failure.
  DbResult Write(const std::function<void(DatabaseReference::WriteDone)>& call) {
    std::optional<DbResult> result;
    call([&](const DbResult& r) { result = r; });
    EXPECT_TRUE(RunUntil(loop_, [&] { return result.has_value(); }));
    return result.value_or(DbResult{});
  }
  // Result and snapshot are copied out of the callback, so the caller can look at both after it
  // has returned.
  std::pair<DbResult, DataSnapshot> Read(const DatabaseReference& ref) {
    std::optional<std::pair<DbResult, DataSnapshot>> result;
    ref.GetValueAsync([&](const DbResult& r, const DataSnapshot& s) { result.emplace(r, s); });
    EXPECT_TRUE(RunUntil(loop_, [&] { return result.has_value(); }));
    return result.value_or(std::pair<DbResult, DataSnapshot>{});
  }

  // The order counts: the constructor needs the signer's keys and the sink's port to start the
  // server, and both clients hold a reference to the loop, so they come last and are destroyed
  // first.
  server::signin::testing::TestSigner signer_;
  server::signin::testing::SmtpSink sink_;
  std::string jwksFile_;
  Loop loop_;
  std::unique_ptr<testing::ServerProcess> server_;
  std::unique_ptr<AuthClient> auth_;
  std::unique_ptr<Database> db_;
};

TEST_F(CloudTest, AccountsSignInAndReportErrorKinds) {
  AuthResult created = Await([&](auto cb) {
    auth_->CreateUserWithEmailAndPassword("kim@example.com", "longenough", cb);
  });
  ASSERT_TRUE(created.Succeeded);
  EXPECT_TRUE(auth_->SignedIn());
  std::string uid = auth_->CurrentUser().UserId;
  EXPECT_EQ(uid.size(), 28u);
  EXPECT_EQ(auth_->CurrentUser().Email, "kim@example.com");

  struct Case {
    const char* email;
    const char* password;
    AuthError error;
  };
  // Each row departs from a valid sign-in in one respect, so the reported kind can have only one
  // cause. The empty address must be told apart from a malformed one.
  const Case cases[] = {
      {"kim@example.com", "wrongpassword", AuthError::kWrongPassword},
      {"nobody@example.com", "longenough", AuthError::kUserNotFound},
      {"not-an-address", "longenough", AuthError::kInvalidEmail},
      {"", "longenough", AuthError::kMissingEmail},
      {"kim@example.com", "", AuthError::kMissingPassword},
  };
  for (const Case& c : cases) {
    AuthResult r =
        Await([&](auto cb) { auth_->SignInWithEmailAndPassword(c.email, c.password, cb); });
    EXPECT_FALSE(r.Succeeded) << c.email;
    ASSERT_EQ(r.Errors.size(), 1u);
    EXPECT_EQ(r.Errors[0], c.error) << c.email;
  }
  // The same address in other letter case must count as taken, or one mailbox could end up with
  // two accounts.
  AuthResult again = Await([&](auto cb) {
    auth_->CreateUserWithEmailAndPassword("KIM@example.com", "longenough", cb);
  });
  ASSERT_EQ(again.Errors.size(), 1u);
  EXPECT_EQ(again.Errors[0], AuthError::kEmailAlreadyInUse);
  AuthResult weak =
      Await([&](auto cb) { auth_->CreateUserWithEmailAndPassword("x@example.com", "abc", cb); });
  ASSERT_EQ(weak.Errors.size(), 1u);
  EXPECT_EQ(weak.Errors[0], AuthError::kWeakPassword);

  // The token is signed with the key whose public half the server read from the file, and made out
  // to the client id given at its start; both have to match for it to be accepted.
  AuthResult google = Await([&](auto cb) {
    auth_->SignInWithGoogleIdToken(
        signer_.Sign(server::signin::testing::GoodClaims("web-client", "g-7", "gee@example.com")),
        cb);
  });
  ASSERT_TRUE(google.Succeeded);
  EXPECT_EQ(auth_->CurrentUser().DisplayName, "Google Person");
  // Another address means another account, and the successful sign-in has replaced the current
  // user without a sign-out in between.
  EXPECT_NE(auth_->CurrentUser().UserId, uid);

  AuthResult reset =
      Await([&](auto cb) { auth_->SendPasswordResetEmail("kim@example.com", cb); });
  EXPECT_TRUE(reset.Succeeded);
  // A successful answer alone doesn't show that a mail went out, so the test waits for the reset
  // link to reach the mail sink.
  EXPECT_FALSE(sink_.WaitFor("/auth/reset?token=").empty());
}

TEST_F(CloudTest, DatabaseOperationsOfTheGame) {
  ASSERT_TRUE(Await([&](auto cb) {
                auth_->CreateUserWithEmailAndPassword("lee@example.com", "longenough", cb);
              }).Succeeded);
  std::string uid = auth_->CurrentUser().UserId;
  DatabaseReference root = db_->RootReference();
  DatabaseReference user = root.Child("users").Child(uid);
  EXPECT_EQ(user.Key(), uid);
  EXPECT_EQ(user.Path(), "users/" + uid);

  auto settings = Read(root.Child("GameSettings"));
  ASSERT_TRUE(settings.first.Ok);
  EXPECT_EQ(settings.second.Value["DailyBonus"], 1000);

  // The empty myGameIds list is there on purpose: the database does not store empty containers,
  // and the check further down expects the key to be gone after reading back.
  std::string record = R"({"UserID":")" + uid +
                       R"(","UserName":"Lee","Coins":5000,"LastFiveGame":[-1,-1,-1,-1,-1],
                          "myGameIds":[]})";
  EXPECT_TRUE(Write([&](auto cb) { user.SetRawJsonValueAsync(record, cb); }).Ok);
  // The client sends a placeholder and the server fills in its own time, so what is read back is
  // an integer and not the value that was sent.
  EXPECT_TRUE(Write([&](auto cb) {
                user.Child("LastLoginAt").SetValueAsync(DatabaseReference::ServerTimestamp(), cb);
              }).Ok);
  auto got = Read(user);
  ASSERT_TRUE(got.first.Ok);
  EXPECT_TRUE(got.second.Exists);
  EXPECT_EQ(got.second.Value["Coins"], 5000);
  EXPECT_TRUE(got.second.Value["LastLoginAt"].is_number_integer());
  EXPECT_FALSE(got.second.Value.contains("myGameIds"));
  // A missing path is told by Exists being false.
  EXPECT_FALSE(Read(user.Child("Missing")).second.Exists);

  std::optional<json> count;
  // The record has no ReferredMe yet; an increment takes the missing value as 0, so the callback
  // gets 1.
  user.Child("ReferredMe").IncrementAsync(std::int64_t{1}, [&](const DbResult& r, const json& v) {
    EXPECT_TRUE(r.Ok);
    count = v;
  });
  ASSERT_TRUE(RunUntil(loop_, [&] { return count.has_value(); }));
  EXPECT_EQ(*count, 1);

  // The key exists as soon as the reference does, before any write, so the game can note the id of
  // a record it has yet to store.
  DatabaseReference game = root.Child("Games").Push();
  EXPECT_EQ(game.Key().size(), 20u);
  EXPECT_TRUE(Write([&](auto cb) {
                game.SetValueAsync(json{{"WinnerTeam", 3}, {"EntryAmount", 500}}, cb);
              }).Ok);
  // Writes the child alone; the raw text "1" is a complete JSON value and becomes the number 1.
  EXPECT_TRUE(Write([&](auto cb) { game.Child("WinnerTeam").SetRawJsonValueAsync("1", cb); }).Ok);

  // Refused and malformed writes report an error and change nothing.
  DbResult denied = Write([&](auto cb) { root.Child("GameSettings/DailyBonus").SetValueAsync(1, cb); });
  // Being signed in is not enough to change the settings: the refusal concerns the path and not a
  // missing session.
  EXPECT_FALSE(denied.Ok);
  EXPECT_EQ(denied.Error, "permission-denied");
  // The text breaks off after the colon, so it isn't valid JSON and must not replace the record.
  DbResult bad = Write([&](auto cb) { user.SetRawJsonValueAsync("{\"Coins\":", cb); });
  EXPECT_FALSE(bad.Ok);
  EXPECT_EQ(bad.Error, "bad-request");
  // A dot isn't allowed in a key, so the path itself is refused, whatever the value.
  DbResult badKey = Write([&](auto cb) { user.Child("a.b").SetValueAsync(1, cb); });
  EXPECT_EQ(badKey.Error, "bad-request");
  EXPECT_EQ(Read(user).second.Value["Coins"], 5000);

  // Signed out, the record is out of reach; data outlives a restart of the server.
  auth_->SignOut();
  EXPECT_FALSE(auth_->SignedIn());
  // The session is emptied inside SignOut, so this read already goes out without a token, even if
  // the revoking request is still under way.
  EXPECT_EQ(Read(user).first.Error, "permission-denied");
  // Both clients keep the URL they were given, so the server has to come back at the same address,
  // and account and record must have been stored for the next lines to succeed.
  server_->Restart();
  ASSERT_TRUE(Await([&](auto cb) {
                auth_->SignInWithEmailAndPassword("lee@example.com", "longenough", cb);
              }).Succeeded);
  EXPECT_EQ(Read(user).second.Value["UserName"], "Lee");
}

TEST_F(CloudTest, ConcurrentIncrementsFromManyClientsAddUp) {
  ASSERT_TRUE(Await([&](auto cb) {
                auth_->CreateUserWithEmailAndPassword("owner@example.com", "longenough", cb);
              }).Succeeded);
  std::string owner = auth_->CurrentUser().UserId;
  // Starts the counter at 0, so the final value is the number of increments that took effect.
  ASSERT_TRUE(Write([&](auto cb) {
                db_->RootReference().Child("users/" + owner).SetValueAsync(json{{"ReferredMe", 0}}, cb);
              }).Ok);
  // 50 signed-in clients, each with its own connection, raise ReferredMe 20 times each.
  constexpr int kClients = 50;
  // 50 clients times 20 rounds make 1000 increments in all.
  constexpr int kEach = 20;
  std::vector<std::unique_ptr<AuthClient>> auths;
  std::vector<std::unique_ptr<Database>> dbs;
  int signedIn = 0;
  for (int c = 0; c < kClients; ++c) {
    auths.push_back(std::make_unique<AuthClient>(loop_, server_->Url()));
    dbs.push_back(std::make_unique<Database>(loop_, server_->Url(), auths.back()->GetSession()));
    // The sign-ups start without waiting for each other. The counter needs no lock, since all
    // these clients post their callbacks to the one loop that this thread runs.
    auths.back()->CreateUserWithEmailAndPassword("c" + std::to_string(c) + "@example.com",
                                                 "longenough",
                                                 [&](const AuthResult& r) { signedIn += r.Succeeded; });
  }
  ASSERT_TRUE(RunUntil(loop_, [&] { return signedIn == kClients; }, 30));
  int done = 0;
  int failed = 0;
  // Each round goes through all clients before the next begins, so requests from different
  // sessions meet at the same counter and none of them waits for an earlier answer.
  for (int i = 0; i < kEach; ++i) {
    for (auto& db : dbs) {
      db->RootReference().Child("users/" + owner + "/ReferredMe").IncrementAsync(
          std::int64_t{1}, [&](const DbResult& r, const json&) {
            // Counts failures too, so a refused increment ends the wait normally and shows up in
            // the check of failed instead of as a timeout.
            ++done;
            failed += !r.Ok;
          });
    }
  }
  ASSERT_TRUE(RunUntil(loop_, [&] { return done == kClients * kEach; }, 60));
  EXPECT_EQ(failed, 0);
  // Had two increments read the same old value, one would be lost and the total would stay below
  // 1000, even with no call reporting a failure.
  EXPECT_EQ(Read(db_->RootReference().Child("users/" + owner + "/ReferredMe")).second.Value,
            kClients * kEach);
}

TEST_F(CloudTest, AdminCommands) {
  std::string out;
  std::string settingsFile = server_->DataDir() + "/settings.json";
  // As with the key file, the stream closes at the end of the statement, so the command finds the
  // complete text.
  std::ofstream(settingsFile) << R"({"RakePercentage":5,"DailyBonus":2000,"WatchAdsCoin":100,
    "PlayWithFriendsEntry":[100],"MinimumWithdraw":0,"LoseXP":1,"WinXP":2})";
  EXPECT_EQ(server_->Admin({"set-settings", settingsFile}, &out), 0) << out;
  // The server keeps running during the command, so the new value must be visible without a
  // restart. Nobody is signed in at this point, so the settings are readable without a session.
  auto settings = Read(db_->RootReference().Child("GameSettings/DailyBonus"));
  EXPECT_EQ(settings.second.Value, 2000);

  // Broken JSON must give a non-zero exit code and leave the earlier 2000 in force.
  std::ofstream(settingsFile) << "[1,2";
  EXPECT_NE(server_->Admin({"set-settings", settingsFile}, &out), 0);
  EXPECT_EQ(Read(db_->RootReference().Child("GameSettings/DailyBonus")).second.Value, 2000);

  // The password is handed over apart from the options, ending in a newline. The sign-in below
  // uses it without one, so the command must strip the line end before storing it.
  EXPECT_EQ(server_->Admin({"create-user", "--email", "ops@example.com", "--name", "Ops"}, &out,
                           "longenough\n"),
            0)
      << out;
  ASSERT_TRUE(Await([&](auto cb) {
                auth_->SignInWithEmailAndPassword("ops@example.com", "longenough", cb);
              }).Succeeded);
  EXPECT_EQ(auth_->CurrentUser().DisplayName, "Ops");

  std::string exportFile = server_->DataDir() + "/tree.json";
  EXPECT_EQ(server_->Admin({"export", "--out", exportFile}, &out), 0) << out;
  std::ifstream in(exportFile);
  json tree = json::parse(in);
  EXPECT_EQ(tree["GameSettings"]["DailyBonus"], 2000);
  // The name of the password hash would appear in the text if account records had slipped into the
  // exported tree.
  EXPECT_EQ(tree.dump().find("argon2"), std::string::npos) << "accounts stay out of exports";

  // Editing the exported file and importing it shows that the export is in a form the import
  // takes, and that the running server picks up the change from 2000 to 3000.
  tree["GameSettings"]["DailyBonus"] = 3000;
  std::ofstream(exportFile) << tree.dump();
  EXPECT_EQ(server_->Admin({"import", exportFile}, &out), 0) << out;
  EXPECT_EQ(Read(db_->RootReference().Child("GameSettings/DailyBonus")).second.Value, 3000);
  // Accounts survive an import of the tree.
  ASSERT_TRUE(Await([&](auto cb) {
                auth_->SignInWithEmailAndPassword("ops@example.com", "longenough", cb);
              }).Succeeded);
}

}  // namespace
}  // namespace platform::cloud
