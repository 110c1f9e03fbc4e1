#include "platform/local_services.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/cloud/http_worker.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace platform {
namespace {

int ReadPort(const std::filesystem::path& file) {
  std::string text;
  if (!ReadFile(file, &text)) return 0;
  int port = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r') break;
    if (c < '0' || c > '9' || port > 65535) return 0;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port <= 65535 ? port : 0;
}

// Whether dorir29 services answer on the loopback port: their health check and the settings
// the database gives anyone.
bool Answers(cloud::HttpWorker& worker, int port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::promise<bool> answered;
  auto result = answered.get_future();
  worker.Run([&](cloud::HttpWorker& w) {
    cloud::HttpResult health = w.Perform({"GET", base + "/healthz", "", {}});
    bool ok = health.status == 200;
    if (ok) {
      cloud::HttpResult settings = w.Perform({"GET", base + "/db/GameSettings", "", {}});
      ok = settings.status == 200;
    }
    answered.set_value(ok);
  });
  return result.get();
}

}  // namespace

bool LocalServices::ParseServerUrl(const std::string& text, std::string* url) {
  if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0) return false;
  const std::size_t hostStart = text.find("://") + 3;
  std::string u = text;
  while (u.size() > hostStart && u.back() == '/') u.pop_back();
  if (u.size() <= hostStart || u[hostStart] == '/') return false;
  for (char c : u) {
    if (static_cast<unsigned char>(c) <= ' ') return false;
  }
  *url = u;
  return true;
}

std::unique_ptr<LocalServices> LocalServices::Open(Options options, std::string* error) {
  std::unique_ptr<LocalServices> self(new LocalServices());
  std::string remote = options.serverUrl;
  if (remote.empty() && options.settings != nullptr) {
    remote = options.settings->GetString(kServerUrlKey);
  }
  if (!remote.empty()) {
    if (!ParseServerUrl(remote, &self->url_)) {
      *error = "the server address must start with http:// or https://";
      return nullptr;
    }
    self->kind_ = Kind::kRemote;
    Log("game services at " + self->url_);
    return self;
  }

  self->dataDir_ = options.dataDir.empty() ? DataDir() : options.dataDir;
  std::error_code ec;
  std::filesystem::create_directories(self->dataDir_, ec);
  ::chmod(self->dataDir_.c_str(), 0700);  // accounts, tokens and mails of this user
  const std::filesystem::path lockFile = self->dataDir_ / kLockFileName;
  const std::filesystem::path portFile = self->dataDir_ / kPortFileName;
  self->lockFd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (self->lockFd_ < 0) {
    *error = "cannot open " + lockFile.string();
    return nullptr;
  }
  if (::flock(self->lockFd_, LOCK_EX | LOCK_NB) == 0) {
    // Ours: while the lock is held the port file is absent or names our port.
    const int lastPort = ReadPort(portFile);
    std::filesystem::remove(portFile, ec);
    server::embedded::EmbeddedOptions e = options.embedded;
    e.dataDir = self->dataDir_.string();
    e.port = lastPort;
    std::string reason;
    self->server_ = server::embedded::EmbeddedServer::Start(e, &reason);
    if (!self->server_) {
      *error = "the game's services did not start: " + reason;
      return nullptr;
    }
    std::string writeError;
    if (!WriteFileAtomically(portFile, std::to_string(self->server_->Port()) + "\n", &writeError)) {
      LogWarn("a second copy of the game will not find these services: " + writeError);
    }
    self->url_ = self->server_->Url();
    self->kind_ = Kind::kEmbedded;
    return self;
  }
  // Another copy runs the services: wait for it to name a port that answers.
  ::close(self->lockFd_);
  self->lockFd_ = -1;
  cloud::HttpWorker worker(cloud::HttpTimeouts{1, 2});
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(options.waitSeconds);
  do {
    const int port = ReadPort(portFile);
    if (port != 0 && Answers(worker, port)) {
      self->url_ = "http://127.0.0.1:" + std::to_string(port);
      self->kind_ = Kind::kOtherCopy;
      Log("using the game services of another copy at " + self->url_);
      return self;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  *error = "another copy of the game holds the services in " + self->dataDir_.string() +
           " but they do not answer";
  return nullptr;
}

LocalServices::~LocalServices() {
  server_.reset();  // the lock goes only after the services stopped writing
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::string LocalServices::RoomsUrl() const {
  if (url_.rfind("https://", 0) == 0) return "wss://" + url_.substr(8) + "/rooms";
  return "ws://" + url_.substr(url_.find("://") + 3) + "/rooms";
}

std::string LocalServices::OutboxDir() const { return server_ ? server_->OutboxDir() : std::string(); }

}  // namespace platform
