// Every read and write of the tree database and of the guest's copy on the device, in the
// database's layout: users/<uid>, GameSettings, ReferralCodes/<code>, Transactions/<key>,
// Games/<key>. Also makes referral codes, formats coin amounts and loads the main menu once a
// record is in.
//
// Two faults of the old device code are mended here. A whole-record save never overwrites
// ReferredMe, which other players raise at any moment: the save hands that member to the
// database's increment (the device's own change of it, as a delta) and reads the result back.
// And the winner of a match is written only under the key of the match that is ending: a key
// is forgotten when its match ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "accounts/game_data_manager.h"
#include "accounts/records.h"
#include "platform/cloud/database.h"
#include "platform/loop.h"
#include "platform/random.h"
#include "platform/settings.h"

namespace accounts {

inline constexpr int kSignInScene = 0;
inline constexpr int kMainMenuScene = 1;
inline constexpr double kLoadDelaySeconds = 1.0;  // record to menu, and guest start to record
inline constexpr char kGuestRecordKey[] = "PD";
// The two alphabets of referral codes: four capital letters, then four letters or digits.
inline constexpr char String1[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr char String2[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
inline constexpr int kReferralCodeAttempts = 3;  // a code someone already holds is made again

class UserDatabase {
 public:
  struct Hooks {
    std::function<void(int)> LoadScene;  // by build index
    // The main menu's answers to a referral code.
    std::function<void()> OnReferralSuccess;
    std::function<void()> OnReferralFail;
    // Sends a new match key to all players of the match (the online layer's remote call).
    std::function<void(const std::string&)> SendGameKey;
    // The record of a signed-in account could not be loaded; the held record is as it was.
    std::function<void()> OnUserLoadFailed;
    std::function<bool()> IsOnline;
    std::function<void()> SignOutGoogle;
  };

  UserDatabase(platform::Loop& loop, platform::DeviceSettings& settings, GameDataManagerMP& data,
               platform::Random& random);
  ~UserDatabase();
  UserDatabase(const UserDatabase&) = delete;
  UserDatabase& operator=(const UserDatabase&) = delete;
  // The instance made first in this run, or nullptr.
  static UserDatabase* Instance() { return instance_; }

  Hooks hooks;

  std::string PlayerID;
  std::string PlayerEmail;
  // Our own: the sign-in service's display name, for an account whose record must be made.
  std::string PlayerName;
  LogInTypes LogInType = LogInTypes::Guest;
  std::string gameKey;
  std::string MyReferCode;

  platform::cloud::DatabaseReference RefUsers, RefGameSettings, RefReferralCodes,
      RefTransactions, RefGames;

  // Takes the references under the database's root, then reads the remote settings.
  void SetDBReferences(platform::cloud::Database& database);
  void Read_GameSettings();
  void CheckUserInDatabase(const std::string& playerID);
  void ReadUserInDatabase(const std::string& id);
  void GuestSetData();
  // False when the text is not a user record; the held record stays as it was then.
  bool SetGameData(const std::string& jsonData);
  void CreateEmailUserInDatabase();
  void CreateReferDataInDatabase();
  void SaveUserDataInDataBase();
  void ReadReferralId(const std::string& id);
  void GetReferredMeOfUser(const std::string& id);
  void Write_Transaction_InDB(std::int32_t amt, const std::string& type, const std::string& method,
                              const std::string& date);
  void Write_GameHistroy_InDB(const GameDetails& tempGame);
  void SetGameKey(const std::string& key);
  void Write_GameWinner_InDB(std::int32_t team);
  // Every device calls this when its match ends or is left: the match's key is forgotten.
  void OnMatchEnded() { gameKey.clear(); }
  void LoadMainMenu();
  bool IsInternetAvailable() const;
  std::string GetChipsByFormate(std::int32_t playerChips) const;
  void SignOutGoogle();

  // A referral code as CreateReferDataInDatabase makes it.
  std::string MakeReferralCode();
  // A first-start guest's name: "Guest" and a number from 1000 up to 9999 (not included).
  std::string MakeGuestName();
  // Whether the text can name exactly one child (a referral code: capital letters and digits).
  static bool IsReferralCode(const std::string& code);

 private:
  void Save(const User& user);
  void WriteReferralCode(std::string code, int attempt);
  void LoadRecord(User user);
  void KeepDamagedGuestRecord(const std::string& text, const std::string& why);

  platform::Loop& loop_;
  platform::DeviceSettings& settings_;
  GameDataManagerMP& data_;
  platform::Random& random_;
  platform::cloud::Database* database_ = nullptr;
  char decimalSeparator_ = '.';
  // ReferredMe as stored, counting the saves acknowledged and the raises read back; the
  // device's own change of it goes out as the difference.
  std::int32_t referredMeStored_ = 0;
  std::int32_t referredMeInFlight_ = 0;
  std::uint64_t saves_ = 0;
  std::uint64_t loads_ = 0;  // a record loaded later wins over an answer still on its way
  static UserDatabase* instance_;
};

}  // namespace accounts
