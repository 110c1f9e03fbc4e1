// Verification of Google ID tokens as OpenID Connect ID tokens: an RS256 signature by a key of
// the configured JSON Web Key Set, issuer accounts.google.com, audience equal to our web client
// id, not expired, e-mail verified.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace server::signin {

struct GoogleIdentity {
  std::string subject;
  std::string email;
  std::string name;
};

class GoogleTokenVerifier {
 public:
  // jwks: the key set as JSON text, or a file path, or an https:// address fetched when a
  // token names a key not yet known (at most once a minute).
  GoogleTokenVerifier(std::string jwksSource, std::string clientId);
  ~GoogleTokenVerifier();

  // nullopt with a reason (for the log; never the token) when the token is not acceptable.
  std::optional<GoogleIdentity> Verify(const std::string& idToken, std::int64_t nowSeconds,
                                       std::string* reason);

 private:
  struct Key;
  bool LoadKeys(std::string* reason);
  std::string source_;
  std::string clientId_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Key>> keys_;
  std::int64_t lastLoad_ = -1'000'000;
};

}  // namespace server::signin
