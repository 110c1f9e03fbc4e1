#include "server/signin/signin_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "server/signin/reset_page.h"
#include "server/signin/test_keys.h"
#include "server/signin/test_smtp.h"
#include "server/treedb/storage.h"
#include "server/treedb/test_postgres.h"

namespace server::signin {
namespace {

using nlohmann::json;

// gtest builds a new fixture for each test, so no accounts, signing key or settings pass from one
// test to the next. The service holds a reference to the store, so service_ is declared after
// store_ and is destroyed before it.
class SigninTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/dorir29-signin-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    settings_.hashCost = HashCost{1, 64 * 1024};  // tests do not pay for real hashing
    // The key set is passed as JSON text, so the service has nothing to fetch.
    settings_.googleJwks = signer_.Jwks();
    settings_.googleClientId = "web-client";
    // Tests send their requests from one address by default, so both limits are raised to keep
    // them out of the way; the rate limit test sets its own.
    settings_.signinPerAccountPerMinute = 100;
    settings_.signinPerAddressPerMinute = 1000;
  }
  // The order matters: the service uses the store, and the store has its database file in dir_.
  void TearDown() override {
    service_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Used for the first start and for restarts. The old service is destroyed before the new one is
  // built, so two never share the store; the store itself is made once and kept.
  void Start() {
    service_.reset();
    if (!store_) {
      store_ = std::make_unique<treedb::TreeStore>(treedb::MakeStorageFactory(dir_ + "/t.db"),
                                                   treedb::TreeStore::Options{});
    }
    service_ = std::make_unique<SigninService>(*store_, settings_);
  }
  // Builds the request a server would pass on and blocks until the answer comes, so a test can
  // treat the asynchronous handler as a plain function.
  http::Response Call(const std::string& method, const std::string& target,
                      const std::string& body, const std::string& address = "10.0.0.1") {
    http::Request r;
    r.method = method;
    r.target = target;
    std::size_t q = target.find('?');
    // Without a '?', q is npos and substr takes the whole target.
    r.path = target.substr(0, q);
    if (q != std::string::npos) {
      for (auto& [k, v] : ParseForm(target.substr(q + 1))) r.query[k] = v;
    }
    r.body = body;
    r.remoteAddress = address;
    std::promise<http::Response> p;
    // The responder may run on a worker thread after Handle has returned. get() waits for it,
    // which keeps p alive until then; a request that is never answered would hang the test here.
    service_->Handle(r, [&p](http::Response res) { p.set_value(std::move(res)); });
    return p.get_future().get();
  }
  // For paths that answer in JSON: parse throws on anything else, so tests fetch the HTML reset
  // pages with Call.
  json Post(const std::string& path, const json& body, int* status = nullptr) {
    http::Response r = Call("POST", path, body.dump());
    if (status) *status = r.status;
    return json::parse(r.body);
  }
  // Gives an empty string when the answer has no "error" member, so an unexpected success fails
  // the comparison with an error kind.
  std::string Error(const std::string& path, const json& body) {
    return Post(path, body).value("error", "");
  }

  std::string dir_;
  testing::TestSigner signer_;
  SigninSettings settings_;
  std::unique_ptr<treedb::TreeStore> store_;
  std::unique_ptr<SigninService> service_;
};

TEST_F(SigninTest, SignUpAndSignInReportEachErrorKind) {
  Start();
  json created = Post("/auth/signup", {{"email", "Ann@Example.com"}, {"password", "longenough"}});
  ASSERT_TRUE(created.contains("uid")) << created;
  EXPECT_EQ(created["email"], "Ann@Example.com");
  struct Case {
    const char* path;
    json body;
    const char* error;
  };
  const Case cases[] = {
      {"/auth/signup", {{"password", "longenough"}}, errors::kMissingEmail},
      {"/auth/signup", {{"email", "b@example.com"}}, errors::kMissingPassword},
      {"/auth/signup", {{"email", "not-an-email"}, {"password", "longenough"}},
       errors::kInvalidEmail},
      {"/auth/signup", {{"email", "b@example.com"}, {"password", "short"}}, errors::kWeakPassword},
      // Characters, not bytes: seven of two bytes each are still seven.
      {"/auth/signup",
       {{"email", "b@example.com"}, {"password", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}},
       errors::kWeakPassword},
      {"/auth/signup", {{"email", "b@example.com"}, {"password", "\u00e9\u00e9\u00e9\u00e9"}},
       errors::kWeakPassword},
      {"/auth/signup", {{"email", "ann@EXAMPLE.com"}, {"password", "longenough"}},
       errors::kEmailInUse},
      {"/auth/signin", {{"email", ""}, {"password", "x"}}, errors::kMissingEmail},
      {"/auth/signin", {{"email", "ann@example.com"}}, errors::kMissingPassword},
      {"/auth/signin", {{"email", "ann@"}, {"password", "x"}}, errors::kInvalidEmail},
      {"/auth/signin", {{"email", "nobody@example.com"}, {"password", "longenough"}},
       errors::kUserNotFound},
      {"/auth/signin", {{"email", "ann@example.com"}, {"password", "longenougH"}},
       errors::kWrongPassword},
      {"/auth/reset-mail", json::object(), errors::kMissingEmail},
      {"/auth/reset-mail", {{"email", "x"}}, errors::kInvalidEmail},
      {"/auth/reset-mail", {{"email", "nobody@example.com"}}, errors::kUserNotFound},
      {"/auth/refresh", {{"refreshToken", "made-up"}}, errors::kInvalidCredential},
      {"/auth/google", {{"idToken", "made.up.token"}}, errors::kInvalidCredential},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.path, c.body), c.error) << c.path << c.body;
  EXPECT_EQ(Call("POST", "/auth/signin", "not json").status, 400);

  json signedIn = Post("/auth/signin", {{"email", "ANN@example.COM"}, {"password", "longenough"}});
  EXPECT_EQ(signedIn["uid"], created["uid"]);
  EXPECT_EQ(signedIn["email"], "Ann@Example.com");

  // Only the argon2id hash is stored.
  json tree;
  std::string everything;
  store_->ReadWith([&](treedb::Storage& s) {
    for (const auto& row : s.Range("")) everything += row.key + "=" + row.value + "\n";
    return treedb::Status{};
  });
  EXPECT_EQ(everything.find("longenough"), std::string::npos);
  EXPECT_NE(everything.find("$argon2id$"), std::string::npos);
}

TEST_F(SigninTest, AccessTokensAreCheckedAndRefreshTokensRotate) {
  Start();
  json s = Post("/auth/signup",
                {{"email", "c@example.com"}, {"password", "longenough"}, {"displayName", "Cee"}});
  auto auth = service_->VerifyAccessToken(s["accessToken"].get<std::string>());
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->uid, s["uid"]);
  EXPECT_EQ(auth->email, "c@example.com");
  EXPECT_EQ(auth->name, "Cee");
  std::string token = s["accessToken"];
  std::string forged = token;
  // Picks a letter that differs from the one in place, so the token is changed whatever it held.
  forged[10] = forged[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(service_->VerifyAccessToken(forged));
  EXPECT_FALSE(service_->VerifyAccessToken(""));
  EXPECT_FALSE(service_->VerifyAccessToken(token + "x"));

  std::string r1 = s["refreshToken"];
  // Refreshing hands out a new refresh token and spends r1; below, sign-out voids r2 without its
  // having been used.
  json s2 = Post("/auth/refresh", {{"refreshToken", r1}});
  ASSERT_TRUE(s2.contains("refreshToken")) << s2;
  EXPECT_EQ(s2["uid"], s["uid"]);
  EXPECT_NE(s2["refreshToken"], r1);
  EXPECT_EQ(Error("/auth/refresh", {{"refreshToken", r1}}), errors::kInvalidCredential)
      << "a refresh token is used once";
  std::string r2 = s2["refreshToken"];
  EXPECT_TRUE(Post("/auth/signout", {{"refreshToken", r2}}).value("ok", false));
  EXPECT_EQ(Error("/auth/refresh", {{"refreshToken", r2}}), errors::kInvalidCredential);

  // The signing key survives a restart; a token that has run out does not pass.
  Start();
  // The new service has an empty cache, so this is a full signature check with the key read back
  // from the store.
  EXPECT_TRUE(service_->VerifyAccessToken(token));
  // With a lifetime of 0 the expiry equals the time of issue, so the token is refused from the
  // start.
  settings_.accessTokenSeconds = 0;
  Start();
  json s3 = Post("/auth/signin", {{"email", "c@example.com"}, {"password", "longenough"}});
  EXPECT_FALSE(service_->VerifyAccessToken(s3["accessToken"].get<std::string>()));

  // A token that passed once is remembered, but not past its expiry.
  settings_.accessTokenSeconds = 2;  // whole seconds: at least one left when it is checked
  Start();
  json s4 = Post("/auth/signin", {{"email", "c@example.com"}, {"password", "longenough"}});
  std::string shortLived = s4["accessToken"];
  // The first check puts the token in the cache and the second finds it there, so the loop below
  // tests the expiry of a remembered token.
  ASSERT_TRUE(service_->VerifyAccessToken(shortLived));
  EXPECT_TRUE(service_->VerifyAccessToken(shortLived));
  bool refused = false;
  // Polls every 100 ms, at most 40 times: about 4 seconds for a token that lives 2. It stops at
  // the first refusal.
  for (int i = 0; i < 40 && !refused; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    refused = !service_->VerifyAccessToken(shortLived);
  }
  EXPECT_TRUE(refused) << "a remembered token outlived its expiry";
}

TEST_F(SigninTest, GoogleSignInCreatesThenFindsTheAccount) {
  Start();
  json claims = testing::GoodClaims("web-client", "g-123", "gina@example.com");
  json first = Post("/auth/google", {{"idToken", signer_.Sign(claims)}});
  ASSERT_TRUE(first.contains("uid")) << first;
  EXPECT_EQ(first["displayName"], "Google Person");
  EXPECT_EQ(first["email"], "gina@example.com");
  // Only the name changes. The same "sub" finds the same account, and the new name replaces the
  // stored one.
  claims["name"] = "Gina";
  json again = Post("/auth/google", {{"idToken", signer_.Sign(claims)}});
  EXPECT_EQ(again["uid"], first["uid"]);
  EXPECT_EQ(again["displayName"], "Gina");
  EXPECT_TRUE(service_->VerifyAccessToken(again["accessToken"].get<std::string>()));

  // An e-mail held by a password account, and a password sign-in of a Google account.
  Post("/auth/signup", {{"email", "pat@example.com"}, {"password", "longenough"}});
  // The "sub" is new, but the address, ignoring case, belongs to Pat's password account. The
  // sign-in is refused and not linked to that account.
  EXPECT_EQ(Error("/auth/google", {{"idToken", signer_.Sign(testing::GoodClaims(
                                                   "web-client", "g-999", "PAT@example.com"))}}),
            errors::kDifferentCredential);
  // A Google account has no password to compare, so the answer names the other credential instead
  // of a wrong password.
  EXPECT_EQ(Error("/auth/signin", {{"email", "gina@example.com"}, {"password", "whatever1"}}),
            errors::kDifferentCredential);
  // The signature is good; the token fails because its audience is another client id.
  EXPECT_EQ(Error("/auth/google", {{"idToken", signer_.Sign(testing::GoodClaims(
                                                   "other-client", "g-1", "x@example.com"))}}),
            errors::kInvalidCredential);
}

TEST_F(SigninTest, RateLimitsPerAccountAndPerAddress) {
  settings_.signinPerAccountPerMinute = 3;
  settings_.signinPerAddressPerMinute = 5;
  settings_.resetPerAccountPerHour = 1;
  settings_.resetPerAddressPerHour = 3;
  Start();
  EXPECT_EQ(Error("/auth/reset-mail", {{"email", "r@example.com"}}), errors::kUserNotFound);
  EXPECT_EQ(Error("/auth/reset-mail", {{"email", "R@example.com"}}), errors::kTooManyRequests);
  EXPECT_EQ(Error("/auth/reset-mail", {{"email", "s@example.com"}}), errors::kUserNotFound);
  EXPECT_EQ(Error("/auth/reset-mail", {{"email", "t@example.com"}}), errors::kTooManyRequests)
      << "the address is over its reset limit";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Error("/auth/signin", {{"email", "v@example.com"}, {"password", "guess"}}),
              errors::kUserNotFound);
  }
  int status = 0;
  EXPECT_EQ(Post("/auth/signin", {{"email", "v@example.com"}, {"password", "guess"}}, &status)
                .value("error", ""),
            errors::kTooManyRequests);
  EXPECT_EQ(status, 429);
  EXPECT_EQ(Error("/auth/signin", {{"email", "w@example.com"}, {"password", "guess"}}),
            errors::kUserNotFound);
  EXPECT_EQ(Error("/auth/signin", {{"email", "z@example.com"}, {"password", "guess"}}),
            errors::kTooManyRequests)
      << "the address is over its limit";
  http::Response other = Call("POST", "/auth/signin",
                              json{{"email", "z@example.com"}, {"password", "guess"}}.dump(),
                              "10.0.0.2");
  EXPECT_EQ(json::parse(other.body)["error"], errors::kUserNotFound);

  // Sign-ups count toward the e-mail's limit too, from any address, and share it with
  // sign-ins.
  const int signUps[] = {200, 409, 409, 429, 429, 429};
  for (std::size_t i = 0; i < std::size(signUps); ++i) {
    http::Response r = Call("POST", "/auth/signup",
                            json{{"email", "u@example.com"}, {"password", "longenough"}}.dump(),
                            "10.0.1." + std::to_string(i));
    EXPECT_EQ(r.status, signUps[i]) << "sign-up " << i << ": " << r.body;
  }
  http::Response afterSignIns = Call(
      "POST", "/auth/signup", json{{"email", "V@example.com"}, {"password", "longenough"}}.dump(),
      "10.0.2.1");
  EXPECT_EQ(afterSignIns.status, 429) << "the sign-ins of that e-mail used up its limit";
}

TEST_F(SigninTest, PasswordResetByMailIsSingleUse) {
  testing::SmtpSink sink;
  settings_.smtp.port = sink.Port();
  settings_.publicUrl = "http://game.test";
  Start();
  json s = Post("/auth/signup", {{"email", "rita@example.com"}, {"password", "oldpassword"}});
  ASSERT_TRUE(Post("/auth/reset-mail", {{"email", "Rita@example.com"}}).value("ok", false));
  std::string link = sink.WaitFor("http://game.test/auth/reset?token=");
  ASSERT_FALSE(link.empty()) << sink.Received();
  EXPECT_NE(sink.Received().find("rita@example.com"), std::string::npos);
  std::string token = link.substr(link.find("token=") + 6);
  std::string target = link.substr(std::string("http://game.test").size());

  http::Response page = Call("GET", target, "");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<form method=\"post\" action=\"/auth/reset\">"), std::string::npos);
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  EXPECT_EQ(Call("GET", "/auth/reset?token=wrong", "").status, 400);

  http::Response mismatch =
      Call("POST", "/auth/reset", "token=" + token + "&password=newpassword&confirm=other");
  EXPECT_NE(mismatch.body.find("differ"), std::string::npos);
  http::Response weak = Call("POST", "/auth/reset", "token=" + token + "&password=a&confirm=a");
  EXPECT_NE(weak.body.find("at least"), std::string::npos);
  const std::string sevenChars = "%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9";  // 14 bytes
  http::Response weakWide = Call("POST", "/auth/reset",
                                 "token=" + token + "&password=" + sevenChars +
                                     "&confirm=" + sevenChars);
  EXPECT_NE(weakWide.body.find("at least"), std::string::npos);
  http::Response done =
      Call("POST", "/auth/reset", "token=" + token + "&password=newpassword&confirm=newpassword");
  EXPECT_EQ(done.status, 200);
  EXPECT_NE(done.body.find("id=\"done\""), std::string::npos);
  http::Response reused =
      Call("POST", "/auth/reset", "token=" + token + "&password=another12&confirm=another12");
  EXPECT_NE(reused.body.find("id=\"invalid\""), std::string::npos);

  EXPECT_EQ(Error("/auth/signin", {{"email", "rita@example.com"}, {"password", "oldpassword"}}),
            errors::kWrongPassword);
  EXPECT_TRUE(Post("/auth/signin", {{"email", "rita@example.com"}, {"password", "newpassword"}})
                  .contains("accessToken"));
  EXPECT_EQ(Error("/auth/refresh", {{"refreshToken", s["refreshToken"]}}),
            errors::kInvalidCredential)
      << "a reset ends the sessions from before";
}

TEST_F(SigninTest, ResetTokenRunsOutAndMailFailureIsReported) {
  testing::SmtpSink sink;
  settings_.smtp.port = sink.Port();
  // The mail still goes out, but its token has expired by the time it arrives, so both the page
  // and the form turn it down.
  settings_.resetTokenSeconds = 0;
  Start();
  Post("/auth/signup", {{"email", "old@example.com"}, {"password", "oldpassword"}});
  ASSERT_TRUE(Post("/auth/reset-mail", {{"email", "old@example.com"}}).value("ok", false));
  std::string link = sink.WaitFor("http://127.0.0.1:8029/auth/reset?token=");
  std::string token = link.substr(link.find("token=") + 6);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Call("GET", "/auth/reset?token=" + token, "").status, 400);
  http::Response late =
      Call("POST", "/auth/reset", "token=" + token + "&password=newpassword&confirm=newpassword");
  EXPECT_NE(late.body.find("id=\"invalid\""), std::string::npos);

  settings_.smtp.port = treedb::testing::FreePort();  // nobody listens there
  Start();
  int status = 0;
  // The failure to send reaches the caller, so the answer is not given before the mail has been
  // tried.
  EXPECT_EQ(Post("/auth/reset-mail", {{"email", "old@example.com"}}, &status).value("error", ""),
            errors::kInternal);
  EXPECT_EQ(status, 500);
}

// The operator's call follows the same rules as sign-up over HTTP: the address is compared without
// case and the password needs its minimum length. On failure the uid is empty and the kind is in
// error.
TEST_F(SigninTest, OperatorCreatesAccounts) {
  Start();
  std::string error;
  std::string uid = service_->CreateAccount("op@example.com", "longenough", "Op", &error);
  ASSERT_FALSE(uid.empty()) << error;
  EXPECT_TRUE(service_->CreateAccount("OP@example.com", "longenough", "", &error).empty());
  EXPECT_EQ(error, errors::kEmailInUse);
  EXPECT_TRUE(service_->CreateAccount("op2@example.com", "short", "", &error).empty());
  EXPECT_EQ(error, errors::kWeakPassword);
  // An account made this way signs in over HTTP like one from sign-up.
  EXPECT_EQ(Post("/auth/signin", {{"email", "op@example.com"}, {"password", "longenough"}})["uid"],
            uid);
}

}  // namespace
}  // namespace server::signin
