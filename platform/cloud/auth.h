// The client of the sign-in service. Calls run on the client's own I/O thread; every
// completion is posted into the app's platform::Loop and the callbacks run there, as does
// every change of the signed-in user.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cloud/http_worker.h"
#include "platform/loop.h"

namespace platform::cloud {

// What a failed call reports; the game maps each kind to its message.
enum class AuthError {
  kAccountExistsWithDifferentCredential,
  kEmailAlreadyInUse,
  kInvalidEmail,
  kWrongPassword,
  kUserNotFound,
  kWeakPassword,
  kMissingEmail,
  kMissingPassword,
  kOther,
};

struct AuthResult {
  bool Succeeded = false;
  bool Cancelled = false;  // the client went away before the answer
  std::vector<AuthError> Errors;
};

struct AuthUser {
  std::string UserId;
  std::string Email;
  std::string DisplayName;
};

// Tokens of the signed-in user, shared with the database client's I/O thread.
class Session {
 public:
  // A usable access token, refreshed through `worker` when it is about to run out; empty
  // when nobody is signed in or the refresh failed.
  std::string AccessToken(HttpWorker& worker);
  void Set(std::string access, int expiresIn, std::string refresh);
  void Clear();
  std::string RefreshToken();
  std::string baseUrl;

 private:
  std::mutex mutex_;
  std::string access_;
  std::string refresh_;
  double expiresAt_ = 0;  // steady seconds
};

class AuthClient {
 public:
  // baseUrl like "http://127.0.0.1:8029".
  AuthClient(Loop& loop, std::string baseUrl, HttpTimeouts timeouts = {});
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  using Callback = std::function<void(const AuthResult&)>;
  void CreateUserWithEmailAndPassword(const std::string& email, const std::string& password,
                                      Callback done);
  void SignInWithEmailAndPassword(const std::string& email, const std::string& password,
                                  Callback done);
  // A Google ID token, as the device's Google account facility returns it.
  void SignInWithGoogleIdToken(const std::string& idToken, Callback done);
  void SendPasswordResetEmail(const std::string& email, Callback done);
  // Forgets the user here and revokes the refresh token at the service.
  void SignOut();

  // Loop thread only.
  bool SignedIn() const { return signedIn_; }
  const AuthUser& CurrentUser() const { return user_; }

  std::shared_ptr<Session> GetSession() const { return session_; }
  static AuthError ErrorFromKind(const std::string& kind);

 private:
  void Call(const std::string& path, std::string body, bool signsIn, Callback done);
  Loop& loop_;
  std::shared_ptr<Session> session_;
  // Cleared on destruction so late completions are dropped.
  std::shared_ptr<bool> alive_;
  bool signedIn_ = false;
  AuthUser user_;
  std::unique_ptr<HttpWorker> worker_;
};

}  // namespace platform::cloud
