#include "platform/oauth_stand_in.h"

#include <curl/curl.h>

#include <thread>

#include "platform/url_form.h"

namespace platform::testing {

using nlohmann::json;

namespace {

std::map<std::string, std::string> ParseForm(const std::string& body) {
  return ParseUrlForm(body);
}

}  // namespace

struct StandInProvider::Service final : server::http::HttpService {
  Service(StandInProvider& owner, const server::signin::testing::TestSigner& signer,
          std::string clientId)
      : owner(owner), signer(signer), clientId(std::move(clientId)) {}
  bool Handles(std::string_view path) const override {
    return path == "/authorize" || path == "/token";
  }
  void Handle(const server::http::Request& request, server::http::Responder respond) override {
    server::http::Response r;
    if (request.path == "/authorize") {
      r = Authorize(request);
    } else {
      r = Token(request);
    }
    respond(std::move(r));
  }

  server::http::Response Authorize(const server::http::Request& request) {
    server::http::Response r;
    auto q = [&](const char* name) {
      auto it = request.query.find(name);
      return it == request.query.end() ? std::string() : it->second;
    };
    const std::string redirect = q("redirect_uri");
    if (q("response_type") != "code" || q("client_id") != clientId ||
        q("code_challenge_method") != "S256" || q("code_challenge").empty() ||
        redirect.rfind("http://127.0.0.1:", 0) != 0 || q("state").empty()) {
      ++owner.refused_;
      r.status = 400;
      r.body = R"({"error":"invalid_request"})";
      return r;
    }
    std::lock_guard<std::mutex> lock(mutex);
    std::string location;
    if (declines) {
      location = redirect + "?error=access_denied&state=" + q("state");
    } else {
      std::string code = "code-" + std::to_string(++nextCode);
      codes[code] = Grant{q("code_challenge"), redirect, sub, email, name};
      ++owner.codesIssued_;
      location = redirect + "?code=" + code + "&state=" + q("state");
    }
    r.status = 302;
    r.contentType = "text/plain";
    r.headers.emplace_back("Location", location);
    return r;
  }

  server::http::Response Token(const server::http::Request& request) {
    server::http::Response r;
    auto form = ParseForm(request.body);
    std::lock_guard<std::mutex> lock(mutex);
    const Grant* grant = nullptr;
    Grant found;
    if (form["client_id"] == clientId && form["grant_type"] == "authorization_code") {
      auto it = codes.find(form["code"]);
      if (it != codes.end() && it->second.redirect == form["redirect_uri"] &&
          PkceChallenge(form["code_verifier"]) == it->second.challenge) {
        found = it->second;
        grant = &found;
      }
      if (it != codes.end()) codes.erase(it);  // a code is good once
    } else if (form["client_id"] == clientId && form["grant_type"] == "refresh_token") {
      auto it = refreshTokens.find(form["refresh_token"]);
      if (it != refreshTokens.end()) {
        found = it->second;
        grant = &found;
      }
    }
    if (grant == nullptr) {
      ++owner.refused_;
      r.status = 400;
      r.body = R"({"error":"invalid_grant"})";
      return r;
    }
    json claims = server::signin::testing::GoodClaims(clientId, grant->sub, grant->email);
    claims["name"] = grant->name;
    std::string refresh = "refresh-" + std::to_string(++nextCode);
    refreshTokens[refresh] = *grant;
    ++owner.tokensIssued_;
    r.body = json{{"access_token", "access-" + std::to_string(nextCode)},
                  {"expires_in", 3599},
                  {"token_type", "Bearer"},
                  {"scope", "openid email profile"},
                  {"id_token", signer.Sign(claims)},
                  {"refresh_token", refresh}}
                 .dump();
    return r;
  }

  struct Grant {
    std::string challenge, redirect, sub, email, name;
  };
  StandInProvider& owner;
  const server::signin::testing::TestSigner& signer;
  std::string clientId;
  std::mutex mutex;
  std::map<std::string, Grant> codes;
  std::map<std::string, Grant> refreshTokens;
  int nextCode = 0;
  std::string sub = "g-1", email = "gee@example.com", name = "Google Person";
  bool declines = false;
};

StandInProvider::StandInProvider(const server::signin::testing::TestSigner& signer,
                                 std::string clientId)
    : service_(std::make_shared<Service>(*this, signer, std::move(clientId))),
      server_(std::make_unique<server::http::Server>(server::http::ServerOptions{})) {
  server_->AddService(service_);
  std::string error;
  if (!server_->Start(&error)) throw std::runtime_error("stand-in provider: " + error);
}

StandInProvider::~StandInProvider() {
  {
    std::lock_guard<std::mutex> lock(browsersMutex_);
    for (auto& t : browsers_) t.join();
  }
  server_->Stop();
}

std::string StandInProvider::Url() const {
  return "http://127.0.0.1:" + std::to_string(server_->Port());
}

OAuthProvider StandInProvider::Provider() const {
  OAuthProvider p;
  p.authorizationUrl = Url() + "/authorize";
  p.tokenUrl = Url() + "/token";
  p.clientId = service_->clientId;
  return p;
}

void StandInProvider::SetPerson(std::string sub, std::string email, std::string name) {
  std::lock_guard<std::mutex> lock(service_->mutex);
  service_->sub = std::move(sub);
  service_->email = std::move(email);
  service_->name = std::move(name);
}

void StandInProvider::SetDeclines(bool declines) {
  std::lock_guard<std::mutex> lock(service_->mutex);
  service_->declines = declines;
}

NativeGoogleSignIn::Opener StandInProvider::Browser() {
  return [this](const std::string& url) {
    std::lock_guard<std::mutex> lock(browsersMutex_);
    browsers_.emplace_back([url] {
      CURL* curl = curl_easy_init();
      std::string sink;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                       +[](char* d, std::size_t s, std::size_t n, void* u) {
                         static_cast<std::string*>(u)->append(d, s * n);
                         return s * n;
                       });
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
    });
    return true;
  };
}

NativeGoogleSignIn::Opener StandInProvider::IdleBrowser() {
  return [](const std::string&) { return true; };
}

}  // namespace platform::testing
