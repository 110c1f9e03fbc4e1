// A stand-in for the Google OAuth provider, for tests: it serves an authorisation address
// (which sends the browser straight back with a code, as if the person had agreed) and a
// token address (which checks the code against its PKCE challenge and answers ID tokens
// signed with a key of the test's own). No real provider is ever contacted. Also a stand-in
// browser that follows the redirects the way the system browser would.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/native_oauth.h"
#include "server/http/server.h"
#include "server/signin/test_keys.h"

namespace platform::testing {

class StandInProvider {
 public:
  StandInProvider(const server::signin::testing::TestSigner& signer, std::string clientId);
  ~StandInProvider();
  // The addresses and client id a NativeGoogleSignIn is configured with.
  OAuthProvider Provider() const;
  std::string Url() const;

  // Who signs in at the authorisation address next.
  void SetPerson(std::string sub, std::string email, std::string name);
  // The person declines instead of agreeing.
  void SetDeclines(bool declines);
  // Opens an address as a browser would: on a thread of its own, following redirects.
  NativeGoogleSignIn::Opener Browser();
  // A browser that opens nothing (the person never comes back).
  static NativeGoogleSignIn::Opener IdleBrowser();

  int CodesIssued() const { return codesIssued_; }
  int TokensIssued() const { return tokensIssued_; }
  int Refused() const { return refused_; }

  struct Service;

 private:
  std::shared_ptr<Service> service_;
  std::unique_ptr<server::http::Server> server_;
  std::mutex browsersMutex_;
  std::vector<std::thread> browsers_;
  std::atomic<int> codesIssued_{0}, tokensIssued_{0}, refused_{0};
  friend struct Service;
};

}  // namespace platform::testing
