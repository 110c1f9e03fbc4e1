#include "online/room_seating.h"

namespace online {

using platform::rooms::CallTarget;
using platform::rooms::Value;

RoomSeating::RoomSeating(platform::rooms::RoomClient& client, platform::Random& random,
                         std::vector<std::string> botNames)
    : client_(client), random_(random), botNames_(std::move(botNames)) {
  client_.AddListener(this);
}

RoomSeating::~RoomSeating() { client_.RemoveListener(this); }

void RoomSeating::Seat(bool withBots) {
  const auto* room = client_.CurrentRoom();
  if (room == nullptr || !client_.IsMasterClient() || !seats_.empty()) return;
  if (pending_ != Pending::kNone) {
    // The close is on its way: asked again, it is not sent twice; computer players asked for
    // now fill what people leave empty (with four people there are none to add).
    if (withBots) pending_ = Pending::kPeopleAndBots;
    return;
  }
  pending_ = withBots ? Pending::kPeopleAndBots : Pending::kPeople;
  if (!room->IsOpen) {
    // Closed already (a master before this one began the seating and left).
    Announce();
    return;
  }
  if (!client_.SetRoomOpenAndVisible(false, false)) pending_ = Pending::kNone;
}

void RoomSeating::OnRoomPropertiesUpdate(const platform::rooms::Properties&) {
  const auto* room = client_.CurrentRoom();
  if (pending_ == Pending::kNone || room == nullptr || room->IsOpen) return;
  // A device that handed the master role on meanwhile leaves the seating to the new master.
  if (!client_.IsMasterClient()) {
    pending_ = Pending::kNone;
    return;
  }
  Announce();
}

void RoomSeating::Announce() {
  std::vector<RoomMember> members;
  for (const auto& p : client_.CurrentRoom()->Players) members.push_back({p.ActorNumber, p.NickName});
  seats_ = pending_ == Pending::kPeopleAndBots
               ? online::SetPlayersAndBots(members, botNames_, random_)
               : online::SetPlayers(members);
  pending_ = Pending::kNone;
  for (const auto& seat : seats_) {
    client_.Call(kAddPlayerInListCall, CallTarget::kAll,
                 {Value(seat.actorNumber), Value(seat.name)});
  }
  client_.Call(kSetPlayerDetailsCall, CallTarget::kAll, {});
}

}  // namespace online
