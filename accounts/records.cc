#include "accounts/records.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace accounts {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Reads the members of one JSON object into a record, noting those of the wrong kind.
class MemberReader {
 public:
  MemberReader(const json& object, std::vector<std::string>* bad, std::string prefix = "")
      : object_(object), bad_(bad), prefix_(std::move(prefix)) {}

  void Text(const char* name, std::string* out) {
    const json* v = Find(name);
    if (v != nullptr && !ToText(*v, out)) Bad(name);
  }
  void Int(const char* name, std::int32_t* out) {
    const json* v = Find(name);
    if (v != nullptr && !ToInt(*v, out)) Bad(name);
  }
  void Float(const char* name, float* out) {
    const json* v = Find(name);
    if (v == nullptr) return;
    if (!v->is_number()) return Bad(name);
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return Bad(name);
    *out = static_cast<float>(d);
  }
  void Bool(const char* name, bool* out) {
    const json* v = Find(name);
    if (v == nullptr) return;
    if (!v->is_boolean()) return Bad(name);
    *out = v->get<bool>();
  }
  void TextList(const char* name, std::vector<std::string>* out) {
    const json* v = Find(name);
    if (v == nullptr) return;
    if (!v->is_array()) return Bad(name);
    std::vector<std::string> list;
    for (const json& e : *v) {
      std::string s;
      if (!ToText(e, &s)) return Bad(name);
      list.push_back(std::move(s));
    }
    *out = std::move(list);
  }
  void IntList(const char* name, std::vector<std::int32_t>* out) {
    const json* v = Find(name);
    if (v == nullptr) return;
    if (!v->is_array()) return Bad(name);
    std::vector<std::int32_t> list;
    for (const json& e : *v) {
      std::int32_t n = 0;
      if (!ToInt(e, &n)) return Bad(name);
      list.push_back(n);
    }
    *out = std::move(list);
  }
  template <std::size_t N>
  void IntArray(const char* name, std::array<std::int32_t, N>* out) {
    const json* v = Find(name);
    if (v == nullptr) return;
    if (!v->is_array() || v->size() != N) return Bad(name);
    std::array<std::int32_t, N> a{};
    for (std::size_t i = 0; i < N; ++i) {
      if (!ToInt((*v)[i], &a[i])) return Bad(name);
    }
    *out = a;
  }
  // A list of objects, each read by `read` (which reports its own bad members).
  template <class T, class F>
  void ObjectList(const char* name, std::vector<T>* out, F read) {
    const json* v = Find(name);
    if (v == nullptr) return;
    if (!v->is_array()) return Bad(name);
    std::vector<T> list;
    for (const json& e : *v) {
      if (!e.is_object()) return Bad(name);
      T item;
      std::vector<std::string> inner;
      MemberReader r(e, &inner);
      read(r, &item);
      if (!inner.empty()) return Bad(name);
      list.push_back(std::move(item));
    }
    *out = std::move(list);
  }

 private:
  // Absent and null both leave the default.
  const json* Find(const char* name) const {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void Bad(const char* name) { bad_->push_back(prefix_ + name); }
  static bool ToText(const json& v, std::string* out) {
    if (v.is_null()) {
      out->clear();
    } else if (v.is_string()) {
      *out = v.get<std::string>();
    } else if (v.is_number()) {
      *out = v.dump();  // the decimal text: 1766455000123 stays "1766455000123"
    } else {
      return false;
    }
    return true;
  }
  static bool ToInt(const json& v, std::int32_t* out) {
    if (v.is_number_integer()) {
      if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
        *out = static_cast<std::int32_t>(u);
        return true;
      }
      const auto i = v.get<std::int64_t>();
      if (i < std::numeric_limits<std::int32_t>::min() ||
          i > std::numeric_limits<std::int32_t>::max()) {
        return false;
      }
      *out = static_cast<std::int32_t>(i);
      return true;
    }
    if (v.is_number_float()) {
      // 5000.0 is a whole number written by some other writer; 5000.5 is not one.
      const double d = v.get<double>();
      if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<std::int32_t>::min() ||
          d > std::numeric_limits<std::int32_t>::max()) {
        return false;
      }
      *out = static_cast<std::int32_t>(d);
      return true;
    }
    return false;
  }

  const json& object_;
  std::vector<std::string>* bad_;
  std::string prefix_;
};

void ReadUserTransaction(MemberReader& r, UserTransaction* t) {
  r.Text("id", &t->id);
  r.Text("Date", &t->Date);
  r.Int("Amount", &t->Amount);
  r.Text("Type", &t->Type);
  r.Text("Method", &t->Method);
}

template <class Record, class F>
ReadResult ReadObject(const json& value, Record* record, F read) {
  ReadResult result;
  if (!value.is_object()) {
    result.status = ReadResult::Status::kNotRecord;
    return result;
  }
  Record fresh;
  MemberReader r(value, &result.badMembers);
  read(r, &fresh);
  if (!result.badMembers.empty()) result.status = ReadResult::Status::kBadMembers;
  *record = std::move(fresh);
  return result;
}

template <class Record, class F>
ReadResult ReadText(std::string_view text, Record* record, F read) {
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    ReadResult result;
    result.status = ReadResult::Status::kNotJson;
    return result;
  }
  return ReadObject(value, record, read);
}

void ReadUserMembers(MemberReader& r, User* u) {
  r.Text("UserID", &u->UserID);
  r.Text("Email", &u->Email);
  r.Text("UserName", &u->UserName);
  r.Int("UserFrame", &u->UserFrame);
  r.Int("UserDP", &u->UserDP);
  r.Int("UserExp", &u->UserExp);
  r.Int("Coins", &u->Coins);
  r.Int("GamesPlayed", &u->GamesPlayed);
  r.Int("GamesWon", &u->GamesWon);
  r.Int("LastDailyBonus", &u->LastDailyBonus);
  r.Text("CreatedAt", &u->CreatedAt);
  r.Text("LastLoginAt", &u->LastLoginAt);
  r.Text("MyReferralCode", &u->MyReferralCode);
  r.Int("ReferredMe", &u->ReferredMe);
  r.IntArray("LastFiveGame", &u->LastFiveGame);
  r.TextList("List_UsedRefCodes", &u->List_UsedRefCodes);
  r.ObjectList("myTransactions", &u->myTransactions, ReadUserTransaction);
  r.TextList("myGameIds", &u->myGameIds);
  r.Bool("isVerified", &u->isVerified);
  r.Bool("isBlocked", &u->isBlocked);
  r.Text("Country", &u->Country);
}

void ReadSettingsMembers(MemberReader& r, GameSettings* s) {
  r.Float("RakePercentage", &s->RakePercentage);
  r.Int("DailyBonus", &s->DailyBonus);
  r.Int("WatchAdsCoin", &s->WatchAdsCoin);
  r.IntList("PlayWithFriendsEntry", &s->PlayWithFriendsEntry);
  r.Int("MinimumWithdraw", &s->MinimumWithdraw);
  r.Int("LoseXP", &s->LoseXP);
  r.Int("WinXP", &s->WinXP);
}

void ReadGameMembers(MemberReader& r, GameDetails* g) {
  r.Text("MatchTime", &g->MatchTime);
  r.Int("WinnerTeam", &g->WinnerTeam);
  r.TextList("Players", &g->Players);
  r.Int("EntryAmount", &g->EntryAmount);
}

void ReadTransactionMembers(MemberReader& r, Transaction* t) {
  r.Text("UserName", &t->UserName);
  r.Text("UserEmail", &t->UserEmail);
  r.Text("Date", &t->Date);
  r.Int("Amount", &t->Amount);
  r.Text("Type", &t->Type);
  r.Text("Method", &t->Method);
}

// The float as its shortest decimal form (10.1, not 10.100000381469727).
double ShortestDouble(float f) { return std::strtod(fmt::format("{}", f).c_str(), nullptr); }

}  // namespace

std::string ReadResult::Describe() const {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kNotJson:
      return "not JSON";
    case Status::kNotRecord:
      return "not a record";
    case Status::kBadMembers: {
      std::string s = "bad members:";
      for (std::size_t i = 0; i < badMembers.size(); ++i) s += (i ? ", " : " ") + badMembers[i];
      return s;
    }
  }
  return "?";
}

ReadResult ReadUser(std::string_view text, User* user) { return ReadText(text, user, ReadUserMembers); }
ReadResult ReadUserValue(const json& value, User* user) { return ReadObject(value, user, ReadUserMembers); }
ReadResult ReadGameSettings(std::string_view text, GameSettings* s) {
  return ReadText(text, s, ReadSettingsMembers);
}
ReadResult ReadGameSettingsValue(const json& value, GameSettings* s) {
  return ReadObject(value, s, ReadSettingsMembers);
}
ReadResult ReadGameDetails(std::string_view text, GameDetails* g) {
  return ReadText(text, g, ReadGameMembers);
}
ReadResult ReadTransaction(std::string_view text, Transaction* t) {
  return ReadText(text, t, ReadTransactionMembers);
}

ordered_json ToJsonValue(const UserTransaction& t) {
  ordered_json j = ordered_json::object();
  j["id"] = t.id;
  j["Date"] = t.Date;
  j["Amount"] = t.Amount;
  j["Type"] = t.Type;
  j["Method"] = t.Method;
  return j;
}

ordered_json ToJsonValue(const User& u, EmptyText empty) {
  ordered_json j = ordered_json::object();
  j["UserID"] = u.UserID;
  j["Email"] = u.Email;
  j["UserName"] = u.UserName;
  j["UserFrame"] = u.UserFrame;
  j["UserDP"] = u.UserDP;
  j["UserExp"] = u.UserExp;
  j["Coins"] = u.Coins;
  j["GamesPlayed"] = u.GamesPlayed;
  j["GamesWon"] = u.GamesWon;
  j["LastDailyBonus"] = u.LastDailyBonus;
  j["CreatedAt"] = u.CreatedAt;
  j["LastLoginAt"] = u.LastLoginAt;
  if (u.MyReferralCode.empty() && empty == EmptyText::kNull) {
    j["MyReferralCode"] = nullptr;
  } else {
    j["MyReferralCode"] = u.MyReferralCode;
  }
  j["ReferredMe"] = u.ReferredMe;
  j["LastFiveGame"] = u.LastFiveGame;
  j["List_UsedRefCodes"] = u.List_UsedRefCodes;
  ordered_json transactions = ordered_json::array();
  for (const UserTransaction& t : u.myTransactions) transactions.push_back(ToJsonValue(t));
  j["myTransactions"] = std::move(transactions);
  j["myGameIds"] = u.myGameIds;
  j["isVerified"] = u.isVerified;
  j["isBlocked"] = u.isBlocked;
  j["Country"] = u.Country;
  return j;
}

ordered_json ToJsonValue(const Transaction& t) {
  ordered_json j = ordered_json::object();
  j["UserName"] = t.UserName;
  j["UserEmail"] = t.UserEmail;
  j["Date"] = t.Date;
  j["Amount"] = t.Amount;
  j["Type"] = t.Type;
  j["Method"] = t.Method;
  return j;
}

ordered_json ToJsonValue(const GameDetails& g) {
  ordered_json j = ordered_json::object();
  j["MatchTime"] = g.MatchTime;
  j["WinnerTeam"] = g.WinnerTeam;
  j["Players"] = g.Players;
  j["EntryAmount"] = g.EntryAmount;
  return j;
}

ordered_json ToJsonValue(const GameSettings& s) {
  ordered_json j = ordered_json::object();
  j["RakePercentage"] = ShortestDouble(s.RakePercentage);
  j["DailyBonus"] = s.DailyBonus;
  j["WatchAdsCoin"] = s.WatchAdsCoin;
  j["PlayWithFriendsEntry"] = s.PlayWithFriendsEntry;
  j["MinimumWithdraw"] = s.MinimumWithdraw;
  j["LoseXP"] = s.LoseXP;
  j["WinXP"] = s.WinXP;
  return j;
}

}  // namespace accounts
