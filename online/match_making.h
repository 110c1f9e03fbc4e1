// The random-match screen: it picks the entry amount that fits the player's coins (with the
// house cut on what a win or a draw pays), connects and searches a room of that amount, counts
// the wait in steps of about a second with an estimated wait on screen, and on the room's
// master starts the match once four players are in or fills the seats with computer players
// when the wait is over. It reaches the service and the seating through the two small
// interfaces below, so it can be run alone as well as against the room service.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/game_data_manager.h"
#include "online/connection_manager.h"
#include "online/room_seating.h"
#include "online/seating.h"
#include "platform/loop.h"
#include "platform/random.h"
#include "platform/rooms/room_client.h"
#include "platform/views.h"
#include "table/records.h"

namespace online {

// The entry amounts on offer, in this order.
inline constexpr std::array<int, 10> kEntryAmounts = {500,   2000,   5000,   10000,   25000,
                                                      50000, 100000, 250000, 1000000, 10000000};
inline constexpr int kStartEWT = 25;  // on a device that joined a room someone else made
inline constexpr int kCreatorEWTLeast = 15;
inline constexpr int kCreatorEWTMost = 24;
inline constexpr float kWaitStepSeconds = 1.0f;

inline constexpr std::string_view kWaitPrefixEnglish = "Estimated Wait Time : ";
inline constexpr std::string_view kWaitPrefixHindi = "AnumanIt p[tI=a smy ";
inline constexpr std::string_view kAllPlayersReadyLine = "All Players Are Ready";

// The largest amount strictly below a quarter of the coins (truncated), or the first amount
// when none is.
int ChooseEntryCoins(int coins, std::span<const int> amounts = kEntryAmounts);
// (rakePercentage / 100) times amount in single precision, truncated toward zero. A percentage
// outside 0 to 100 (the remote settings are typed by hand) is held to that range, so a win
// never pays more than the pot nor less than nothing.
int HouseCut(int amount, float rakePercentage);
// The figures of a random match of this entry: the fee, the win (twice the fee less the cut)
// and the draw (the fee less the cut). The experience figures of `base` are kept.
table::GameData RandomMatchFigures(int entryCoins, float rakePercentage, table::GameData base);
// Whole seconds left of the estimated wait, 0 once it is over.
int EstimatedWaitSeconds(int ewt, float waitTime);
// The estimated-wait text in the language (0 English, any other Hindi).
std::string EstimatedWaitText(int ewt, float waitTime, int language);

// What the screen needs of the room service.
class MatchService {
 public:
  virtual ~MatchService() = default;
  virtual void ConnectToServer() = 0;
  virtual void JoinRoom() = 0;
  virtual bool IsConnected() const = 0;
  virtual bool InRoom() const = 0;
  virtual bool IsMasterClient() const = 0;
  virtual int PlayerCount() const = 0;
};

class MatchMaking {
 public:
  struct Hooks {
    std::function<void(int)> LoadScene = [](int) {};  // by build index
    std::function<void()> ShowBanner = [] {};
    std::function<void()> HideBanner = [] {};
  };

  MatchMaking(platform::Loop& loop, platform::Views& views, MatchService& service,
              MatchSeater& seater, accounts::GameDataManagerMP& data, platform::Random& random);
  ~MatchMaking();
  MatchMaking(const MatchMaking&) = delete;
  MatchMaking& operator=(const MatchMaking&) = delete;

  float WaitTime = 0;
  float TimeCounter = 0;
  bool RunTimer = true;
  int EWT = kStartEWT;
  std::array<int, 10> EntryAmount = kEntryAmounts;
  int EntryCoins = kEntryAmounts[0];
  int LanguageIndex = 0;
  // Tests only: game seconds per real second of the waiting count.
  double TimeScale = 1;
  Hooks hooks;

  // The scene starts: the entry amount, then back to the menu when the coins do not reach the
  // first amount, or connect (which searches or creates the room) and start waiting.
  void Start();
  void SetEntryCoinsAmount();
  int GetEntryCoinAmount() const { return EntryCoins; }
  void JoinRoom() { service_.JoinRoom(); }
  // The master's check, once per step.
  void AreAllPlayerReady();
  // This device created the room it is in.
  void OnCreatedRoom();
  // The per-frame work; `seconds` since the previous frame.
  void Update(double seconds);
  // Seating has begun ("RPC_AddPlayerInList" arrived): the view goes and the waiting ends on
  // every device, so a device that becomes master later never seats the match again.
  void OnSeatingStarted();
  bool Waiting() const { return frame_ != 0; }

  platform::ViewId PanelMatchMaking = platform::kNoView;
  platform::ViewId TxtEstimatedWaitTime = platform::kNoView;

 private:
  void StopFrames();
  void ShowEstimatedWait();

  platform::Loop& loop_;
  platform::Views& views_;
  MatchService& service_;
  MatchSeater& seater_;
  accounts::GameDataManagerMP& data_;
  platform::Random& random_;
  platform::Loop::FrameId frame_ = 0;
};

// ---- Bindings to the room service ----

// MatchService over the connection manager and its room client. It tells the connection
// manager the chosen entry amount, and the screen when this device created its room.
class RoomMatchService final : public MatchService, public platform::rooms::RoomListener {
 public:
  explicit RoomMatchService(ConnectionManager& connection);
  ~RoomMatchService() override;
  RoomMatchService(const RoomMatchService&) = delete;
  RoomMatchService& operator=(const RoomMatchService&) = delete;

  // Binds the screen: its entry amount for the search, its creation event.
  void Attach(MatchMaking& screen);

  void ConnectToServer() override { connection_.ConnectToServer(); }
  void JoinRoom() override { connection_.JoinRoom(); }
  bool IsConnected() const override;
  bool InRoom() const override;
  bool IsMasterClient() const override;
  int PlayerCount() const override;

  void OnCreatedRoom() override;

 private:
  ConnectionManager& connection_;
  MatchMaking* screen_ = nullptr;
};

}  // namespace online
