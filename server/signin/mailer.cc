#include "server/signin/mailer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace server::signin {
namespace {

struct Upload {
  std::string data;
  std::size_t offset = 0;
};

// The copy is capped by both curl's buffer and what is left. Once offset reaches the end this
// returns 0, which tells curl the message is complete.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, up->data.size() - up->offset);
  std::memcpy(buffer, up->data.data() + up->offset, n);
  up->offset += n;
  return n;
}

std::string DateHeader() {
  char buf[64];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string Message(const SmtpSettings& smtp, const std::string& to, const std::string& subject,
                    const std::string& body) {
  std::string data = "Date: " + DateHeader() + "\r\nTo: <" + to + ">\r\nFrom: <" + smtp.sender +
                     ">\r\nSubject: " + subject +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  // Line endings of the body as mail wants them.
  for (char c : body) {
    if (c == '\n') data += '\r';
    data += c;
  }
  data += "\r\n";
  return data;
}

// Writes the mail as <time>-<random>.eml, created new and readable by this user only.
bool WriteToOutbox(const std::string& dir, const std::string& message, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make the outbox " + dir + ": " + ec.message();
    return false;
  }
  char stamp[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  unsigned char bytes[6];
  RAND_bytes(bytes, sizeof bytes);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  std::string file = dir + "/" + stamp + "-" + suffix + ".eml";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + file + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < message.size()) {
    ssize_t n = ::write(fd, message.data() + done, message.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == message.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) {
    ::unlink(file.c_str());
    *error = "cannot write " + file;
    return false;
  }
  spdlog::info("mail written to {} (no mail server configured)", file);
  return true;
}

}  // namespace

bool SendMail(const SmtpSettings& smtp, const std::string& to, const std::string& subject,
              const std::string& body, std::string* error) {
  if (!smtp.outboxDir.empty()) return WriteToOutbox(smtp.outboxDir, Message(smtp, to, subject, body), error);
  CURL* curl = curl_easy_init();
  if (!curl) {
    *error = "curl init failed";
    return false;
  }
  std::string scheme = smtp.security == "tls" ? "smtps://" : "smtp://";
  std::string url = scheme + smtp.host + ":" + std::to_string(smtp.port);
  Upload upload;
  upload.data = Message(smtp, to, subject, body);
  std::string from = "<" + smtp.sender + ">";
  std::string rcpt = "<" + to + ">";
  curl_slist* recipients = curl_slist_append(nullptr, rcpt.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (smtp.security == "starttls") curl_easy_setopt(curl, CURLOPT_USE_SSL, CURLUSESSL_ALL);
  if (!smtp.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, smtp.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp.password.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    *error = curl_easy_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace server::signin
