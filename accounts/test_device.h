// One device of a test: its own settings file, credential file, views and loop, with the
// sign-in screen and the database operations against a real dorir29-server.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/authentication.h"
#include "accounts/user_database.h"
#include "platform/cloud/auth.h"
#include "platform/cloud/database.h"
#include "platform/credential_store.h"
#include "platform/headless_views.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/settings.h"

namespace accounts::testing {

// Runs the loop until pred holds or `seconds` of real time pass.
template <typename Pred>
bool RunUntil(platform::Loop& loop, Pred pred, double seconds = 15) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred() && std::chrono::steady_clock::now() < end) {
    loop.Advance();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Lines written to the log while it lives.
class LogCapture {
 public:
  LogCapture() { platform::SetLogObserver(&LogCapture::Observe, this); }
  ~LogCapture() { platform::SetLogObserver(nullptr, nullptr); }
  bool Contains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  // Lines come from the I/O threads too.
  static void Observe(platform::LogLevel, std::string_view line, void* self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->mutex_);
    capture->lines_.emplace_back(line);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct DeviceOptions {
  std::string url;
  platform::GoogleAccountFacility* google = nullptr;
  platform::cloud::HttpTimeouts timeouts{3, 5};
  bool online = true;
  bool deleteKey = false;
};

// The files of a device outlive its run: a second Device on the same directory is the next
// start of the game.
class Device {
 public:
  Device(const std::string& dir, DeviceOptions options)
      : settings(std::filesystem::path(dir) / "settings.json"),
        credentials(std::filesystem::path(dir) / "credentials.json"),
        random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())),
        database(loop, settings, data, random),
        auth(loop, options.url, options.timeouts),
        db(loop, options.url, auth.GetSession(), options.timeouts),
        online(options.online),
        screen(Authentication::Services{loop, views, settings, credentials, database, data, auth,
                                        db, options.google, [this] { return online; }},
               Authentication::Options{options.deleteKey, "web-client"}) {
    database.hooks.LoadScene = [this](int scene) { scenes.push_back(scene); };
    database.hooks.OnReferralSuccess = [this] { referrals.push_back(true); };
    database.hooks.OnReferralFail = [this] { referrals.push_back(false); };
    database.hooks.SendGameKey = [this](const std::string& key) { sentKeys.push_back(key); };
  }
  void AttachGoogle(platform::GoogleAccountFacility* google) {
    screen.UseGoogle(google);
    database.hooks.SignOutGoogle = [google] { google->SignOut(); };
  }
  bool Visible(platform::ViewId view) const { return views.Visible(view); }
  std::string ErrorText() const {
    return views.Visible(screen.PanelError) ? views.Get(screen.TxtErrorMsg).text : std::string();
  }
  bool InMainMenu() const { return !scenes.empty() && scenes.back() == kMainMenuScene; }
  // Until the main menu is loaded.
  bool AwaitMainMenu(double seconds = 15) {
    return RunUntil(loop, [this] { return InMainMenu(); }, seconds);
  }
  void HideError() { views.SetActive(screen.PanelError, false); }
  // Until the error panel shows, or the processing and loading panels are both down.
  bool AwaitSettled(double seconds = 15) {
    return RunUntil(loop, [this] {
      return Visible(screen.PanelError) || InMainMenu() ||
             (!Visible(screen.PanelProcessing) && !Visible(screen.PanelLoading));
    }, seconds);
  }

  platform::Loop loop;
  platform::HeadlessViews views;
  platform::DeviceSettings settings;
  platform::FileCredentialStore credentials;
  platform::Random random;
  GameDataManagerMP data;
  UserDatabase database;
  platform::cloud::AuthClient auth;
  platform::cloud::Database db;
  bool online;
  Authentication screen;
  std::vector<int> scenes;
  std::vector<bool> referrals;
  std::vector<std::string> sentKeys;
};

}  // namespace accounts::testing
