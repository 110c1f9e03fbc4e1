// The records' JSON form and the coin format.
#include <gtest/gtest.h>

#include "accounts/coins.h"
#include "accounts/records.h"

namespace accounts {
namespace {

using nlohmann::json;

TEST(RecordsTest, NewUserWritesEveryMemberInOrderWithTheDefaults) {
  EXPECT_EQ(ToJson(User{}),
            R"({"UserID":"","Email":"","UserName":"Player","UserFrame":0,"UserDP":0,)"
            R"("UserExp":100,"Coins":5000,"GamesPlayed":0,"GamesWon":0,"LastDailyBonus":86000,)"
            R"("CreatedAt":"0","LastLoginAt":"0","MyReferralCode":"","ReferredMe":0,)"
            R"("LastFiveGame":[-1,-1,-1,-1,-1],"List_UsedRefCodes":[],"myTransactions":[],)"
            R"("myGameIds":[],"isVerified":false,"isBlocked":false,"Country":""})");
  // The first-start device copy writes the code that has no value as null; it reads back empty.
  std::string firstStart = ToJson(User{}, EmptyText::kNull);
  EXPECT_NE(firstStart.find(R"("MyReferralCode":null)"), std::string::npos);
  User back;
  ASSERT_TRUE(ReadUser(firstStart, &back).Ok());
  EXPECT_EQ(ToJson(back), ToJson(User{}));
}

TEST(RecordsTest, OtherRecordsWriteTheirMembersInOrder) {
  EXPECT_EQ(ToJson(UserTransaction{"-Nk1", "1/2/26", 1000, "Deposit", "Daily Bonus"}),
            R"({"id":"-Nk1","Date":"1/2/26","Amount":1000,"Type":"Deposit","Method":"Daily Bonus"})");
  EXPECT_EQ(ToJson(Transaction{"Kim", "kim@example.com", "1/2/26", 500, "Deposit", "Ad Bonus"}),
            R"({"UserName":"Kim","UserEmail":"kim@example.com","Date":"1/2/26","Amount":500,)"
            R"("Type":"Deposit","Method":"Ad Bonus"})");
  EXPECT_EQ(ToJson(GameDetails{"1/2/26", kWinnerNotYet, {"Kim", "Bot-Aarav", "Lee", "Bot-Diya"}, 500}),
            R"({"MatchTime":"1/2/26","WinnerTeam":3,"Players":["Kim","Bot-Aarav","Lee","Bot-Diya"],)"
            R"("EntryAmount":500})");
  GameSettings settings{10.1f, 1000, 500, {500, 1000}, 0, 10, 50};
  EXPECT_EQ(ToJson(settings),
            R"({"RakePercentage":10.1,"DailyBonus":1000,"WatchAdsCoin":500,)"
            R"("PlayWithFriendsEntry":[500,1000],"MinimumWithdraw":0,"LoseXP":10,"WinXP":50})");
  GameSettings back;
  ASSERT_TRUE(ReadGameSettings(ToJson(settings), &back).Ok());
  EXPECT_EQ(back.RakePercentage, 10.1f);
  EXPECT_EQ(back.PlayWithFriendsEntry, (std::vector<std::int32_t>{500, 1000}));
}

TEST(RecordsTest, ReadingKeepsDefaultsIgnoresUnknownsAndTurnsNumbersIntoText) {
  // As the database gives it back: no empty lists, server timestamps as numbers.
  const char* stored =
      R"({"UserID":"u1","Email":"kim@example.com","UserName":"Kim","Coins":7300,)"
      R"("CreatedAt":1766455000123,"LastLoginAt":1766455999000,"MyReferralCode":"ABCD12XY",)"
      R"("Country":null,"LastFiveGame":[1,0,-1,-1,1],"Nickname":"unknown member",)"
      R"("myTransactions":[{"id":"-Nk1","Date":"1/2/26","Amount":1000,"Type":"Deposit",)"
      R"("Method":"Refer Bonus","Extra":true}]})";
  User user;
  ReadResult r = ReadUser(stored, &user);
  ASSERT_TRUE(r.Ok()) << r.Describe();
  EXPECT_EQ(user.UserName, "Kim");
  EXPECT_EQ(user.Coins, 7300);
  EXPECT_EQ(user.UserExp, 100);
  EXPECT_EQ(user.LastDailyBonus, 86000);
  EXPECT_EQ(user.CreatedAt, "1766455000123");
  EXPECT_EQ(user.LastLoginAt, "1766455999000");
  EXPECT_EQ(user.Country, "");
  EXPECT_TRUE(user.List_UsedRefCodes.empty());
  EXPECT_TRUE(user.myGameIds.empty());
  ASSERT_EQ(user.myTransactions.size(), 1u);
  EXPECT_EQ(user.myTransactions[0].Method, "Refer Bonus");
  EXPECT_EQ(user.LastFiveGame, (std::array<std::int32_t, 5>{1, 0, -1, -1, 1}));
  // Written back whole, the timestamps are text.
  json written = json::parse(ToJson(user));
  EXPECT_EQ(written["CreatedAt"], "1766455000123");
  EXPECT_FALSE(written.contains("Nickname"));
  // A whole number written as a real number is still that number.
  ASSERT_TRUE(ReadUser(R"({"Coins":5000.0,"UserName":1234})", &user).Ok());
  EXPECT_EQ(user.Coins, 5000);
  EXPECT_EQ(user.UserName, "1234");
}

TEST(RecordsTest, LevelAndProgressFromExperience) {
  struct Case {
    std::int32_t exp;
    int level;
    float progress;
  };
  for (const Case& c : {Case{250, 2, 0.5f}, Case{100, 1, 0.0f}, Case{99, 0, 0.99f}, Case{0, 0, 0}}) {
    User u;
    u.UserExp = c.exp;
    EXPECT_EQ(Level(u), c.level) << c.exp;
    EXPECT_FLOAT_EQ(LevelProgress(u), c.progress) << c.exp;
  }
}

TEST(RecordsTest, WhatIsNotARecordIsRefusedAndBadMembersAreNamed) {
  struct Case {
    const char* text;
    ReadResult::Status status;
    std::vector<std::string> bad;
  };
  using S = ReadResult::Status;
  const Case cases[] = {
      {"", S::kNotJson, {}},
      {R"({"Coins": 5)", S::kNotJson, {}},
      {"<html>502 Bad Gateway</html>", S::kNotJson, {}},
      {"[1,2,3]", S::kNotRecord, {}},
      {R"("Player")", S::kNotRecord, {}},
      {"null", S::kNotRecord, {}},
      {R"({"Coins":"lots"})", S::kBadMembers, {"Coins"}},
      {R"({"Coins":5000.5})", S::kBadMembers, {"Coins"}},
      {R"({"Coins":2147483648})", S::kBadMembers, {"Coins"}},
      {R"({"Coins":-2147483649})", S::kBadMembers, {"Coins"}},
      {R"({"LastFiveGame":[1,1,1,1]})", S::kBadMembers, {"LastFiveGame"}},
      {R"({"LastFiveGame":[1,1,1,1,"W"]})", S::kBadMembers, {"LastFiveGame"}},
      {R"({"isVerified":"yes","UserName":true})", S::kBadMembers, {"UserName", "isVerified"}},
      {R"({"myTransactions":[1]})", S::kBadMembers, {"myTransactions"}},
      {R"({"myTransactions":[{"Amount":"x"}]})", S::kBadMembers, {"myTransactions"}},
      {R"({"List_UsedRefCodes":"ABCD1234"})", S::kBadMembers, {"List_UsedRefCodes"}},
  };
  for (const Case& c : cases) {
    User user;
    user.Coins = 1;  // a reading that fails outright leaves the record as it was
    ReadResult r = ReadUser(c.text, &user);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.badMembers, c.bad) << c.text;
    EXPECT_FALSE(r.Ok()) << c.text;
    if (c.status != S::kBadMembers) {
      EXPECT_EQ(user.Coins, 1) << c.text;
    }
  }
  // The members that were good are read; the bad ones keep their defaults.
  User user;
  ASSERT_EQ(ReadUser(R"({"Coins":"lots","UserName":"Kim","GamesWon":4})", &user).status,
            S::kBadMembers);
  EXPECT_EQ(user.Coins, 5000);
  EXPECT_EQ(user.UserName, "Kim");
  EXPECT_EQ(user.GamesWon, 4);
}

TEST(CoinsTest, ShortFormByTheTable) {
  struct Case {
    std::int32_t amount;
    const char* shown;
  };
  const Case cases[] = {
      {9999, "9999"},          {10000, "10K"},          {10010, "10K"},
      {10011, "10.01K"},       {999999, "1000.00K"},    {1000000, "1M"},
      {1010000, "1M"},         {1010001, "1.01M"},      {1500000, "1.50M"},
      {30000000, "30M"},       {999999999, "1000.00M"}, {1000000000, "1B"},
      {1010000000, "1B"},      {1010000001, "1.01B"}, {2147483647, "2.15B"},   {-500, "-500"},
      {0, "0"},                {-2147483647 - 1, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetChipsByFormate(c.amount), c.shown) << c.amount;
  // The locale's decimal separator.
  EXPECT_EQ(GetChipsByFormate(10011, ','), "10,01K");
  EXPECT_EQ(GetChipsByFormate(30000000, ','), "30M");
}

}  // namespace
}  // namespace accounts
