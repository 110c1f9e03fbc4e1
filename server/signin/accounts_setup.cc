#include "server/signin/accounts_setup.h"

#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "server/treedb/storage.h"

namespace server::signin {
namespace {

// Reads in binary, so line endings arrive unchanged. On false, *text keeps its old value. An empty
// file succeeds and gives empty text.
bool ReadText(const std::string& file, std::string* text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

// Cuts at the first CR or LF, so Unix and Windows files give the same password: "abc\r\nnote" is
// cut at 3 and gives "abc". Text without a line break is returned whole.
std::string FirstLine(std::string text) {
  std::size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// Must run before OpenStore and before o.signin is handed to SigninService, because the database
// path, hash cost and mail password are only final here. A second call with the same options gives
// the same result.
bool Prepare(AccountsOptions& o, const std::string& dataDir, std::string* error) {
  if (o.database.empty()) o.database = dataDir + "/tree.db";
  // The cast comes before the multiplication: the largest allowed value, 4194304 KiB, is 2^32
  // bytes and would wrap to 0 in 32-bit arithmetic. The default 19456 KiB gives 19922944 bytes.
  o.signin.hashCost.memLimitBytes = static_cast<std::size_t>(o.hashMemKiB) * 1024;
  o.signin.hashCost.opsLimit = o.hashOps;
  if (!o.smtpPasswordFile.empty()) {
    std::string text;
    if (!ReadText(o.smtpPasswordFile, &text)) {
      *error = "cannot read --smtp-password-file";
      return false;
    }
    o.signin.smtp.password = FirstLine(text);
  }
  return true;
}

// Construction may throw, so both callers wrap it in a try block. The shift turns MiB into bytes:
// 64 becomes 67108864.
std::unique_ptr<treedb::TreeStore> OpenStore(const AccountsOptions& o, const treedb::Rules* rules) {
  treedb::TreeStore::Options options;
  options.maxBatch = o.maxBatch;
  options.cacheBytes = o.cacheMiB << 20;
  options.rules = rules;
  return std::make_unique<treedb::TreeStore>(treedb::MakeStorageFactory(o.database), options);
}

}  // namespace

void AddCommandLineOptions(CLI::App& app, AccountsOptions& o) {
  SigninSettings& s = o.signin;
  app.add_option("--database", o.database,
                 "tree database: a SQLite file, or postgresql://... (default: tree.db in the "
                 "data directory)")
      ->envname("DORIR29_DATABASE");
  app.add_option("--rules", o.rulesFile, "access rules file (default: the shipped rules)");
  app.add_option("--db-batch", o.maxBatch, "most writes committed in one transaction")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  app.add_option("--db-cache-mb", o.cacheMiB,
                 "memory in MiB for whole records kept in front of SQLite (0: none; never used "
                 "on PostgreSQL)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1 << 20));
  app.add_option("--google-jwks", s.googleJwks,
                 "Google's signing keys: a JWKS file or https:// address; empty disables Google "
                 "sign-in");
  app.add_option("--google-client-id", s.googleClientId, "the web client id ID tokens are for");
  app.add_option("--public-url", s.publicUrl, "address of this server in reset mails")
      ->capture_default_str();
  app.add_option("--smtp-host", s.smtp.host, "mail server")->capture_default_str();
  app.add_option("--smtp-port", s.smtp.port, "mail server port")->capture_default_str();
  app.add_option("--smtp-security", s.smtp.security, "none, starttls or tls")
      ->capture_default_str()
      ->check(CLI::IsMember({"none", "starttls", "tls"}));
  app.add_option("--smtp-sender", s.smtp.sender, "sender address of reset mails")
      ->capture_default_str();
  app.add_option("--smtp-user", s.smtp.user, "mail server user name");
  app.add_option("--smtp-password-file", o.smtpPasswordFile,
                 "file whose first line is the mail server password");
  app.add_option("--mail-outbox", s.smtp.outboxDir,
                 "write mails as .eml files to this directory instead of sending them");
  app.add_option("--access-token-seconds", s.accessTokenSeconds, "lifetime of access tokens")
      ->capture_default_str()
      ->check(CLI::Range(10, 86400));
  app.add_option("--refresh-token-seconds", s.refreshTokenSeconds, "lifetime of refresh tokens")
      ->capture_default_str()
      ->check(CLI::Range(60, 365 * 86400));
  app.add_option("--signin-per-address", s.signinPerAddressPerMinute,
                 "sign-in and sign-up attempts per minute from one address (0: no limit)")
      ->capture_default_str();
  app.add_option("--signin-per-account", s.signinPerAccountPerMinute,
                 "sign-in and sign-up attempts per minute for one e-mail (0: no limit)")
      ->capture_default_str();
  app.add_option("--reset-per-address", s.resetPerAddressPerHour,
                 "reset mails per hour from one address (0: no limit)")
      ->capture_default_str();
  app.add_option("--reset-per-account", s.resetPerAccountPerHour,
                 "reset mails per hour to one e-mail (0: no limit)")
      ->capture_default_str();
  app.add_option("--hash-mem-kib", o.hashMemKiB, "argon2id memory in KiB")
      ->capture_default_str()
      ->check(CLI::Range(8u, 4u * 1024 * 1024));
  app.add_option("--hash-ops", o.hashOps, "argon2id passes")
      ->capture_default_str()
      ->check(CLI::Range(1ull, 64ull));
  app.add_option("--hash-threads", s.hashThreads, "threads hashing passwords")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
}

// Exactly one subcommand is required, which is why three of them can share adminFile. The saved
// pointers belong to the CLI11 app, so it must still exist when RunAdminCommand asks them whether
// they were parsed.
void AddAdminCommands(CLI::App& admin, AccountsOptions& o) {
  admin.require_subcommand(1);
  o.setSettings = admin.add_subcommand("set-settings", "replace GameSettings with a JSON file");
  o.setSettings->add_option("FILE", o.adminFile, "JSON object of the settings")->required();
  o.exportCmd = admin.add_subcommand("export", "write the whole tree as JSON");
  o.exportCmd->add_option("--out", o.adminFile, "file to write (default: standard output)");
  o.importCmd = admin.add_subcommand("import", "replace the whole tree with a JSON file");
  o.importCmd->add_option("FILE", o.adminFile, "JSON object of the tree")->required();
  o.createUser = admin.add_subcommand("create-user", "make an e-mail account");
  o.createUser->add_option("--email", o.userEmail, "the account's e-mail")->required();
  o.createUser->add_option("--name", o.userName, "display name");
  o.createUser->add_option("--password-file", o.userPasswordFile,
                           "file whose first line is the password (default: standard input)");
}

int RunAdminCommand(AccountsOptions& o, const std::string& dataDir) {
  // The pointers are null if AddAdminCommands was never called. It sets all four together, so once
  // one has been found parsed the others can be dereferenced without a test.
  bool any = (o.setSettings && o.setSettings->parsed()) || (o.exportCmd && o.exportCmd->parsed()) ||
             (o.importCmd && o.importCmd->parsed()) || (o.createUser && o.createUser->parsed());
  if (!any) return -1;
  std::string error;
  if (!Prepare(o, dataDir, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  try {
    auto store = OpenStore(o, nullptr);
    if (o.exportCmd->parsed()) {
      treedb::Json tree;
      treedb::Status st = store->Export(&tree);
      if (!st.Ok()) {
        std::cerr << "export failed: " << st.message << "\n";
        return 1;
      }
      std::string text = tree.dump(2) + "\n";
      if (o.adminFile.empty()) {
        std::cout << text;
      } else {
        // The file is opened after the export has succeeded, so a failed export does not truncate
        // an existing file.
        std::ofstream out(o.adminFile, std::ios::binary | std::ios::trunc);
        // A stream that failed to open also fails the write, so this one test covers both. The
        // flush brings out errors such as a full disk before success is returned.
        if (!(out << text) || !out.flush()) {
          std::cerr << "cannot write " << o.adminFile << "\n";
          return 1;
        }
      }
      return 0;
    }
    if (o.setSettings->parsed() || o.importCmd->parsed()) {
      std::string text;
      if (!ReadText(o.adminFile, &text)) {
        std::cerr << "cannot read " << o.adminFile << "\n";
        return 1;
      }
      // With exceptions off, malformed text gives a discarded value. That is not an object, so the
      // next test rejects it along with arrays and plain numbers.
      treedb::Json value = treedb::Json::parse(text, nullptr, false);
      if (!value.is_object()) {
        std::cerr << o.adminFile << ": not a JSON object\n";
        return 1;
      }
      treedb::Status st = o.importCmd->parsed()
                              ? store->Import(std::move(value))
                              : store->AdminSet(treedb::Path{"GameSettings"}, std::move(value));
      if (!st.Ok()) {
        std::cerr << "nothing changed: " << st.message << "\n";
        return 1;
      }
      return 0;
    }
    // create-user
    std::string password;
    if (!o.userPasswordFile.empty()) {
      if (!ReadText(o.userPasswordFile, &password)) {
        std::cerr << "cannot read " << o.userPasswordFile << "\n";
        return 1;
      }
      password = FirstLine(password);
    } else {
      // getline removes the LF and FirstLine a CR before it. At end of input the password stays
      // empty and is passed on as such.
      std::getline(std::cin, password);
      password = FirstLine(password);
    }
    // Declared after the store it refers to, so it is destroyed first.
    SigninService signin(*store, o.signin);
    std::string uid = signin.CreateAccount(o.userEmail, password, o.userName, &error);
    if (uid.empty()) {
      std::cerr << "account not created: " << error << "\n";
      return 1;
    }
    std::cout << uid << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

// Every early return destroys the partly built object, so the destructor has to cope with members
// that are still null. The private constructor is why plain new is used instead of make_unique.
std::unique_ptr<AccountServices> AccountServices::Open(AccountsOptions& o,
                                                       const std::string& dataDir,
                                                       std::string* error) {
  if (!Prepare(o, dataDir, error)) return nullptr;
  std::unique_ptr<AccountServices> services(new AccountServices());
  try {
    if (!o.rulesFile.empty()) {
      std::string text;
      if (!ReadText(o.rulesFile, &text)) {
        *error = "cannot read the rules file " + o.rulesFile;
        return nullptr;
      }
      if (!treedb::Rules::Parse(text, &services->rules_, error)) {
        *error = o.rulesFile + ": " + *error;
        return nullptr;
      }
    } else {
      services->rules_ = treedb::Rules::Default();
    }
    // The store gets the address of a member. It stays valid because the object lives on the heap
    // and rules_ is declared before store_, so it is destroyed later.
    services->store_ = OpenStore(o, &services->rules_);
    services->signin_ = std::make_shared<SigninService>(*services->store_, o.signin);
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
  // The token callback captures a plain pointer, which does not keep the sign-in service alive; it
  // must not be called once that service is gone.
  SigninService* signin = services->signin_.get();
  services->tree_ = std::make_shared<treedb::TreeService>(
      *services->store_,
      [signin](std::string_view token) { return signin->VerifyAccessToken(token); });
  spdlog::info("tree database on {}", services->store_->Kind());
  return services;
}

AccountServices::~AccountServices() {
  // The sign-in service works on the store, so it is stopped while the store still exists. It is
  // null when Open failed early.
  if (signin_) signin_->Stop();
  store_.reset();  // finishes the queued writes
}

void AccountServices::Register(http::Server& server) {
  server.AddService(signin_);
  server.AddService(tree_);
}

}  // namespace server::signin
