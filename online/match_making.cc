#include "online/match_making.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace online {

int ChooseEntryCoins(int coins, std::span<const int> amounts) {
  if (amounts.empty()) return 0;
  const int quarter = coins / 4;  // toward zero
  int entry = amounts[0];
  for (int amount : amounts) {
    if (!(amount < quarter)) break;
    entry = amount;
  }
  return entry;
}

int HouseCut(int amount, float rakePercentage) {
  float rake = rakePercentage;
  if (!(rake > 0.0f)) rake = 0.0f;  // also a NaN
  if (rake > 100.0f) rake = 100.0f;
  const float share = rake / 100.0f;
  const float cut = share * static_cast<float>(amount);
  return static_cast<int>(cut);  // toward zero
}

table::GameData RandomMatchFigures(int entryCoins, float rakePercentage, table::GameData base) {
  base.EntryCoin = entryCoins;
  base.WinCoin = 2 * entryCoins;
  base.DrawCoin = entryCoins;
  base.WinCoin -= HouseCut(base.WinCoin, rakePercentage);
  base.DrawCoin -= HouseCut(base.DrawCoin, rakePercentage);
  return base;
}

int EstimatedWaitSeconds(int ewt, float waitTime) {
  const float left = static_cast<float>(ewt) - waitTime;
  if (!(left > 0.0f)) return 0;
  return static_cast<int>(left);
}

std::string EstimatedWaitText(int ewt, float waitTime, int language) {
  std::string text(language == 0 ? kWaitPrefixEnglish : kWaitPrefixHindi);
  return text + std::to_string(EstimatedWaitSeconds(ewt, waitTime));
}

MatchMaking::MatchMaking(platform::Loop& loop, platform::Views& views, MatchService& service,
                         MatchSeater& seater, accounts::GameDataManagerMP& data,
                         platform::Random& random)
    : loop_(loop), views_(views), service_(service), seater_(seater), data_(data),
      random_(random) {
  PanelMatchMaking = views_.Create("PanelMatchMaking", platform::kNoView, platform::Space::kCanvas);
  TxtEstimatedWaitTime =
      views_.Create("TxtEstimatedWaitTime", PanelMatchMaking, platform::Space::kCanvas);
}

MatchMaking::~MatchMaking() {
  StopFrames();
  views_.Destroy(PanelMatchMaking);
}

void MatchMaking::SetEntryCoinsAmount() {
  EntryCoins = ChooseEntryCoins(data_.UserData.Coins, EntryAmount);
  data_.GameData = RandomMatchFigures(EntryCoins, data_.gameSettings.RakePercentage, data_.GameData);
}

void MatchMaking::Start() {
  SetEntryCoinsAmount();
  if (data_.UserData.Coins < EntryAmount[0]) {
    // The scene change may end this screen: nothing of it is touched after.
    hooks.HideBanner();
    hooks.LoadScene(kMainMenuScene);
    return;
  }
  views_.SetActive(PanelMatchMaking, true);
  views_.SetActive(TxtEstimatedWaitTime, false);
  service_.ConnectToServer();
  hooks.ShowBanner();
  if (frame_ == 0) frame_ = loop_.OnFrame([this](double seconds) { Update(seconds); });
}

void MatchMaking::OnCreatedRoom() { EWT = random_.Range(kCreatorEWTLeast, kCreatorEWTMost); }

void MatchMaking::Update(double seconds) {
  if (!RunTimer || !service_.IsConnected() || !service_.InRoom()) return;
  TimeCounter += static_cast<float>(seconds * TimeScale);
  if (!(TimeCounter > kWaitStepSeconds)) return;
  if (service_.IsMasterClient()) AreAllPlayerReady();
  WaitTime += TimeCounter;
  TimeCounter = 0;
  ShowEstimatedWait();
}

void MatchMaking::ShowEstimatedWait() {
  views_.SetFont(TxtEstimatedWaitTime,
                 LanguageIndex == 0 ? platform::Font::kEnglish : platform::Font::kHindi);
  views_.SetText(TxtEstimatedWaitTime, EstimatedWaitText(EWT, WaitTime, LanguageIndex));
  views_.SetActive(TxtEstimatedWaitTime, true);
}

void MatchMaking::AreAllPlayerReady() {
  if (!service_.IsConnected() || !service_.InRoom()) return;
  if (service_.PlayerCount() >= kMaxPlayersInRoom) {
    platform::Log(kAllPlayersReadyLine);
    StopFrames();
    seater_.SetPlayers();
    return;
  }
  if (WaitTime > static_cast<float>(EWT)) {
    RunTimer = false;
    StopFrames();
    seater_.SetPlayersAndBots();
  }
}

void MatchMaking::OnSeatingStarted() {
  RunTimer = false;
  StopFrames();
  views_.SetActive(PanelMatchMaking, false);
}

void MatchMaking::StopFrames() {
  if (frame_ != 0) loop_.RemoveFrame(frame_);
  frame_ = 0;
}

// ---- RoomMatchService ----

RoomMatchService::RoomMatchService(ConnectionManager& connection) : connection_(connection) {
  connection_.Client().AddListener(this);
}

RoomMatchService::~RoomMatchService() {
  connection_.Client().RemoveListener(this);
  if (screen_ != nullptr) connection_.EntryCoins = [] { return kEntryAmounts[0]; };
}

void RoomMatchService::Attach(MatchMaking& screen) {
  screen_ = &screen;
  connection_.EntryCoins = [&screen] { return screen.GetEntryCoinAmount(); };
}

bool RoomMatchService::IsConnected() const { return connection_.Client().IsConnected(); }
bool RoomMatchService::InRoom() const { return connection_.Client().InRoom(); }
bool RoomMatchService::IsMasterClient() const { return connection_.Client().IsMasterClient(); }

int RoomMatchService::PlayerCount() const {
  const auto* room = connection_.Client().CurrentRoom();
  return room != nullptr ? room->PlayerCount() : 0;
}

void RoomMatchService::OnCreatedRoom() {
  if (screen_ != nullptr) screen_->OnCreatedRoom();
}

}  // namespace online
