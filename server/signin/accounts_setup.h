// Wiring of the sign-in service and the tree database into dorir29-server: their command-line
// options, the `admin` subcommands, and the services themselves.
#pragma once

#include <memory>
#include <string>

#include "server/http/server.h"
#include "server/signin/signin_service.h"
#include "server/treedb/tree_service.h"
#include "server/treedb/tree_store.h"

namespace CLI {
class App;
}

namespace server::signin {

struct AccountsOptions {
  // A SQLite file, or a postgresql:// URI; empty: tree.db in the data directory.
  std::string database;
  // Access rules; empty: the rules shipped with the server.
  std::string rulesFile;
  std::size_t maxBatch = 1024;
  // Memory for whole user records kept in front of SQLite; 0 turns it off.
  std::size_t cacheMiB = 64;
  SigninSettings signin;
  std::string smtpPasswordFile;
  unsigned hashMemKiB = 19 * 1024;
  unsigned long long hashOps = 2;

  // Filled by the admin subcommands.
  CLI::App* setSettings = nullptr;
  CLI::App* exportCmd = nullptr;
  CLI::App* importCmd = nullptr;
  CLI::App* createUser = nullptr;
  std::string adminFile;
  std::string userEmail;
  std::string userName;
  std::string userPasswordFile;
};

void AddCommandLineOptions(CLI::App& app, AccountsOptions& options);
void AddAdminCommands(CLI::App& admin, AccountsOptions& options);
// Runs the admin subcommand that was given: its exit code, or -1 when none was given.
int RunAdminCommand(AccountsOptions& options, const std::string& dataDir);

// The two services over one store. Destroy it before the http::Server it was registered with
// (declare it after the server): it finishes the work in hand first.
class AccountServices {
 public:
  static std::unique_ptr<AccountServices> Open(AccountsOptions& options,
                                               const std::string& dataDir, std::string* error);
  ~AccountServices();
  void Register(http::Server& server);
  treedb::TreeStore& Store() { return *store_; }
  SigninService& Signin() { return *signin_; }

 private:
  AccountServices() = default;
  treedb::Rules rules_;
  std::unique_ptr<treedb::TreeStore> store_;
  std::shared_ptr<SigninService> signin_;
  std::shared_ptr<treedb::TreeService> tree_;
};

}  // namespace server::signin
