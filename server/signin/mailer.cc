/*
 * Builds a plain-text message in memory and hands it to an SMTP server through libcurl, blocking
 * the calling thread until the transfer ends or times out. SendMail writes headers and body into
 * one string, and curl then pulls it out in pieces through ReadUpload, which keeps its place in
 * the Upload record. Calls share no state here: the handle, recipient list and buffer belong to
 * one call.
 */
#include "server/signin/mailer.h"

#include <curl/curl.h>

#include <cstring>
#include <ctime>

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

}  // namespace

bool SendMail(const SmtpSettings& smtp, const std::string& to, const std::string& subject,
              const std::string& body, std::string* error) {
  CURL* curl = curl_easy_init();
  if (!curl) {
    *error = "curl init failed";
    return false;
  }
  std::string scheme = smtp.security == "tls" ? "smtps://" : "smtp://";
  std::string url = scheme + smtp.host + ":" + std::to_string(smtp.port);
  Upload upload;
  upload.data = "Date: " + DateHeader() + "\r\nTo: <" + to + ">\r\nFrom: <" + smtp.sender +
                ">\r\nSubject: " + subject +
                "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  // Line endings of the body as SMTP wants them.
  for (char c : body) {
    // "Hi\nBea" goes out as "Hi\r\nBea".
    if (c == '\n') upload.data += '\r';
    upload.data += c;
  }
  upload.data += "\r\n";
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
  // The connection starts in plain text and is then upgraded. CURLUSESSL_ALL makes the transfer
  // fail if the upgrade does not succeed.
  if (smtp.security == "starttls") curl_easy_setopt(curl, CURLOPT_USE_SSL, CURLUSESSL_ALL);
  if (!smtp.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, smtp.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp.password.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  // Curl keeps the pointer to this list without copying it, so it must outlive the transfer.
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    *error = curl_easy_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace server::signin
