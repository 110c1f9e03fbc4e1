// The sign-in service (docs/database.md lists the calls): e-mail-and-password accounts with
// argon2id hashes, Google ID tokens, access tokens the database accepts, refresh tokens
// rotated on use, and password reset by mail with a page of its own.
//
// Accounts live in the tree store's own rows (keys starting with '.', which no database path
// can name), so one storage and one writer serve both services:
//   .accounts/<uid>          {"uid","email","name","passwordHash","googleSub","epoch","createdAt"}
//   .emails/<sha256(lower)>  "<uid>"
//   .google/<sub>            "<uid>"
//   .refresh/<sha256(tok)>   {"uid","expires","epoch"}
//   .reset/<sha256(tok)>     {"uid","expires"}
//   .secret/token-key        the key that signs access tokens
// A password reset raises the account's epoch, which voids every refresh token issued before.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/http/service.h"
#include "server/signin/crypto.h"
#include "server/signin/google_token.h"
#include "server/signin/mailer.h"
#include "server/signin/rate_limiter.h"
#include "server/signin/worker_pool.h"
#include "server/treedb/tree_store.h"

namespace server::signin {

struct SigninSettings {
  HashCost hashCost;
  int accessTokenSeconds = 900;
  int refreshTokenSeconds = 30 * 24 * 3600;
  int resetTokenSeconds = 3600;
  // A JWKS as JSON text, a file, or an https:// address; empty turns Google sign-in off.
  std::string googleJwks;
  std::string googleClientId;
  SmtpSettings smtp;
  // How mail links reach this server, e.g. "https://play.example.com".
  std::string publicUrl = "http://127.0.0.1:8029";
  int signinPerAddressPerMinute = 60;
  int signinPerAccountPerMinute = 10;
  int resetPerAddressPerHour = 20;
  int resetPerAccountPerHour = 5;
  int hashThreads = 2;
  std::size_t minPasswordLength = 8;  // characters, not bytes
};

// Error kinds on the wire, in the "error" member of a failed call.
namespace errors {
inline constexpr char kDifferentCredential[] = "account-exists-with-different-credential";
inline constexpr char kEmailInUse[] = "email-already-in-use";
inline constexpr char kInvalidEmail[] = "invalid-email";
inline constexpr char kWrongPassword[] = "wrong-password";
inline constexpr char kUserNotFound[] = "user-not-found";
inline constexpr char kWeakPassword[] = "weak-password";
inline constexpr char kMissingEmail[] = "missing-email";
inline constexpr char kMissingPassword[] = "missing-password";
inline constexpr char kTooManyRequests[] = "too-many-requests";
inline constexpr char kInvalidCredential[] = "invalid-credential";
inline constexpr char kBadRequest[] = "bad-request";
inline constexpr char kInternal[] = "internal";
}  // namespace errors

bool ValidEmail(std::string_view email);

class SigninService final : public http::HttpService {
 public:
  SigninService(treedb::TreeStore& store, SigninSettings settings);
  ~SigninService() override;

  bool Handles(std::string_view path) const override;
  void Handle(const http::Request& request, http::Responder respond) override;

  // The user of a valid, unexpired access token. A token once checked is remembered until it
  // expires: every database call carries one, and the signature check would cost more than
  // the read it guards.
  std::optional<treedb::Auth> VerifyAccessToken(std::string_view token) const;

  // Operator command: makes an e-mail account. Returns the uid, or empty with an error kind.
  std::string CreateAccount(const std::string& email, const std::string& password,
                            const std::string& displayName, std::string* error);

  // Finishes the hashing and mail work in hand; later work is refused. Call before the store
  // goes away.
  void Stop();

  // Sign-ins answered since the start, for the load tool's report.
  std::uint64_t SignIns() const { return signIns_.load(); }

 private:
  struct Outcome;
  void SignUp(const http::Request& request, http::Responder respond);
  void SignIn(const http::Request& request, http::Responder respond);
  void Google(const http::Request& request, http::Responder respond);
  void Refresh(const http::Request& request, http::Responder respond);
  void SignOut(const http::Request& request, http::Responder respond);
  void ResetMail(const http::Request& request, http::Responder respond);
  void ResetPage(const http::Request& request, http::Responder respond);
  void ResetSubmit(const http::Request& request, http::Responder respond);
  // Issues tokens for an account inside a writer transaction; fills the sign-in answer.
  nlohmann::json Session(treedb::Storage& s, const nlohmann::json& account);
  std::string AccessToken(const nlohmann::json& account, std::int64_t now) const;
  // The full check of a token not seen before; *expires: its expiry in seconds.
  std::optional<treedb::Auth> CheckAccessToken(std::string_view token, std::int64_t* expires) const;
  // Runs fn on a worker, or answers "internal" once stopped.
  void Work(std::function<void()> fn, const http::Responder& respond);

  treedb::TreeStore& store_;
  SigninSettings settings_;
  std::string tokenKey_;
  std::unique_ptr<GoogleTokenVerifier> google_;
  RateLimiter perAddress_;
  RateLimiter perAccount_;
  RateLimiter resetPerAddress_;
  RateLimiter resetPerAccount_;
  std::atomic<std::uint64_t> signIns_{0};
  // Tokens that passed the check, by their text; in shards so I/O threads rarely meet.
  struct CachedToken {
    treedb::Auth auth;
    std::int64_t expires;
  };
  struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct TokenShard {
    std::mutex mutex;
    std::unordered_map<std::string, CachedToken, TokenHash, std::equal_to<>> tokens;
  };
  static constexpr std::size_t kTokenShards = 16;
  static constexpr std::size_t kTokensPerShard = 4096;
  mutable std::array<TokenShard, kTokenShards> tokenCache_;
  std::mutex workersMutex_;
  // Last member: its threads finish before the rest goes away.
  std::unique_ptr<WorkerPool> workers_;
};

}  // namespace server::signin
