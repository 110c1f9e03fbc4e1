// The device's Google account facility as the sign-in screen sees it: an interactive and a
// silent sign-in that yield an OpenID Connect ID token, and sign-out. Completions run on the
// app's loop.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct GoogleSignInResult {
  enum class Status { kSucceeded, kCancelled, kFailed };
  Status status = Status::kFailed;
  std::string IdToken;
  std::string Error;  // for the log; never holds a token
};

class GoogleAccountFacility {
 public:
  virtual ~GoogleAccountFacility() = default;
  using Done = std::function<void(const GoogleSignInResult&)>;
  // The OAuth client id the ID token is asked for; empty leaves the facility unavailable.
  virtual void Configure(const std::string& webClientId) = 0;
  virtual bool Available() const = 0;
  virtual void SignIn(Done done) = 0;
  // Without the person: from what an earlier sign-in left on the device.
  virtual void SignInSilently(Done done) = 0;
  virtual void SignOut() = 0;
};

}  // namespace platform
