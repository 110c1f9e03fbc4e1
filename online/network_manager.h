// The device's end of an online match: every remote call goes out and comes in here. The master
// client decides (it deals, accepts or drops each request, plays for computer seats and for
// turns whose time ran out, and ends tricks, rounds and the match); every device, the master
// included, changes its table only when a notice comes back from the service, so all copies
// stay equal.
//
// What the master owes next is worked out by every device from its own copy after each notice
// (GamePlayManagerMP::owed, with its due time on the match's clock), so a device that becomes
// master performs exactly the step its predecessor still owed, once.
//
// Everything runs on the device's loop; the match clock is the service's network time, shown
// in game seconds since the match's first notice.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/connection_manager.h"
#include "online/match_calls.h"
#include "online/match_economy.h"
#include "online/room_seating.h"
#include "online/table_mp.h"
#include "online/utility_manager_mp.h"
#include "platform/loop.h"
#include "platform/random.h"
#include "platform/rooms/room_client.h"
#include "platform/views.h"
#include "table/event_log.h"

namespace online {

struct NetworkPlayer {
  int actorNumber = 0;
  std::string name;
};

struct MatchOptions {
  double timeScale = 1;   // tests: game seconds per real second, the same as the service's
  double TurnTime = 30;
  // The match's coins: the fee charged at the start, what a win and a draw pay.
  table::GameData figures{.DrawCoin = 500, .EntryCoin = 500, .WinCoin = 1000};
  SeatProfile myProfile;  // the local user's public profile (the seat is filled in)
  int avatarCount = 10;   // avatar pictures a computer seat's profile draws from
  int match = 0;          // the event log's match number and seed, the same on every device
  std::uint64_t seed = 1;
  std::array<bool, 4> scripted{};  // which seats the log names as people
  std::uint64_t randomSeed = 1;    // this device's own draws (shuffles, computer delays)
  // Tests: fixed decks (CardIndex lists, first dealt first) the master deals in turn.
  std::vector<std::array<int, 32>> decks;
  std::vector<std::string> List_BotNames{kDefaultBotNames.begin(), kDefaultBotNames.end()};
  // Hears the table's events after the event log (the terminal's narration); may be null.
  table::TableListener* listener = nullptr;
};

class NetworkManager final : public platform::rooms::RoomListener,
                             public MatchProtocol,
                             public MatchSeater {
 public:
  enum class GamePhase { Default = 0, Bidding = 1, SelectTrump = 2, Double = 3, UseCard = 4 };

  // What the local person is asked now, as the panels and the hand offer it.
  enum class Ask { kNone, kBid, kTrump, kDouble, kRedouble, kCard };

  NetworkManager(platform::Loop& loop, platform::rooms::RoomClient& client,
                 platform::Views& views, MatchOptions options, MatchEconomy* economy = nullptr);
  ~NetworkManager() override;
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  // The event log of this device (one per match).
  const std::string& EventLogText() const { return log_; }

  // Seating, on the master (RoomSeating's): the room closed, then once the service confirms it,
  // the room's people in its order, computer players after them for SetPlayersAndBots, then
  // "RPC_SetPlayerDetails". Nothing once the seats have come.
  void SetPlayers() override;
  void SetPlayersAndBots() override;
  // Every device, on the first seat announced: the waiting screen ends.
  std::function<void()> OnSeatingStarted;

  // A person's controls on the local seat.
  void OnClick_Bid();
  void OnClick_Pass();
  void OnClick_SelectTrump(int trumpIndex);
  void OnClick_DoubleScore();
  void OnClick_ReDoubleScore();
  void OnClick_PassDouble();
  void OnClick_ShowTrump();
  void Skip();
  void onClick_ReqestMasterForSingleHand();
  void TapCard(int cardIndex);

  Ask LocalAsk() const;
  // The cards the local seat may tap now (CardIndex values), for the scripts.
  std::vector<int> LocalPlayableCards() const;
  bool SingleHandOffered() const { return singleHandOffered_; }
  bool ShowTrumpOffered() const { return showTrumpOffered_; }

  // Tests: hears every request the master decides on, and whether it was accepted.
  std::function<void(const Message&, int sender, bool accepted)> OnRequestDecided;

  // Test seam: sends a raw call as this device would (forged or out-of-turn requests).
  void SendRaw(const std::string& method, platform::rooms::CallTarget target,
               const std::vector<platform::rooms::Value>& args);

  bool MatchOver() const { return table_.rewardTeam >= 0; }
  const GamePlayManagerMP& Table() const { return table_; }
  // The table's animation; made only when the views are watched.
  UtilityManagerMP* Presentation() { return presentation_.get(); }
  int myIndexInList = -1;
  const std::vector<NetworkPlayer>& List_allNetworkPlayers() const { return players_; }
  GamePhase GameState = GamePhase::Default;
  double Timer = 0;
  double TurnTimeIncrementValue = 0;
  // Notices applied, requests accepted and dropped, as counted here (tests and figures).
  long long NoticesApplied() const { return noticesApplied_; }
  long long RequestsAccepted() const { return accepted_; }
  long long CallsDropped() const { return dropped_; }
  // Real seconds from each of the local person's requests to its notice (figures).
  const std::vector<double>& RequestLatencies() const { return latencies_; }
  // Real seconds this device spent on the calls that reached it: reading, applying and the
  // calls it sent in answer (figures).
  double HandlingSeconds() const { return handlingSeconds_; }

  // Room events.
  void OnCall(const std::string& method, int senderActor,
              const std::vector<platform::rooms::Value>& args) override;
  void OnMasterClientSwitched(const platform::rooms::PlayerInfo& newMaster) override;
  void OnPlayerLeftRoom(const platform::rooms::PlayerInfo& player) override;
  void PlayerLeftRoom(int actorNumber) override;

 private:
  bool IsMaster() const { return client_.IsMasterClient(); }
  double GameNow() const;
  void Send(const Message& m);
  void SetTimer();
  void ReadTimer(GamePhase phase, int seat);
  int ActorOf(int seat) const;
  bool IsComputer(int seat) const;
  bool OwnsSeat(int actor, int seat) const;

  void ApplyNotice(const Message& m, int sender, double T);
  void HandleRequest(const Message& m, int sender);
  bool Accept(int seat);
  void Accepted(const Message& m, int sender);
  void ClearAccepted(int seat) {
    if (seat >= 0) acceptedSeat_[static_cast<std::size_t>(seat)] = false;
  }
  void ScheduleOwed();
  void PerformOwed(std::uint64_t generation);
  void AutoTurn(int seat);
  void Frame(double dt);
  void ExpireTurn();
  void UpdateViews();

  platform::Loop& loop_;
  platform::rooms::RoomClient& client_;
  platform::Views& views_;
  MatchOptions options_;
  LoggingMatchEconomy defaultEconomy_;
  MatchEconomy* economy_;
  platform::Random random_;
  RoomSeating seating_;
  platform::TimerGroup timers_;
  platform::Loop logClock_{platform::Loop::ClockKind::kVirtual};
  std::string log_;
  table::EventLog eventLog_{logClock_, log_};
  std::unique_ptr<table::ListenerTee> tee_;
  GamePlayManagerMP table_;
  std::unique_ptr<UtilityManagerMP> presentation_;
  std::unique_ptr<table::ListenerTee> withPresentation_;  // the log, then the presentation
  std::vector<NetworkPlayer> players_;
  // A departed player's seat is played as a computer seat from its next decision on: the one it
  // left during is the timer's. `decision` is that decision's number, or -1.
  struct Departure {
    int actor = 0;
    long long decision = -1;
  };
  std::vector<Departure> departed_;
  long long decisions_ = 0;  // timed decisions opened so far, counted alike on every device
  double matchStart_ = -1;  // network time of the match's first notice
  double lastT_ = 0;
  std::uint64_t owedGeneration_ = 0;
  std::uint64_t performedGeneration_ = 0;
  platform::TimerId owedTimer_ = 0;
  std::array<bool, 4> acceptedSeat_{};  // accepted, outcome not back yet
  bool revealAccepted_ = false;
  bool awaitingReveal_ = false;  // the local person asked for the reveal; it is not back yet
  int timedSeat_ = -1;
  int expiredSeat_ = -1;  // the seat whose card this master plays because its time ran out
  bool localRequested_ = false;  // the local seat has sent its answer to the open question
  bool singleHandOffered_ = false;
  bool showTrumpOffered_ = false;
  bool tapsBlocked_ = false;
  int botPreferredTrump_ = 4;
  long long noticesApplied_ = 0, accepted_ = 0, dropped_ = 0;
  double requestSentAt_ = -1;  // steady seconds of the local request waiting for its notice
  std::vector<double> latencies_;
  double handlingSeconds_ = 0;
  void HandleCall(const std::string& method, int senderActor,
                  const std::vector<platform::rooms::Value>& args);
  void RequestSent();
  void RequestAnswered();
  platform::Loop::FrameId frame_ = 0;
  double ringAccumulator_ = 0;
  // Views.
  platform::ViewId PanelBid_ = platform::kNoView, PanelSelectTrump_ = platform::kNoView,
                   PanelDouble_ = platform::kNoView, PanelReDouble_ = platform::kNoView,
                   PanelShowTrump_ = platform::kNoView, BtnSingleHand_ = platform::kNoView,
                   PanelSingleHand_ = platform::kNoView, ObjChoosingTrump_ = platform::kNoView,
                   Panel7thTrump_ = platform::kNoView, PanelRoundWinner_ = platform::kNoView,
                   PanelGameWinner_ = platform::kNoView,
                   PanelWaitingForOtherPlayers_ = platform::kNoView;
  int ringSeat_ = -1, ringSeat2_ = -1;
};

}  // namespace online
