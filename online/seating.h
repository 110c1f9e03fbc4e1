// Seating an online match, as pure functions over plain data: the seat list the master
// announces (people in the room's order, then computer players with negative actor numbers),
// the profiles every seat publishes (made up by the master for a computer seat), the game
// record built from the seats, and the turn of the table that puts each device's own seat at
// the bottom of its screen. NetworkManager sends and applies the calls; nothing here talks to
// the service.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/records.h"
#include "platform/geometry.h"
#include "platform/random.h"
#include "platform/rooms/value.h"
#include "table/records.h"

namespace online {

inline constexpr int kSeats = 4;
// A seat's game-record name when a computer plays it: this prefix and the name.
inline constexpr std::string_view kBotRecordPrefix = "Bot-";
// What a computer seat is called when the scene gives no names at all.
inline constexpr std::string_view kFallbackBotName = "Computer";

// The names the scenes give computer players: the single-device table's, so a Hindi screen
// can show each in Devanagari by its English form. Only the English form crosses the wire,
// since the devices of one match may show different languages.
inline constexpr std::array<std::string_view, 10> kDefaultBotNames = {
    "Aarav", "Vihaan", "Kabir", "Anaya", "Diya", "Ishaan", "Meera", "Rohan", "Saanvi", "Arjun"};

// The made-up profile of a computer seat: every draw uniform over a closed range.
inline constexpr int kBotFrame = 0;
inline constexpr int kBotExperienceLeast = 600;
inline constexpr int kBotExperienceMost = 4999;  // "up to but not including 5000"
inline constexpr int kBotGamesPlayedLeast = 40;
inline constexpr int kBotGamesPlayedMost = 49;
inline constexpr int kBotGamesWonLeast = 30;
inline constexpr int kBotGamesWonMost = 39;
// The number of values of "RPC_SetMyUserDataInOtherPlayers".
inline constexpr std::size_t kProfileValues = 12;

// One player of the room, as the service lists it.
struct RoomMember {
  int actorNumber = 0;
  std::string nickName;
};

// One seat as "RPC_AddPlayerInList" announces it: people have positive actor numbers,
// computer players negative ones.
struct SeatEntry {
  int actorNumber = 0;
  std::string name;
  bool IsComputer() const { return actorNumber < 0; }
  friend bool operator==(const SeatEntry&, const SeatEntry&) = default;
};

// A match of four people: the room's players in the room's order (at most four seats).
std::vector<SeatEntry> SetPlayers(std::span<const RoomMember> room);

// The room's players as SetPlayers seats them, then computer players up to four seats. The
// first computer player's actor number is minus the number of people (never 0, so a seat
// alone in an empty list is still a computer one), each further one one less. Names are drawn
// uniformly from `botNames` among those nobody at the table carries yet, so two seats never
// share a name while the list has enough; only then does a name come twice.
std::vector<SeatEntry> SetPlayersAndBots(std::span<const RoomMember> room,
                                         std::span<const std::string> botNames,
                                         platform::Random& random);

// The profile a seat publishes ("RPC_SetMyUserDataInOtherPlayers").
struct SeatProfile {
  int seat = 0;
  std::string name;
  int frame = 0;       // UserFrame
  int avatar = 0;      // UserDP
  int experience = 0;  // UserExp
  int gamesPlayed = 0;
  int gamesWon = 0;
  std::array<int, 5> lastFive = {-1, -1, -1, -1, -1};  // oldest first: 1 won, 0 lost, -1 none
  friend bool operator==(const SeatProfile&, const SeatProfile&) = default;
};

// The local user's own profile for its seat.
SeatProfile ProfileOf(int seat, const accounts::User& user);
// A computer seat's profile, drawn in this order: the avatar (0 to avatarCount - 1), the
// experience, games played, games won, then the five last results (0 or 1 each).
SeatProfile MakeBotProfile(int seat, std::string name, int avatarCount, platform::Random& random);

// The single mixed array of 12 values of the call, and back. A value list that is not such an
// array (wrong count or kinds, a seat outside 0 to 3, results other than -1, 0 and 1) gives
// nothing: it came from the network.
platform::rooms::Value ProfileToValue(const SeatProfile& profile);
std::optional<SeatProfile> ProfileFromValue(const platform::rooms::Value& value);

// The level a seat shows: experience divided by 100, truncated.
inline int LevelOf(int experience) { return experience / 100; }

// Seats 0 and 2 against seats 1 and 3, as at the single-device table.
using table::PartnerOf;
using table::TeamOf;
// The frame of a seat: blue for team 1, red for team 2.
platform::Color SeatFrameColor(int seat);

// The screen's seat views: view 0 at the bottom is always the local seat, then the next seat,
// the partner and the previous seat. myIndex is the local seat.
inline int ViewOfSeat(int seat, int myIndex) { return ((seat - myIndex) % kSeats + kSeats) % kSeats; }
inline int SeatOfView(int view, int myIndex) { return ((myIndex + view) % kSeats + kSeats) % kSeats; }

// The seat that carries this actor number, or -1. A device whose actor has no seat when the
// seats are complete is no player of the match (its join crossed the room's closing).
int SeatIndexOf(std::span<const SeatEntry> seats, int actorNumber);

// One seat bound to the screen of the device at seat myIndex.
struct BoundSeat {
  int seat = 0;
  int view = 0;  // the screen's seat view
  int actorNumber = 0;
  std::string name;
  bool isRealPlayer = true;
  int partner = 0;
  platform::Color frame;
  friend bool operator==(const BoundSeat&, const BoundSeat&) = default;
};
// The four seats, by seat index, as "RPC_SetPlayerDetails" binds them; nothing unless there
// are exactly four seats and myIndex is one of them (the list came over the network).
std::optional<std::array<BoundSeat, kSeats>> BindSeats(std::span<const SeatEntry> seats,
                                                       int myIndex);

// The game record of the match at its start: the seats' names in seat order ("Bot-" and the
// name for a computer seat), winner not yet known, the entry fee.
accounts::GameDetails MakeGameRecord(std::span<const SeatEntry> seats, int entryCoin,
                                     std::string matchTime);

}  // namespace online
