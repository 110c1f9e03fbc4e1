#include "app/accounts_demo.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "accounts/authentication.h"
#include "accounts/user_database.h"
#include "platform/cloud/auth.h"
#include "platform/cloud/database.h"
#include "platform/cloud/http_worker.h"
#include "platform/credential_store.h"
#include "platform/headless_views.h"
#include "platform/local_services.h"
#include "platform/locale.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A device of its own in a scratch directory, so the demo leaves the player's settings and
// credentials alone; the services and their data are the real default.
struct DemoDevice {
  DemoDevice(const fs::path& dir, const std::string& url)
      : settings(dir / "settings.json"),
        credentials(dir / "credentials.json"),
        random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())),
        database(loop, settings, data, random),
        auth(loop, url, accounts::kServiceTimeouts),
        db(loop, url, auth.GetSession(), accounts::kServiceTimeouts),
        screen(accounts::Authentication::Services{loop, views, settings, credentials, database,
                                                  data, auth, db, nullptr,
                                                  [url] { return platform::NetworkReachable(url); }},
               accounts::Authentication::Options{}) {
    database.hooks.LoadScene = [this](int scene) { this->scene = scene; };
  }
  // Runs the loop until pred holds; false after `seconds`.
  template <class Pred>
  bool Until(Pred pred, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < end) {
      loop.Advance();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }
  std::string Error() const {
    return views.Visible(screen.PanelError) ? views.Get(screen.TxtErrorMsg).text : std::string();
  }
  bool AwaitMenu() {
    return Until([&] { return scene == accounts::kMainMenuScene || !Error().empty(); }) &&
           scene == accounts::kMainMenuScene;
  }

  platform::Loop loop;
  platform::HeadlessViews views;
  platform::DeviceSettings settings;
  platform::FileCredentialStore credentials;
  platform::Random random;
  accounts::GameDataManagerMP data;
  accounts::UserDatabase database;
  platform::cloud::AuthClient auth;
  platform::cloud::Database db;
  accounts::Authentication screen;
  int scene = -1;
};

int Fail(const std::string& step, const std::string& why) {
  fmt::print(stderr, "accounts demo: {} failed: {}\n", step, why);
  return 1;
}

// The newest .eml in the outbox that is not in `before`, waited for a few seconds.
std::string NewMail(const fs::path& outbox, const std::vector<fs::path>& before) {
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(outbox, ec)) {
      if (e.path().extension() == ".eml" &&
          std::find(before.begin(), before.end(), e.path()) == before.end()) {
        return e.path().string();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

std::vector<fs::path> Mails(const fs::path& outbox) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(outbox, ec)) out.push_back(e.path());
  return out;
}

}  // namespace

void AddAccountsDemoOptions(CLI::App& cli, AccountsDemoOptions& options) {
  cli.add_flag("--accounts-demo", options.run,
               "sign up, save the record, sign out, reset the password through the outbox and "
               "sign in again, on the game's own services");
  cli.add_option("--server", options.server,
                 "with --accounts-demo: a dorir29-server to use instead of the game's own");
}

int RunAccountsDemo(const AccountsDemoOptions& options) {
  platform::SetLogLevel(platform::LogLevel::kWarn);
  platform::LocalServices::Options where;
  where.serverUrl = options.server;
  std::string error;
  auto services = platform::LocalServices::Open(where, &error);
  if (!services) return Fail("starting the services", error);
  const char* kinds[] = {"a remote server", "the game's own, started here",
                         "the game's own, run by another copy"};
  fmt::print("services: {} ({})\n", services->Url(), kinds[static_cast<int>(services->GetKind())]);

  char pattern[] = "/tmp/dorir29-demo-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return Fail("making a scratch device", "mkdtemp");
  const fs::path deviceDir = pattern;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{deviceDir};

  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::string email = fmt::format("demo-{}-{}@example.invalid", stamp, getpid());
  const std::string password = std::to_string(stamp) + "-first";
  const std::string newPassword = std::to_string(stamp) + "-second";
  std::string uid;
  {
    DemoDevice d(deviceDir, services->Url());
    d.screen.Start();
    if (!d.Until([&] { return d.screen.ServicesReady() && !d.views.Visible(d.screen.PanelLoading); })) {
      return Fail("reaching the services", "no answer");
    }
    d.screen.IF_SignUp_Email.text = email;
    d.screen.IF_SignUp_Name.text = "Demo Player";
    d.screen.IF_SignUp_Password.text = password;
    d.screen.IF_SignUp_cPassword.text = password;
    d.screen.SignUp();
    if (!d.AwaitMenu()) return Fail("sign-up", d.Error());
    uid = d.database.PlayerID;
    fmt::print("signed up: {} as \"{}\", user id {}, referral code {}, coins {}\n", email,
               d.data.UserData.UserName, uid, d.data.UserData.MyReferralCode,
               d.database.GetChipsByFormate(d.data.UserData.Coins));

    // A daily bonus: the coins, a transaction and the whole record saved.
    d.data.UserData.Coins += 1000;
    d.database.Write_Transaction_InDB(1000, "Deposit", "Daily Bonus", platform::ShortDateToday());
    std::optional<accounts::User> stored;
    d.database.RefUsers.Child(uid).GetValueAsync(
        [&](const platform::cloud::DbResult& r, const platform::cloud::DataSnapshot& s) {
          accounts::User u;
          if (!r.Ok || !accounts::ReadUser(s.GetRawJsonValue(), &u).Ok()) u = accounts::User{};
          stored = u;
        });
    if (!d.Until([&] { return stored.has_value(); }) || stored->Coins != 6000 ||
        stored->myTransactions.size() != 1) {
      return Fail("saving the record", "the stored record does not show the bonus");
    }
    fmt::print("record saved: coins {}, transactions {}\n", stored->Coins,
               stored->myTransactions.size());

    // Sign-out, as the main menu does it.
    d.settings.DeleteKey(accounts::kLoginTypeKey);
    d.settings.Save();
    d.auth.SignOut();
    fmt::print("signed out\n");
  }

  // The next start of the game on this device shows the choices; the password is forgotten.
  DemoDevice d(deviceDir, services->Url());
  d.screen.Start();
  if (!d.Until([&] { return d.screen.ServicesReady() && !d.views.Visible(d.screen.PanelLoading); })) {
    return Fail("starting again", "no answer");
  }
  const fs::path outbox = services->GetKind() == platform::LocalServices::Kind::kRemote
                              ? fs::path()
                              : platform::DataDir() / "outbox";
  const auto before = Mails(outbox);
  d.screen.IF_ForgotpassEmail_Password.text = email;
  d.screen.OnClick_ForgotPassword();
  if (!d.Until([&] { return d.views.Visible(d.screen.PanelAlert) || !d.Error().empty(); }) ||
      !d.Error().empty()) {
    return Fail("asking for reset mail", d.Error());
  }
  if (outbox.empty()) {
    fmt::print("reset mail sent by the remote server; the demo stops here\n");
    return 0;
  }
  const std::string mailFile = NewMail(outbox, before);
  std::string mail;
  if (mailFile.empty() || !platform::ReadFile(mailFile, &mail)) {
    return Fail("finding the reset mail", "nothing new in " + outbox.string());
  }
  std::size_t at = mail.find("/auth/reset?token=");
  if (at == std::string::npos) return Fail("reading the reset mail", mailFile);
  std::size_t end = mail.find_first_of("\r\n", at);
  const std::string token = mail.substr(at + 18, end - at - 18);
  fmt::print("reset mail: {}\n", mailFile);
  platform::cloud::HttpWorker http;
  std::optional<platform::cloud::HttpResult> answer;
  http.Run([&](platform::cloud::HttpWorker& w) {
    answer = w.Perform({"POST", services->Url() + "/auth/reset",
                        "token=" + platform::cloud::EscapeSegment(token) +
                            "&password=" + platform::cloud::EscapeSegment(newPassword) +
                            "&confirm=" + platform::cloud::EscapeSegment(newPassword),
                        {{"Content-Type", "application/x-www-form-urlencoded"}}});
  });
  if (!d.Until([&] { return answer.has_value(); }) || answer->status != 200) {
    return Fail("resetting the password", answer ? std::to_string(answer->status) : "no answer");
  }
  fmt::print("password reset through the page of the mail\n");

  d.screen.IF_Signin_Email.text = email;
  d.screen.IF_Signin_Password.text = password;
  d.screen.OnClick_SignIn();
  if (d.AwaitMenu()) return Fail("refusing the old password", "it still signs in");
  d.views.SetActive(d.screen.PanelError, false);
  d.screen.IF_Signin_Password.text = newPassword;
  d.screen.OnClick_SignIn();
  if (!d.AwaitMenu()) return Fail("sign-in with the new password", d.Error());
  if (d.database.PlayerID != uid || d.data.UserData.Coins != 6000) {
    return Fail("reading the record", "not the record saved before");
  }
  fmt::print("signed in with the new password: record read, coins {}, transactions {}\n",
             d.database.GetChipsByFormate(d.data.UserData.Coins),
             d.data.UserData.myTransactions.size());
  fmt::print("accounts demo: ok\n");
  return 0;
}

}  // namespace app
