#include "accounts/user_database.h"

#include "accounts/coins.h"

#include <algorithm>
#include "platform/locale.h"
#include "platform/log.h"

namespace accounts {

using nlohmann::json;
using platform::cloud::DataSnapshot;
using platform::cloud::DbResult;

UserDatabase* UserDatabase::instance_ = nullptr;

namespace {

// A key of the database that names exactly one child: no path separator and none of the
// characters the database refuses in keys.
bool PlainKey(const std::string& key) {
  if (key.empty() || key.size() > 128) return false;
  for (unsigned char c : key) {
    if (c <= ' ' || c == '/' || c == '.' || c == '#' || c == '$' || c == '[' || c == ']' ||
        c == 127) {
      return false;
    }
  }
  return true;
}

json Increment(std::int32_t delta) { return json{{".sv", json{{"increment", delta}}}}; }

}  // namespace

UserDatabase::UserDatabase(platform::Loop& loop, platform::DeviceSettings& settings,
                           GameDataManagerMP& data, platform::Random& random)
    : loop_(loop),
      settings_(settings),
      data_(data),
      random_(random),
      decimalSeparator_(platform::DecimalSeparator()) {
  if (instance_ == nullptr) instance_ = this;
}

UserDatabase::~UserDatabase() {
  if (instance_ == this) instance_ = nullptr;
}

void UserDatabase::SetDBReferences(platform::cloud::Database& database) {
  database_ = &database;
  auto root = database.RootReference();
  RefUsers = root.Child("users");
  RefGameSettings = root.Child("GameSettings");
  RefReferralCodes = root.Child("ReferralCodes");
  RefTransactions = root.Child("Transactions");
  RefGames = root.Child("Games");
  Read_GameSettings();
}

void UserDatabase::Read_GameSettings() {
  if (database_ == nullptr) return;
  RefGameSettings.GetValueAsync([this](const DbResult& r, const DataSnapshot& snapshot) {
    if (!r.Ok || !snapshot.Exists) return;  // the settings stay as they were
    GameSettings settings;
    ReadResult read = ReadGameSettingsValue(snapshot.Value, &settings);
    if (!read.Ok()) {
      platform::LogWarn("GameSettings refused: " + read.Describe());
      return;
    }
    data_.gameSettings = std::move(settings);
  });
}

void UserDatabase::CheckUserInDatabase(const std::string& playerID) {
  if (database_ == nullptr || !PlainKey(playerID)) return;
  const std::uint64_t load = ++loads_;
  RefUsers.Child(playerID).Child("UserName").GetValueAsync(
      [this, playerID, load](const DbResult& r, const DataSnapshot& snapshot) {
        if (load != loads_) return;
        if (!r.Ok) {
          platform::LogWarn("user check failed: " + r.Error);
          if (hooks.OnUserLoadFailed) hooks.OnUserLoadFailed();
          return;
        }
        const bool named = snapshot.Value.is_string() && !snapshot.Value.get<std::string>().empty();
        if (!named) CreateEmailUserInDatabase();
        ReadUserInDatabase(playerID);
      });
}

void UserDatabase::ReadUserInDatabase(const std::string& id) {
  const std::uint64_t load = ++loads_;
  if (LogInType == LogInTypes::Guest) {
    loop_.Invoke(kLoadDelaySeconds, [this, load] {
      if (load == loads_) GuestSetData();
    });
    return;
  }
  if (database_ == nullptr || !PlainKey(id)) {
    platform::LogWarn("no user id to read a record for");
    if (hooks.OnUserLoadFailed) hooks.OnUserLoadFailed();
    return;
  }
  RefUsers.Child(id).Child("LastLoginAt").SetValueAsync(
      platform::cloud::DatabaseReference::ServerTimestamp());
  RefUsers.Child(id).GetValueAsync([this, id, load](const DbResult& r, const DataSnapshot& snapshot) {
    if (load != loads_ || id != PlayerID) return;  // another sign-in came since
    if (!r.Ok) {
      platform::LogWarn("user record not read: " + r.Error);
      if (hooks.OnUserLoadFailed) hooks.OnUserLoadFailed();
      return;
    }
    if (!snapshot.Exists) {
      // An account made elsewhere (by the operator, or a sign-up whose record was lost): it
      // gets a new record rather than none.
      platform::Log("no stored record for this account; a new one is made");
      User fresh;
      if (LogInType == LogInTypes::Email) fresh.UserID = PlayerID;
      fresh.Email = PlayerEmail;
      if (!PlayerName.empty()) fresh.UserName = PlayerName;
      data_.UserData = fresh;
      referredMeStored_ = 0;
      referredMeInFlight_ = 0;
      CreateEmailUserInDatabase();
      LoadRecord(data_.UserData);
      return;
    }
    if (!SetGameData(snapshot.GetRawJsonValue())) {
      if (hooks.OnUserLoadFailed) hooks.OnUserLoadFailed();
    }
  });
}

void UserDatabase::KeepDamagedGuestRecord(const std::string& text, const std::string& why) {
  std::string key = std::string(kGuestRecordKey) + ".bad";
  for (int n = 1; settings_.HasKey(key); ++n) {
    key = std::string(kGuestRecordKey) + ".bad" + std::to_string(n);
  }
  settings_.SetString(key, text);
  platform::LogError("the guest record (" + std::string(kGuestRecordKey) + ") is damaged (" + why +
                     "); kept as " + key + ", going on with what could be read");
}

void UserDatabase::GuestSetData() {
  const std::string text = settings_.GetString(kGuestRecordKey);
  User user;
  ReadResult read = ReadUser(text, &user);
  if (!read.Ok()) {
    if (settings_.HasKey(kGuestRecordKey)) KeepDamagedGuestRecord(text, read.Describe());
    if (read.status != ReadResult::Status::kBadMembers) {
      user = User{};
      user.UserName = MakeGuestName();
    }
    settings_.SetString(kGuestRecordKey, ToJson(user));
    settings_.Save();
  }
  LoadRecord(std::move(user));
}

bool UserDatabase::SetGameData(const std::string& jsonData) {
  User user;
  ReadResult read = ReadUser(jsonData, &user);
  if (!read.Ok()) {
    platform::LogError("user record refused (" + read.Describe() + "); the held record is kept");
    return false;
  }
  LoadRecord(std::move(user));
  return true;
}

void UserDatabase::LoadRecord(User user) {
  data_.UserData = std::move(user);
  MyReferCode = data_.UserData.MyReferralCode;
  referredMeStored_ = data_.UserData.ReferredMe;
  referredMeInFlight_ = 0;
  const std::uint64_t load = loads_;
  loop_.Invoke(kLoadDelaySeconds, [this, load] {
    if (load == loads_) LoadMainMenu();
  });
}

void UserDatabase::CreateEmailUserInDatabase() {
  if (database_ == nullptr || !PlainKey(PlayerID)) return;
  CreateReferDataInDatabase();
  data_.UserData.MyReferralCode = MyReferCode;
  referredMeStored_ = 0;  // a new node: nothing stored yet
  referredMeInFlight_ = 0;
  Save(data_.UserData);
  auto user = RefUsers.Child(PlayerID);
  user.Child("CreatedAt").SetValueAsync(platform::cloud::DatabaseReference::ServerTimestamp());
  user.Child("LastLoginAt").SetValueAsync(platform::cloud::DatabaseReference::ServerTimestamp());
}

std::string UserDatabase::MakeReferralCode() {
  std::string code;
  for (int i = 0; i < 4; ++i) code += String1[random_.Range(0, static_cast<int>(sizeof String1) - 2)];
  for (int i = 0; i < 4; ++i) code += String2[random_.Range(0, static_cast<int>(sizeof String2) - 2)];
  return code;
}

std::string UserDatabase::MakeGuestName() {
  return "Guest" + std::to_string(random_.Range(1000, 9998));
}

void UserDatabase::CreateReferDataInDatabase() {
  MyReferCode = MakeReferralCode();
  WriteReferralCode(MyReferCode, 1);
}

void UserDatabase::WriteReferralCode(std::string code, int attempt) {
  const std::string uid = PlayerID;
  RefReferralCodes.Child(code).SetValueAsync(
      json(uid), [this, code, uid, attempt](const DbResult& r) {
        // A code is created once; a refusal means another player holds it already, and
        // friends entering it would reward them. The account gets a code of its own.
        if (r.Ok || r.Error != "permission-denied" || uid != PlayerID) return;
        if (attempt >= kReferralCodeAttempts || data_.UserData.MyReferralCode != code) {
          platform::LogWarn("referral code not stored");
          return;
        }
        MyReferCode = MakeReferralCode();
        data_.UserData.MyReferralCode = MyReferCode;
        WriteReferralCode(MyReferCode, attempt + 1);
        SaveUserDataInDataBase();
      });
}

void UserDatabase::SaveUserDataInDataBase() {
  if (LogInType == LogInTypes::Guest) {
    settings_.SetString(kGuestRecordKey, ToJson(data_.UserData));
    settings_.Save();
    return;
  }
  if (database_ == nullptr || !PlainKey(PlayerID)) return;
  Save(data_.UserData);
}

void UserDatabase::Save(const User& user) {
  nlohmann::ordered_json value = ToJsonValue(user);
  // Only this device's own change of ReferredMe goes out, added to what is stored then.
  const std::int32_t delta = user.ReferredMe - referredMeStored_ - referredMeInFlight_;
  value["ReferredMe"] = Increment(delta);
  referredMeInFlight_ += delta;
  const std::string uid = PlayerID;
  const std::uint64_t save = ++saves_;
  auto ref = RefUsers.Child(uid);
  ref.SetRawJsonValueAsync(value.dump(), [this, uid, delta](const DbResult& r) {
    if (uid != PlayerID) return;
    referredMeInFlight_ -= delta;
    if (r.Ok) referredMeStored_ += delta;  // else the next save sends it again
  });
  ref.Child("ReferredMe").GetValueAsync(
      [this, uid, save](const DbResult& r, const DataSnapshot& snapshot) {
        if (uid != PlayerID || save != saves_ || referredMeInFlight_ != 0 || !r.Ok) return;
        std::int32_t stored = 0;
        if (snapshot.Exists) {
          User probe;
          if (!ReadUserValue(json{{"ReferredMe", snapshot.Value}}, &probe).Ok()) {
            platform::LogWarn("ReferredMe read back is not a number; left as it was");
            return;
          }
          stored = probe.ReferredMe;
        }
        // What others added since.
        data_.UserData.ReferredMe += stored - referredMeStored_;
        referredMeStored_ = stored;
      });
}

bool UserDatabase::IsReferralCode(const std::string& code) {
  if (code.empty()) return false;
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void UserDatabase::ReadReferralId(const std::string& id) {
  auto fail = [this] {
    if (hooks.OnReferralFail) hooks.OnReferralFail();
  };
  if (!IsReferralCode(id) || database_ == nullptr) return fail();
  // The user's own code and codes already used earn nothing, whoever asks.
  const User& user = data_.UserData;
  if (id == user.MyReferralCode ||
      std::find(user.List_UsedRefCodes.begin(), user.List_UsedRefCodes.end(), id) !=
          user.List_UsedRefCodes.end()) {
    return fail();
  }
  RefReferralCodes.Child(id).GetValueAsync([this, fail](const DbResult& r, const DataSnapshot& s) {
    if (!r.Ok || !s.Exists) return fail();
    std::string owner = s.Value.is_string() ? s.Value.get<std::string>() : std::string();
    if (!PlainKey(owner)) {
      platform::LogWarn("referral code names no user");
      return fail();
    }
    if (owner == PlayerID) return fail();  // one's own code, though the record forgot it
    GetReferredMeOfUser(owner);
    if (hooks.OnReferralSuccess) hooks.OnReferralSuccess();
  });
}

void UserDatabase::GetReferredMeOfUser(const std::string& id) {
  if (database_ == nullptr || !PlainKey(id)) return;
  // The database adds one atomically: raises of several players at once all count.
  RefUsers.Child(id).Child("ReferredMe").IncrementAsync(
      std::int64_t{1}, [](const DbResult& r, const json&) {
        if (!r.Ok) platform::LogWarn("referral not counted: " + r.Error);
      });
}

void UserDatabase::Write_Transaction_InDB(std::int32_t amt, const std::string& type,
                                          const std::string& method, const std::string& date) {
  if (LogInType != LogInTypes::Email) {
    SaveUserDataInDataBase();
    return;
  }
  if (database_ == nullptr || !PlainKey(PlayerID)) return;
  auto entry = RefTransactions.Push();
  Transaction t{data_.UserData.UserName, data_.UserData.Email, date, amt, type, method};
  entry.SetRawJsonValueAsync(ToJson(t));
  data_.UserData.myTransactions.push_back(UserTransaction{entry.Key(), date, amt, type, method});
  SaveUserDataInDataBase();
}

void UserDatabase::Write_GameHistroy_InDB(const GameDetails& tempGame) {
  if (LogInType != LogInTypes::Email || database_ == nullptr || !PlainKey(PlayerID)) return;
  auto entry = RefGames.Push();
  gameKey = entry.Key();
  entry.SetRawJsonValueAsync(ToJson(tempGame));
  if (hooks.SendGameKey) hooks.SendGameKey(gameKey);
}

void UserDatabase::SetGameKey(const std::string& key) {
  // The key comes from another device.
  if (!PlainKey(key) || key.size() > 64) {
    platform::LogWarn("match key refused");
    return;
  }
  gameKey = key;
  data_.UserData.myGameIds.push_back(key);
  SaveUserDataInDataBase();
}

void UserDatabase::Write_GameWinner_InDB(std::int32_t team) {
  if (gameKey.empty() || database_ == nullptr) return;
  RefGames.Child(gameKey).Child("WinnerTeam").SetRawJsonValueAsync(json(team).dump());
  OnMatchEnded();
}

void UserDatabase::LoadMainMenu() {
  if (hooks.LoadScene) hooks.LoadScene(kMainMenuScene);
}

bool UserDatabase::IsInternetAvailable() const { return !hooks.IsOnline || hooks.IsOnline(); }

std::string UserDatabase::GetChipsByFormate(std::int32_t playerChips) const {
  return accounts::GetChipsByFormate(playerChips, decimalSeparator_);
}

void UserDatabase::SignOutGoogle() {
  if (hooks.SignOutGoogle) hooks.SignOutGoogle();
}

}  // namespace accounts
