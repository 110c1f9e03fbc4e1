/*
 * Checks a Google ID token in stages: split and decode, choose the key by its id, verify the
 * signature, then test the claims and copy out the identity. Keys are loaded on the first lookup
 * that misses and held in a map guarded by mutex_; a later miss can load them again once a minute
 * has passed. The signature is checked outside the lock on a shared key, so a reload cannot free a
 * key in use.
 */
#include "server/signin/google_token.h"

#include <curl/curl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "server/signin/crypto.h"

namespace server::signin {

using Json = nlohmann::json;

// Owns one OpenSSL key and frees it with the last shared_ptr. Freeing a null key does nothing.
struct GoogleTokenVerifier::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// Builds a public key from the big-endian modulus and exponent bytes; the usual exponent "AQAB"
// decodes to 01 00 01, which is 65537. Returns null on failure, otherwise a key the caller must
// free.
EVP_PKEY* RsaKey(const std::string& n, const std::string& e) {
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                         static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                         static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* pkey = nullptr;
  if (bn && be && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be)) {
    // The builder only refers to the pushed numbers until this call copies them, so bn and be must
    // not be freed earlier. The free calls below accept null, so one cleanup path serves every
    // outcome.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0) {
      if (EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) <= 0) pkey = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return pkey;
}

bool VerifyRs256(EVP_PKEY* key, std::string_view signedPart, const std::string& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(),
                             reinterpret_cast<const unsigned char*>(signedPart.data()),
                             signedPart.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  // Returning fewer bytes than offered makes curl abort the transfer with an error. The size is
  // tested before appending, so the body can pass 1 MiB by one chunk.
  if (out->size() > (1 << 20)) return 0;
  out->append(data, size * count);
  return size * count;
}

bool Fetch(const std::string& url, std::string* body, std::string* reason) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Must come before the cleanup, which destroys the handle. The status stays 0 if no response
  // arrived. curl does not follow redirects by default, so a 301 counts as a failure.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) {
    *reason = "key set fetch failed";
    return false;
  }
  return true;
}

}  // namespace

GoogleTokenVerifier::GoogleTokenVerifier(std::string jwksSource, std::string clientId)
    : source_(std::move(jwksSource)), clientId_(std::move(clientId)) {}

GoogleTokenVerifier::~GoogleTokenVerifier() = default;

// Takes no lock itself: the caller must hold mutex_. The source is read as JSON text if it starts
// with '{', as an address if it starts with a web scheme, and otherwise as a file path.
bool GoogleTokenVerifier::LoadKeys(std::string* reason) {
  std::string text;
  if (!source_.empty() && source_[0] == '{') {
    text = source_;
  } else if (source_.rfind("https://", 0) == 0 || source_.rfind("http://", 0) == 0) {
    if (!Fetch(source_, &text, reason)) return false;
  } else {
    std::ifstream in(source_);
    if (!in) {
      *reason = "key set file cannot be read";
      return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  Json jwks = Json::parse(text, nullptr, false);
  if (!jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array()) {
    *reason = "key set is not a JWKS";
    return false;
  }
  std::map<std::string, std::shared_ptr<Key>> keys;
  // Entries that are not usable RSA keys are skipped, so one odd key does not spoil the set. If
  // two share a kid, the later one wins.
  for (const Json& k : jwks["keys"]) {
    if (!k.is_object() || k.value("kty", "") != "RSA" || !k.contains("kid") ||
        !k["kid"].is_string() || !k.contains("n") || !k.contains("e") || !k["n"].is_string() ||
        !k["e"].is_string()) {
      continue;
    }
    auto n = Base64UrlDecode(k["n"].get<std::string>());
    auto e = Base64UrlDecode(k["e"].get<std::string>());
    if (!n || !e) continue;
    auto key = std::make_shared<Key>();
    key->pkey = RsaKey(*n, *e);
    if (key->pkey) keys[k["kid"].get<std::string>()] = key;
  }
  // The new map replaces the old one as a whole, which drops withdrawn keys. Failures return
  // before this point and leave the old keys in place.
  keys_ = std::move(keys);
  return true;
}

std::optional<GoogleIdentity> GoogleTokenVerifier::Verify(const std::string& idToken,
                                                          std::int64_t nowSeconds,
                                                          std::string* reason) {
  std::size_t dot1 = idToken.find('.');
  // A token needs exactly two dots. For "aa.bb.cc" they are at 2 and 5: the header is the first 2
  // characters, the payload 2 characters from 3, the signature everything from 6, and the signed
  // text the first 5.
  std::size_t dot2 = dot1 == std::string::npos ? dot1 : idToken.find('.', dot1 + 1);
  if (dot2 == std::string::npos || idToken.find('.', dot2 + 1) != std::string::npos ||
      idToken.size() > 16384) {
    *reason = "not a JWT";
    return std::nullopt;
  }
  auto headerText = Base64UrlDecode(std::string_view(idToken).substr(0, dot1));
  auto payloadText = Base64UrlDecode(std::string_view(idToken).substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = Base64UrlDecode(std::string_view(idToken).substr(dot2 + 1));
  if (!headerText || !payloadText || !signature) {
    *reason = "bad base64url";
    return std::nullopt;
  }
  Json header = Json::parse(*headerText, nullptr, false);
  Json claims = Json::parse(*payloadText, nullptr, false);
  if (!header.is_object() || !claims.is_object()) {
    *reason = "bad JSON";
    return std::nullopt;
  }
  // Only RS256: an "alg" of none or HS256 must never be accepted.
  if (header.value("alg", "") != "RS256" || !header.contains("kid") || !header["kid"].is_string()) {
    *reason = "not RS256 with a key id";
    return std::nullopt;
  }
  std::string kid = header["kid"].get<std::string>();
  std::shared_ptr<Key> key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = keys_.find(kid);
    // Limits how often made-up key ids can cause a load: after one at 1000, an unknown id at 1030
    // is refused at once and one at 1060 loads again.
    if (it == keys_.end() && nowSeconds - lastLoad_ >= 60) {
      // Set before loading, so a failed attempt also counts towards the minute.
      lastLoad_ = nowSeconds;
      if (!LoadKeys(reason)) return std::nullopt;
      it = keys_.find(kid);
    }
    if (it == keys_.end()) {
      *reason = "unknown key id";
      return std::nullopt;
    }
    // This copy keeps the key alive after the lock is released, even if another thread replaces
    // the map.
    key = it->second;
  }
  // The signature covers the encoded text as received, not the parsed JSON. No claim is used
  // before this check passes.
  if (!VerifyRs256(key->pkey, std::string_view(idToken).substr(0, dot2), *signature)) {
    *reason = "bad signature";
    return std::nullopt;
  }
  std::string iss = claims.value("iss", "");
  if (iss != "accounts.google.com" && iss != "https://accounts.google.com") {
    *reason = "wrong issuer";
    return std::nullopt;
  }
  // The audience may be one string or an array, where one matching entry is enough. An empty
  // configured client id refuses every token.
  bool audOk = false;
  if (claims.contains("aud") && claims["aud"].is_string()) {
    audOk = claims["aud"].get<std::string>() == clientId_;
  } else if (claims.contains("aud") && claims["aud"].is_array()) {
    for (const Json& a : claims["aud"]) audOk = audOk || (a.is_string() && a == clientId_);
  }
  if (!audOk || clientId_.empty()) {
    *reason = "wrong audience";
    return std::nullopt;
  }
  // There is no leeway: a token with exp 1000 passes at 999 and fails at 1000.
  if (!claims.contains("exp") || !claims["exp"].is_number() ||
      claims["exp"].get<double>() <= static_cast<double>(nowSeconds)) {
    *reason = "expired";
    return std::nullopt;
  }
  // Accepts the boolean true or the string "true"; a missing flag counts as false.
  const Json verified = claims.value("email_verified", Json(false));
  if (!(verified == true || verified == "true")) {
    *reason = "e-mail not verified";
    return std::nullopt;
  }
  if (!claims.contains("sub") || !claims["sub"].is_string() || claims["sub"] == "" ||
      !claims.contains("email") || !claims["email"].is_string()) {
    *reason = "missing subject or e-mail";
    return std::nullopt;
  }
  // The name is optional: a missing or non-string one becomes empty.
  GoogleIdentity id;
  id.subject = claims["sub"].get<std::string>();
  id.email = claims["email"].get<std::string>();
  id.name = claims.contains("name") && claims["name"].is_string() ? claims["name"].get<std::string>()
                                                                  : std::string();
  return id;
}

}  // namespace server::signin
