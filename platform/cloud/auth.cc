#include "platform/cloud/auth.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/log.h"

namespace platform::cloud {

using nlohmann::json;

namespace {

// Steady time is unaffected by changes to the device's clock, so setting the date neither expires
// a token nor prolongs it.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Turns the lifetime in seconds into a deadline on the local steady clock. The three values change
// under one lock, so a reader never pairs an old token with a new deadline.
void Session::Set(std::string access, int expiresIn, std::string refresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  access_ = std::move(access);
  refresh_ = std::move(refresh);
  expiresAt_ = SteadySeconds() + expiresIn;
}

void Session::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  access_.clear();
  refresh_.clear();
  expiresAt_ = 0;
}

std::string Session::RefreshToken() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refresh_;
}

// The lock is held only before and after the request, never during it, so a sign-in or sign-out on
// another thread does not wait for the network. The price is that the session may have changed
// meanwhile, which the comparison with the remembered refresh token detects.
std::string Session::AccessToken(HttpWorker& worker) {
  std::string refresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a refresh token nobody is signed in, and the empty answer comes back with no request
    // sent.
    if (refresh_.empty()) return {};
    // A minute of margin so a token never runs out on the way.
    if (SteadySeconds() < expiresAt_ - 60) return access_;
    refresh = refresh_;
  }
  HttpResult r = worker.Perform(
      HttpCall{"POST", baseUrl + "/auth/refresh", json{{"refreshToken", refresh}}.dump(), {}});
  // Parsing with exceptions off turns a malformed or empty body into a discarded value, which is
  // not an object and so takes the failure branch.
  json answer = json::parse(r.body, nullptr, false);
  std::lock_guard<std::mutex> lock(mutex_);
  if (r.status != 200 || !answer.is_object() || refresh_ != refresh) {
    // Tokens are dropped only if the service answered and the session is still the one that asked.
    // A status of 0 means no answer, so an offline spell does not sign the user out. If another
    // sign-in replaced the tokens, they are left alone and its access token is returned.
    if (r.status != 0 && refresh_ == refresh) {
      access_.clear();
      refresh_.clear();
    }
    LogWarn("session refresh failed");
    return access_;
  }
  access_ = answer.value("accessToken", "");
  // The answer brings a new refresh token as well, which replaces the one just used; the next
  // refresh has to send this one.
  refresh_ = answer.value("refreshToken", "");
  expiresAt_ = SteadySeconds() + answer.value("expiresIn", 0);
  return access_;
}

AuthClient::AuthClient(Loop& loop, std::string baseUrl, HttpTimeouts timeouts)
    : loop_(loop),
      session_(std::make_shared<Session>()),
      alive_(std::make_shared<bool>(true)),
      worker_(std::make_unique<HttpWorker>(timeouts)) {
  session_->baseUrl = std::move(baseUrl);
}

// Lowering the flag first means that a completion still waiting in the loop, or posted while the
// worker ends, returns before it touches this object.
AuthClient::~AuthClient() {
  *alive_ = false;
  worker_.reset();
}

// An unknown kind, and the empty one used when the answer carries no error, both give kOther.
AuthError AuthClient::ErrorFromKind(const std::string& kind) {
  if (kind == "account-exists-with-different-credential") {
    return AuthError::kAccountExistsWithDifferentCredential;
  }
  if (kind == "email-already-in-use") return AuthError::kEmailAlreadyInUse;
  if (kind == "invalid-email") return AuthError::kInvalidEmail;
  if (kind == "wrong-password") return AuthError::kWrongPassword;
  if (kind == "user-not-found") return AuthError::kUserNotFound;
  if (kind == "weak-password") return AuthError::kWeakPassword;
  if (kind == "missing-email") return AuthError::kMissingEmail;
  if (kind == "missing-password") return AuthError::kMissingPassword;
  return AuthError::kOther;
}

void AuthClient::Call(const std::string& path, std::string body, bool signsIn, Callback done) {
  std::string url = session_->baseUrl + path;
  // The job owns copies of the URL, body and callback and shares the session, so nothing depends
  // on the caller's variables once this returns.
  worker_->Run([this, url, body = std::move(body), signsIn, done = std::move(done),
                alive = alive_, session = session_](HttpWorker& worker) {
    HttpResult r = worker.Perform(HttpCall{"POST", url, body, {}});
    json answer = json::parse(r.body, nullptr, false);
    AuthResult result;
    AuthUser user;
    if (r.status == 200 && answer.is_object()) {
      result.Succeeded = true;
      if (signsIn) {
        user.UserId = answer.value("uid", "");
        user.Email = answer.value("email", "");
        user.DisplayName = answer.value("displayName", "");
        session->Set(answer.value("accessToken", ""), answer.value("expiresIn", 0),
                     answer.value("refreshToken", ""));
      }
    } else {
      // A body that isn't an object, as when the service can't be reached, leaves the kind empty;
      // a failed call still reports exactly one error.
      std::string kind = answer.is_object() ? answer.value("error", "") : "";
      result.Errors.push_back(ErrorFromKind(kind));
      if (r.status == 0) LogWarn("sign-in service unreachable: " + r.error);
    }
    // The user is changed here and not on the worker's thread, which is why the plain fields need
    // no lock. A failed call leaves the previous user signed in.
    loop_.Post([this, alive, result, user, signsIn, done] {
      if (!*alive) return;
      if (result.Succeeded && signsIn) {
        user_ = user;
        signedIn_ = true;
      }
      if (done) done(result);
    });
  });
}

void AuthClient::CreateUserWithEmailAndPassword(const std::string& email,
                                                const std::string& password, Callback done) {
  Call("/auth/signup", json{{"email", email}, {"password", password}}.dump(), true,
       std::move(done));
}

void AuthClient::SignInWithEmailAndPassword(const std::string& email, const std::string& password,
                                            Callback done) {
  Call("/auth/signin", json{{"email", email}, {"password", password}}.dump(), true,
       std::move(done));
}

void AuthClient::SignInWithGoogleIdToken(const std::string& idToken, Callback done) {
  Call("/auth/google", json{{"idToken", idToken}}.dump(), true, std::move(done));
}

void AuthClient::SendPasswordResetEmail(const std::string& email, Callback done) {
  Call("/auth/reset-mail", json{{"email", email}}.dump(), false, std::move(done));
}

void AuthClient::SignOut() {
  // Read before clearing, since the service needs this token to revoke it. The local sign-out
  // takes effect at once, and the request runs without a callback, so its outcome changes nothing
  // here. With no token there is nothing to revoke and no call is made.
  std::string refresh = session_->RefreshToken();
  session_->Clear();
  signedIn_ = false;
  user_ = AuthUser{};
  if (!refresh.empty()) {
    Call("/auth/signout", json{{"refreshToken", refresh}}.dump(), false, nullptr);
  }
}

}  // namespace platform::cloud
