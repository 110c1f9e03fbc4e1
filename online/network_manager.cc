#include "online/network_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/log.h"
#include "table/computer_play.h"
#include "table/rules.h"

namespace online {

namespace {
// Today in the device's short date form, as the game record shows it.
std::string ShortDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  return std::strftime(text, sizeof text, "%x", &local) > 0 ? std::string(text) : std::string();
}
}  // namespace

using platform::rooms::CallTarget;
using platform::rooms::Value;
using table::NextSeat;
using table::PartnerOf;
using table::PreviousSeat;

NetworkManager::NetworkManager(platform::Loop& loop, platform::rooms::RoomClient& client,
                               platform::Views& views, MatchOptions options,
                               MatchEconomy* economy)
    : loop_(loop), client_(client), views_(views), options_(std::move(options)),
      economy_(economy ? economy : &defaultEconomy_), random_(options_.randomSeed),
      seating_(client, random_, options_.List_BotNames), timers_(loop) {
  client_.AddListener(this);
  if (views_.Watched()) {
    const auto make = [&](std::string_view name) {
      const platform::ViewId id = views_.Create(name, platform::kNoView, platform::Space::kCanvas);
      views_.SetActive(id, false);
      return id;
    };
    PanelBid_ = make("PanelBid");
    PanelSelectTrump_ = make("PanelSelectTrump");
    PanelDouble_ = make("PanelDouble");
    PanelReDouble_ = make("PanelReDouble");
    PanelShowTrump_ = make("PanelShowTrump");
    BtnSingleHand_ = make("BtnSingleHand");
    PanelSingleHand_ = make("PanelSingleHand");
    ObjChoosingTrump_ = make("ObjChoosingTrump");
    Panel7thTrump_ = make("Panel7thTrump");
    PanelRoundWinner_ = make("PanelRoundWinner");
    PanelGameWinner_ = make("PanelGameWinner");
    PanelWaitingForOtherPlayers_ = make("PanelWaitingForOtherPlayers");
    views_.SetActive(PanelWaitingForOtherPlayers_, true);
    presentation_ = std::make_unique<UtilityManagerMP>(loop_, views_, table_, myIndexInList,
                                                       options_.timeScale, options_.TurnTime);
  }
  // The table's events go to the log, then the presentation, then the owner's listener.
  table_.listener = &eventLog_;
  if (presentation_) {
    withPresentation_ = std::make_unique<table::ListenerTee>(eventLog_, *presentation_);
    table_.listener = withPresentation_.get();
  }
  if (options_.listener != nullptr) {
    tee_ = std::make_unique<table::ListenerTee>(*table_.listener, *options_.listener);
    table_.listener = tee_.get();
  }
  frame_ = loop_.OnFrame([this](double dt) { Frame(dt); });
}

NetworkManager::~NetworkManager() {
  loop_.RemoveFrame(frame_);
  client_.RemoveListener(this);
}

double NetworkManager::GameNow() const {
  return matchStart_ < 0 ? 0.0 : client_.NetworkTime() - matchStart_;
}

void NetworkManager::Send(const Message& m) {
  const CallSpec& spec = SpecOf(m.call);
  client_.Call(std::string(spec.name), spec.target, Encode(m));
}

void NetworkManager::SendRaw(const std::string& method, CallTarget target,
                             const std::vector<Value>& args) {
  client_.Call(method, target, args);
}

int NetworkManager::ActorOf(int seat) const {
  return seat >= 0 && seat < static_cast<int>(players_.size())
             ? players_[static_cast<std::size_t>(seat)].actorNumber
             : 0;
}

bool NetworkManager::IsComputer(int seat) const {
  const int actor = ActorOf(seat);
  if (actor < 0) return true;
  for (const Departure& d : departed_) {
    if (d.actor == actor) return d.decision != decisions_;
  }
  return false;
}

bool NetworkManager::OwnsSeat(int actor, int seat) const {
  return actor == ActorOf(seat) || actor == client_.LocalActorNumber();
}

// ---- Timers ----

void NetworkManager::SetTimer() {
  Timer = client_.NetworkTime();
  client_.SetRoomProperties({{"Timer", Value(Timer)}});
}

void NetworkManager::ReadTimer(GamePhase phase, int seat) {
  ++decisions_;
  const platform::rooms::RoomInfo* room = client_.CurrentRoom();
  if (room) {
    auto it = room->CustomProperties.find("Timer");
    if (it != room->CustomProperties.end()) Timer = it->second.AsDouble();
  }
  GameState = phase;
  timedSeat_ = seat;
  TurnTimeIncrementValue = 0;
}

void NetworkManager::Frame(double dt) {
  if (GameState != GamePhase::Default) {
    TurnTimeIncrementValue = client_.NetworkTime() - Timer;
    ringAccumulator_ += dt * options_.timeScale;
    if (ringAccumulator_ >= 0.02) {
      ringAccumulator_ = 0;
      UpdateViews();
    }
    if (IsMaster() && TurnTimeIncrementValue >= options_.TurnTime) ExpireTurn();
  }
}

void NetworkManager::UpdateViews() {
  if (presentation_) presentation_->UpdateRings(TurnTimeIncrementValue);
}

// Acts only for the seat whose time ran out: a decision that has moved on is left alone.
void NetworkManager::ExpireTurn() {
  const GamePhase phase = GameState;
  const int seat = timedSeat_;
  // An answer accepted just before the time ran out decides first: its notice starts the next
  // time or ends the decision, and the expiry then looks again.
  for (bool pending : acceptedSeat_) {
    if (pending) return;
  }
  GameState = GamePhase::Default;
  switch (phase) {
    case GamePhase::Bidding:
      if (table_.CanBidOrPass(seat, false)) HandleRequest(SeatMsg(Call::kRequestMasterToPass, seat), client_.LocalActorNumber());
      break;
    case GamePhase::SelectTrump:
      if (table_.CanSelectTrump(seat)) {
        Message m = SeatMsg(Call::kRequestMasterSelctTrump, seat);
        m.value = random_.Range(0, 4);  // never the seventh card
        HandleRequest(m, client_.LocalActorNumber());
      }
      break;
    case GamePhase::Double:
      if (table_.DoublingOpen()) Send(Msg(Call::kMasterDoublePass));
      break;
    case GamePhase::UseCard:
      if (table_.SeatToPlay() == seat && !table_.autoIssued) {
        expiredSeat_ = seat;  // a reveal's retry is this master's too
        AutoTurn(seat);
      }
      break;
    case GamePhase::Default: break;
  }
}

// ---- Seating ----

void NetworkManager::SetPlayers() {
  if (players_.empty()) seating_.SetPlayers();
}

void NetworkManager::SetPlayersAndBots() {
  if (players_.empty()) seating_.SetPlayersAndBots();
}

void NetworkManager::OnPlayerLeftRoom(const platform::rooms::PlayerInfo& player) {
  PlayerLeftRoom(player.ActorNumber);
}

void NetworkManager::PlayerLeftRoom(int actorNumber) {
  for (const Departure& d : departed_) {
    if (d.actor == actorNumber) return;
  }
  int seat = -1;
  for (int s = 0; s < static_cast<int>(players_.size()); ++s) {
    if (ActorOf(s) == actorNumber) seat = s;
  }
  const bool deciding =
      seat >= 0 && GameState != GamePhase::Default &&
      (timedSeat_ == seat || (GameState == GamePhase::Double && table_.CanPassDouble(seat)));
  departed_.push_back({actorNumber, deciding ? decisions_ : -1});
  // A departed seat's owed computer move, if its decision is still to come, can go now.
  if (IsMaster()) ScheduleOwed();
}

void NetworkManager::OnMasterClientSwitched(const platform::rooms::PlayerInfo& newMaster) {
  // Every device hears of the change at the same place among the notices.
  if (table_.phase != TablePhase::kSeating && table_.rewardTeam < 0) {
    table_.listener->OnMasterChanged(newMaster.ActorNumber);
  }
  if (IsMaster()) {
    platform::Log("master");
    ScheduleOwed();
  }
}

namespace {
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// ---- Incoming calls ----

void NetworkManager::OnCall(const std::string& method, int senderActor,
                            const std::vector<Value>& args) {
  const double start = SteadySeconds();
  HandleCall(method, senderActor, args);
  handlingSeconds_ += SteadySeconds() - start;
}

void NetworkManager::HandleCall(const std::string& method, int senderActor,
                                const std::vector<Value>& args) {
  Message m;
  std::string why;
  if (!Decode(method, args, &m, &why)) {
    ++dropped_;
    platform::LogWarn(fmt::format("call {} from actor {} dropped: {}", method.substr(0, 64),
                                  senderActor, why));
    return;
  }
  if (SpecOf(m.call).target == CallTarget::kMasterClient) {
    if (IsMaster()) HandleRequest(m, senderActor);
    return;
  }
  const platform::rooms::RoomInfo* room = client_.CurrentRoom();
  // A profile may come from any device for its own seat; every other notice is the master's.
  if (m.call != Call::kSetMyUserDataInOtherPlayers &&
      (room == nullptr || senderActor != room->MasterClientId)) {
    ++dropped_;
    platform::LogDebug(fmt::format("{} from actor {}, not the master, ignored", method, senderActor));
    return;
  }
  const double stamp = client_.CallServerTime() >= 0 ? client_.CallServerTime() : client_.NetworkTime();
  if (matchStart_ < 0) matchStart_ = stamp;
  // Whole microseconds, so every device prints the same short number.
  const double T = std::max(lastT_, std::round((stamp - matchStart_) * 1e6) / 1e6);
  lastT_ = T;
  logClock_.RunUntilIdle(T);
  const Owed before = table_.owed;
  ApplyNotice(m, senderActor, T);
  const Owed& after = table_.owed;
  if (before.step != after.step || before.due != after.due || before.seat != after.seat) {
    ++owedGeneration_;
    ScheduleOwed();
  }
}

void NetworkManager::ApplyNotice(const Message& m, int sender, double T) {
  GamePlayManagerMP& t = table_;
  const int me = myIndexInList;
  const bool seating = t.phase == TablePhase::kSeating;
  ++noticesApplied_;
  switch (m.call) {
    case Call::kAddPlayerInList: {
      if (!seating || players_.size() >= 4) break;
      if (players_.empty() && OnSeatingStarted) OnSeatingStarted();
      players_.push_back({m.value, m.text});
      if (views_.Watched()) views_.SetActive(PanelWaitingForOtherPlayers_, true);
      if (m.value == client_.LocalActorNumber()) {
        myIndexInList = static_cast<int>(players_.size()) - 1;
        Message p = Msg(Call::kSetMyUserDataInOtherPlayers);
        p.profile = options_.myProfile;
        p.profile.seat = myIndexInList;
        if (p.profile.name.empty()) p.profile.name = m.text;
        Send(p);
      }
      break;
    }
    case Call::kSetMyUserDataInOtherPlayers: {
      const int seat = m.profile.seat;
      if (seat >= static_cast<int>(players_.size())) break;
      const int actor = ActorOf(seat);
      const platform::rooms::RoomInfo* room = client_.CurrentRoom();
      const bool fromOwner = actor > 0 ? sender == actor : room && sender == room->MasterClientId;
      if (!fromOwner) {
        platform::LogDebug("profile for a seat not the sender's ignored");
        break;
      }
      t.seats[static_cast<std::size_t>(seat)].userData = m.profile;
      break;
    }
    case Call::kSetPlayerDetails:
      if (!seating || players_.size() != 4) break;
      for (int s = 0; s < 4; ++s) t.seats[static_cast<std::size_t>(s)].IsRealPlayer = ActorOf(s) > 0;
      if (IsMaster()) {
        std::vector<SeatEntry> seats;
        for (const auto& p : players_) seats.push_back({p.actorNumber, p.name});
        for (int s = 0; s < 4; ++s) {
          if (!seats[static_cast<std::size_t>(s)].IsComputer()) continue;
          Message p = Msg(Call::kSetMyUserDataInOtherPlayers);
          p.profile = MakeBotProfile(s, seats[static_cast<std::size_t>(s)].name,
                                     options_.avatarCount, random_);
          Send(p);
        }
        economy_->WriteGameRecord(MakeGameRecord(seats, options_.figures.EntryCoin, ShortDate()));
      }
      t.owed = Owed{Step::kStartGame, T, -1};
      break;
    case Call::kStartGame:
      if (!seating || players_.size() != 4) break;
      economy_->ChargeEntryFee(options_.figures);
      eventLog_.OnlineMatchStart(options_.match, options_.seed, options_.scripted, me);
      if (views_.Watched()) views_.SetActive(PanelWaitingForOtherPlayers_, false);
      t.StartGame(T);
      break;
    case Call::kDeductCoinsOnGameStart:
      if (t.phase == TablePhase::kDeal && t.dealStage == 0 && t.owed.step == Step::kDeductCoins) t.DeductCoins(T);
      break;
    case Call::kSendGameHistroyKey: break;
    case Call::kCardFirstDistribution:
    case Call::kCardSecondDistribution: {
      const int stage = m.call == Call::kCardFirstDistribution ? 1 : 2;
      if (!t.CardsDistribution(stage, m.deal, T)) break;
      if (stage == 2 && views_.Watched() && t.trumpChoice == 5 && t.AmIHigestBiddeer(me)) {
        views_.SetActive(Panel7thTrump_, true);
      }
      break;
    }
    case Call::kSet7thCardTrump:
      if (t.phase == TablePhase::kDoubling && t.trumpChoice == 5) t.Set7thCardTrump();
      break;
    case Call::kResetRoundOn4Jack:
      if (t.fourJackSeat >= 0) t.ResetRoundOn4Jack(T);
      break;
    case Call::kStartBidding:
      if (t.phase != TablePhase::kDeal || t.dealStage != 1 || t.fourJackSeat >= 0) break;
      t.StartBidding(T);
      acceptedSeat_ = {};
      ReadTimer(GamePhase::Bidding, t.bidding.activeTurnIndex);
      localRequested_ = false;
      ringSeat_ = t.bidding.activeTurnIndex;
      ringSeat2_ = -1;
      break;
    case Call::kPass:
    case Call::kBid: {
      const bool bid = m.call == Call::kBid;
      const int seat = t.bidding.activeTurnIndex;
      if (!t.CanBidOrPass(seat, bid)) break;
      ClearAccepted(seat);
      if (seat == me) RequestAnswered();
      t.BidOrPass(bid, T);
      localRequested_ = false;
      if (t.phase == TablePhase::kAuction && t.bidding.Running) {
        ReadTimer(GamePhase::Bidding, t.bidding.activeTurnIndex);
        ringSeat_ = t.bidding.activeTurnIndex;
      } else {
        GameState = GamePhase::Default;
        ringSeat_ = -1;
      }
      break;
    }
    case Call::kShowBidWinner:
      if (t.phase != TablePhase::kAuction || t.bidding.Running || t.bidding.currentBid == 0 ||
          m.seat != t.bidding.FirstBidderIndex) {
        break;
      }
      t.ShowBidWinner(m.seat, T);
      acceptedSeat_ = {};
      ReadTimer(GamePhase::SelectTrump, m.seat);
      localRequested_ = false;
      ringSeat_ = m.seat;
      if (views_.Watched()) views_.SetActive(ObjChoosingTrump_, m.seat != me);
      break;
    case Call::kRequestMasterSelctTrump: break;
    case Call::kSelectTrump:
      if (t.phase != TablePhase::kTrump || t.trumpChoice >= 0) break;
      ClearAccepted(t.CurrentRound.HighestBidderIndex);
      if (t.CurrentRound.HighestBidderIndex == me) RequestAnswered();
      t.SelectTrump(m.value, T);
      GameState = GamePhase::Default;
      if (views_.Watched()) {
        views_.SetActive(PanelSelectTrump_, false);
        views_.SetActive(ObjChoosingTrump_, false);
      }
      break;
    case Call::kAskForDouble:
      if (t.phase != TablePhase::kTrump || t.trumpChoice < 0 ||
          m.seat != t.CurrentRound.HighestBidderIndex) {
        break;
      }
      t.AskForDouble(T);
      acceptedSeat_ = {};
      ReadTimer(GamePhase::Double, -1);
      localRequested_ = false;
      ringSeat_ = NextSeat(m.seat);
      ringSeat2_ = PreviousSeat(m.seat);
      break;
    case Call::kDoubleScore:
      if (!t.DoublingOpen() || t.bidding.redoubleStep) break;
      acceptedSeat_ = {};
      t.DoubleScore(T);
      ReadTimer(GamePhase::Double, -1);
      localRequested_ = false;
      ringSeat_ = t.CurrentRound.HighestBidderIndex;
      ringSeat2_ = PartnerOf(ringSeat_);
      break;
    case Call::kReDoubleScore:
      if (!t.DoublingOpen() || !t.bidding.redoubleStep) break;
      acceptedSeat_ = {};
      t.ReDoubleScore(T);
      GameState = GamePhase::Default;
      ringSeat_ = ringSeat2_ = -1;
      break;
    case Call::kPassDouble:
      if (!t.CanPassDouble(m.seat)) break;
      ClearAccepted(m.seat);
      if (m.seat == me) RequestAnswered();
      t.PassDouble(m.seat, T);
      if (t.owed.step == Step::kDealSecond) {
        GameState = GamePhase::Default;
        ringSeat_ = ringSeat2_ = -1;
      }
      if (m.seat == me) localRequested_ = true;
      break;
    case Call::kMasterDoublePass:
      if (!t.DoublingOpen()) break;
      acceptedSeat_ = {};
      t.MasterDoublePass(T);
      GameState = GamePhase::Default;
      ringSeat_ = ringSeat2_ = -1;
      break;
    case Call::kStartRound:
      if (t.phase != TablePhase::kDoubling || t.dealStage != 2 || t.fourJackSeat >= 0) break;
      t.StartRound(T);
      break;
    case Call::kStartNewTrick:
      // Only the trick the master owes may open.
      if (t.phase != TablePhase::kPlay || t.owed.step != Step::kStartNewTrick ||
          m.seat != t.owed.seat) {
        break;
      }
      t.StartNewTrick(m.seat, T);
      singleHandOffered_ = t.TrickNumber() == 0 && t.AmIHigestBiddeer(me) &&
                           t.seats[static_cast<std::size_t>(me)].IsRealPlayer;
      if (views_.Watched()) views_.SetActive(BtnSingleHand_, singleHandOffered_);
      break;
    case Call::kStartTurn:
      if (t.phase != TablePhase::kPlay || t.turnOpen || t.owed.step != Step::kStartTurn ||
          m.seat != t.owed.seat) {
        break;
      }
      t.StartTurn(m.seat, T);
      expiredSeat_ = -1;
      // A new decision: nothing accepted before it is still waiting for its notice.
      acceptedSeat_ = {};
      revealAccepted_ = false;
      awaitingReveal_ = false;
      ReadTimer(GamePhase::UseCard, m.seat);
      localRequested_ = false;
      tapsBlocked_ = false;
      ringSeat_ = m.seat;
      ringSeat2_ = -1;
      // The reveal is offered on the person's own device when it cannot follow suit.
      showTrumpOffered_ = false;
      if (m.seat == me && !t.IsTrumpSeen && !t.CurrentTrick.List_Cards.empty()) {
        bool follows = false;
        for (CardRef c : t.seats[static_cast<std::size_t>(me)].List_PlayerCards) {
          follows |= c->CardType == t.CurrentTrick.LeadCardType;
        }
        showTrumpOffered_ = !follows;
        if (views_.Watched()) views_.SetActive(PanelShowTrump_, showTrumpOffered_);
      }
      break;
    case Call::kUseThisCard:
      if (!t.UseThisCard(m.seat, m.value, T)) break;
      ClearAccepted(m.seat);
      if (m.seat == me) RequestAnswered();
      singleHandOffered_ = false;
      showTrumpOffered_ = false;
      if (views_.Watched()) {
        views_.SetActive(BtnSingleHand_, false);
        views_.SetActive(PanelShowTrump_, false);
      }
      break;
    case Call::kAutoTurn:
      if (m.seat != t.SeatToPlay()) break;
      t.autoIssued = true;
      table_.listener->OnAutoTurn(m.seat);
      if (m.seat == me) {
        requestSentAt_ = -1;  // the master plays this turn: no answer of ours to time
        tapsBlocked_ = true;
        showTrumpOffered_ = false;
        if (views_.Watched()) views_.SetActive(PanelShowTrump_, false);
      }
      break;
    case Call::kShowTrump:
      if (!t.CanShowTrump()) break;
      revealAccepted_ = false;
      awaitingReveal_ = false;
      ClearAccepted(t.SeatToPlay());
      t.ShowTrump(T);
      showTrumpOffered_ = false;
      if (views_.Watched()) views_.SetActive(PanelShowTrump_, false);
      break;
    case Call::kStartSingleHandRound:
      if (!t.CanDeclareSingleHand(m.seat)) break;
      ClearAccepted(m.seat);
      if (m.seat == me) RequestAnswered();
      t.StartSingleHandRound(m.seat, T);
      ReadTimer(GamePhase::UseCard, m.seat);
      singleHandOffered_ = false;
      if (views_.Watched()) {
        views_.SetActive(BtnSingleHand_, false);
        views_.SetActive(PanelSingleHand_, true);
      }
      break;
    case Call::kLostSingleHand:
      if (t.owed.step != Step::kLostSingleHand) break;
      t.LostSingleHand(T);
      break;
    case Call::kFinishTrick:
      if (t.owed.step != Step::kFinishTrick) break;
      GameState = GamePhase::Default;
      ringSeat_ = -1;
      t.FinishTrick(T);
      break;
    case Call::kRequestFinishRound:
      if (t.owed.step != Step::kRequestFinishRound) break;
      GameState = GamePhase::Default;
      t.RequestFinishRound(T);
      break;
    case Call::kFinishRound:
      if (t.owed.step != Step::kFinishRound) break;
      t.FinishRound(T);
      if (views_.Watched()) {
        views_.SetActive(PanelSingleHand_, false);
        views_.SetActive(PanelRoundWinner_, true);
      }
      break;
    case Call::kRequestStartNextRound:
    case Call::kRequestGameOver:
      if (t.owed.step != Step::kRequestNext) break;
      if ((m.call == Call::kRequestGameOver) != t.IsGameOver()) break;
      t.RequestNext(T);
      break;
    case Call::kStartNextRound:
      if (t.owed.step != Step::kStartNextRound) break;
      t.StartNextRound(T);
      if (views_.Watched()) views_.SetActive(PanelRoundWinner_, false);
      break;
    case Call::kGameOver:
      if (t.owed.step != Step::kGameOver) break;
      t.GameOver(T);
      if (views_.Watched()) views_.SetActive(PanelRoundWinner_, false);
      break;
    case Call::kGiveRewardToWinningTeam:
      if (t.owed.step != Step::kGiveReward || m.value != t.matchWinner) break;
      t.GiveReward(m.value);
      economy_->SettleWinningTeam(m.value, me >= 0 && TeamOf(me) == m.value, options_.figures,
                                  IsMaster());
      if (views_.Watched()) views_.SetActive(PanelGameWinner_, true);
      break;
    default:
      break;
  }
  if (presentation_) presentation_->AfterNotice(ringSeat_, ringSeat2_);
  // The local person's panels follow the question now open.
  if (views_.Watched()) {
    const Ask ask = LocalAsk();
    views_.SetActive(PanelBid_, ask == Ask::kBid);
    views_.SetActive(PanelSelectTrump_, ask == Ask::kTrump);
    views_.SetActive(PanelDouble_, ask == Ask::kDouble);
    views_.SetActive(PanelReDouble_, ask == Ask::kRedouble);
  }
}

// ---- Requests, on the master ----

bool NetworkManager::Accept(int seat) {
  if (seat >= 0) {
    bool& pending = acceptedSeat_[static_cast<std::size_t>(seat)];
    if (pending) return false;  // a second tap before the first one's notice came back
    pending = true;
  }
  ++accepted_;
  return true;
}

void NetworkManager::Accepted(const Message& m, int sender) {
  if (OnRequestDecided) OnRequestDecided(m, sender, true);
}

void NetworkManager::HandleRequest(const Message& m, int sender) {
  const GamePlayManagerMP& t = table_;
  const auto drop = [&](std::string_view why) {
    ++dropped_;
    if (OnRequestDecided) OnRequestDecided(m, sender, false);
    platform::LogDebug(fmt::format("request {} from actor {} dropped: {}", SpecOf(m.call).name,
                                   sender, why));
  };
  // The seat among `candidates` that the sender's device owns and that may act.
  const auto ownedAsked = [&](bool redouble) {
    for (int s = 0; s < 4; ++s) {
      const bool may = redouble ? t.CanRedouble(s) : t.CanDouble(s);
      if (may && OwnsSeat(sender, s) && (ActorOf(s) == sender || IsComputer(s))) return s;
    }
    return -1;
  };
  // A request that comes once the time is up is late, however long this device took to see the
  // time run out: the expiry acts first, and the request then finds its decision taken.
  if (GameState != GamePhase::Default && client_.NetworkTime() - Timer >= options_.TurnTime) {
    ExpireTurn();
  }
  switch (m.call) {
    case Call::kRequestMasterToPass:
    case Call::kRequestMasterToBid: {
      const bool bid = m.call == Call::kRequestMasterToBid;
      if (!OwnsSeat(sender, m.seat)) return drop("not the seat's device");
      if (!t.CanBidOrPass(m.seat, bid)) return drop("not the seat's turn");
      if (!Accept(m.seat)) return drop("already answered");
      Accepted(m, sender);
      SetTimer();
      Send(Msg(bid ? Call::kBid : Call::kPass));
      return;
    }
    case Call::kRequestMasterSelctTrump:
      if (!OwnsSeat(sender, m.seat)) return drop("not the seat's device");
      if (!t.CanSelectTrump(m.seat)) return drop("not the bidder's choice");
      if (!Accept(m.seat)) return drop("already answered");
      Accepted(m, sender);
      Send(ValueMsg(Call::kSelectTrump, m.value));
      return;
    case Call::kRequestMasterShowTrump: {
      const int seat = t.SeatToPlay();
      if (seat < 0 || !OwnsSeat(sender, seat) || !t.CanShowTrump()) return drop("no reveal now");
      bool follows = t.CurrentTrick.List_Cards.empty();
      for (CardRef c : t.seats[static_cast<std::size_t>(seat)].List_PlayerCards) {
        follows |= c->CardType == t.CurrentTrick.LeadCardType;
      }
      if (follows) return drop("the seat can follow suit");
      // One answer per turn: a card requested before the reveal is back is dropped, since the
      // reveal may change what the seat may play.
      if (revealAccepted_ || !Accept(seat)) return drop("already answered");
      revealAccepted_ = true;
      Accepted(m, sender);
      Send(Msg(Call::kShowTrump));
      return;
    }
    case Call::kRequestMasterDoubleScore: {
      const int seat = ownedAsked(false);
      if (seat < 0) return drop("not an asked opponent");
      if (!Accept(seat)) return drop("already answered");
      Accepted(m, sender);
      SetTimer();
      Send(Msg(Call::kDoubleScore));
      return;
    }
    case Call::kRequestMasterReDoubleScore: {
      const int seat = ownedAsked(true);
      if (seat < 0) return drop("not of the bidding pair");
      if (!Accept(seat)) return drop("already answered");
      Accepted(m, sender);
      GameState = GamePhase::Default;
      Send(Msg(Call::kReDoubleScore));
      return;
    }
    case Call::kRequestMasterPassDouble:
      if (!OwnsSeat(sender, m.seat)) return drop("not the seat's device");
      if (!t.CanPassDouble(m.seat)) return drop("not asked");
      if (!Accept(m.seat)) return drop("already answered");
      Accepted(m, sender);
      Send(SeatMsg(Call::kPassDouble, m.seat));
      return;
    case Call::kRequestMasterToUseThisCard: {
      if (!OwnsSeat(sender, m.seat)) return drop("not the seat's device");
      if (!t.CanUseCard(m.seat, m.value)) return drop("not the seat's turn or card");
      if (!Accept(m.seat)) return drop("already answered");
      Accepted(m, sender);
      Message n = Msg(Call::kUseThisCard);
      n.seat = m.seat;
      n.value = m.value;
      Send(n);
      return;
    }
    case Call::kReqestMasterForSingleHand:
      if (!OwnsSeat(sender, m.seat)) return drop("not the seat's device");
      if (!t.CanDeclareSingleHand(m.seat)) return drop("no single hand now");
      if (!Accept(m.seat)) return drop("already answered");
      Accepted(m, sender);
      SetTimer();
      Send(SeatMsg(Call::kStartSingleHandRound, m.seat));
      return;
    default:
      return drop("not a request");
  }
}

// ---- The master's owed step ----

void NetworkManager::ScheduleOwed() {
  if (owedTimer_) {
    loop_.Cancel(owedTimer_);
    owedTimer_ = 0;
  }
  if (!IsMaster() || table_.owed.step == Step::kNone) return;
  if (performedGeneration_ == owedGeneration_ + 1) return;  // done; its notice is on its way
  double due = table_.owed.due;
  if (table_.owed.step == Step::kAutoCard && table_.owed.spread) {
    // A computer's card comes 1.5 to 2 s after its turn, drawn by whoever is master now.
    due += random_.Range(0.0, kComputerCardMax - kComputerCardMin);
  }
  const double wait = std::max(0.0, due - GameNow()) / options_.timeScale;
  const std::uint64_t generation = owedGeneration_;
  owedTimer_ = timers_.Invoke(wait, [this, generation] {
    owedTimer_ = 0;
    PerformOwed(generation);
  });
}

void NetworkManager::PerformOwed(std::uint64_t generation) {
  if (!IsMaster() || generation != owedGeneration_) return;
  performedGeneration_ = generation + 1;
  GamePlayManagerMP& t = table_;
  const Owed o = t.owed;
  switch (o.step) {
    case Step::kNone: break;
    case Step::kStartGame: Send(Msg(Call::kStartGame)); break;
    case Step::kDeductCoins: Send(Msg(Call::kDeductCoinsOnGameStart)); break;
    case Step::kDealFirst: {
      if (static_cast<std::size_t>(t.deals) < options_.decks.size()) {
        // A fixed deck: the cards in its order (the same one whoever is master now).
        const auto& deck = options_.decks[static_cast<std::size_t>(t.deals)];
        for (std::size_t i = 0; i < deck.size(); ++i) {
          t.deck[i] = &t.cards[static_cast<std::size_t>(deck[i])];
        }
      } else {
        t.SortCard(random_);
      }
      Message m = Msg(Call::kCardFirstDistribution);
      m.deal = t.MasterDeal(1);
      Send(m);
      break;
    }
    case Step::kStartBidding:
      SetTimer();
      Send(Msg(Call::kStartBidding));
      break;
    case Step::kResetOn4Jack: Send(Msg(Call::kResetRoundOn4Jack)); break;
    case Step::kAutoBid: {
      if (!IsComputer(o.seat) || !t.CanBidOrPass(o.seat, false)) break;
      const table::AutoBid d = table::DecideAutoBid(
          t.seats[static_cast<std::size_t>(o.seat)].List_PlayerCards, t.bidding.currentBid,
          t.bidding.FirstBidderIndex, t.bidding.MaxBidderIndex, PartnerOf(o.seat), random_);
      const bool bid = d.bid && t.bidding.OfferedBid() > 0;
      if (bid) botPreferredTrump_ = d.trumpChoice;
      HandleRequest(SeatMsg(bid ? Call::kRequestMasterToBid : Call::kRequestMasterToPass, o.seat),
                    client_.LocalActorNumber());
      break;
    }
    case Step::kShowBidWinner:
      SetTimer();
      Send(SeatMsg(Call::kShowBidWinner, o.seat));
      break;
    case Step::kAutoTrump: {
      if (!IsComputer(o.seat)) break;
      Message m = SeatMsg(Call::kRequestMasterSelctTrump, o.seat);
      // A master that took over after the auction does not know the computer's preference.
      m.value = botPreferredTrump_;
      HandleRequest(m, client_.LocalActorNumber());
      break;
    }
    case Step::kAskForDouble:
      SetTimer();
      Send(SeatMsg(Call::kAskForDouble, o.seat));
      break;
    case Step::kAutoPassDouble:
      for (int s = 0; s < 4; ++s) {
        if (IsComputer(s) && t.CanPassDouble(s)) {
          HandleRequest(SeatMsg(Call::kRequestMasterPassDouble, s), client_.LocalActorNumber());
        }
      }
      break;
    case Step::kDealSecond: {
      Message m = Msg(Call::kCardSecondDistribution);
      m.deal = t.MasterDeal(2);
      if (t.trumpChoice == 5) Send(ValueMsg(Call::kSet7thCardTrump, t.SeventhCardSuit(m.deal)));
      Send(m);
      break;
    }
    case Step::kStartRound: Send(Msg(Call::kStartRound)); break;
    case Step::kStartNewTrick: Send(SeatMsg(Call::kStartNewTrick, o.seat)); break;
    case Step::kStartTurn:
      SetTimer();
      Send(SeatMsg(Call::kStartTurn, o.seat));
      break;
    case Step::kAutoCard:
      if ((IsComputer(o.seat) || expiredSeat_ == o.seat) && t.SeatToPlay() == o.seat &&
          !t.autoIssued) {
        AutoTurn(o.seat);
      }
      break;
    case Step::kFinishTrick:
      GameState = GamePhase::Default;
      Send(Msg(Call::kFinishTrick));
      break;
    case Step::kLostSingleHand: Send(Msg(Call::kLostSingleHand)); break;
    case Step::kRequestFinishRound: Send(Msg(Call::kRequestFinishRound)); break;
    case Step::kFinishRound: Send(Msg(Call::kFinishRound)); break;
    case Step::kRequestNext:
      Send(Msg(t.IsGameOver() ? Call::kRequestGameOver : Call::kRequestStartNextRound));
      break;
    case Step::kStartNextRound: Send(Msg(Call::kStartNextRound)); break;
    case Step::kGameOver: Send(Msg(Call::kGameOver)); break;
    case Step::kGiveReward: Send(ValueMsg(Call::kGiveRewardToWinningTeam, t.matchWinner)); break;
  }
}

void NetworkManager::AutoTurn(int seat) {
  GamePlayManagerMP& t = table_;
  if (acceptedSeat_[static_cast<std::size_t>(seat)]) return;  // the seat's own answer is on its way
  PlayerDetailMP& s = t.seats[static_cast<std::size_t>(seat)];
  Hand usable = s.List_UsableCard;  // the choice may widen its own copy only
  const table::ComputerView view{s.List_PlayerCards, usable, t.CurrentTrick, t.CurrentRound,
                                 t.IsTrumpSeen, t.AmIHigestBiddeer(seat), PartnerOf(seat), random_};
  const table::ComputerChoice choice = table::UseCardForAutoTurn(view);
  if (choice.askTrump && !t.IsTrumpSeen && !revealAccepted_) {
    if (!Accept(seat)) return;
    revealAccepted_ = true;
    Send(Msg(Call::kShowTrump));  // the retry follows from the reveal's notice
    return;
  }
  CardRef card = choice.card;
  if (card == nullptr || !t.CanUseCard(seat, card->CardIndex)) {
    // Whatever the choice, a turn never stalls: the first card the seat may play.
    card = nullptr;
    for (CardRef c : s.List_PlayerCards) {
      if (t.CanUseCard(seat, c->CardIndex)) {
        card = c;
        break;
      }
    }
  }
  if (card == nullptr) return;
  Send(SeatMsg(Call::kAutoTurn, seat));
  Message m = Msg(Call::kRequestMasterToUseThisCard);
  m.seat = seat;
  m.value = card->CardIndex;
  HandleRequest(m, client_.LocalActorNumber());
}

// ---- The local person ----

void NetworkManager::RequestSent() { requestSentAt_ = SteadySeconds(); }

void NetworkManager::RequestAnswered() {
  if (requestSentAt_ < 0) return;
  latencies_.push_back(SteadySeconds() - requestSentAt_);
  requestSentAt_ = -1;
}

NetworkManager::Ask NetworkManager::LocalAsk() const {
  const GamePlayManagerMP& t = table_;
  const int me = myIndexInList;
  if (me < 0 || localRequested_ || IsComputer(me)) return Ask::kNone;
  switch (t.phase) {
    case TablePhase::kAuction:
      return t.bidding.Running && t.bidding.activeTurnIndex == me && GameState == GamePhase::Bidding
                 ? Ask::kBid
                 : Ask::kNone;
    case TablePhase::kTrump:
      return t.CanSelectTrump(me) && GameState == GamePhase::SelectTrump ? Ask::kTrump : Ask::kNone;
    case TablePhase::kDoubling:
      if (t.CanDouble(me)) return Ask::kDouble;
      if (t.CanRedouble(me)) return Ask::kRedouble;
      return Ask::kNone;
    case TablePhase::kPlay:
      return t.SeatToPlay() == me && !tapsBlocked_ && !awaitingReveal_ ? Ask::kCard : Ask::kNone;
    default: return Ask::kNone;
  }
}

std::vector<int> NetworkManager::LocalPlayableCards() const {
  std::vector<int> out;
  if (LocalAsk() != Ask::kCard) return out;
  for (CardRef c : table_.seats[static_cast<std::size_t>(myIndexInList)].List_PlayerCards) {
    if (table_.CanUseCard(myIndexInList, c->CardIndex)) out.push_back(c->CardIndex);
  }
  return out;
}

void NetworkManager::OnClick_Bid() {
  if (LocalAsk() != Ask::kBid || table_.bidding.OfferedBid() == 0) return;
  localRequested_ = true;
  RequestSent();
  Send(SeatMsg(Call::kRequestMasterToBid, myIndexInList));
}

void NetworkManager::OnClick_Pass() {
  if (LocalAsk() != Ask::kBid) return;
  localRequested_ = true;
  RequestSent();
  Send(SeatMsg(Call::kRequestMasterToPass, myIndexInList));
}

void NetworkManager::OnClick_SelectTrump(int trumpIndex) {
  if (LocalAsk() != Ask::kTrump || trumpIndex < 0 || trumpIndex > 5) return;
  localRequested_ = true;
  Message m = SeatMsg(Call::kRequestMasterSelctTrump, myIndexInList);
  m.value = trumpIndex;
  RequestSent();
  Send(m);
}

void NetworkManager::OnClick_DoubleScore() {
  if (LocalAsk() != Ask::kDouble) return;
  localRequested_ = true;
  Send(Msg(Call::kRequestMasterDoubleScore));
}

void NetworkManager::OnClick_ReDoubleScore() {
  if (LocalAsk() != Ask::kRedouble) return;
  localRequested_ = true;
  Send(Msg(Call::kRequestMasterReDoubleScore));
}

void NetworkManager::OnClick_PassDouble() {
  const Ask ask = LocalAsk();
  if (ask != Ask::kDouble && ask != Ask::kRedouble) return;
  localRequested_ = true;
  RequestSent();
  Send(SeatMsg(Call::kRequestMasterPassDouble, myIndexInList));
}

void NetworkManager::OnClick_ShowTrump() {
  if (!showTrumpOffered_ || LocalAsk() != Ask::kCard) return;
  showTrumpOffered_ = false;
  awaitingReveal_ = true;  // no card before the reveal is back: it may narrow the choice
  if (views_.Watched()) views_.SetActive(PanelShowTrump_, false);
  Send(Msg(Call::kRequestMasterShowTrump));
}

void NetworkManager::Skip() {
  showTrumpOffered_ = false;
  if (views_.Watched()) views_.SetActive(PanelShowTrump_, false);
}

void NetworkManager::onClick_ReqestMasterForSingleHand() {
  if (!singleHandOffered_ || LocalAsk() != Ask::kCard) return;
  singleHandOffered_ = false;
  localRequested_ = true;
  if (views_.Watched()) views_.SetActive(BtnSingleHand_, false);
  RequestSent();
  Send(SeatMsg(Call::kReqestMasterForSingleHand, myIndexInList));
}

void NetworkManager::TapCard(int cardIndex) {
  if (LocalAsk() != Ask::kCard || cardIndex < 0 || cardIndex >= table::kDeckSize) return;
  if (!table_.CanUseCard(myIndexInList, cardIndex)) {
    platform::Log("You Can't Use This Card");
    return;
  }
  // No second tap before the master's notice.
  tapsBlocked_ = true;
  localRequested_ = true;
  Message m = Msg(Call::kRequestMasterToUseThisCard);
  m.seat = myIndexInList;
  m.value = cardIndex;
  RequestSent();
  Send(m);
}

}  // namespace online
