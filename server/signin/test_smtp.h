// An SMTP sink of a test's own: aiosmtpd on a free loopback port, printing every mail it
// receives into a file the test reads.
#pragma once

#include <string>

namespace server::signin::testing {

class SmtpSink {
 public:
  SmtpSink();
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;
  int Port() const { return port_; }
  // Everything received so far.
  std::string Received() const;
  // Waits up to `seconds` for text matching "prefix...<up to whitespace>" and returns it.
  std::string WaitFor(const std::string& prefix, double seconds = 10) const;

 private:
  int port_ = 0;
  int pid_ = 0;
  std::string dir_;
};

}  // namespace server::signin::testing
