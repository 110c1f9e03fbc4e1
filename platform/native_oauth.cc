#include "platform/native_oauth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/cloud/http_worker.h"
#include "platform/log.h"
#include "platform/url_form.h"

namespace platform {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string Base64Url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == size) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == size) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string Form(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += cloud::EscapeSegment(k) + "=" + cloud::EscapeSegment(v);
  }
  return out;
}

void SendPage(int fd, int status, const std::string& text) {
  const std::string body = "<!doctype html><meta charset=utf-8><title>Dorir29</title><p>" + text + "</p>";
  const std::string reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  const std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) +
                               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
  std::size_t done = 0;
  while (done < response.size()) {
    ssize_t n = ::send(fd, response.data() + done, response.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string PkceChallenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return Base64Url(digest, length);
}

std::string RandomUrlToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    return {};
  }
  return Base64Url(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// One thread doing the waiting and the calls, so the loop never blocks. Each browser sign-in
// has a cancel signal of its own; a new one, Cancel and the end of the facility raise it.
struct NativeGoogleSignIn::Worker {
  explicit Worker(double callSeconds) : http(cloud::HttpTimeouts{callSeconds, callSeconds}) {}
  ~Worker() { Cancel(); }
  // A new signal, raising the one of the sign-in before.
  int NewSignal() {
    std::lock_guard<std::mutex> lock(mutex);
    if (current >= 0) Raise(current);
    current = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return current;
  }
  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    if (current >= 0) Raise(current);
  }
  // Called by the sign-in that owned the signal, when it is done with it.
  void Done(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    if (current == fd) current = -1;
    ::close(fd);
  }
  static void Raise(int fd) {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  std::mutex mutex;
  int current = -1;
  cloud::HttpWorker http;  // last: its thread (finishing a cancelled wait) stops first
};

namespace {

struct Redirect {
  enum class Kind { kCode, kDenied, kError, kTimeout, kCancelled } kind = Kind::kTimeout;
  std::string code;
  std::string error;
};

// Waits for the browser to come back with our state; other requests are answered and the
// wait goes on (a page's icon, a request that is not ours).
Redirect AwaitRedirect(int listener, int cancel, const std::string& state, Clock::time_point deadline) {
  Redirect out;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return out;
    pollfd fds[2] = {{listener, POLLIN, 0}, {cancel, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) return out;
    if (fds[1].revents & POLLIN) {
      out.kind = Redirect::Kind::kCancelled;
      return out;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The request head, read within a few seconds and at most 8 KiB.
    std::string head;
    const auto readUntil = Clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(readUntil - Clock::now());
      if (ms.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(ms.count())) <= 0) break;
      char buffer[2048];
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    std::string target;
    if (head.rfind("GET ", 0) == 0) {
      std::size_t end = head.find(' ', 4);
      if (end != std::string::npos) target = head.substr(4, end - 4);
    }
    std::size_t q = target.find('?');
    std::string path = target.substr(0, q);
    auto query = q == std::string::npos ? std::map<std::string, std::string>()
                                        : ParseUrlForm(std::string_view(target).substr(q + 1));
    if (path != "/") {
      SendPage(fd, 404, "Not found.");
    } else if (query["state"] != state || state.empty()) {
      // Not the round this game started: someone else's page, or an old tab.
      SendPage(fd, 400, "This sign-in was not started by this game. Please try again from Dorir29.");
    } else if (!query["code"].empty()) {
      SendPage(fd, 200, "You are signed in. You can close this window and return to Dorir29.");
      ::close(fd);
      out.kind = Redirect::Kind::kCode;
      out.code = query["code"];
      return out;
    } else {
      SendPage(fd, 200, "Sign-in was not completed. You can close this window.");
      ::close(fd);
      out.error = query["error"].empty() ? "no code" : query["error"];
      out.kind = out.error == "access_denied" ? Redirect::Kind::kDenied : Redirect::Kind::kError;
      return out;
    }
    ::close(fd);
  }
}

// Asks the token address; the ID token, and the refresh token when one is given.
GoogleSignInResult CallToken(cloud::HttpWorker& http, const std::string& tokenUrl,
                             const std::map<std::string, std::string>& fields,
                             std::string* refreshToken, bool* refused) {
  GoogleSignInResult result;
  cloud::HttpResult r = http.Perform(
      {"POST", tokenUrl, Form(fields), {{"Content-Type", "application/x-www-form-urlencoded"},
                                        {"Accept", "application/json"}}});
  json answer = json::parse(r.body, nullptr, false);
  if (r.status != 200 || !answer.is_object() || !answer.contains("id_token") ||
      !answer["id_token"].is_string()) {
    result.status = GoogleSignInResult::Status::kFailed;
    std::string kind = answer.is_object() ? answer.value("error", "") : "";
    result.Error = r.status == 0 ? "token address unreachable: " + r.error
                                 : "token address refused (" + std::to_string(r.status) +
                                       (kind.empty() ? "" : ", " + kind) + ")";
    *refused = r.status >= 400 && r.status < 500;
    return result;
  }
  result.status = GoogleSignInResult::Status::kSucceeded;
  result.IdToken = answer["id_token"].get<std::string>();
  if (answer.contains("refresh_token") && answer["refresh_token"].is_string()) {
    *refreshToken = answer["refresh_token"].get<std::string>();
  }
  return result;
}

}  // namespace

NativeGoogleSignIn::NativeGoogleSignIn(Loop& loop, OAuthProvider provider,
                                       CredentialStore& credentials, Opener openBrowser)
    : loop_(loop),
      provider_(std::move(provider)),
      credentials_(credentials),
      open_(std::move(openBrowser)),
      alive_(std::make_shared<bool>(true)),
      worker_(std::make_unique<Worker>(provider_.callSeconds)) {}

NativeGoogleSignIn::~NativeGoogleSignIn() {
  *alive_ = false;
  worker_.reset();
}

void NativeGoogleSignIn::Configure(const std::string& webClientId) {
  if (!webClientId.empty()) provider_.clientId = webClientId;
}

bool NativeGoogleSignIn::Available() const {
  return !provider_.clientId.empty() && !provider_.authorizationUrl.empty() &&
         !provider_.tokenUrl.empty();
}

void NativeGoogleSignIn::Cancel() { worker_->Cancel(); }

void NativeGoogleSignIn::Finish(Done done, GoogleSignInResult result) {
  loop_.Post([alive = alive_, done = std::move(done), result = std::move(result)] {
    if (*alive && done) done(result);
  });
}

void NativeGoogleSignIn::SignIn(Done done) {
  using Status = GoogleSignInResult::Status;
  if (!Available()) return Finish(std::move(done), {Status::kFailed, {}, "not configured"});
  // The listener exists before the browser opens, so the redirect always finds it.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return Finish(std::move(done), {Status::kFailed, {}, "no loopback listener"});
  }
  const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  const std::string verifier = RandomUrlToken(32);
  const std::string state = RandomUrlToken(16);
  std::string url = provider_.authorizationUrl +
                    (provider_.authorizationUrl.find('?') == std::string::npos ? "?" : "&") +
                    Form({{"response_type", "code"},
                          {"client_id", provider_.clientId},
                          {"redirect_uri", redirect},
                          {"scope", provider_.scope},
                          {"state", state},
                          {"code_challenge", PkceChallenge(verifier)},
                          {"code_challenge_method", "S256"},
                          {"access_type", "offline"}});
  if (!open_ || !open_(url)) {
    ::close(listener);
    return Finish(std::move(done), {Status::kFailed, {}, "the browser could not be opened"});
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(provider_.waitSeconds));
  const int cancel = worker_->NewSignal();
  worker_->http.Run([this, done = std::move(done), listener, cancel, state, verifier, redirect,
                     deadline, provider = provider_](cloud::HttpWorker& http) mutable {
    Redirect back = AwaitRedirect(listener, cancel, state, deadline);
    ::close(listener);
    worker_->Done(cancel);
    GoogleSignInResult result;
    switch (back.kind) {
      case Redirect::Kind::kCode: {
        std::string refresh;
        bool refused = false;
        result = CallToken(http, provider.tokenUrl,
                           {{"grant_type", "authorization_code"},
                            {"code", back.code},
                            {"redirect_uri", redirect},
                            {"client_id", provider.clientId},
                            {"code_verifier", verifier}},
                           &refresh, &refused);
        if (!refresh.empty()) {
          // Stored on the loop's thread, where the store is used.
          loop_.Post([this, alive = alive_, refresh] {
            if (*alive) credentials_.Set(kGoogleRefreshEntry, refresh);
          });
        }
        break;
      }
      case Redirect::Kind::kDenied:
        result = {GoogleSignInResult::Status::kCancelled, {}, "the person declined"};
        break;
      case Redirect::Kind::kError:
        result = {GoogleSignInResult::Status::kFailed, {}, "the provider answered " + back.error};
        break;
      case Redirect::Kind::kTimeout:
        result = {GoogleSignInResult::Status::kCancelled, {}, "no answer from the browser in time"};
        break;
      case Redirect::Kind::kCancelled:
        result = {GoogleSignInResult::Status::kCancelled, {}, "cancelled"};
        break;
    }
    Finish(std::move(done), std::move(result));
  });
}

void NativeGoogleSignIn::SignInSilently(Done done) {
  using Status = GoogleSignInResult::Status;
  const std::string refresh = credentials_.Get(kGoogleRefreshEntry);
  if (!Available() || refresh.empty()) {
    return Finish(std::move(done), {Status::kFailed, {}, "no earlier sign-in on this device"});
  }
  worker_->http.Run([this, done = std::move(done), refresh,
                     provider = provider_](cloud::HttpWorker& http) mutable {
    std::string next;
    bool refused = false;
    GoogleSignInResult result = CallToken(http, provider.tokenUrl,
                                          {{"grant_type", "refresh_token"},
                                           {"refresh_token", refresh},
                                           {"client_id", provider.clientId}},
                                          &next, &refused);
    loop_.Post([this, alive = alive_, next, refused] {
      if (!*alive) return;
      // A refresh token the provider no longer takes is of no use to keep.
      if (refused) credentials_.Remove(kGoogleRefreshEntry);
      if (!next.empty()) credentials_.Set(kGoogleRefreshEntry, next);
    });
    Finish(std::move(done), std::move(result));
  });
}

void NativeGoogleSignIn::SignOut() {
  worker_->Cancel();
  credentials_.Remove(kGoogleRefreshEntry);
}

}  // namespace platform
