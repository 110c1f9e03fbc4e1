// An RSA key pair of the test's own, to sign Google-style ID tokens and publish them as a JWKS.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace server::signin::testing {

class TestSigner {
 public:
  explicit TestSigner(std::string kid = "test-key");
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;
  // {"keys":[...]} with this key's public half.
  std::string Jwks() const;
  // A JWT over header and claims; the header gets "kid" unless it has one.
  std::string Sign(nlohmann::json claims, nlohmann::json header = {{"alg", "RS256"}}) const;

 private:
  std::string kid_;
  void* pkey_;  // EVP_PKEY
};

// Claims of a good token for client id `aud`.
nlohmann::json GoodClaims(const std::string& aud, const std::string& sub,
                          const std::string& email);

}  // namespace server::signin::testing
