#include "online/match_calls.h"

#include <fmt/format.h>

namespace online {

using platform::rooms::CallTarget;
using platform::rooms::Value;

namespace {

constexpr CallTarget kAll = CallTarget::kAll;
constexpr CallTarget kMaster = CallTarget::kMasterClient;

// In the order of Call.
constexpr std::array<CallSpec, kCallCount> kSpecs = {{
    {"RPC_AddPlayerInList", kAll, ArgShape::kActorName},
    {"RPC_SetMyUserDataInOtherPlayers", kAll, ArgShape::kProfile},
    {"RPC_SetPlayerDetails", kAll, ArgShape::kNone},
    {"RPC_StartGame", kAll, ArgShape::kNone},
    {"RPC_DeductCoinsOnGameStart", kAll, ArgShape::kNone},
    {"RPC_SendGameHistroyKey", kAll, ArgShape::kString},
    {"RPC_CardFirstDistribution", kAll, ArgShape::kDeal},
    {"RPC_Set7thCardTrump", kAll, ArgShape::kInt},
    {"RPC_CardSecondDistribution", kAll, ArgShape::kDeal},
    {"RPC_ResetRoundOn4Jack", kAll, ArgShape::kNone},
    {"RPC_StartBidding", kAll, ArgShape::kNone},
    {"RPC_RequestMasterToPass", kMaster, ArgShape::kSeat},
    {"RPC_Pass", kAll, ArgShape::kNone},
    {"RPC_RequestMasterToBid", kMaster, ArgShape::kSeat},
    {"RPC_Bid", kAll, ArgShape::kNone},
    {"RPC_ShowBidWinner", kAll, ArgShape::kSeat},
    {"RPC_RequestMasterSelctTrump", kMaster, ArgShape::kTrumpSeat},
    {"RPC_SelectTrump", kAll, ArgShape::kTrump},
    {"RPC_RequestMasterShowTrump", kMaster, ArgShape::kNone},
    {"RPC_ShowTrump", kAll, ArgShape::kNone},
    {"RPC_AskForDouble", kAll, ArgShape::kSeat},
    {"RPC_RequestMasterDoubleScore", kMaster, ArgShape::kNone},
    {"RPC_DoubleScore", kAll, ArgShape::kNone},
    {"RPC_RequestMasterReDoubleScore", kMaster, ArgShape::kNone},
    {"RPC_ReDoubleScore", kAll, ArgShape::kNone},
    {"RPC_RequestMasterPassDouble", kMaster, ArgShape::kSeat},
    {"RPC_PassDouble", kAll, ArgShape::kSeat},
    {"RPC_MasterDoublePass", kAll, ArgShape::kNone},
    {"RPC_StartRound", kAll, ArgShape::kNone},
    {"RPC_StartNewTrick", kAll, ArgShape::kSeat},
    {"RPC_StartTurn", kAll, ArgShape::kSeat},
    {"RPC_RequestMasterToUseThisCard", kMaster, ArgShape::kSeatCard},
    {"RPC_UseThisCard", kAll, ArgShape::kSeatCard},
    {"RPC_AutoTurn", kAll, ArgShape::kSeat},
    {"RPC_ReqestMasterForSingleHand", kMaster, ArgShape::kSeat},
    {"RPC_StartSingleHandRound", kAll, ArgShape::kSeat},
    {"RPC_LostSingleHand", kAll, ArgShape::kNone},
    {"RPC_FinishTrick", kAll, ArgShape::kNone},
    {"RPC_RequestFinishRound", kAll, ArgShape::kNone},
    {"RPC_FinishRound", kAll, ArgShape::kNone},
    {"RPC_RequestStartNextRound", kAll, ArgShape::kNone},
    {"RPC_StartNextRound", kAll, ArgShape::kNone},
    {"RPC_RequestGameOver", kAll, ArgShape::kNone},
    {"RPC_GameOver", kAll, ArgShape::kNone},
    {"RPC_GiveRewardToWinningTeam", kAll, ArgShape::kTeam},
}};

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

bool IsInt(const Value& v) { return v.GetKind() == Value::Kind::kInt; }

bool Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

}  // namespace

const CallSpec& SpecOf(Call call) { return kSpecs[static_cast<std::size_t>(call)]; }

std::optional<Call> CallByName(std::string_view name) {
  for (std::size_t i = 0; i < kSpecs.size(); ++i) {
    if (kSpecs[i].name == name) return static_cast<Call>(i);
  }
  return std::nullopt;
}

std::vector<Value> Encode(const Message& m) {
  switch (SpecOf(m.call).shape) {
    case ArgShape::kNone: return {};
    case ArgShape::kSeat: return {Value(m.seat)};
    case ArgShape::kInt:
    case ArgShape::kTrump:
    case ArgShape::kTeam: return {Value(m.value)};
    case ArgShape::kString: return {Value(m.text)};
    case ArgShape::kActorName: return {Value(m.value), Value(m.text)};
    case ArgShape::kTrumpSeat: return {Value(m.value), Value(m.seat)};
    case ArgShape::kSeatCard: return {Value(std::vector<int>{m.seat, m.value})};
    case ArgShape::kDeal: return {Value(std::vector<int>(m.deal.begin(), m.deal.end()))};
    case ArgShape::kProfile: return {ProfileToValue(m.profile)};
  }
  return {};
}

bool Decode(std::string_view method, const std::vector<Value>& args, Message* out,
            std::string* why) {
  const std::optional<Call> call = CallByName(method);
  if (!call) return Fail(why, "unknown call");
  Message m;
  m.call = *call;
  const ArgShape shape = SpecOf(*call).shape;
  const auto count = [&](std::size_t n) { return args.size() == n; };
  switch (shape) {
    case ArgShape::kNone:
      if (!count(0)) return Fail(why, "expects no values");
      break;
    case ArgShape::kSeat:
      if (!count(1) || !IsInt(args[0])) return Fail(why, "expects one int");
      m.seat = args[0].AsInt();
      if (!InRange(m.seat, 0, 3)) return Fail(why, "seat out of range");
      break;
    case ArgShape::kInt:
    case ArgShape::kTrump:
    case ArgShape::kTeam:
      if (!count(1) || !IsInt(args[0])) return Fail(why, "expects one int");
      m.value = args[0].AsInt();
      if (shape == ArgShape::kTrump && !InRange(m.value, 0, 5)) {
        return Fail(why, "trump out of range");
      }
      if (shape == ArgShape::kTeam && !InRange(m.value, 0, 2)) {
        return Fail(why, "team out of range");
      }
      break;
    case ArgShape::kString:
      if (!count(1) || args[0].GetKind() != Value::Kind::kString) {
        return Fail(why, "expects one string");
      }
      m.text = args[0].AsString();
      break;
    case ArgShape::kActorName:
      if (!count(2) || !IsInt(args[0]) || args[1].GetKind() != Value::Kind::kString) {
        return Fail(why, "expects an int and a string");
      }
      m.value = args[0].AsInt();
      m.text = args[1].AsString();
      break;
    case ArgShape::kTrumpSeat:
      if (!count(2) || !IsInt(args[0]) || !IsInt(args[1])) return Fail(why, "expects two ints");
      m.value = args[0].AsInt();
      m.seat = args[1].AsInt();
      if (!InRange(m.value, 0, 5)) return Fail(why, "trump out of range");
      if (!InRange(m.seat, 0, 3)) return Fail(why, "seat out of range");
      break;
    case ArgShape::kSeatCard: {
      if (!count(1) || args[0].GetKind() != Value::Kind::kIntArray ||
          args[0].AsIntArray().size() != 2) {
        return Fail(why, "expects an int array of 2");
      }
      const std::vector<int>& a = args[0].AsIntArray();
      m.seat = a[0];
      m.value = a[1];
      if (!InRange(m.seat, 0, 3)) return Fail(why, "seat out of range");
      if (!InRange(m.value, 0, 31)) return Fail(why, "card out of range");
      break;
    }
    case ArgShape::kDeal: {
      if (!count(1) || args[0].GetKind() != Value::Kind::kIntArray ||
          args[0].AsIntArray().size() != 16) {
        return Fail(why, "expects an int array of 16");
      }
      unsigned seen = 0;
      for (std::size_t i = 0; i < 16; ++i) {
        const int c = args[0].AsIntArray()[i];
        if (!InRange(c, 0, 31)) return Fail(why, "card out of range");
        if (seen & (1u << c)) return Fail(why, "card dealt twice");
        seen |= 1u << c;
        m.deal[i] = c;
      }
      break;
    }
    case ArgShape::kProfile: {
      std::optional<SeatProfile> p;
      if (count(1)) p = ProfileFromValue(args[0]);
      if (!p) return Fail(why, "expects a profile: an array of 12 values, a seat 0..3, results -1..1");
      m.profile = std::move(*p);
      m.seat = m.profile.seat;
      break;
    }
  }
  *out = std::move(m);
  return true;
}

}  // namespace online
