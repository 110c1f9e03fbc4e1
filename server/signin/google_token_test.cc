/*
 * Runs one verifier over a valid token, two accepted variations and a table of tokens that each
 * break a rule. All are checked at the same fixed time, so the keys are loaded on the first call
 * and later lookups use that set.
 */
#include "server/signin/google_token.h"

#include <gtest/gtest.h>

#include <ctime>

#include "server/signin/crypto.h"
#include "server/signin/test_keys.h"

namespace server::signin {
namespace {

using nlohmann::json;
using testing::GoodClaims;
using testing::TestSigner;

TEST(GoogleTokenTest, AcceptsOnlyProperlySignedCurrentTokensForUs) {
  TestSigner signer;
  // Because the key id matches, lookup succeeds and only the signature check can refuse this
  // signer's tokens.
  TestSigner stranger("test-key");  // same key id, other key
  GoogleTokenVerifier verifier(signer.Jwks(), "web-client");
  std::int64_t now = std::time(nullptr);
  json good = GoodClaims("web-client", "sub-1", "p@example.com");
  // Signs a copy of the good claims with one changed. A null value removes the claim, so the table
  // can test absent claims as well as wrong ones.
  auto with = [&](const char* key, json value) {
    json c = good;
    if (value.is_null()) {
      c.erase(key);
    } else {
      c[key] = value;
    }
    return signer.Sign(c);
  };
  std::string reason;
  auto id = verifier.Verify(signer.Sign(good), now, &reason);
  ASSERT_TRUE(id) << reason;
  EXPECT_EQ(id->subject, "sub-1");
  EXPECT_EQ(id->email, "p@example.com");
  EXPECT_EQ(id->name, "Google Person");
  EXPECT_TRUE(verifier.Verify(with("iss", "accounts.google.com"), now, &reason));
  EXPECT_TRUE(verifier.Verify(with("aud", json::array({"other", "web-client"})), now, &reason));

  std::string goodToken = signer.Sign(good);
  std::string flipped = goodToken;
  // Changes a character before the last one, since the final base64url character can contain bits
  // that carry no data. Choosing between 'A' and 'B' guarantees a real change.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  json swapped = good;
  swapped["sub"] = "sub-2";
  // Joins the original header with its dot, a new payload, and the original signature with its
  // dot. All parts decode properly, so the signature check has to catch it.
  std::string payloadSwap = goodToken.substr(0, goodToken.find('.') + 1) +
                            Base64UrlEncode(swapped.dump()) +
                            goodToken.substr(goodToken.rfind('.'));
  struct Case {
    const char* name;
    std::string token;
  };
  const Case bad[] = {
      {"other audience", with("aud", "someone-else")},
      {"other issuer", with("iss", "https://evil.example.com")},
      {"expired", with("exp", now - 1)},
      {"no expiry", with("exp", nullptr)},
      {"unverified e-mail", with("email_verified", false)},
      {"no e-mail flag", with("email_verified", nullptr)},
      {"no subject", with("sub", nullptr)},
      {"other key", stranger.Sign(good)},
      {"alg none", signer.Sign(good, {{"alg", "none"}})},
      {"alg HS256", signer.Sign(good, {{"alg", "HS256"}})},
      {"unknown kid", signer.Sign(good, {{"alg", "RS256"}, {"kid", "nope"}})},
      {"flipped signature", flipped},
      {"swapped payload", payloadSwap},
      {"not a jwt", "abc"},
      {"four parts", goodToken + ".x"},
      {"empty", ""},
  };
  for (const Case& c : bad) {
    // Cleared each time, so a reason left by an earlier case cannot satisfy the check that every
    // refusal gives one.
    reason.clear();
    EXPECT_FALSE(verifier.Verify(c.token, now, &reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
  }
}

}  // namespace
}  // namespace server::signin
