// The records of a player, of their coin transactions and matches, and of the remote game
// settings, with their one JSON form: every member under its own name in the order below and
// no others. Readers start from the defaults, keep them for absent members, ignore members the
// record does not have, read a number where text is expected as its decimal text and accept
// null wherever a value may be missing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace accounts {

// The login kind, stored and compared as a 32-bit integer.
enum class LogInTypes : std::int32_t { Guest = 0, Email = 1, Google = 2 };

// A user's own entry of a coin transaction; `id` is the key of its `Transactions` entry.
struct UserTransaction {
  std::string id;
  std::string Date;
  std::int32_t Amount = 0;
  std::string Type;
  std::string Method;
};

// The entry under `Transactions`.
struct Transaction {
  std::string UserName;
  std::string UserEmail;
  std::string Date;
  std::int32_t Amount = 0;
  std::string Type;
  std::string Method;
};

inline constexpr std::int32_t kWinnerNotYet = 3;  // WinnerTeam written at match start

// The entry under `Games`, one per online match of a master with an e-mail account.
struct GameDetails {
  std::string MatchTime;
  std::int32_t WinnerTeam = kWinnerNotYet;
  std::vector<std::string> Players;
  std::int32_t EntryAmount = 0;
};

// The remote game settings the operator keeps; all 0 and empty until they are read.
struct GameSettings {
  float RakePercentage = 0;
  std::int32_t DailyBonus = 0;
  std::int32_t WatchAdsCoin = 0;
  std::vector<std::int32_t> PlayWithFriendsEntry;
  std::int32_t MinimumWithdraw = 0;
  std::int32_t LoseXP = 0;
  std::int32_t WinXP = 0;
};

struct User {
  std::string UserID;
  std::string Email;
  std::string UserName = "Player";
  std::int32_t UserFrame = 0;
  std::int32_t UserDP = 0;
  std::int32_t UserExp = 100;
  std::int32_t Coins = 5000;
  std::int32_t GamesPlayed = 0;
  std::int32_t GamesWon = 0;
  std::int32_t LastDailyBonus = 86000;
  std::string CreatedAt = "0";
  std::string LastLoginAt = "0";
  std::string MyReferralCode;  // empty: no code yet
  std::int32_t ReferredMe = 0;
  std::array<std::int32_t, 5> LastFiveGame = {-1, -1, -1, -1, -1};  // oldest first
  std::vector<std::string> List_UsedRefCodes;
  std::vector<UserTransaction> myTransactions;
  std::vector<std::string> myGameIds;
  bool isVerified = false;
  bool isBlocked = false;
  std::string Country;
};

// Level and the progress towards the next one, from the experience points.
inline int Level(const User& user) { return user.UserExp / 100; }
inline float LevelProgress(const User& user) {
  return static_cast<float>(user.UserExp % 100) / 100.0f;
}

// How a reading went. Anything but kOk names what was wrong; with kBadMembers the other
// members were read and the bad ones kept their defaults.
struct ReadResult {
  enum class Status { kOk, kNotJson, kNotRecord, kBadMembers };
  Status status = Status::kOk;
  std::vector<std::string> badMembers;
  bool Ok() const { return status == Status::kOk; }
  // "not JSON", "not a record", "bad members: Coins, LastFiveGame".
  std::string Describe() const;
};

ReadResult ReadUser(std::string_view json, User* user);
ReadResult ReadUserValue(const nlohmann::json& value, User* user);
ReadResult ReadGameSettings(std::string_view json, GameSettings* settings);
ReadResult ReadGameSettingsValue(const nlohmann::json& value, GameSettings* settings);
ReadResult ReadGameDetails(std::string_view json, GameDetails* game);
ReadResult ReadTransaction(std::string_view json, Transaction* transaction);

// How a text without a value is written: the empty string, or null (the device copy that the
// sign-in screen makes at the first start).
enum class EmptyText { kEmptyString, kNull };

// The JSON objects, members in record order.
nlohmann::ordered_json ToJsonValue(const User& user, EmptyText empty = EmptyText::kEmptyString);
nlohmann::ordered_json ToJsonValue(const UserTransaction& entry);
nlohmann::ordered_json ToJsonValue(const Transaction& entry);
nlohmann::ordered_json ToJsonValue(const GameDetails& game);
nlohmann::ordered_json ToJsonValue(const GameSettings& settings);

template <class Record>
std::string ToJson(const Record& record) {
  return ToJsonValue(record).dump();
}
inline std::string ToJson(const User& user, EmptyText empty) { return ToJsonValue(user, empty).dump(); }

}  // namespace accounts
