/*
 * Wraps libsodium for encoding, random text, comparison and password hashing, and OpenSSL for
 * SHA-256 and HMAC. Functions that use libsodium first pass through EnsureSodium, so callers need
 * no setup call. Bad input or a failed hash is reported by an empty optional or false, while a
 * failed libsodium start throws.
 */
#include "server/signin/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <stdexcept>

namespace server::signin {
namespace {

struct SodiumInit {
  SodiumInit() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  }
};

// The local static is initialised once, even with several threads calling. If the constructor
// throws, the next call tries again.
void EnsureSodium() { static SodiumInit init; }

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  // The length macro counts the terminating NUL: 32 bytes need 43 characters, so the buffer starts
  // at 44 and is cut back to 43.
  EnsureSodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  EnsureSodium();
  // An upper bound, since four characters hold at most three bytes: 4 characters reserve 6. The
  // real length is set after decoding.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  // Google's tokens use the unpadded form; tolerate padding too.
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Without an end pointer libsodium fails unless the whole text was consumed, so trailing junk is
  // rejected.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string RandomToken(std::size_t bytes) {
  EnsureSodium();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return Base64UrlEncode(raw);
}

std::string RandomId(std::size_t length) {
  EnsureSodium();
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(length, '\0');
  // The size less one leaves out the literal's NUL, giving 62 choices. randombytes_uniform draws
  // them without the bias a plain modulo would have.
  for (char& c : out) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xba becomes "ba".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Returns 32 raw bytes, which may include NUL, not text.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  EnsureSodium();
  // sodium_memcmp takes one length for both sides, so sizes are compared first. Its time does not
  // depend on where the contents differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> HashPassword(std::string_view password, const HashCost& cost) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.opsLimit,
                            cost.memLimitBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

// Salt and cost are read from the encoded hash, so existing hashes still verify after the
// configured cost changes. A malformed hash gives false.
bool VerifyPassword(std::string_view password, const std::string& encodedHash) {
  EnsureSodium();
  return crypto_pwhash_str_verify(encodedHash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace server::signin
