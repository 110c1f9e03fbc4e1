// The seat list, the computer players' names and profiles, the profile's wire form, the game
// record and the turn of the table, as tables of cases.
#include "online/seating.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace online {
namespace {

using platform::rooms::Value;

std::vector<RoomMember> Room(int people) {
  static const char* kNames[] = {"Asha", "Bala", "Chand", "Dev", "Esha"};
  std::vector<RoomMember> room;
  for (int i = 0; i < people; ++i) room.push_back({i + 1, kNames[i]});
  return room;
}

std::vector<std::string> Names(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

std::vector<std::string> DefaultNames() {
  return {kDefaultBotNames.begin(), kDefaultBotNames.end()};
}

TEST(SeatingTest, PeopleSitInTheRoomsOrderAndComputersFollowWithNegativeActors) {
  const struct {
    int people;
    std::vector<int> actors;
  } cases[] = {
      {0, {-1, -2, -3, -4}},  // never 0: an actor below zero is the test for a computer
      {1, {1, -1, -2, -3}},
      {2, {1, 2, -2, -3}},
      {3, {1, 2, 3, -3}},
      {4, {1, 2, 3, 4}},
      {5, {1, 2, 3, 4}},  // never more than four seats
  };
  const auto names = DefaultNames();
  for (const auto& c : cases) {
    platform::Random random(3);
    const auto room = Room(c.people);
    const auto seats = SetPlayersAndBots(room, names, random);
    std::vector<int> actors;
    for (const auto& s : seats) actors.push_back(s.actorNumber);
    EXPECT_EQ(actors, c.actors) << c.people << " people";
    for (std::size_t i = 0; i < seats.size() && i < room.size(); ++i) {
      EXPECT_EQ(seats[i].name, room[i].nickName);
      EXPECT_FALSE(seats[i].IsComputer());
    }
    for (std::size_t i = room.size(); i < seats.size(); ++i) EXPECT_TRUE(seats[i].IsComputer());
  }
}

TEST(SeatingTest, AFullRoomIsSeatedAsItIsListedWithoutAnyComputer) {
  // The service lists players in join order, which need not be actor order.
  const std::vector<RoomMember> room = {{7, "Gita"}, {2, "Bala"}, {9, "Ira"}, {4, "Dev"}};
  const std::vector<SeatEntry> expected = {{7, "Gita"}, {2, "Bala"}, {9, "Ira"}, {4, "Dev"}};
  EXPECT_EQ(SetPlayers(room), expected);
  platform::Random random(1);
  EXPECT_EQ(SetPlayersAndBots(room, DefaultNames(), random), expected);
  EXPECT_EQ(SetPlayers(std::vector<RoomMember>{}), std::vector<SeatEntry>{});
}

TEST(SeatingTest, ComputerNamesComeFromTheListAndAreNotRepeatedWhileItHasEnough) {
  const struct {
    std::vector<std::string> list;
    int people;
    std::vector<std::string> peopleNames;
    int distinctBots;  // at least this many different computer names
  } cases[] = {
      {DefaultNames(), 1, {}, 3},
      {Names({"Aarav", "Diya", "Meera"}), 1, {}, 3},
      {Names({"Aarav", "Diya"}), 1, {}, 2},        // too few: a repeat is unavoidable
      {Names({"Aarav"}), 1, {}, 1},
      {Names({"Aarav", "Diya", "Meera"}), 1, {"Diya"}, 2},  // a person's name is taken
      {Names({"Aarav", "Diya", "Meera", "Kabir"}), 2, {"Diya", "Kabir"}, 2},
  };
  for (const auto& c : cases) {
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
      platform::Random random(seed);
      auto room = Room(c.people);
      for (std::size_t i = 0; i < c.peopleNames.size(); ++i) room[i].nickName = c.peopleNames[i];
      const auto seats = SetPlayersAndBots(room, c.list, random);
      std::set<std::string> bots;
      for (const auto& s : seats) {
        if (!s.IsComputer()) continue;
        EXPECT_NE(std::find(c.list.begin(), c.list.end(), s.name), c.list.end()) << s.name;
        bots.insert(s.name);
      }
      ASSERT_GE(static_cast<int>(bots.size()), c.distinctBots)
          << "list of " << c.list.size() << ", seed " << seed;
      // While unused names remain, no computer takes a person's name.
      if (c.distinctBots == 4 - c.people) {
        for (const auto& n : c.peopleNames) EXPECT_EQ(bots.count(n), 0u) << n;
      }
    }
  }
}

TEST(SeatingTest, EveryUnusedNameIsEquallyLikely) {
  const auto names = DefaultNames();
  std::map<std::string, int> first;
  const int draws = 2400;  // 240 for each of the ten names
  for (int seed = 1; seed <= draws; ++seed) {
    platform::Random random(static_cast<std::uint64_t>(seed));
    first[SetPlayersAndBots(Room(1), names, random)[1].name]++;
  }
  ASSERT_EQ(first.size(), names.size());
  for (const auto& [name, count] : first) {
    // A fair draw stays well inside this band (four standard deviations) for these seeds.
    EXPECT_GT(count, 180) << name;
    EXPECT_LT(count, 300) << name;
  }
}

TEST(SeatingTest, WithoutNamesComputersStillGetOne) {
  platform::Random random(1);
  const auto seats = SetPlayersAndBots(Room(2), std::vector<std::string>{}, random);
  ASSERT_EQ(seats.size(), 4u);
  EXPECT_EQ(seats[2].name, kFallbackBotName);
  EXPECT_EQ(seats[3].name, kFallbackBotName);
}

TEST(SeatingTest, OneSeedGivesTheSameSeatingAndProfilesAndOthersDiffer) {
  auto seat = [](std::uint64_t seed) {
    platform::Random random(seed);
    auto seats = SetPlayersAndBots(Room(1), DefaultNames(), random);
    std::vector<SeatProfile> profiles;
    for (int s = 1; s < kSeats; ++s) {
      profiles.push_back(MakeBotProfile(s, seats[static_cast<std::size_t>(s)].name, 8, random));
    }
    return std::make_pair(seats, profiles);
  };
  EXPECT_EQ(seat(42), seat(42));
  int differing = 0;
  for (std::uint64_t seed = 43; seed < 53; ++seed) differing += seat(seed) != seat(42);
  EXPECT_GE(differing, 9);
}

TEST(SeatingTest, AComputersProfileIsDrawnOverItsRangesInTheStatedOrder) {
  std::set<int> avatars, played, won, results;
  int leastExp = 1 << 30, mostExp = 0;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    platform::Random random(seed);
    const SeatProfile p = MakeBotProfile(2, "Meera", 6, random);
    EXPECT_EQ(p.seat, 2);
    EXPECT_EQ(p.name, "Meera");
    EXPECT_EQ(p.frame, 0);
    avatars.insert(p.avatar);
    played.insert(p.gamesPlayed);
    won.insert(p.gamesWon);
    results.insert(p.lastFive.begin(), p.lastFive.end());
    leastExp = std::min(leastExp, p.experience);
    mostExp = std::max(mostExp, p.experience);
    ASSERT_LE(p.gamesWon, p.gamesPlayed);
  }
  EXPECT_EQ(avatars, (std::set<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(played, (std::set<int>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49}));
  EXPECT_EQ(won, (std::set<int>{30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
  EXPECT_EQ(results, (std::set<int>{0, 1}));
  EXPECT_GE(leastExp, 600);
  EXPECT_LT(leastExp, 620);
  EXPECT_LE(mostExp, 4999);
  EXPECT_GT(mostExp, 4980);

  // The order of the draws: avatar, experience, played, won, five results.
  platform::Random a(77), b(77);
  const SeatProfile p = MakeBotProfile(3, "Kabir", 6, a);
  EXPECT_EQ(p.avatar, b.Range(0, 5));
  EXPECT_EQ(p.experience, b.Range(600, 4999));
  EXPECT_EQ(p.gamesPlayed, b.Range(40, 49));
  EXPECT_EQ(p.gamesWon, b.Range(30, 39));
  for (int r : p.lastFive) EXPECT_EQ(r, b.Range(0, 1));
  // No avatar pictures: avatar 0, never a negative index.
  platform::Random c(5);
  EXPECT_EQ(MakeBotProfile(1, "Diya", 0, c).avatar, 0);
}

TEST(SeatingTest, TheLocalUsersProfileIsItsRecord) {
  accounts::User user;
  user.UserName = "Asha";
  user.UserFrame = 2;
  user.UserDP = 5;
  user.UserExp = 1234;
  user.GamesPlayed = 17;
  user.GamesWon = 9;
  user.LastFiveGame = {1, 0, 0, 1, -1};
  const SeatProfile p = ProfileOf(3, user);
  EXPECT_EQ(p, (SeatProfile{3, "Asha", 2, 5, 1234, 17, 9, {1, 0, 0, 1, -1}}));
  EXPECT_EQ(LevelOf(p.experience), 12);
}

TEST(SeatingTest, AProfileCrossesTheWireAsTwelveValuesAndBadOnesAreRefused) {
  const SeatProfile p{1, "Bala", 0, 3, 2500, 44, 31, {0, 1, 1, 0, -1}};
  const Value v = ProfileToValue(p);
  ASSERT_EQ(v.GetKind(), Value::Kind::kArray);
  ASSERT_EQ(v.AsArray().size(), 12u);
  EXPECT_EQ(v.AsArray()[1], Value("Bala"));
  EXPECT_EQ(v.AsArray()[7], Value(0));
  EXPECT_EQ(v.AsArray()[11], Value(-1));
  EXPECT_EQ(ProfileFromValue(v), p);

  auto with = [&](std::size_t index, Value replacement) {
    auto items = v.AsArray();
    items[index] = std::move(replacement);
    return Value::Array(items);
  };
  auto shorter = v.AsArray();
  shorter.pop_back();
  auto longer = v.AsArray();
  longer.emplace_back(0);
  const struct {
    const char* what;
    Value value;
  } bad[] = {
      {"not an array", Value(1)},
      {"an int array", Value(std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"eleven values", Value::Array(shorter)},
      {"thirteen values", Value::Array(longer)},
      {"seat 4", with(0, Value(4))},
      {"seat -1", with(0, Value(-1))},
      {"a number for the name", with(1, Value(7))},
      {"a double for the experience", with(4, Value(2500.0))},
      {"a string for the avatar", with(3, Value("3"))},
      {"a result of 2", with(9, Value(2))},
      {"a result of -2", with(7, Value(-2))},
  };
  for (const auto& c : bad) EXPECT_EQ(ProfileFromValue(c.value), std::nullopt) << c.what;
}

TEST(SeatingTest, EachDeviceTurnsTheTableSoItsOwnSeatIsAtTheBottom) {
  // view[myIndex][seat]
  const int views[4][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 3, 0, 1}, {1, 2, 3, 0}};
  for (int me = 0; me < kSeats; ++me) {
    for (int seat = 0; seat < kSeats; ++seat) {
      EXPECT_EQ(ViewOfSeat(seat, me), views[me][seat]) << me << " " << seat;
      EXPECT_EQ(SeatOfView(ViewOfSeat(seat, me), me), seat);
    }
    EXPECT_EQ(SeatOfView(1, me), (me + 1) % 4) << "view 1 is the next seat";
    EXPECT_EQ(SeatOfView(2, me), PartnerOf(me)) << "view 2 is the partner";
    EXPECT_EQ(SeatOfView(3, me), (me + 3) % 4) << "view 3 is the previous seat";
  }
}

TEST(SeatingTest, TeamsPartnersAndFrameColours) {
  const struct {
    int seat, team, partner;
    platform::Color frame;
  } cases[] = {
      {0, 1, 2, {0, 0.3f, 1, 1}},
      {1, 2, 3, {0.7f, 0, 0, 1}},
      {2, 1, 0, {0, 0.3f, 1, 1}},
      {3, 2, 1, {0.7f, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TeamOf(c.seat), c.team) << c.seat;
    EXPECT_EQ(PartnerOf(c.seat), c.partner) << c.seat;
    EXPECT_EQ(SeatFrameColor(c.seat), c.frame) << c.seat;
  }
}

TEST(SeatingTest, TheSeatsAreBoundToEachScreenWithTheirTeamsAndComputersMarked) {
  const std::vector<SeatEntry> seats = {{3, "Chand"}, {-2, "Diya"}, {1, "Asha"}, {-3, "Kabir"}};
  const platform::Color blue{0, 0.3f, 1, 1}, red{0.7f, 0, 0, 1};
  const auto bound = BindSeats(seats, 2);
  ASSERT_TRUE(bound.has_value());
  const std::array<BoundSeat, 4> expected = {{
      {0, 2, 3, "Chand", true, 2, blue},
      {1, 3, -2, "Diya", false, 3, red},
      {2, 0, 1, "Asha", true, 0, blue},
      {3, 1, -3, "Kabir", false, 1, red},
  }};
  EXPECT_EQ(*bound, expected);
  EXPECT_EQ(SeatIndexOf(seats, 1), 2);
  EXPECT_EQ(SeatIndexOf(seats, -3), 3);
  EXPECT_EQ(SeatIndexOf(seats, 4), -1) << "a device the seating left out";

  // What came over the network may be short, long or name a seat that is not there.
  auto three = seats;
  three.pop_back();
  auto five = seats;
  five.push_back({5, "Esha"});
  EXPECT_FALSE(BindSeats(three, 0).has_value());
  EXPECT_FALSE(BindSeats(five, 0).has_value());
  EXPECT_FALSE(BindSeats(seats, 4).has_value());
  EXPECT_FALSE(BindSeats(seats, -1).has_value());
}

TEST(SeatingTest, TheGameRecordNamesComputerSeatsWithTheirPrefix) {
  const std::vector<SeatEntry> seats = {{1, "Asha"}, {2, "Bala"}, {-2, "Diya"}, {-3, "Kabir"}};
  const accounts::GameDetails record = MakeGameRecord(seats, 2000, "1/2/27");
  EXPECT_EQ(record.Players, Names({"Asha", "Bala", "Bot-Diya", "Bot-Kabir"}));
  EXPECT_EQ(record.WinnerTeam, 3);
  EXPECT_EQ(record.EntryAmount, 2000);
  EXPECT_EQ(record.MatchTime, "1/2/27");
}

}  // namespace
}  // namespace online
