// The match calls on the wire: every call survives its own encoding, the misspelled names the
// devices rely on are the ones sent, and anything off the catalogue is refused at decoding.
#include "online/match_calls.h"

#include <gtest/gtest.h>

#include <set>

namespace online {
namespace {

using platform::rooms::CallTarget;
using platform::rooms::Value;

Message Sample(Call c) {
  Message m = Msg(c);
  switch (SpecOf(c).shape) {
    case ArgShape::kSeat: m.seat = 3; break;
    case ArgShape::kInt: m.value = -7; break;
    case ArgShape::kTrump: m.value = 5; break;
    case ArgShape::kTeam: m.value = 2; break;
    case ArgShape::kString: m.text = "-Nk3y"; break;
    case ArgShape::kActorName: m.value = 4; m.text = "Asha"; break;
    case ArgShape::kTrumpSeat: m.value = 4; m.seat = 1; break;
    case ArgShape::kSeatCard: m.seat = 2; m.value = 31; break;
    case ArgShape::kDeal:
      for (int i = 0; i < 16; ++i) m.deal[static_cast<std::size_t>(i)] = 31 - 2 * i;
      break;
    case ArgShape::kProfile:
      m.profile = {1, "Ravi", 2, 7, 1250, 40, 21, {1, 0, 1, 1, 0}};
      m.seat = 1;
      break;
    case ArgShape::kNone: break;
  }
  return m;
}

TEST(MatchCalls, EveryCallComesBackAsSent) {
  std::set<std::string_view> names;
  for (int i = 0; i < kCallCount; ++i) {
    const Call c = static_cast<Call>(i);
    const Message m = Sample(c);
    const std::vector<Value> wire = Encode(m);
    Message back;
    std::string why;
    ASSERT_TRUE(Decode(SpecOf(c).name, wire, &back, &why)) << SpecOf(c).name << ": " << why;
    EXPECT_EQ(back.call, c);
    EXPECT_EQ(back.seat, m.seat) << SpecOf(c).name;
    EXPECT_EQ(back.value, m.value) << SpecOf(c).name;
    EXPECT_EQ(back.text, m.text) << SpecOf(c).name;
    EXPECT_EQ(back.deal, m.deal) << SpecOf(c).name;
    EXPECT_EQ(back.profile, m.profile) << SpecOf(c).name;
    EXPECT_TRUE(names.insert(SpecOf(c).name).second) << "two calls named " << SpecOf(c).name;
    EXPECT_EQ(SpecOf(c).name.substr(0, 4), "RPC_");
    EXPECT_EQ(CallByName(SpecOf(c).name), c);
  }
}

// The wire form of a few calls, value by value, as the other devices read them.
TEST(MatchCalls, WireFormsAndTargets) {
  struct Case {
    std::string_view name;
    CallTarget target;
    Message message;
    std::vector<Value> wire;
  };
  Message deal = Msg(Call::kCardFirstDistribution);
  for (int i = 0; i < 16; ++i) deal.deal[static_cast<std::size_t>(i)] = i;
  std::vector<int> dealWire(16);
  for (int i = 0; i < 16; ++i) dealWire[static_cast<std::size_t>(i)] = i;
  Message profile = Msg(Call::kSetMyUserDataInOtherPlayers);
  profile.profile = {2, "Meera", 1, 3, 450, 9, 4, {0, 1, 0, 0, 1}};
  Message trump = Msg(Call::kRequestMasterSelctTrump);
  trump.value = 2;
  trump.seat = 3;
  Message card = Msg(Call::kRequestMasterToUseThisCard);
  card.seat = 1;
  card.value = 17;
  Message add = Msg(Call::kAddPlayerInList);
  add.value = -2;
  add.text = "Kabir";
  const std::vector<Case> cases = {
      {"RPC_RequestMasterSelctTrump", CallTarget::kMasterClient, trump, {Value(2), Value(3)}},
      {"RPC_ReqestMasterForSingleHand", CallTarget::kMasterClient,
       SeatMsg(Call::kReqestMasterForSingleHand, 0), {Value(0)}},
      {"RPC_SendGameHistroyKey", CallTarget::kAll,
       [] { Message m = Msg(Call::kSendGameHistroyKey); m.text = "k1"; return m; }(),
       {Value("k1")}},
      {"RPC_RequestMasterToUseThisCard", CallTarget::kMasterClient, card,
       {Value(std::vector<int>{1, 17})}},
      {"RPC_CardFirstDistribution", CallTarget::kAll, deal, {Value(dealWire)}},
      {"RPC_SetMyUserDataInOtherPlayers", CallTarget::kAll, profile,
       {Value::Array({Value(2), Value("Meera"), Value(1), Value(3), Value(450), Value(9),
                      Value(4), Value(0), Value(1), Value(0), Value(0), Value(1)})}},
      {"RPC_AddPlayerInList", CallTarget::kAll, add, {Value(-2), Value("Kabir")}},
      {"RPC_RequestMasterDoubleScore", CallTarget::kMasterClient,
       Msg(Call::kRequestMasterDoubleScore), {}},
      {"RPC_GiveRewardToWinningTeam", CallTarget::kAll,
       ValueMsg(Call::kGiveRewardToWinningTeam, 0), {Value(0)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpecOf(c.message.call).name, c.name);
    EXPECT_EQ(SpecOf(c.message.call).target, c.target) << c.name;
    EXPECT_EQ(Encode(c.message), c.wire) << c.name;
  }
}

TEST(MatchCalls, RefusesWhatTheCatalogueDoesNotAllow) {
  std::vector<int> deal(16);
  for (int i = 0; i < 16; ++i) deal[static_cast<std::size_t>(i)] = i;
  std::vector<int> twice = deal;
  twice[15] = 0;
  std::vector<Value> profile = {Value(1), Value("x"), Value(0), Value(0), Value(0), Value(0),
                                Value(0), Value(0),   Value(0), Value(0), Value(0), Value(0)};
  std::vector<Value> profileBadName = profile;
  profileBadName[1] = Value(5);
  std::vector<Value> profileShort = profile;
  profileShort.pop_back();
  std::vector<Value> profileDouble = profile;
  profileDouble[4] = Value(1.0);
  std::vector<Value> profileSeat = profile;
  profileSeat[0] = Value(4);
  std::vector<Value> profileResult = profile;
  profileResult[11] = Value(2);  // a last result is 1, 0 or -1
  struct Case {
    std::string_view method;
    std::vector<Value> args;
  };
  const std::vector<Case> cases = {
      {"RPC_RequestMasterSelectTrump", {Value(1), Value(0)}},  // the usual spelling is not ours
      {"RPC_UseThisCards", {Value(std::vector<int>{0, 1})}},
      {"", {}},
      {"RPC_Pass", {Value(0)}},
      {"RPC_StartTurn", {}},
      {"RPC_StartTurn", {Value(1), Value(2)}},
      {"RPC_StartTurn", {Value(1.0)}},
      {"RPC_StartTurn", {Value("1")}},
      {"RPC_StartTurn", {Value(4)}},
      {"RPC_StartTurn", {Value(-1)}},
      {"RPC_SelectTrump", {Value(6)}},
      {"RPC_SelectTrump", {Value(true)}},
      {"RPC_RequestMasterSelctTrump", {Value(1)}},
      {"RPC_RequestMasterSelctTrump", {Value(1), Value(4)}},
      {"RPC_RequestMasterSelctTrump", {Value(-1), Value(0)}},
      {"RPC_UseThisCard", {Value(1), Value(2)}},
      {"RPC_UseThisCard", {Value(std::vector<int>{1})}},
      {"RPC_UseThisCard", {Value(std::vector<int>{1, 2, 3})}},
      {"RPC_UseThisCard", {Value(std::vector<int>{1, 32})}},
      {"RPC_UseThisCard", {Value(std::vector<int>{5, 3})}},
      {"RPC_UseThisCard", {Value::Array({Value(1), Value(2)})}},
      {"RPC_CardFirstDistribution", {Value(std::vector<int>(15, 1))}},
      {"RPC_CardFirstDistribution", {Value(twice)}},
      {"RPC_CardSecondDistribution", {Value(deal), Value(deal)}},
      {"RPC_AddPlayerInList", {Value("Asha"), Value(1)}},
      {"RPC_AddPlayerInList", {Value(1)}},
      {"RPC_SetMyUserDataInOtherPlayers", {Value::Array(profileBadName)}},
      {"RPC_SetMyUserDataInOtherPlayers", {Value::Array(profileShort)}},
      {"RPC_SetMyUserDataInOtherPlayers", {Value::Array(profileDouble)}},
      {"RPC_SetMyUserDataInOtherPlayers", {Value::Array(profileSeat)}},
      {"RPC_SetMyUserDataInOtherPlayers", {Value::Array(profileResult)}},
      {"RPC_SetMyUserDataInOtherPlayers", profile},
      {"RPC_GiveRewardToWinningTeam", {Value(3)}},
      {"RPC_SendGameHistroyKey", {Value(7)}},
  };
  for (const Case& c : cases) {
    Message out = SeatMsg(Call::kAutoTurn, 2);
    std::string why;
    EXPECT_FALSE(Decode(c.method, c.args, &out, &why)) << c.method;
    EXPECT_FALSE(why.empty()) << c.method;
    EXPECT_EQ(out.call, Call::kAutoTurn) << c.method << " changed the output";
    EXPECT_EQ(out.seat, 2) << c.method;
  }
}

}  // namespace
}  // namespace online
