// dorir29-sim --accounts-demo: the accounts of the game end to end on the services it would
// use (by default its own, run in-process): sign-up, the record read and saved, sign-out, a
// password reset through the outbox, and sign-in with the new password.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace app {

struct AccountsDemoOptions {
  bool run = false;
  std::string server;  // a remote dorir29-server; empty: the embedded default
};

void AddAccountsDemoOptions(CLI::App& cli, AccountsDemoOptions& options);
// Exit code: 0 when every step worked.
int RunAccountsDemo(const AccountsDemoOptions& options);

}  // namespace app
