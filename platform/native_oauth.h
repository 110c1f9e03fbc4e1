// Google sign-in the way an installed desktop app does it (OAuth 2.0 for native apps): the
// system browser opens the provider's authorisation address; a one-time listener on
// 127.0.0.1 takes the redirect; PKCE (S256) binds the code to this sign-in and a random state
// to this browser round; the code is exchanged for an ID token at the token address. The
// refresh token the provider gives is kept in the credential store, so a later start signs in
// silently. Nothing here trusts the ID token: the sign-in service checks it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/credential_store.h"
#include "platform/google_signin.h"
#include "platform/loop.h"

namespace platform {

struct OAuthProvider {
  std::string authorizationUrl = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string tokenUrl = "https://oauth2.googleapis.com/token";
  std::string clientId;  // empty: Google sign-in is not available
  std::string scope = "openid email profile";
  double waitSeconds = 300;  // for the person to finish in the browser
  double callSeconds = 10;   // each call to the token address
};

inline constexpr char kGoogleRefreshEntry[] = "google_refresh_token";

// PKCE: the S256 challenge of a verifier (base64url of its SHA-256, no padding).
std::string PkceChallenge(const std::string& verifier);
// `bytes` random bytes as base64url without padding.
std::string RandomUrlToken(std::size_t bytes);

class NativeGoogleSignIn final : public GoogleAccountFacility {
 public:
  using Opener = std::function<bool(const std::string& url)>;
  NativeGoogleSignIn(Loop& loop, OAuthProvider provider, CredentialStore& credentials,
                     Opener openBrowser);
  ~NativeGoogleSignIn() override;  // a sign-in in progress ends as cancelled, unanswered
  NativeGoogleSignIn(const NativeGoogleSignIn&) = delete;
  NativeGoogleSignIn& operator=(const NativeGoogleSignIn&) = delete;

  void Configure(const std::string& webClientId) override;
  bool Available() const override;
  void SignIn(Done done) override;
  void SignInSilently(Done done) override;
  void SignOut() override;
  // Ends a browser sign-in that is waiting (the person closed the window, say): cancelled.
  void Cancel();

  struct Worker;

 private:
  void Finish(Done done, GoogleSignInResult result);
  Loop& loop_;
  OAuthProvider provider_;
  CredentialStore& credentials_;
  Opener open_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace platform
