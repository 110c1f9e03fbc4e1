// The master's seating over the room client: the room closed and hidden first, and once the
// service confirms it closed, one "RPC_AddPlayerInList" per seat in seat order, then
// "RPC_SetPlayerDetails". Waiting for the confirmation means a player whose join the service
// took just before the close is seen and seated, not left in the room without a seat. Needs
// nothing of the match protocol, so the match's NetworkManager and the random-match screen
// share this one seater.
#pragma once

#include <string>
#include <vector>

#include "online/seating.h"
#include "platform/random.h"
#include "platform/rooms/room_client.h"

namespace online {

inline constexpr const char* kAddPlayerInListCall = "RPC_AddPlayerInList";
inline constexpr const char* kSetPlayerDetailsCall = "RPC_SetPlayerDetails";
inline constexpr const char* kSetMyUserDataCall = "RPC_SetMyUserDataInOtherPlayers";

// Who seats the match: the scene's NetworkManager (which hands it to RoomSeating), or
// RoomSeating itself.
class MatchSeater {
 public:
  virtual ~MatchSeater() = default;
  virtual void SetPlayers() = 0;
  virtual void SetPlayersAndBots() = 0;
};

class RoomSeating final : public MatchSeater, public platform::rooms::RoomListener {
 public:
  RoomSeating(platform::rooms::RoomClient& client, platform::Random& random,
              std::vector<std::string> botNames);
  ~RoomSeating() override;
  RoomSeating(const RoomSeating&) = delete;
  RoomSeating& operator=(const RoomSeating&) = delete;

  void SetPlayers() override { Seat(false); }
  void SetPlayersAndBots() override { Seat(true); }
  // The seats announced, for the caller that goes on to the profiles; empty before.
  const std::vector<SeatEntry>& Seats() const { return seats_; }
  // Asked for and not yet announced (the close is on its way).
  bool Asked() const { return pending_ != Pending::kNone; }

  void OnRoomPropertiesUpdate(const platform::rooms::Properties& changed) override;
  void OnLeftRoom() override { pending_ = Pending::kNone; }
  void OnDisconnected(const std::string&) override { pending_ = Pending::kNone; }

 private:
  enum class Pending { kNone, kPeople, kPeopleAndBots };
  void Seat(bool withBots);
  void Announce();

  platform::rooms::RoomClient& client_;
  platform::Random& random_;
  std::vector<std::string> botNames_;
  std::vector<SeatEntry> seats_;
  Pending pending_ = Pending::kNone;
};

}  // namespace online
