#include "app/terminal_online.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <thread>

#include "app/sim_online.h"
#include "app/terminal_text.h"
#include "online/connection_manager.h"
#include "online/match_economy.h"
#include "online/match_making.h"
#include "online/network_manager.h"
#include "platform/headless_views.h"
#include "platform/loop.h"
#include "platform/rooms/room_client.h"

namespace app {
namespace {

namespace term = app::terminal;
using online::NetworkManager;
using Ask = NetworkManager::Ask;
using table::QuestionKind;

// The person's lines, read from standard input without holding up the device's loop.
class InputLines {
 public:
  // Waits at most `seconds` for input and takes what has come.
  void Poll(double seconds) {
    const int ms = static_cast<int>(seconds * 1000);
    if (ended_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      ended_ = true;
      if (!partial_.empty()) lines_.push_back(std::move(partial_));
      partial_.clear();
      return;
    }
    partial_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
  }
  bool Next(std::string* line) {
    if (lines_.empty()) return false;
    *line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }
  // The input has ended and every line of it is taken.
  bool Ended() const { return ended_ && lines_.empty(); }

 private:
  std::deque<std::string> lines_;
  std::string partial_;
  bool ended_ = false;
};

// The match's coins as the log writes them, and what the person is told of them.
class TerminalEconomy final : public online::MatchEconomy {
 public:
  void ChargeEntryFee(const table::GameData& figures) override {
    log_.ChargeEntryFee(figures);
    fmt::print("{}.\n", online::ChargeLine(figures));
  }
  void WriteGameRecord(const accounts::GameDetails& record) override {
    log_.WriteGameRecord(record);
  }
  void SettleWinningTeam(int winnerTeam, bool localWon, const table::GameData& figures,
                         bool isMaster) override {
    log_.SettleWinningTeam(winnerTeam, localWon, figures, isMaster);
    fmt::print("{}.\n", online::SettlementLine(winnerTeam, localWon, figures));
  }

 private:
  online::LoggingMatchEconomy log_;
};

struct ConnectionWatch final : platform::rooms::RoomListener {
  void OnDisconnected(const std::string& why) override {
    lost = true;
    reason = why;
  }
  bool lost = false;
  std::string reason;
};

// Before the first deal: who sits where.
class TableIntro final : public table::TableListener {
 public:
  TableIntro(const NetworkManager& manager, const term::Narrator& narrator)
      : manager_(manager), narrator_(narrator) {}
  void OnDealer(int) override {
    const int me = manager_.myIndexInList;
    if (shown_ || me < 0) return;
    shown_ = true;
    const auto who = [&](int seat) {
      const auto& players = manager_.List_allNetworkPlayers();
      const bool computer = players[static_cast<std::size_t>(seat)].actorNumber < 0;
      return fmt::format("{}, {}", narrator_.Who(seat), computer ? "a computer" : "a person");
    };
    fmt::print("\nThe table is set. You ({}) play for the {} Team with {}, against {} and {}.\n",
               manager_.List_allNetworkPlayers()[static_cast<std::size_t>(me)].name,
               online::TeamOf(me) == 1 ? "Blue" : "Red", who(online::PartnerOf(me)),
               who(online::SeatOfView(1, me)), who(online::SeatOfView(3, me)));
  }

 private:
  const NetworkManager& manager_;
  const term::Narrator& narrator_;
  bool shown_ = false;
};

// Puts the open question to the person with the seconds left on its clock, reads the answers
// and passes them on as the person's buttons and taps would; says so when the time ran out.
class OnlinePerson {
 public:
  OnlinePerson(NetworkManager& manager, platform::rooms::RoomClient& client, double turnTime)
      : m_(manager), client_(client), turnTime_(turnTime) {}

  void Update(InputLines& input) {
    const Ask ask = m_.LocalAsk();
    const bool showTrump = ask == Ask::kCard && m_.ShowTrumpOffered();
    if (ask != shownAsk_ || m_.Timer != shownTimer_ || showTrump != shownShowTrump_) {
      if (shownAsk_ != Ask::kNone && !answered_ && shownAsk_ != Ask::kCard &&
          Elapsed(shownTimer_) >= turnTime_ - 1) {
        fmt::print("{}", TimeUpText(shownAsk_));
      }
      shownAsk_ = ask;
      shownTimer_ = m_.Timer;
      shownShowTrump_ = showTrump;
      answered_ = false;
      reminders_ = 0;
      if (ask != Ask::kNone) Put();
    }
    if (ask == Ask::kNone || answered_) return;
    const double left = turnTime_ - Elapsed(shownTimer_);
    for (const double at : {10.0, 5.0}) {
      if (reminders_ < (at == 10.0 ? 1 : 2) && left <= at && left > 0) {
        reminders_ = at == 10.0 ? 1 : 2;
        fmt::print("{:.0f} seconds left.\n", std::ceil(left));
      }
    }
    std::string line;
    if (input.Next(&line)) Take(line);
  }

 private:
  double Elapsed(double since) const { return client_.NetworkTime() - since; }

  QuestionKind Kind() const {
    switch (shownAsk_) {
      case Ask::kBid: return QuestionKind::kBid;
      case Ask::kTrump: return QuestionKind::kTrump;
      case Ask::kDouble: return QuestionKind::kDouble;
      case Ask::kRedouble: return QuestionKind::kRedouble;
      default: return shownShowTrump_ ? QuestionKind::kShowTrump : QuestionKind::kCard;
    }
  }

  static std::string TimeUpText(Ask ask) {
    switch (ask) {
      case Ask::kBid: return "Time is up: the table passed for you.\n";
      case Ask::kTrump: return "Time is up: the table chose the trump for you.\n";
      default: return "Time is up: the doubling goes on without your answer.\n";
    }
  }

  bool Peek() const {
    const auto& t = m_.Table();
    return t.AmIHigestBiddeer(m_.myIndexInList) && !t.IsTrumpSeen;
  }

  void Put() {
    const auto& t = m_.Table();
    const int me = m_.myIndexInList;
    term::CardOffer offer;
    if (Kind() == QuestionKind::kCard) {
      hand_ = term::SortedHand(t.seats[static_cast<std::size_t>(me)].List_PlayerCards);
      offer.trick = &t.CurrentTrick;
      offer.hand = hand_;
      offer.usable = [&t, me](const table::CardDetail& c) { return t.CanUseCard(me, c.CardIndex); };
      offer.peek = Peek();
      offer.singleHand = m_.SingleHandOffered();
    }
    fmt::print("{}", term::Question(Kind(), t.bidding.OfferedBid(), offer));
    const double left = std::max(0.0, turnTime_ - Elapsed(shownTimer_));
    fmt::print("({:.0f} seconds left)\n", std::ceil(left));
    std::fflush(stdout);
  }

  void Take(const std::string& line) {
    using term::Choice;
    const auto& t = m_.Table();
    const term::Answer a = term::ReadAnswer(
        Kind(), line,
        {t.bidding.OfferedBid(), static_cast<int>(hand_.size()), Peek(), m_.SingleHandOffered()});
    switch (a.choice) {
      case Choice::kEmpty: return;
      case Choice::kInvalid:
        fmt::print("{}", term::kChooseAgain);
        Put();
        return;
      case Choice::kPeek:
        fmt::print("(The trump is {}.)\n", term::TrumpName(t.CurrentRound.TrumpType));
        return;
      case Choice::kCard: {
        const int card = hand_[static_cast<std::size_t>(a.value)]->CardIndex;
        if (!t.CanUseCard(m_.myIndexInList, card)) {
          fmt::print("{}", term::kCardRefused);
          Put();
          return;
        }
        m_.TapCard(card);
        break;
      }
      case Choice::kBid: m_.OnClick_Bid(); break;
      case Choice::kPass: m_.OnClick_Pass(); break;
      case Choice::kTrump: m_.OnClick_SelectTrump(a.value); break;
      case Choice::kDouble: m_.OnClick_DoubleScore(); break;
      case Choice::kRedouble: m_.OnClick_ReDoubleScore(); break;
      case Choice::kPassDouble: m_.OnClick_PassDouble(); break;
      case Choice::kShowTrump: m_.OnClick_ShowTrump(); break;
      case Choice::kSkip: m_.Skip(); break;
      case Choice::kSingleHand: m_.onClick_ReqestMasterForSingleHand(); break;
    }
    answered_ = true;
  }

  NetworkManager& m_;
  platform::rooms::RoomClient& client_;
  double turnTime_;
  Ask shownAsk_ = Ask::kNone;
  double shownTimer_ = -1;
  bool shownShowTrump_ = false;
  bool answered_ = false;
  int reminders_ = 0;
  table::Hand hand_;
};

}  // namespace

int RunTerminalPlayOnline(const TerminalOnlineOptions& o) {
  std::unique_ptr<EmbeddedRoomService> own;
  std::string url = o.server;
  if (url.empty()) {
    own = std::make_unique<EmbeddedRoomService>(o.timeScale);
    url = own->Url();
  }
  platform::Loop loop(platform::Loop::ClockKind::kReal);
  platform::rooms::RoomClient client(loop);
  platform::Random random(o.seed);
  platform::rooms::ClientSettings settings;
  settings.url = url;
  online::ConnectionManager connection(loop, client, random, settings);
  connection.MyPlayerName = o.name;
  connection.ActiveScene = [] { return online::kRandomMatchScene; };
  online::RoomMatchService service(connection);

  accounts::GameDataManagerMP data;
  data.UserData.UserName = online::NickNameForService(o.name);
  data.UserData.Coins = o.coins;
  // As the screen will choose it when it opens; the match needs the figures from the start.
  data.GameData = online::RandomMatchFigures(online::ChooseEntryCoins(o.coins),
                                             data.gameSettings.RakePercentage, data.GameData);

  platform::HeadlessViews views;
  TerminalEconomy economy;
  NetworkManager* manager = nullptr;
  term::Narrator narrator(
      {[&] { return manager->myIndexInList; },
       [&]() -> const table::Hand& {
         return manager->Table().seats[static_cast<std::size_t>(manager->myIndexInList)].List_PlayerCards;
       },
       [&]() -> const table::Round& { return manager->Table().CurrentRound; },
       [&](int seat) {
         const auto& players = manager->List_allNetworkPlayers();
         return seat < static_cast<int>(players.size()) ? players[static_cast<std::size_t>(seat)].name
                                                        : std::string();
       }});
  online::MatchOptions mo;
  mo.timeScale = o.timeScale;
  mo.figures = data.GameData;
  mo.myProfile = online::ProfileOf(0, data.UserData);
  mo.randomSeed = o.seed;
  ConnectionWatch watch;
  client.AddListener(&watch);

  // The intro needs the manager, and the manager takes its listener when it is made.
  class IntroSlot final : public table::TableListener {
   public:
    void OnDealer(int seat) override {
      if (intro) intro->OnDealer(seat);
    }
    std::unique_ptr<TableIntro> intro;
  } introSlot;
  table::ListenerTee tee(introSlot, narrator);
  mo.listener = &tee;
  NetworkManager network(loop, client, views, mo, &economy);
  manager = &network;
  introSlot.intro = std::make_unique<TableIntro>(network, narrator);

  online::MatchMaking screen(loop, views, service, network, data, random);
  screen.TimeScale = o.waitScale > 0 ? o.waitScale : o.timeScale;
  bool tooFewCoins = false;
  screen.hooks.LoadScene = [&](int) { tooFewCoins = true; };
  service.Attach(screen);
  network.OnSeatingStarted = [&] { screen.OnSeatingStarted(); };
  online::ProtocolRegistration registration = connection.RegisterProtocol(network);

  const auto finish = [&](int code) {
    client.RemoveListener(&watch);
    client.Disconnect();
    return code;
  };
  screen.Start();
  if (tooFewCoins) {
    fmt::print("An online match needs at least {} coins; you have {}.\n", online::kEntryAmounts[0],
               o.coins);
    return finish(1);
  }
  if (own) {
    fmt::print("Room service started at {}\nA second terminal joins with: dorir29-sim --play "
               "--online --server {}\n",
               url, url);
  }
  fmt::print("Entry {} coins: a win pays {}, a draw pays back {}. Looking for a table…\n",
             data.GameData.EntryCoin, data.GameData.WinCoin, data.GameData.DrawCoin);
  std::fflush(stdout);

  InputLines input;
  OnlinePerson person(network, client, mo.TurnTime);
  std::string waitText;
  bool toldEnded = false;
  while (!network.MatchOver()) {
    loop.Tick();
    if (watch.lost) {
      fmt::print("The connection to the room service was lost ({}).\n", watch.reason);
      return finish(1);
    }
    if (network.Table().phase != online::TablePhase::kSeating && network.myIndexInList < 0) {
      fmt::print("The table was seated without you; please try again.\n");
      return finish(1);
    }
    if (screen.Waiting()) {
      const auto& text = views.Get(screen.TxtEstimatedWaitTime);
      if (text.active && text.text != waitText) {
        waitText = text.text;
        fmt::print("{}\n", waitText);
        std::fflush(stdout);
      }
    }
    person.Update(input);
    if (input.Ended() && !toldEnded) {
      toldEnded = true;
      fmt::print("(Input ended: the table plays for you from now on.)\n");
    }
    std::fflush(stdout);
    input.Poll(0.002);
  }
  // Others at the table still hear the end from this process's service before it stops.
  if (own) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until && client.InRoom() &&
           client.CurrentRoom()->PlayerCount() > 1) {
      loop.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::fflush(stdout);
  return finish(0);
}

}  // namespace app
