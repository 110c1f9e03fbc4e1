// Outgoing mail over SMTP through libcurl.
#pragma once

#include <string>

namespace server::signin {

struct SmtpSettings {
  std::string host = "127.0.0.1";
  int port = 25;
  // "none", "starttls" (required) or "tls" (SMTPS).
  std::string security = "none";
  std::string sender = "no-reply@dorir29.invalid";
  std::string user;
  std::string password;  // never logged
  // When set, mails are not sent: each is written to this directory as a .eml file (mode
  // 0600, as reset links in it are secrets), for a server with no mail server to reach.
  std::string outboxDir;
};

// Sends a plain-text mail; blocks until the server accepted it (or the outbox file is on
// disk). `to` must already be a valid address without line breaks. False with a reason on
// failure.
bool SendMail(const SmtpSettings& smtp, const std::string& to, const std::string& subject,
              const std::string& body, std::string* error);

}  // namespace server::signin
