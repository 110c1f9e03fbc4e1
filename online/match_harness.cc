#include "online/match_harness.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "platform/log.h"

namespace online {

MatchHarness::MatchHarness(HarnessOptions options) : options_(std::move(options)) {
  const int count = std::max(1, options_.people + options_.idlePeople);
  for (int i = 0; i < count; ++i) {
    auto d = std::make_unique<Device>(i);
    d->acts = i < options_.people;
    d->random = platform::Random(platform::Random::Derive(options_.seed, 1000 + static_cast<std::uint64_t>(i)));
    if (options_.headless) d->headless = std::make_unique<platform::HeadlessViews>();
    d->loop.SetPostHook([w = wake_.get()] {
      {
        std::lock_guard lock(w->mutex);
        w->posted = true;
      }
      w->cv.notify_one();
    });
    d->client = std::make_unique<platform::rooms::RoomClient>(d->loop);
    d->client->SetNickName(fmt::format("Player{}", i + 1));
    MatchOptions mo;
    mo.timeScale = options_.timeScale;
    mo.match = options_.match;
    mo.seed = options_.seed;
    mo.randomSeed = platform::Random::Derive(options_.seed, static_cast<std::uint64_t>(i));
    mo.myProfile.name = fmt::format("Player{}", i + 1);
    mo.decks = options_.decks;
    mo.myProfile.avatar = i;
    mo.myProfile.experience = 100 * i + 50;
    // Seats follow the actors' order, which is the devices' order of joining.
    for (int s = 0; s < 4; ++s) mo.scripted[static_cast<std::size_t>(s)] = s < count;
    d->manager = std::make_unique<NetworkManager>(d->loop, *d->client, d->Views(), mo);
    devices_.push_back(std::move(d));
  }
}

MatchHarness::~MatchHarness() {
  for (auto& d : devices_) {
    d->manager.reset();
    if (d->client) d->client->Disconnect();
  }
}

void MatchHarness::Tick() {
  for (auto& d : devices_) {
    if (d->left) continue;
    if (options_.stalled && options_.stalled(d->index)) continue;
    d->loop.Tick();
    if (options_.onTick) options_.onTick(d->index, *d->manager);
    if (d->acts && !d->actionPending && d->manager->LocalAsk() != NetworkManager::Ask::kNone) {
      d->actionPending = true;
      const double pause = d->random.Range(options_.pauseMin, options_.pauseMax) / options_.timeScale;
      Device* dev = d.get();
      d->loop.Invoke(pause, [this, dev] {
        dev->actionPending = false;
        if (!dev->left) Act(*dev);
      });
    }
  }
}

bool MatchHarness::PumpUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Tick();
    // Frames at least every 100 us (the timers' expiry is checked in them), at once on arrival.
    std::unique_lock lock(wake_->mutex);
    wake_->cv.wait_for(lock, std::chrono::microseconds(100), [&] { return wake_->posted; });
    wake_->posted = false;
  }
  return true;
}

// A random legal choice, as the person's buttons and taps would make it.
void MatchHarness::Act(Device& d) {
  NetworkManager& m = *d.manager;
  if (options_.script && options_.script(d.index, m)) return;
  platform::Random& r = d.random;
  switch (m.LocalAsk()) {
    case NetworkManager::Ask::kNone: break;
    case NetworkManager::Ask::kBid:
      if (r.Range(0, 2) == 0) {
        m.OnClick_Bid();
      } else {
        m.OnClick_Pass();
      }
      break;
    case NetworkManager::Ask::kTrump: m.OnClick_SelectTrump(r.Range(0, 5)); break;
    case NetworkManager::Ask::kDouble:
      if (r.Range(0, 4) == 0) {
        m.OnClick_DoubleScore();
      } else {
        m.OnClick_PassDouble();
      }
      break;
    case NetworkManager::Ask::kRedouble:
      if (r.Range(0, 3) == 0) {
        m.OnClick_ReDoubleScore();
      } else {
        m.OnClick_PassDouble();
      }
      break;
    case NetworkManager::Ask::kCard: {
      if (m.SingleHandOffered() && r.Range(0, 29) == 0) {
        m.onClick_ReqestMasterForSingleHand();
        break;
      }
      if (m.ShowTrumpOffered() && r.Range(0, 1) == 0) {
        m.OnClick_ShowTrump();
        // The person looks again once the reveal is back.
        break;
      }
      const std::vector<int> cards = m.LocalPlayableCards();
      if (!cards.empty()) {
        m.TapCard(cards[static_cast<std::size_t>(r.Range(0, static_cast<int>(cards.size()) - 1))]);
      }
      break;
    }
  }
}

bool MatchHarness::Run() {
  const std::string room = fmt::format("online-{}-{}", options_.seed, options_.match);
  platform::rooms::ClientSettings settings;
  settings.url = options_.url;
  settings.pingIntervalSeconds = 0.2;
  for (auto& d : devices_) {
    d->client->SetGameVersion(kGameVersion);
    if (!d->client->Connect(settings)) {
      error_ = "cannot connect";
      return false;
    }
  }
  if (!PumpUntil([&] {
        for (auto& d : devices_) {
          if (!d->client->IsConnectedAndReady()) return false;
        }
        return true;
      }, 10)) {
    error_ = "devices did not connect";
    return false;
  }
  platform::rooms::RoomOptions ro;
  ro.MaxPlayers = 4;
  devices_[0]->client->CreateRoom(room, ro);
  if (!PumpUntil([&] { return devices_[0]->client->InRoom(); }, 10)) {
    error_ = "room not created";
    return false;
  }
  // The others join one after another, so actor numbers follow the devices' order.
  for (std::size_t i = 1; i < devices_.size(); ++i) {
    devices_[i]->client->JoinRoom(room);
    if (!PumpUntil([&] { return devices_[i]->client->InRoom(); }, 10)) {
      error_ = "join failed";
      return false;
    }
  }
  if (!PumpUntil([&] {
        for (auto& d : devices_) {
          if (d->client->CurrentRoom()->PlayerCount() != static_cast<int>(devices_.size())) return false;
        }
        return true;
      }, 10)) {
    error_ = "room not complete";
    return false;
  }
  if (options_.onDevice) {
    for (auto& d : devices_) options_.onDevice(d->index, *d->manager);
  }
  devices_[0]->manager->SetPlayersAndBots();
  const bool done = PumpUntil([&] {
    for (auto& d : devices_) {
      if (!d->left && options_.leaveWhen && options_.leaveWhen(d->index, *d->manager)) {
        d->left = true;
        d->client->Disconnect();
      }
    }
    for (auto& d : devices_) {
      if (d->left) continue;
      const bool drop = options_.dropWhen ? options_.dropWhen(*d->manager)
                                          : options_.dropMasterAt >= 0 &&
                                                d->manager->NoticesApplied() >= options_.dropMasterAt;
      if (!masterLeft_ && d->client->IsMasterClient() && drop) {
        d->left = true;
        masterLeft_ = true;
        d->client->Disconnect();
        continue;
      }
      // A master that left before any seat came leaves the seating to the next one.
      if (d->client->IsMasterClient() && d->manager->List_allNetworkPlayers().empty()) {
        d->manager->SetPlayersAndBots();
      }
      if (!d->manager->MatchOver()) return false;
    }
    return true;
  }, options_.timeoutSeconds);
  if (!done) {
    std::string where;
    for (auto& d : devices_) {
      if (d->left) continue;
      const auto& t = d->manager->Table();
      where += fmt::format(" [device {} phase {} owed {} at {:.2f} master {}]", d->index,
                           static_cast<int>(t.phase), StepName(t.owed.step), t.owed.due,
                           d->client->IsMasterClient());
    }
    error_ = "the match did not end in time:" + where;
    return false;
  }
  return true;
}

std::vector<std::string> MatchHarness::RemainingLogs() const {
  std::vector<std::string> out;
  for (const auto& d : devices_) {
    if (!d->left) out.push_back(d->manager->EventLogText());
  }
  return out;
}

}  // namespace online
