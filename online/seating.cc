#include "online/seating.h"

#include <algorithm>

namespace online {

using platform::rooms::Value;

std::vector<SeatEntry> SetPlayers(std::span<const RoomMember> room) {
  std::vector<SeatEntry> seats;
  seats.reserve(kSeats);
  for (const auto& member : room) {
    if (static_cast<int>(seats.size()) == kSeats) break;
    seats.push_back({member.actorNumber, member.nickName});
  }
  return seats;
}

std::vector<SeatEntry> SetPlayersAndBots(std::span<const RoomMember> room,
                                         std::span<const std::string> botNames,
                                         platform::Random& random) {
  std::vector<SeatEntry> seats = SetPlayers(room);
  const int people = static_cast<int>(seats.size());
  int actor = -std::max(people, 1);
  std::vector<const std::string*> unused;
  while (static_cast<int>(seats.size()) < kSeats) {
    std::string name(kFallbackBotName);
    if (!botNames.empty()) {
      unused.clear();
      for (const auto& candidate : botNames) {
        const bool taken = std::any_of(seats.begin(), seats.end(),
                                       [&](const SeatEntry& s) { return s.name == candidate; });
        if (!taken) unused.push_back(&candidate);
      }
      if (unused.empty()) {
        name = botNames[static_cast<std::size_t>(
            random.Range(0, static_cast<int>(botNames.size()) - 1))];
      } else {
        name = *unused[static_cast<std::size_t>(
            random.Range(0, static_cast<int>(unused.size()) - 1))];
      }
    }
    seats.push_back({actor, std::move(name)});
    --actor;
  }
  return seats;
}

SeatProfile ProfileOf(int seat, const accounts::User& user) {
  SeatProfile p;
  p.seat = seat;
  p.name = user.UserName;
  p.frame = user.UserFrame;
  p.avatar = user.UserDP;
  p.experience = user.UserExp;
  p.gamesPlayed = user.GamesPlayed;
  p.gamesWon = user.GamesWon;
  std::copy(user.LastFiveGame.begin(), user.LastFiveGame.end(), p.lastFive.begin());
  return p;
}

SeatProfile MakeBotProfile(int seat, std::string name, int avatarCount, platform::Random& random) {
  SeatProfile p;
  p.seat = seat;
  p.name = std::move(name);
  p.frame = kBotFrame;
  p.avatar = random.Range(0, std::max(avatarCount, 1) - 1);
  p.experience = random.Range(kBotExperienceLeast, kBotExperienceMost);
  p.gamesPlayed = random.Range(kBotGamesPlayedLeast, kBotGamesPlayedMost);
  p.gamesWon = random.Range(kBotGamesWonLeast, kBotGamesWonMost);
  for (int& result : p.lastFive) result = random.Range(0, 1);
  return p;
}

Value ProfileToValue(const SeatProfile& p) {
  std::vector<Value> items = {Value(p.seat),       Value(p.name),        Value(p.frame),
                              Value(p.avatar),     Value(p.experience),  Value(p.gamesPlayed),
                              Value(p.gamesWon)};
  for (int result : p.lastFive) items.emplace_back(result);
  return Value::Array(std::move(items));
}

std::optional<SeatProfile> ProfileFromValue(const Value& value) {
  if (value.GetKind() != Value::Kind::kArray) return std::nullopt;
  const auto& items = value.AsArray();
  if (items.size() != kProfileValues || items[1].GetKind() != Value::Kind::kString) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 1 && items[i].GetKind() != Value::Kind::kInt) return std::nullopt;
  }
  SeatProfile p;
  p.seat = items[0].AsInt();
  if (p.seat < 0 || p.seat >= kSeats) return std::nullopt;
  p.name = items[1].AsString();
  p.frame = items[2].AsInt();
  p.avatar = items[3].AsInt();
  p.experience = items[4].AsInt();
  p.gamesPlayed = items[5].AsInt();
  p.gamesWon = items[6].AsInt();
  for (std::size_t k = 0; k < p.lastFive.size(); ++k) {
    p.lastFive[k] = items[7 + k].AsInt();
    if (p.lastFive[k] < -1 || p.lastFive[k] > 1) return std::nullopt;
  }
  return p;
}

platform::Color SeatFrameColor(int seat) {
  return TeamOf(seat) == 1 ? platform::Color{0, 0.3f, 1, 1} : platform::Color{0.7f, 0, 0, 1};
}

int SeatIndexOf(std::span<const SeatEntry> seats, int actorNumber) {
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (seats[i].actorNumber == actorNumber) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::array<BoundSeat, kSeats>> BindSeats(std::span<const SeatEntry> seats,
                                                       int myIndex) {
  if (seats.size() != kSeats || myIndex < 0 || myIndex >= kSeats) return std::nullopt;
  std::array<BoundSeat, kSeats> bound;
  for (int s = 0; s < kSeats; ++s) {
    const SeatEntry& entry = seats[static_cast<std::size_t>(s)];
    BoundSeat& b = bound[static_cast<std::size_t>(s)];
    b.seat = s;
    b.view = ViewOfSeat(s, myIndex);
    b.actorNumber = entry.actorNumber;
    b.name = entry.name;
    b.isRealPlayer = !entry.IsComputer();
    b.partner = PartnerOf(s);
    b.frame = SeatFrameColor(s);
  }
  return bound;
}

accounts::GameDetails MakeGameRecord(std::span<const SeatEntry> seats, int entryCoin,
                                     std::string matchTime) {
  accounts::GameDetails record;
  record.MatchTime = std::move(matchTime);
  record.WinnerTeam = accounts::kWinnerNotYet;
  record.EntryAmount = entryCoin;
  for (const auto& seat : seats) {
    record.Players.push_back(seat.IsComputer() ? std::string(kBotRecordPrefix) + seat.name
                                               : seat.name);
  }
  return record;
}

}  // namespace online
