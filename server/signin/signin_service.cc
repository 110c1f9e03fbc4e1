#include "server/signin/signin_service.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>

#include "server/signin/reset_page.h"

namespace server::signin {

using Json = nlohmann::json;
using treedb::Status;
using treedb::Storage;

namespace {

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7f.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string EmailKey(const std::string& email) { return ".emails/" + Sha256Hex(Lower(email)); }

// Replies can carry access and refresh tokens, hence no-store to keep them out of HTTP caches.
http::Response JsonReply(int status, const Json& body) {
  http::Response r;
  r.status = status;
  r.body = body.dump();
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// Kinds not listed here, such as a missing e-mail or a weak password, fall through to 400. A new
// error kind needs a line here if clients should see another status.
int StatusOf(const std::string& kind) {
  if (kind == errors::kEmailInUse || kind == errors::kDifferentCredential) return 409;
  if (kind == errors::kWrongPassword || kind == errors::kInvalidCredential) return 401;
  if (kind == errors::kUserNotFound) return 404;
  if (kind == errors::kTooManyRequests) return 429;
  if (kind == errors::kInternal) return 500;
  return 400;
}

http::Response Fail(const std::string& kind, const std::string& message) {
  return JsonReply(StatusOf(kind), Json{{"error", kind}, {"message", message}});
}

// forUpdate: the row is locked until the transaction ends, so that servers sharing one
// database decide on it one at a time (a create-once check, a token spent once).
std::optional<Json> ReadJsonRow(Storage& s, const std::string& key, bool forUpdate = false) {
  auto row = s.Get(key, forUpdate);
  if (!row) return std::nullopt;
  Json j = Json::parse(row->value, nullptr, false);
  if (j.is_discarded()) throw treedb::StorageError("damaged row " + key.substr(0, key.find('/')));
  return j;
}

// Reads a JSON body of string members; nullopt when it is not such an object.
std::optional<Json> Body(const http::Request& request) {
  // The limit of 65536 bytes is tested before parsing, so an oversized body costs no JSON work.
  if (request.body.size() > 64 * 1024) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value. That is not an object,
  // so the next test covers broken text as well as arrays and bare values.
  Json j = Json::parse(request.body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// Long enough in characters (code points), not bytes; the byte cap bounds the hashing work.
bool StrongEnough(const std::string& password, std::size_t minCharacters) {
  std::size_t characters = 0;
  for (unsigned char c : password) characters += (c & 0xc0) != 0x80;
  return characters >= minCharacters && password.size() <= 1024;
}

// A member of another type reads as absent: {"email": 5} gives an empty string, which the e-mail
// calls then report as a missing e-mail.
std::string Member(const Json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool ValidEmail(std::string_view email) {
  if (email.size() < 3 || email.size() > 254) return false;
  std::size_t at = email.find('@');
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view domain = email.substr(at + 1);
  std::size_t dot = domain.find('.');
  // The test for an empty domain has to come before back(), which is undefined on an empty view.
  if (domain.empty() || dot == 0 || dot == std::string_view::npos || domain.back() == '.') {
    return false;
  }
  // SendMail puts the address between angle brackets in headers and in the envelope without
  // escaping. Refusing control characters, spaces and brackets here is what keeps an address from
  // ending its header line early. Bytes above 0x7f pass.
  for (unsigned char c : email) {
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '(' || c == ')' ||
        c == ',' || c == ';' || c == ':' || c == '\\' || c == '[' || c == ']') {
      return false;
    }
  }
  return true;
}

SigninService::SigninService(treedb::TreeStore& store, SigninSettings settings)
    : store_(store),
      settings_(std::move(settings)),
      perAddress_(settings_.signinPerAddressPerMinute, 60),
      perAccount_(settings_.signinPerAccountPerMinute, 60),
      resetPerAddress_(settings_.resetPerAddressPerHour, 3600),
      resetPerAccount_(settings_.resetPerAccountPerHour, 3600),
      workers_(std::make_unique<WorkerPool>(settings_.hashThreads)) {
  // The signing key is made once and kept with the data, so tokens survive a restart and
  // servers that share the data (starting together, maybe) sign with one key.
  Status st = store_.TransactSync([this](Storage& s) {
    auto row = s.Get(".secret/token-key", true);
    if (row) {
      auto key = Base64UrlDecode(row->value);
      if (!key || key->size() < 32) throw treedb::StorageError("damaged token key");
      tokenKey_ = *key;
    } else {
      tokenKey_ = *Base64UrlDecode(RandomToken(32));
      s.Put(".secret/token-key", "", Base64UrlEncode(tokenKey_));
    }
    return Status{};
  });
  if (!st.Ok()) throw std::runtime_error("sign-in service: cannot load its key");
  if (!settings_.googleJwks.empty()) {
    google_ = std::make_unique<GoogleTokenVerifier>(settings_.googleJwks, settings_.googleClientId);
  }
}

SigninService::~SigninService() { Stop(); }

// May be called more than once: the destructor calls it again, finds no pool and does nothing.
// From the moment the pool is moved out, Work answers with an error instead of queueing.
void SigninService::Stop() {
  std::unique_ptr<WorkerPool> pool;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    pool = std::move(workers_);
  }
  // Done after the lock is released. Work takes the same mutex, so joining while holding it would
  // block request threads and commit callbacks until the queued hashing and mailing had finished.
  pool.reset();  // joins after the queued work
}

// Posting under the lock keeps Stop from taking the pool away between the test and the call. When
// the pool is gone, fn is dropped unrun and `respond` answers in its place. Callers therefore pass
// a copy of their responder, since the original has been moved into fn.
void SigninService::Work(std::function<void()> fn, const http::Responder& respond) {
  std::lock_guard<std::mutex> lock(workersMutex_);
  if (workers_) {
    workers_->Post(std::move(fn));
  } else {
    respond(Fail(errors::kInternal, "the service is stopping"));
  }
}

// A prefix test: "/auth/signin" matches, "/auth" and "/x/auth/" do not.
bool SigninService::Handles(std::string_view path) const { return path.rfind("/auth/", 0) == 0; }

// Each match returns at once after handing over the responder, so the 404 at the end is reached
// when nothing took the call. That includes a known path with the wrong method, such as GET on
// /auth/signin.
void SigninService::Handle(const http::Request& request, http::Responder respond) {
  const std::string& p = request.path;
  if (p == "/auth/reset") {
    if (request.method == "GET") return ResetPage(request, std::move(respond));
    if (request.method == "POST") return ResetSubmit(request, std::move(respond));
  } else if (request.method == "POST") {
    if (p == "/auth/signup") return SignUp(request, std::move(respond));
    if (p == "/auth/signin") return SignIn(request, std::move(respond));
    if (p == "/auth/google") return Google(request, std::move(respond));
    if (p == "/auth/refresh") return Refresh(request, std::move(respond));
    if (p == "/auth/signout") return SignOut(request, std::move(respond));
    if (p == "/auth/reset-mail") return ResetMail(request, std::move(respond));
  }
  respond(JsonReply(404, Json{{"error", "not-found"}, {"message", "no such call"}}));
}

// The token reads v1.payload.mac, with the last two parts in base64url. The MAC covers the "v1."
// prefix as well as the payload. With now at 1000 and accessTokenSeconds at 900, exp is 1900: the
// token is good at 1899 and refused at 1900.
std::string SigninService::AccessToken(const Json& account, std::int64_t now) const {
  Json payload = {{"uid", account["uid"]},
                  {"email", account.value("email", "")},
                  {"name", account.value("name", "")},
                  {"exp", now + settings_.accessTokenSeconds}};
  std::string signedPart = "v1." + Base64UrlEncode(payload.dump());
  return signedPart + "." + Base64UrlEncode(HmacSha256(tokenKey_, signedPart));
}

// Remembers tokens that passed the full check, so a repeat costs one map lookup instead of a MAC
// and a JSON parse. The hash of the token picks a shard, each with its own mutex, so threads with
// different tokens seldom wait for each other. Refused tokens are not stored.
std::optional<treedb::Auth> SigninService::VerifyAccessToken(std::string_view token) const {
  std::int64_t now = NowSeconds();
  TokenShard& shard = tokenCache_[TokenHash{}(token) % kTokenShards];
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.tokens.find(token);
    if (it != shard.tokens.end()) {
      // Expiry is compared on each hit, since an entry can outlive its token. The test matches the
      // one in CheckAccessToken, so cached and uncached answers agree at the boundary second.
      if (it->second.expires > now) return it->second.auth;
      shard.tokens.erase(it);
      return std::nullopt;
    }
  }
  std::int64_t expires = 0;
  // Runs without the shard lock, so the MAC work does not hold up other lookups.
  std::optional<treedb::Auth> auth = CheckAccessToken(token, &expires);
  if (!auth) return std::nullopt;
  std::lock_guard<std::mutex> lock(shard.mutex);
  // Expired entries go first. Clearing the shard loses no sign-in, because a token dropped from
  // the cache is simply checked in full the next time.
  if (shard.tokens.size() >= kTokensPerShard) {
    std::erase_if(shard.tokens, [&](const auto& entry) { return entry.second.expires <= now; });
    // Still full of live tokens: start over rather than grow without bound.
    if (shard.tokens.size() >= kTokensPerShard) shard.tokens.clear();
  }
  // Another thread may have added the same token while the lock was free; emplace then leaves that
  // entry in place.
  shard.tokens.emplace(std::string(token), CachedToken{*auth, expires});
  return auth;
}

// Checks run from cheap to costly: size and prefix, then the MAC, then the payload. `expires` is
// written just before a successful return, so callers may read it only when they got a value. The
// account row is not consulted, so the name and e-mail are those of the time of signing.
std::optional<treedb::Auth> SigninService::CheckAccessToken(std::string_view token,
                                                            std::int64_t* expires) const {
  if (token.size() > 4096 || token.rfind("v1.", 0) != 0) return std::nullopt;
  std::size_t dot = token.rfind('.');
  // The dot of "v1." sits at index 2, and a last dot at 3 would mean an empty payload, as in
  // "v1..mac".
  if (dot <= 3) return std::nullopt;
  std::string_view signedPart = token.substr(0, dot);
  auto mac = Base64UrlDecode(token.substr(dot + 1));
  // Comes before decoding and parsing, so the JSON below is text that was signed with the key.
  // ConstantTimeEqual avoids leaking through timing how much of a MAC matched.
  if (!mac || !ConstantTimeEqual(*mac, HmacSha256(tokenKey_, signedPart))) return std::nullopt;
  auto payloadText = Base64UrlDecode(signedPart.substr(3));
  if (!payloadText) return std::nullopt;
  Json payload = Json::parse(*payloadText, nullptr, false);
  // On a non-const object, operator[] adds a null for a missing member. A payload without exp or
  // uid therefore fails its type test instead of throwing.
  if (!payload.is_object() || !payload["exp"].is_number_integer() ||
      payload["exp"].get<std::int64_t>() <= NowSeconds() || !payload["uid"].is_string()) {
    return std::nullopt;
  }
  *expires = payload["exp"].get<std::int64_t>();
  return treedb::Auth{payload["uid"].get<std::string>(), payload.value("email", ""),
                      payload.value("name", "")};
}

// Must run inside a write transaction, as it stores the refresh row through `s`. The refresh token
// itself goes back to the client while the row is keyed by its hash, so stored data does not hold
// the token. The caller should send the result only after the commit succeeded, or the client
// would hold a token without a row.
Json SigninService::Session(Storage& s, const Json& account) {
  std::int64_t now = NowSeconds();
  std::string refresh = RandomToken(32);
  // The account's epoch is copied into the row. Refresh compares it with the account later, which
  // is how a password reset ends older sessions.
  s.Put(".refresh/" + Sha256Hex(refresh), "",
        Json{{"uid", account["uid"]},
             {"expires", now + settings_.refreshTokenSeconds},
             {"epoch", account.value("epoch", 0)}}
            .dump());
  // Also counts sign-ups and refreshes, since they come through here too.
  ++signIns_;
  return Json{{"uid", account["uid"]},
              {"email", account.value("email", "")},
              {"displayName", account.value("name", "")},
              {"accessToken", AccessToken(account, now)},
              {"expiresIn", settings_.accessTokenSeconds},
              {"refreshToken", refresh}};
}

// The first checks every e-mail call shares; returns an error kind or empty.
static std::string CheckEmailAndPassword(const std::string& email, const std::string& password,
                                         bool checkStrength, std::size_t minLength) {
  if (email.empty()) return errors::kMissingEmail;
  if (!ValidEmail(email)) return errors::kInvalidEmail;
  if (password.empty()) return errors::kMissingPassword;
  if (checkStrength && !StrongEnough(password, minLength)) {
    return errors::kWeakPassword;
  }
  return {};
}

std::string SigninService::CreateAccount(const std::string& email, const std::string& password,
                                         const std::string& displayName, std::string* error) {
  *error = CheckEmailAndPassword(email, password, true, settings_.minPasswordLength);
  if (!error->empty()) return {};
  auto hash = HashPassword(password, settings_.hashCost);
  if (!hash) {
    *error = errors::kInternal;
    return {};
  }
  std::string uid;
  Status st = store_.TransactSync([&](Storage& s) {
    if (s.Get(EmailKey(email), true)) {
      *error = errors::kEmailInUse;
      return Status{};
    }
    uid = RandomId(28);
    Json account = {{"uid", uid},         {"email", email}, {"name", displayName},
                    {"passwordHash", *hash}, {"googleSub", ""}, {"epoch", 0},
                    {"createdAt", NowSeconds()}};
    s.Put(".accounts/" + uid, "", account.dump());
    s.Put(EmailKey(email), "", Json(uid).dump());
    return Status{};
  });
  if (!st.Ok()) *error = errors::kInternal;
  return error->empty() ? uid : std::string();
}

void SigninService::SignUp(const http::Request& request, http::Responder respond) {
  auto body = Body(request);
  if (!body) return respond(Fail(errors::kBadRequest, "expected a JSON object"));
  std::string email = Member(*body, "email");
  std::string password = Member(*body, "password");
  std::string name = Member(*body, "displayName").substr(0, 128);
  std::string kind = CheckEmailAndPassword(email, password, true, settings_.minPasswordLength);
  if (!kind.empty()) return respond(Fail(kind, "account not created"));
  std::int64_t now = NowSeconds();
  // One count per e-mail for sign-ups and sign-ins alike.
  if (!perAddress_.Allow(request.remoteAddress, now) || !perAccount_.Allow(Lower(email), now)) {
    return respond(Fail(errors::kTooManyRequests, "too many attempts, try again later"));
  }
  http::Responder fallback = respond;
  Work([this, email, password, name, respond = std::move(respond)]() mutable {
    auto hash = HashPassword(password, settings_.hashCost);
    if (!hash) return respond(Fail(errors::kInternal, "could not hash the password"));
    auto outcome = std::make_shared<std::pair<std::string, Json>>();
    store_.Transact(
        [this, email, name, hash = *hash, outcome](Storage& s) {
          if (s.Get(EmailKey(email), true)) {
            outcome->first = errors::kEmailInUse;
            return Status{};
          }
          Json account = {{"uid", RandomId(28)}, {"email", email}, {"name", name},
                          {"passwordHash", hash}, {"googleSub", ""}, {"epoch", 0},
                          {"createdAt", NowSeconds()}};
          s.Put(".accounts/" + account["uid"].get<std::string>(), "", account.dump());
          s.Put(EmailKey(email), "", Json(account["uid"]).dump());
          outcome->second = Session(s, account);
          return Status{};
        },
        [outcome, respond = std::move(respond)](const Status& st) {
          if (!st.Ok()) return respond(Fail(errors::kInternal, "account not created"));
          if (!outcome->first.empty()) return respond(Fail(outcome->first, "account not created"));
          spdlog::info("account created: {}", outcome->second["uid"].get<std::string>());
          respond(JsonReply(200, outcome->second));
        });
  }, fallback);
}

// The account is read first, the password is checked on a worker, and the session is written in a
// second step. Unknown accounts and accounts without a password are answered before any hashing
// takes place.
void SigninService::SignIn(const http::Request& request, http::Responder respond) {
  auto body = Body(request);
  if (!body) return respond(Fail(errors::kBadRequest, "expected a JSON object"));
  std::string email = Member(*body, "email");
  std::string password = Member(*body, "password");
  std::string kind = CheckEmailAndPassword(email, password, false, 0);
  if (!kind.empty()) return respond(Fail(kind, "not signed in"));
  std::int64_t now = NowSeconds();
  // The address limiter is asked first, and if it refuses, the || stops there and the account's
  // count is not touched. The account key is lowercased so that changes of case do not open a
  // fresh count.
  if (!perAddress_.Allow(request.remoteAddress, now) || !perAccount_.Allow(Lower(email), now)) {
    return respond(Fail(errors::kTooManyRequests, "too many attempts, try again later"));
  }
  Json account;
  Status st = store_.ReadWith([&](Storage& s) {
    auto uid = ReadJsonRow(s, EmailKey(email));
    // `account` stays null both when the address is unknown and when its account row is missing;
    // either way the reply is user-not-found.
    if (uid && uid->is_string()) {
      auto a = ReadJsonRow(s, ".accounts/" + uid->get<std::string>());
      if (a) account = *a;
    }
    return Status{};
  });
  if (!st.Ok()) return respond(Fail(errors::kInternal, "not signed in"));
  if (account.is_null()) return respond(Fail(errors::kUserNotFound, "no account for this e-mail"));
  // Accounts made through Google start with an empty hash. They get a password once a reset link
  // has been used.
  if (account.value("passwordHash", "").empty()) {
    return respond(Fail(errors::kDifferentCredential, "this account signs in with Google"));
  }
  http::Responder fallback = respond;
  Work([this, password, account, respond = std::move(respond)]() mutable {
    if (!VerifyPassword(password, account["passwordHash"].get<std::string>())) {
      return respond(Fail(errors::kWrongPassword, "wrong password"));
    }
    auto outcome = std::make_shared<Json>();
    std::string uid = account["uid"].get<std::string>();
    store_.Transact(
        [this, uid, outcome](Storage& s) {
          // Fresh from the writer: the epoch may have moved since the read.
          auto a = ReadJsonRow(s, ".accounts/" + uid);
          if (a) *outcome = Session(s, *a);
          return Status{};
        },
        [outcome, respond = std::move(respond)](const Status& committed) {
          // A null outcome after a good commit means the account row was gone by the time the
          // transaction ran.
          if (!committed.Ok() || outcome->is_null()) {
            return respond(Fail(errors::kInternal, "not signed in"));
          }
          respond(JsonReply(200, *outcome));
        });
  }, fallback);
}

void SigninService::Google(const http::Request& request, http::Responder respond) {
  auto body = Body(request);
  if (!body) return respond(Fail(errors::kBadRequest, "expected a JSON object"));
  if (!google_) return respond(Fail(errors::kInvalidCredential, "Google sign-in is not set up"));
  if (!perAddress_.Allow(request.remoteAddress, NowSeconds())) {
    return respond(Fail(errors::kTooManyRequests, "too many attempts, try again later"));
  }
  std::string reason;
  auto identity = google_->Verify(Member(*body, "idToken"), NowSeconds(), &reason);
  if (!identity) {
    spdlog::warn("Google ID token refused: {}", reason);
    return respond(Fail(errors::kInvalidCredential, "the Google credential is not valid"));
  }
  auto outcome = std::make_shared<std::pair<std::string, Json>>();
  store_.Transact(
      [this, id = *identity, outcome](Storage& s) {
        std::string googleKey = ".google/" + Sha256Hex(id.subject);
        auto uid = ReadJsonRow(s, googleKey, true);
        Json account;
        if (uid && uid->is_string()) {
          auto a = ReadJsonRow(s, ".accounts/" + uid->get<std::string>(), true);
          if (!a) throw treedb::StorageError("account row missing");
          account = *a;
          // Keep what Google says about the person now.
          if (account["email"] != id.email || account["name"] != id.name) {
            if (Lower(account["email"].get<std::string>()) != Lower(id.email)) {
              if (s.Get(EmailKey(id.email), true)) {
                outcome->first = errors::kDifferentCredential;
                return Status{};
              }
              s.Erase(EmailKey(account["email"].get<std::string>()));
              s.Put(EmailKey(id.email), "", Json(account["uid"]).dump());
            }
            account["email"] = id.email;
            account["name"] = id.name;
            s.Put(".accounts/" + account["uid"].get<std::string>(), "", account.dump());
          }
        } else {
          if (s.Get(EmailKey(id.email), true)) {
            outcome->first = errors::kDifferentCredential;
            return Status{};
          }
          account = {{"uid", RandomId(28)}, {"email", id.email}, {"name", id.name},
                     {"passwordHash", ""}, {"googleSub", id.subject}, {"epoch", 0},
                     {"createdAt", NowSeconds()}};
          s.Put(".accounts/" + account["uid"].get<std::string>(), "", account.dump());
          s.Put(EmailKey(id.email), "", Json(account["uid"]).dump());
          s.Put(googleKey, "", Json(account["uid"]).dump());
        }
        outcome->second = Session(s, account);
        return Status{};
      },
      [outcome, respond = std::move(respond)](const Status& st) {
        if (!st.Ok()) return respond(Fail(errors::kInternal, "not signed in"));
        if (!outcome->first.empty()) {
          return respond(Fail(outcome->first, "an account with this e-mail signs in otherwise"));
        }
        respond(JsonReply(200, outcome->second));
      });
}

void SigninService::Refresh(const http::Request& request, http::Responder respond) {
  auto body = Body(request);
  if (!body) return respond(Fail(errors::kBadRequest, "expected a JSON object"));
  std::string token = Member(*body, "refreshToken");
  if (token.empty() || token.size() > 256) {
    return respond(Fail(errors::kInvalidCredential, "invalid refresh token"));
  }
  auto outcome = std::make_shared<Json>();
  store_.Transact(
      [this, key = ".refresh/" + Sha256Hex(token), outcome](Storage& s) {
        auto entry = ReadJsonRow(s, key, true);
        if (!entry) return Status{};
        // Used once: the old token goes whatever happens next.
        s.Erase(key);
        auto account = ReadJsonRow(s, ".accounts/" + entry->value("uid", ""));
        if (!account || entry->value("expires", std::int64_t{0}) <= NowSeconds() ||
            entry->value("epoch", 0) != account->value("epoch", 0)) {
          return Status{};
        }
        *outcome = Session(s, *account);
        return Status{};
      },
      [outcome, respond = std::move(respond)](const Status& st) {
        if (!st.Ok()) return respond(Fail(errors::kInternal, "not refreshed"));
        if (outcome->is_null()) {
          return respond(Fail(errors::kInvalidCredential, "invalid refresh token"));
        }
        respond(JsonReply(200, *outcome));
      });
}

// Removes the one refresh row, so other devices keep their sessions. An access token already
// issued runs on until its own exp, since verifying it does not look at refresh rows.
void SigninService::SignOut(const http::Request& request, http::Responder respond) {
  auto body = Body(request);
  if (!body) return respond(Fail(errors::kBadRequest, "expected a JSON object"));
  std::string token = Member(*body, "refreshToken");
  store_.Transact(
      [key = ".refresh/" + Sha256Hex(token)](Storage& s) {
        s.Erase(key);
        return Status{};
      },
      [respond = std::move(respond)](const Status& st) {
        respond(st.Ok() ? JsonReply(200, Json{{"ok", true}})
                        : Fail(errors::kInternal, "not signed out"));
      });
}

void SigninService::ResetMail(const http::Request& request, http::Responder respond) {
  auto body = Body(request);
  if (!body) return respond(Fail(errors::kBadRequest, "expected a JSON object"));
  std::string email = Member(*body, "email");
  if (email.empty()) return respond(Fail(errors::kMissingEmail, "no mail sent"));
  if (!ValidEmail(email)) return respond(Fail(errors::kInvalidEmail, "no mail sent"));
  std::int64_t now = NowSeconds();
  // These limiters are separate from the sign-in ones and count per hour. ResetSubmit draws on the
  // same per-address count.
  if (!resetPerAddress_.Allow(request.remoteAddress, now) ||
      !resetPerAccount_.Allow(Lower(email), now)) {
    return respond(Fail(errors::kTooManyRequests, "too many attempts, try again later"));
  }
  // Carries the plain token from the transaction to the mail job. The store gets its hash, so the
  // link cannot be rebuilt from the row later.
  struct Outcome {
    std::string error, token, address;
  };
  auto outcome = std::make_shared<Outcome>();
  store_.Transact(
      [this, email, outcome](Storage& s) {
        auto uid = ReadJsonRow(s, EmailKey(email));
        auto account = uid && uid->is_string()
                           ? ReadJsonRow(s, ".accounts/" + uid->get<std::string>())
                           : std::nullopt;
        if (!account) {
          outcome->error = errors::kUserNotFound;
          return Status{};
        }
        // The mail goes to the address the account was made with.
        outcome->address = account->value("email", email);
        outcome->token = RandomToken(32);
        // ResetPage and ResetSubmit find this row by hashing the token from the link again.
        s.Put(".reset/" + Sha256Hex(outcome->token), "",
              Json{{"uid", *uid}, {"expires", NowSeconds() + settings_.resetTokenSeconds}}.dump());
        return Status{};
      },
      [this, outcome, respond = std::move(respond)](const Status& st) mutable {
        if (!st.Ok()) return respond(Fail(errors::kInternal, "no mail sent"));
        if (!outcome->error.empty()) return respond(Fail(outcome->error, "no mail sent"));
        // Off the writer thread: the mail server may be slow.
        http::Responder fallback = respond;
        // Queued from the commit callback, so the row exists before the link can reach anyone. The
        // client's reply waits for the mail server's answer.
        Work([this, outcome, respond = std::move(respond)] {
          // publicUrl is expected without a slash at its end, as the path brings its own. The
          // token goes into the query unescaped and so relies on RandomToken using URL-safe
          // characters.
          std::string link = settings_.publicUrl + "/auth/reset?token=" + outcome->token;
          std::string text =
              "Someone asked to reset the password of your Dorir29 account.\n\n"
              "To choose a new password, open this link within one hour:\n" +
              link + "\n\nIf it was not you, ignore this mail; your password stays as it is.\n";
          std::string error;
          if (!SendMail(settings_.smtp, outcome->address, "Reset your Dorir29 password", text,
                        &error)) {
            spdlog::error("reset mail not sent: {}", error);
            return respond(Fail(errors::kInternal, "the mail could not be sent"));
          }
          respond(JsonReply(200, Json{{"ok", true}}));
        }, fallback);
      });
}

// Looks at the token without using it up, so opening or reloading the link does no harm; the row
// is removed when the form is submitted. An unknown, expired, empty or overlong token gets the
// same invalid page.
void SigninService::ResetPage(const http::Request& request, http::Responder respond) {
  auto it = request.query.find("token");
  std::string token = it == request.query.end() ? std::string() : it->second;
  bool valid = false;
  if (!token.empty() && token.size() <= 256) {
    Status st = store_.ReadWith([&](Storage& s) {
      auto entry = ReadJsonRow(s, ".reset/" + Sha256Hex(token));
      valid = entry && entry->value("expires", std::int64_t{0}) > NowSeconds();
      return Status{};
    });
    if (!st.Ok()) return respond(ResetHtml(500, ResetPageKind::kFailed, "", ""));
  }
  respond(valid ? ResetHtml(200, ResetPageKind::kForm, token, "")
                : ResetHtml(400, ResetPageKind::kInvalid, "", ""));
}

void SigninService::ResetSubmit(const http::Request& request, http::Responder respond) {
  auto form = ParseForm(request.body);
  std::string token = form["token"];
  std::string password = form["password"];
  std::string confirm = form["confirm"];
  if (token.empty() || token.size() > 256) {
    return respond(ResetHtml(400, ResetPageKind::kInvalid, "", ""));
  }
  if (password != confirm) {
    return respond(ResetHtml(400, ResetPageKind::kForm, token, "The two passwords differ."));
  }
  if (!StrongEnough(password, settings_.minPasswordLength)) {
    return respond(ResetHtml(400, ResetPageKind::kForm, token,
                             "Choose a password of at least " +
                                 std::to_string(settings_.minPasswordLength) + " characters."));
  }
  if (!resetPerAddress_.Allow(request.remoteAddress, NowSeconds())) {
    return respond(ResetHtml(429, ResetPageKind::kForm, token, "Too many attempts; try later."));
  }
  http::Responder fallback = respond;
  Work([this, token, password, respond = std::move(respond)]() mutable {
    auto hash = HashPassword(password, settings_.hashCost);
    if (!hash) return respond(ResetHtml(500, ResetPageKind::kFailed, "", ""));
    auto done = std::make_shared<bool>(false);
    store_.Transact(
        [key = ".reset/" + Sha256Hex(token), hash = *hash, done](Storage& s) {
          auto entry = ReadJsonRow(s, key, true);
          if (!entry) return Status{};
          s.Erase(key);  // single use
          if (entry->value("expires", std::int64_t{0}) <= NowSeconds()) return Status{};
          std::string accountKey = ".accounts/" + entry->value("uid", "");
          auto account = ReadJsonRow(s, accountKey, true);
          if (!account) return Status{};
          (*account)["passwordHash"] = hash;
          (*account)["epoch"] = account->value("epoch", 0) + 1;
          s.Put(accountKey, "", account->dump());
          *done = true;
          return Status{};
        },
        [done, respond = std::move(respond)](const Status& st) {
          if (!st.Ok()) return respond(ResetHtml(500, ResetPageKind::kFailed, "", ""));
          respond(*done ? ResetHtml(200, ResetPageKind::kDone, "", "")
                        : ResetHtml(400, ResetPageKind::kInvalid, "", ""));
        });
  }, fallback);
}

}  // namespace server::signin
