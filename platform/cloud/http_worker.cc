#include "platform/cloud/http_worker.h"

#include <curl/curl.h>

namespace platform::cloud {
namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // libcurl may deliver a body in several pieces, and takes a return value other than the byte
  // count as a write error.
  return size * count;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

HttpWorker::HttpWorker(HttpTimeouts timeouts) : timeouts_(timeouts) {
  static CurlGlobal global;
  curl_ = curl_easy_init();
  thread_ = std::thread([this] { Main(); });
}

HttpWorker::~HttpWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Queued functions may still use the handle, so it is released only after the thread has ended.
  thread_.join();
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void HttpWorker::Run(std::function<void(HttpWorker&)> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void HttpWorker::Main() {
  while (true) {
    std::function<void(HttpWorker&)> fn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Waking with an empty queue means stopping_ is set. While functions remain they are run
      // first, even after the stop request.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called with the mutex released, so fn can itself call Run, and other threads can queue work
    // during a slow request.
    fn(*this);
  }
}

HttpResult HttpWorker::Perform(const HttpCall& call) {
  CURL* curl = static_cast<CURL*>(curl_);
  HttpResult result;
  if (curl == nullptr) {
    result.error = "curl unavailable";
    return result;
  }
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
  }
  curl_slist* headers = nullptr;
  if (call.headers.count("Content-Type") == 0) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
  }
  for (const auto& [name, value] : call.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.totalSeconds * 1000));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(timeouts_.connectSeconds * 1000));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    result.error = curl_easy_strerror(rc);
    result.body.clear();
    return result;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  return result;
}

std::string EscapeSegment(const std::string& segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Encodes the byte as two hex digits: '/' is 47, so 47 >> 4 is 2 and 47 & 15 is 15, giving
      // "%2F".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace platform::cloud
