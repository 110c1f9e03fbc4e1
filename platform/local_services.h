// Where the game's services are: a remote dorir29-server named by --server or the device
// setting `ServerUrl`, or, by default, the services run inside the game on a loopback port
// with their data under $XDG_DATA_HOME/dorir29. A second copy of the game on the same machine
// uses the first one's services instead of starting its own: the first holds a lock in the
// data directory (server.lock) and names its port in a small file beside it (server.port).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "server/embedded/embedded_server.h"

namespace platform {

class DeviceSettings;

inline constexpr char kServerUrlKey[] = "ServerUrl";
inline constexpr char kPortFileName[] = "server.port";
inline constexpr char kLockFileName[] = "server.lock";

class LocalServices {
 public:
  struct Options {
    std::string serverUrl;  // --server; empty: the device setting, then the embedded default
    const DeviceSettings* settings = nullptr;
    std::filesystem::path dataDir;  // empty: DataDir()
    server::embedded::EmbeddedOptions embedded;  // dataDir and port are filled in here
    // How long a second copy waits for the first one's services to answer.
    double waitSeconds = 10;
  };
  // nullptr with the reason when there are no services to use.
  static std::unique_ptr<LocalServices> Open(Options options, std::string* error);
  ~LocalServices();
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

  // http://127.0.0.1:PORT or the remote address, without a trailing slash.
  const std::string& Url() const { return url_; }
  // The room service's WebSocket address.
  std::string RoomsUrl() const;
  enum class Kind { kRemote, kEmbedded, kOtherCopy };
  Kind GetKind() const { return kind_; }
  // Where reset mails go when the services run here (empty otherwise).
  std::string OutboxDir() const;

  // Whether text is an http:// or https:// address; trailing slashes dropped into *url.
  static bool ParseServerUrl(const std::string& text, std::string* url);

 private:
  LocalServices() = default;
  std::string url_;
  Kind kind_ = Kind::kRemote;
  int lockFd_ = -1;
  std::filesystem::path dataDir_;
  std::unique_ptr<server::embedded::EmbeddedServer> server_;
};

}  // namespace platform
