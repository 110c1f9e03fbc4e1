// The remote calls of an online match as they cross the wire: each name spelled as the devices
// of the match expect it, its target, and its values in order and of their kinds. Decoding is
// the edge where the network's input is checked: a call of an unknown name, a wrong count or a
// wrong kind of value, or a seat, card or trump index out of range never reaches the table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "online/seating.h"
#include "platform/rooms/room_client.h"
#include "platform/rooms/value.h"

namespace online {

enum class Call : std::uint8_t {
  // Seating and start.
  kAddPlayerInList, kSetMyUserDataInOtherPlayers, kSetPlayerDetails, kStartGame,
  kDeductCoinsOnGameStart, kSendGameHistroyKey,
  // Dealing.
  kCardFirstDistribution, kSet7thCardTrump, kCardSecondDistribution, kResetRoundOn4Jack,
  // Bidding.
  kStartBidding, kRequestMasterToPass, kPass, kRequestMasterToBid, kBid, kShowBidWinner,
  // Trump.
  kRequestMasterSelctTrump, kSelectTrump, kRequestMasterShowTrump, kShowTrump,
  // Doubling.
  kAskForDouble, kRequestMasterDoubleScore, kDoubleScore, kRequestMasterReDoubleScore,
  kReDoubleScore, kRequestMasterPassDouble, kPassDouble, kMasterDoublePass,
  // Play.
  kStartRound, kStartNewTrick, kStartTurn, kRequestMasterToUseThisCard, kUseThisCard, kAutoTurn,
  kReqestMasterForSingleHand, kStartSingleHandRound, kLostSingleHand, kFinishTrick,
  // Round and match end.
  kRequestFinishRound, kFinishRound, kRequestStartNextRound, kStartNextRound, kRequestGameOver,
  kGameOver, kGiveRewardToWinningTeam,
  kCount
};
inline constexpr int kCallCount = static_cast<int>(Call::kCount);

// What a call carries. kSeat, kTrump and kTeam are ints checked against their range.
enum class ArgShape : std::uint8_t {
  kNone,         // no values
  kSeat,         // one int 0..3
  kInt,          // one int (an actor number, a suit)
  kTrump,        // one int 0..5
  kTeam,         // one int 0..2
  kString,       // one string
  kActorName,    // int actor, string name
  kTrumpSeat,    // int trump 0..5, int seat 0..3
  kSeatCard,     // one int array of 2: seat 0..3, card 0..31
  kDeal,         // one int array of 16 distinct cards 0..31
  kProfile,      // one mixed array of 12: int seat, string name, ten ints
};

struct CallSpec {
  std::string_view name;
  platform::rooms::CallTarget target;
  ArgShape shape;
};
const CallSpec& SpecOf(Call call);
std::optional<Call> CallByName(std::string_view name);

// One decoded call. Which fields mean something follows from the call's shape: `seat` for the
// seat-carrying calls (and the seat of kSeatCard and kTrumpSeat), `value` for the other single
// ints (actor, suit, trump, team, card), `text` for strings, `deal` for the 16-card lists.
struct Message {
  Call call = Call::kCount;
  int seat = 0;
  int value = 0;
  std::string text;
  std::array<int, 16> deal{};
  SeatProfile profile;  // as ProfileToValue and ProfileFromValue carry it
};

// The values of a message in the order and kinds of its call.
std::vector<platform::rooms::Value> Encode(const Message& m);
// Reads a received call. False, with the reason, for anything the catalogue does not allow;
// `out` is then left as it was.
bool Decode(std::string_view method, const std::vector<platform::rooms::Value>& args,
            Message* out, std::string* why);

// Shorthands for the senders.
inline Message Msg(Call c) { return Message{c, 0, 0, {}, {}, {}}; }
inline Message SeatMsg(Call c, int seat) { return Message{c, seat, 0, {}, {}, {}}; }
inline Message ValueMsg(Call c, int value) { return Message{c, 0, value, {}, {}, {}}; }

}  // namespace online
