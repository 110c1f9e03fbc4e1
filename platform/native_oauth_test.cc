// Google sign-in as a native app against the stand-in provider on loopback.
#include "platform/native_oauth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "platform/cloud/http_worker.h"
#include "platform/oauth_stand_in.h"
#include "server/signin/crypto.h"

namespace platform {
namespace {

using Status = GoogleSignInResult::Status;

GoogleSignInResult Await(Loop& loop, const std::function<void(GoogleAccountFacility::Done)>& call,
                         double seconds = 15) {
  std::optional<GoogleSignInResult> result;
  call([&](const GoogleSignInResult& r) { result = r; });
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!result && std::chrono::steady_clock::now() < end) {
    loop.Advance();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(result.has_value());
  return result.value_or(GoogleSignInResult{});
}

nlohmann::json Claims(const std::string& idToken) {
  std::size_t a = idToken.find('.');
  std::size_t b = idToken.find('.', a + 1);
  auto payload = server::signin::Base64UrlDecode(idToken.substr(a + 1, b - a - 1));
  EXPECT_TRUE(payload.has_value());
  return nlohmann::json::parse(payload.value_or(""), nullptr, false);
}

class NativeOAuthTest : public ::testing::Test {
 protected:
  NativeOAuthTest() : provider_(signer_, "desktop-client") {
    char pattern[] = "/tmp/dorir29-oauth-XXXXXX";
    dir_ = mkdtemp(pattern);
    store_ = std::make_unique<FileCredentialStore>(dir_ + "/credentials.json");
  }
  ~NativeOAuthTest() override { std::filesystem::remove_all(dir_); }
  std::unique_ptr<NativeGoogleSignIn> Facility(NativeGoogleSignIn::Opener opener,
                                               OAuthProvider p) {
    return std::make_unique<NativeGoogleSignIn>(loop_, p, *store_, std::move(opener));
  }
  server::signin::testing::TestSigner signer_;
  testing::StandInProvider provider_;
  std::string dir_;
  std::unique_ptr<FileCredentialStore> store_;
  Loop loop_;
};

TEST(PkceTest, ChallengeOfTheKnownVerifierAndFreshTokens) {
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string a = RandomUrlToken(32), b = RandomUrlToken(32);
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST_F(NativeOAuthTest, BrowserRoundTripGivesAnIdTokenAndALaterStartSignsInSilently) {
  auto google = Facility(provider_.Browser(), provider_.Provider());
  ASSERT_TRUE(google->Available());
  provider_.SetPerson("g-42", "asha@example.com", "Asha");
  GoogleSignInResult r = Await(loop_, [&](auto done) { google->SignIn(done); });
  ASSERT_EQ(r.status, Status::kSucceeded) << r.Error;
  nlohmann::json claims = Claims(r.IdToken);
  EXPECT_EQ(claims["sub"], "g-42");
  EXPECT_EQ(claims["aud"], "desktop-client");
  EXPECT_EQ(claims["name"], "Asha");
  loop_.Advance();
  EXPECT_FALSE(store_->Get(kGoogleRefreshEntry).empty());
  EXPECT_EQ(provider_.Refused(), 0) << "PKCE, state and redirect all matched";

  // The next run of the game: a new facility over the same credential store.
  google = Facility(testing::StandInProvider::IdleBrowser(), provider_.Provider());
  GoogleSignInResult silent = Await(loop_, [&](auto done) { google->SignInSilently(done); });
  ASSERT_EQ(silent.status, Status::kSucceeded) << silent.Error;
  EXPECT_EQ(Claims(silent.IdToken)["email"], "asha@example.com");
  EXPECT_EQ(provider_.TokensIssued(), 2);

  // Signed out, nothing is left to sign in silently with.
  google->SignOut();
  EXPECT_TRUE(store_->Get(kGoogleRefreshEntry).empty());
  EXPECT_EQ(Await(loop_, [&](auto done) { google->SignInSilently(done); }).status, Status::kFailed);
  // A refresh token the provider does not take is dropped.
  store_->Set(kGoogleRefreshEntry, "refresh-unknown");
  EXPECT_EQ(Await(loop_, [&](auto done) { google->SignInSilently(done); }).status, Status::kFailed);
  loop_.Advance();
  EXPECT_TRUE(store_->Get(kGoogleRefreshEntry).empty());
}

TEST_F(NativeOAuthTest, DeclinedAbandonedAndForeignRedirectsDoNotSignIn) {
  // The person declines at the provider.
  provider_.SetDeclines(true);
  auto google = Facility(provider_.Browser(), provider_.Provider());
  EXPECT_EQ(Await(loop_, [&](auto done) { google->SignIn(done); }).status, Status::kCancelled);
  provider_.SetDeclines(false);

  // The window is closed without an answer: Cancel, and the wait's own limit.
  google = Facility(testing::StandInProvider::IdleBrowser(), provider_.Provider());
  std::optional<GoogleSignInResult> cancelled;
  google->SignIn([&](const GoogleSignInResult& r) { cancelled = r; });
  google->Cancel();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!cancelled && std::chrono::steady_clock::now() < end) loop_.Advance();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, Status::kCancelled);
  OAuthProvider shortWait = provider_.Provider();
  shortWait.waitSeconds = 0.3;
  google = Facility(testing::StandInProvider::IdleBrowser(), shortWait);
  EXPECT_EQ(Await(loop_, [&](auto done) { google->SignIn(done); }).status, Status::kCancelled);

  // A request to the listener that does not carry this round's state is refused, and the
  // real answer after it still signs in.
  std::string opened;
  auto real = provider_.Browser();
  google = Facility([&](const std::string& url) {
    opened = url;
    return true;
  }, provider_.Provider());
  std::optional<GoogleSignInResult> result;
  google->SignIn([&](const GoogleSignInResult& r) { result = r; });
  ASSERT_FALSE(opened.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(opened, m, std::regex("redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A([0-9]+)%2F&")))
      << opened;
  const std::string port = m[1];
  cloud::HttpWorker http;
  std::optional<cloud::HttpResult> forged;
  http.Run([&](cloud::HttpWorker& w) {
    forged = w.Perform({"GET", "http://127.0.0.1:" + port + "/?code=stolen&state=wrong", "", {}});
  });
  while (!forged) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(forged->status, 400);
  EXPECT_FALSE(result.has_value());
  real(opened);
  end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!result && std::chrono::steady_clock::now() < end) {
    loop_.Advance();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, Status::kSucceeded) << result->Error;

  // Without a client id the facility is not available and starts nothing.
  OAuthProvider none = provider_.Provider();
  none.clientId.clear();
  bool opens = false;
  google = Facility([&](const std::string&) { return opens = true; }, none);
  EXPECT_FALSE(google->Available());
  EXPECT_EQ(Await(loop_, [&](auto done) { google->SignIn(done); }).status, Status::kFailed);
  EXPECT_FALSE(opens);
}

}  // namespace
}  // namespace platform
