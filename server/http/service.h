// How a service of dorir29-server answers plain HTTP requests. The listener (server/http)
// parses requests, routes each to the first service whose Handles() accepts the path, and
// writes the response; services know nothing of sockets.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server::http {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // decoded path without the query
  std::map<std::string, std::string> query;    // decoded query parameters
  std::map<std::string, std::string> headers;  // keys in lower case
  std::string body;
  std::string remoteAddress;  // the peer's IP address, for rate limits

  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Called exactly once per request, from any thread.
using Responder = std::function<void(Response)>;

class HttpService {
 public:
  virtual ~HttpService() = default;
  virtual bool Handles(std::string_view path) const = 0;
  // Runs on an I/O thread. It may block briefly (a database write) or answer later.
  virtual void Handle(const Request& request, Responder respond) = 0;
};

}  // namespace server::http
