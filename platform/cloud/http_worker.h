// One I/O thread doing HTTP requests with libcurl on a reused (keep-alive) handle, one at a
// time in the order queued. Results are handed to callbacks on that thread; the clients above
// post them into the app's loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform::cloud {

struct HttpResult {
  int status = 0;  // 0 when no answer came (connection refused, timeout)
  std::string body;
  std::string error;  // transport error text when status is 0
};

struct HttpCall {
  std::string method;
  std::string url;
  std::string body;
  // "Content-Type" here replaces the default application/json.
  std::map<std::string, std::string> headers;
};

// How long a call may take before it ends as unanswered (status 0).
struct HttpTimeouts {
  double connectSeconds = 10;
  double totalSeconds = 30;
};

class HttpWorker {
 public:
  explicit HttpWorker(HttpTimeouts timeouts = {});
  // Finishes the queued calls, then stops.
  ~HttpWorker();
  HttpWorker(const HttpWorker&) = delete;
  HttpWorker& operator=(const HttpWorker&) = delete;

  // fn runs on the worker thread; it may call Perform for as many calls as it needs.
  void Run(std::function<void(HttpWorker&)> fn);
  // On the worker thread only.
  HttpResult Perform(const HttpCall& call);

 private:
  void Main();
  HttpTimeouts timeouts_;
  void* curl_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void(HttpWorker&)>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Percent-encodes one path segment.
std::string EscapeSegment(const std::string& segment);

}  // namespace platform::cloud
