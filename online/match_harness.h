// Whole online matches with several devices in one process against a running room service:
// each device has its own loop, room connection and copy of the table. Seats are people who
// act (a random legal choice after a random pause), people who never act (their timers play),
// and computer players. Used by the tests and by dorir29-sim --online.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "online/network_manager.h"
#include "platform/headless_views.h"
#include "platform/loop.h"
#include "platform/rooms/room_client.h"

namespace online {

struct HarnessOptions {
  std::string url;
  int people = 2;            // devices whose person acts
  int idlePeople = 0;        // devices whose person never acts
  double timeScale = 1;      // the service's; every device waits as much shorter
  std::uint64_t seed = 1;
  int match = 0;
  int dropMasterAt = -1;     // the master's device leaves after this many notices (-1 never)
  double timeoutSeconds = 60;  // real seconds for the whole match
  bool headless = false;     // record the views (tests); otherwise nobody looks
  double pauseMin = 0.3, pauseMax = 4.0;  // a person's thinking time, game seconds
  // Called once per device after it is made, before the match starts (tests: forged calls).
  std::function<void(int device, NetworkManager&)> onDevice;
  // Every tick of every device still in the match (tests: forged calls).
  std::function<void(int device, NetworkManager&)> onTick;
  // While this holds for a device, its loop is not run: what arrives waits, as on a device
  // that the system starves (tests: a master that sees its timers late).
  std::function<bool(int device)> stalled;
  // A person's own choice in place of the random one: true when it acted.
  std::function<bool(int device, NetworkManager&)> script;
  // The master's device leaves the first time this holds on it (instead of dropMasterAt).
  std::function<bool(const NetworkManager&)> dropWhen;
  // Any device leaves the first time this holds on it (tests: a player who goes mid-match).
  std::function<bool(int device, const NetworkManager&)> leaveWhen;
  std::vector<std::array<int, 32>> decks;  // fixed decks, dealt in turn by whoever is master
};

class MatchHarness {
 public:
  struct Device {
    explicit Device(int index) : index(index) {}
    int index;
    platform::Loop loop{platform::Loop::ClockKind::kReal};
    std::unique_ptr<platform::HeadlessViews> headless;
    platform::NullViews nullViews;
    std::unique_ptr<platform::rooms::RoomClient> client;
    std::unique_ptr<NetworkManager> manager;
    bool acts = false;
    bool left = false;
    bool actionPending = false;
    platform::Random random{1};
    platform::Views& Views() { return headless ? static_cast<platform::Views&>(*headless) : nullViews; }
  };

  explicit MatchHarness(HarnessOptions options);
  ~MatchHarness();

  // Plays the match; false (with Error()) when it did not end on every remaining device in time.
  bool Run();
  // Runs every device's loop until `done` holds or `seconds` of real time pass.
  bool PumpUntil(const std::function<bool()>& done, double seconds);

  const std::string& Error() const { return error_; }
  std::vector<std::unique_ptr<Device>>& Devices() { return devices_; }
  // The logs of the devices still in the match at its end.
  std::vector<std::string> RemainingLogs() const;
  bool MasterLeft() const { return masterLeft_; }

 private:
  void Act(Device& d);
  void Tick();

  HarnessOptions options_;
  // Wakes the pump as soon as any device's connection posts to its loop. Declared before the
  // devices, so it outlives their I/O threads.
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    bool posted = false;
  };
  std::unique_ptr<Wake> wake_ = std::make_unique<Wake>();
  std::vector<std::unique_ptr<Device>> devices_;
  std::string error_;
  bool masterLeft_ = false;
};

}  // namespace online
