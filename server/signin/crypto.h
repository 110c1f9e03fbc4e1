// The few cryptographic pieces of the sign-in service, on libsodium and OpenSSL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server::signin {

std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

// `bytes` random bytes as base64url text.
std::string RandomToken(std::size_t bytes = 32);
// Random text over [A-Za-z0-9] of the given length.
std::string RandomId(std::size_t length);

std::string Sha256Hex(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// argon2id cost. The defaults are OWASP's current minimum (19 MiB, 2 passes, 1 lane); tests
// lower them so they do not pay for hashing.
struct HashCost {
  std::uint64_t opsLimit = 2;
  std::size_t memLimitBytes = 19u * 1024 * 1024;
};
// The encoded argon2id hash (salt and parameters inside), or nullopt when out of memory.
std::optional<std::string> HashPassword(std::string_view password, const HashCost& cost);
bool VerifyPassword(std::string_view password, const std::string& encodedHash);

}  // namespace server::signin
