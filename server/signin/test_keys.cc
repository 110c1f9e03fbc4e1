/*
 * Makes Google-style ID tokens with a throwaway RSA key, so the token check can be tested without
 * Google. Jwks() publishes the public half and Sign() signs with the private half under the same
 * key id, so a verifier given the one can check the other. GoodClaims() supplies claims a test may
 * spoil before signing.
 */
#include "server/signin/test_keys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <ctime>
#include <stdexcept>

#include "server/signin/crypto.h"

namespace server::signin::testing {

TestSigner::TestSigner(std::string kid) : kid_(std::move(kid)) {
  pkey_ = EVP_RSA_gen(2048);
  if (pkey_ == nullptr) throw std::runtime_error("RSA key generation failed");
}

TestSigner::~TestSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

std::string TestSigner::Jwks() const {
  auto* key = static_cast<EVP_PKEY*>(pkey_);
  // These must start as null: OpenSSL then allocates the numbers, and the caller has to free them.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
  // Big-endian bytes without leading zeros, as a JWK wants them; the exponent 65537 becomes the
  // three bytes 01 00 01.
  auto bytes = [](BIGNUM* b) {
    std::string out(static_cast<std::size_t>(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(out.data()));
    return out;
  };
  // The extra pair of braces makes "keys" an array holding one object.
  nlohmann::json jwks = {{"keys",
                          {{{"kty", "RSA"},
                            {"alg", "RS256"},
                            {"use", "sig"},
                            {"kid", kid_},
                            {"n", Base64UrlEncode(bytes(n))},
                            {"e", Base64UrlEncode(bytes(e))}}}}};
  BN_free(n);
  BN_free(e);
  return jwks.dump();
}

// Signs with SHA-256 whatever "alg" the header names, so a test can make a token whose header does
// not match its signature.
std::string TestSigner::Sign(nlohmann::json claims, nlohmann::json header) const {
  if (!header.contains("kid")) header["kid"] = kid_;
  std::string signedPart = Base64UrlEncode(header.dump()) + "." + Base64UrlEncode(claims.dump());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t length = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(pkey_));
  // Without a buffer this call only reports the largest signature size; the second call signs and
  // sets the real length.
  EVP_DigestSign(ctx, nullptr, &length,
                 reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size());
  std::string signature(length, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size());
  EVP_MD_CTX_free(ctx);
  signature.resize(length);
  return signedPart + "." + Base64UrlEncode(signature);
}

// Valid for an hour from now.
nlohmann::json GoodClaims(const std::string& aud, const std::string& sub,
                          const std::string& email) {
  std::int64_t now = std::time(nullptr);
  return {{"iss", "https://accounts.google.com"},
          {"aud", aud},
          {"sub", sub},
          {"email", email},
          {"email_verified", true},
          {"name", "Google Person"},
          {"iat", now},
          {"exp", now + 3600}};
}

}  // namespace server::signin::testing
