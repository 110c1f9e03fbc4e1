// The table played through a person's buttons and taps, with the views recorded.
#include "table/table.h"

#include <gtest/gtest.h>

#include "platform/headless_views.h"
#include "platform/log.h"
#include "table/scenario.h"
#include "table/table_test_util.h"

namespace table {
namespace {

using AK = Table::ActionKind;
using testing::AllScripted;
using testing::DeckFor;
using testing::TableHarness;

// One suit, or two, per seat, so who can follow is plain.
std::array<int, 32> PlayDeck() {
  // The first four lists are the first stage for seats 0 to 3, the next four the second. Seat 0
  // ends with all eight spades and seat 2 with all eight diamonds, while seats 1 and 3 split the
  // hearts and clubs. All 32 cards are named, so DeckFor has nothing to fill in.
  return DeckFor({{"JS", "9S", "AS", "TS"}, {"JH", "9H", "JC", "9C"}, {"JD", "9D", "AD", "TD"},
                  {"KH", "QH", "8H", "7H"}},
                 {{"KS", "QS", "8S", "7S"}, {"AH", "TH", "AC", "TC"}, {"KD", "QD", "8D", "7D"},
                  {"KC", "QC", "8C", "7C"}});
}

// Collects log lines for as long as it lives. The observer holds a raw pointer to this object, so
// it must stay where it was built. The destructor clears the observer and does not put back an
// earlier one, so two of these must not overlap.
class CaptureLog {
 public:
  CaptureLog() { platform::SetLogObserver(&CaptureLog::Observe, this); }
  ~CaptureLog() { platform::SetLogObserver(nullptr, nullptr); }
  // Counts exact matches of the whole line; a line that merely contains the text is not counted.
  int Count(std::string_view line) const {
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), std::string(line)));
  }

 private:
  // Static because the observer is a plain function plus a pointer; self is the object that the
  // constructor registered. The line is copied into a string, so the view need not outlive the
  // call.
  static void Observe(platform::LogLevel, std::string_view line, void* self) {
    static_cast<CaptureLog*>(self)->lines_.emplace_back(line);
  }
  std::vector<std::string> lines_;
};

// The dealer opens at 16 and the other three pass; returns once the trump is asked.
void DealerWinsAt16(TableHarness& h) {
  // A failing ASSERT leaves only this helper. The calling test goes on with the failure recorded,
  // so later failures may just follow from this one.
  ASSERT_TRUE(h.RunUntilAsked());
  const int dealer = h.Asked().seat;
  ASSERT_EQ(h.Do(AK::kBid), Table::Outcome::kDone);
  for (int i = 1; i < 4; ++i) {
    ASSERT_TRUE(h.RunUntilAsked());
    // The seat is named instead of left to Asked(), which ties the passes to the order round the
    // table: with dealer 3 they come from seats 0, 1 and 2.
    ASSERT_EQ(h.Do(AK::kPass, 0, (dealer + i) % 4), Table::Outcome::kDone);
  }
  ASSERT_TRUE(h.RunUntilAsked());
  ASSERT_EQ(h.Asked().kind, QuestionKind::kTrump);
}

// Seat 0 deals and wins at 16, names `trump`, nobody doubles; returns at seat 0's first turn.
void SeatZeroBids16(TableHarness& h, int trump) {
  DealerWinsAt16(h);
  ASSERT_EQ(h.Do(AK::kTrump, trump, 0), Table::Outcome::kDone);
  // Seats 1 and 3 are the bidder's opponents, and both have to decline before the second stage is
  // dealt. RunUntilAsked then carries the table through that deal to the first turn.
  for (int s : {1, 3}) ASSERT_EQ(h.Do(AK::kPassDouble, 0, s), Table::Outcome::kDone);
  ASSERT_TRUE(h.RunUntilAsked());
}

// One answer in an auction. The test compares seat with the seat that the table really asks; it
// does not use it to choose who answers.
struct BidStep {
  int seat;
  AK kind;
};

struct AuctionCase {
  const char* name;
  std::vector<BidStep> steps;
  // The bid is not read when winner is -1, since the test returns before it gets there.
  int winner, bid;  // winner -1: all passed
};

class AuctionTest : public ::testing::TestWithParam<AuctionCase> {};

// Walks the steps through the table's own questions, so a case fails if a seat is asked out of
// order, left out or asked again after passing. The result is then checked in the log as well as
// in the round's state.
TEST_P(AuctionTest, EndsWithTheRightContract) {
  const AuctionCase& c = GetParam();
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  for (const BidStep& s : c.steps) {
    ASSERT_TRUE(h.RunUntilAsked()) << "seat " << s.seat << " was never asked";
    ASSERT_EQ(h.Asked().kind, QuestionKind::kBid);
    ASSERT_EQ(h.Asked().seat, s.seat);
    ASSERT_EQ(h.Do(s.kind), Table::Outcome::kDone);
  }
  // Long enough for the result to be logged, but short of the two seconds after which an
  // all-passed deal makes way for a new one.
  h.RunFor(1.6);
  const auto winners = h.Events("bid_winner");
  if (c.winner < 0) {
    EXPECT_TRUE(winners.empty());
    EXPECT_EQ(h.Events("all_passed").size(), 1u);
    return;
  }
  ASSERT_EQ(winners.size(), 1u);
  EXPECT_EQ(winners[0]["seat"], c.winner);
  EXPECT_EQ(winners[0]["bid"], c.bid);
  EXPECT_EQ(h.T().gamePlay.CurrentRound.HighestBid, c.bid);
  EXPECT_EQ(h.T().gamePlay.CurrentRound.BiddingTeam, TeamOf(c.winner));
  EXPECT_EQ(h.T().gamePlay.TrickStarterIndex, c.winner);
  // The winner is known but the trump question has not opened yet; it takes a further run of the
  // clock, as in DealerWinsAt16.
  EXPECT_TRUE(h.T().OpenQuestions().empty());
}

// Builds the longest duel between seats 0 and 1. Seat 0 opens at 16, then seat 1 raises to each v
// and seat 0 matches it: 17, 17, 18, 18 and so on. At v = 28 only seat 1's raise is added, because
// seat 0's answer to it is what the parameter decides. That gives 1 + 12 + 11 = 24 steps before
// the ending.
std::vector<BidStep> Duel28(bool holderPassesAtTheEnd) {
  std::vector<BidStep> steps = {{0, AK::kBid}};
  for (int v = 17; v <= 28; ++v) {
    steps.push_back({1, AK::kBid});
    if (v < 28) steps.push_back({0, AK::kBid});
  }
  if (holderPassesAtTheEnd) {
    steps.push_back({0, AK::kPass});
    steps.push_back({2, AK::kPass});  // offered nothing above 28: may only pass
    steps.push_back({3, AK::kPass});
  } else {
    steps.push_back({0, AK::kBid});  // holds at 28: ends at once
  }
  return steps;
}

// A holder keeps the bid by matching a raise, so in DealerHolds17 seat 1 raises to 17, seat 0
// matches it and wins once the others pass. In SeatBeforeDealerWinsAtOnce seat 1 opens at 16 after
// the dealer's pass, seat 3 raises to 17 and seat 1's pass ends it with nobody left to speak. The
// lambda supplies test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuctionTest,
    ::testing::Values(
        AuctionCase{"DealerHolds17",
                    {{0, AK::kBid}, {1, AK::kBid}, {0, AK::kBid}, {1, AK::kPass}, {2, AK::kPass},
                     {3, AK::kPass}},
                    0, 17},
        AuctionCase{"HolderPassesToChallenger",
                    {{0, AK::kBid}, {1, AK::kBid}, {0, AK::kPass}, {2, AK::kPass}, {3, AK::kPass}},
                    1, 17},
        AuctionCase{"SeatBeforeDealerWinsAtOnce",
                    {{0, AK::kPass}, {1, AK::kBid}, {2, AK::kPass}, {3, AK::kBid}, {1, AK::kPass}},
                    3, 17},
        AuctionCase{"AllPass",
                    {{0, AK::kPass}, {1, AK::kPass}, {2, AK::kPass}, {3, AK::kPass}}, -1, 0},
        AuctionCase{"HoldAt28EndsIt", Duel28(false), 0, 28},
        AuctionCase{"ChallengerHolds28AfterTheHolderPasses", Duel28(true), 1, 28}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TableTest, NoBidAboveTheHighestIsEverTaken) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  auto steps = Duel28(true);
  // Duel28(true) has 27 steps; dropping the last two leaves seat 0's pass as the final one, with
  // seat 1 holding 28 and seat 2 next to speak.
  steps.resize(steps.size() - 2);  // up to the holder's pass at 28
  for (const BidStep& s : steps) {
    ASSERT_TRUE(h.RunUntilAsked());
    ASSERT_EQ(h.Do(s.kind, 0, s.seat), Table::Outcome::kDone);
  }
  ASSERT_TRUE(h.RunUntilAsked());
  EXPECT_EQ(h.Asked().seat, 2);
  // Zero means that there is no bid to offer. A bid is then refused and the standing 28 stays as
  // it was.
  EXPECT_EQ(h.T().bidding.OfferedBid(), 0);
  EXPECT_EQ(h.Do(AK::kBid), Table::Outcome::kRefused);
  EXPECT_EQ(h.T().bidding.currentBid, 28);
  EXPECT_TRUE(h.Views().Get("PanelBid").text.empty() || h.Views().Visible("PanelBid"));
}

TEST(TableTest, AllPassedShowsThePanelForTwoSecondsThenDealsAgainWithTheNextDealer) {
  // Two decks, because the passed deal uses up the first and the redeal needs another.
  TableHarness h(AllScripted(0, {PlayDeck(), PlayDeck()}));
  h.Load();
  for (int s = 0; s < 4; ++s) {
    ASSERT_TRUE(h.RunUntilAsked());
    h.Do(AK::kPass);
  }
  EXPECT_TRUE(h.Views().Visible("PanelAllPlayerPassed"));
  // The checks at 1.9 s and 2.1 s bracket the two seconds without relying on the exact moment at
  // which the timer fires.
  h.RunFor(1.9);
  EXPECT_TRUE(h.Views().Visible("PanelAllPlayerPassed"));
  h.RunFor(0.2);
  EXPECT_FALSE(h.Views().Visible("PanelAllPlayerPassed"));
  EXPECT_EQ(h.T().bidding.dealerIndex, 1);
  ASSERT_TRUE(h.RunUntilAsked());
  EXPECT_EQ(h.Asked().seat, 1);  // the new dealer speaks first
  EXPECT_EQ(h.Events("deal").size(), 2u);
  // A first stage takes 4 x 4 = 16 of the 32 cards, so 16 here shows that the list was made up
  // afresh and not carried on from the passed deal.
  EXPECT_EQ(h.T().distribution.List_CardsList.Count(), 16);
}

TEST(TableTest, BidPanelAndLabelsReadInTheChosenLanguage) {
  for (int language : {0, 1}) {
    TableSetup setup = AllScripted(0, {PlayDeck()});
    setup.language = language;
    setup.userName = "Asha";
    TableHarness h(setup);
    h.Load();
    ASSERT_TRUE(h.RunUntilAsked());
    EXPECT_TRUE(h.Views().Visible("PanelBid"));
    EXPECT_EQ(h.Views().Get("TxtBidPanel").text, language == 0 ? "Asha Bid : 16" : "Asha bI@ 16");
    h.Do(AK::kBid);
    EXPECT_EQ(h.Views().Get("Seat0.TxtBidValue").text, language == 0 ? "Bid\n16" : "bI@\n16");
    ASSERT_TRUE(h.RunUntilAsked());
    EXPECT_EQ(h.Asked().seat, 1);
    EXPECT_TRUE(h.Views().Visible("PanelBid"));  // the next person's offer
    // The offer is one above the standing 16. Only the number is looked for, so the check holds
    // for both languages and for whatever name seat 1 has.
    EXPECT_NE(h.Views().Get("TxtBidPanel").text.find(" 17"), std::string::npos);
  }
}

TEST(TableTest, BiddersOwnSideGetsNoDoublePanel) {
  TableSetup setup;
  setup.dealer = 0;
  // Computer seats with under 4 points always pass.
  setup.decks = {DeckFor({{"JS", "9S", "AS", "TS"}, {"7H", "8H", "QH", "KH"},
                          {"7C", "8C", "QC", "KC"}, {"7D", "8D", "QD", "KD"}})};
  TableHarness h(setup);
  h.Load();
  ASSERT_TRUE(h.RunUntilAsked());
  // Seats 1 to 3 are computers and pass by themselves, so the next question to a person is seat
  // 0's trump.
  h.Do(AK::kBid);
  ASSERT_TRUE(h.RunUntilAsked());
  ASSERT_EQ(h.Asked().kind, QuestionKind::kTrump);
  EXPECT_TRUE(h.Views().Visible("PanelSelectTrump"));
  h.Do(AK::kTrump, 2);
  // The clock is not run after the trump choice: both computer opponents decline the double and
  // the second deal is logged within that one call. No person may double here, so the panel has to
  // stay hidden.
  EXPECT_FALSE(h.Views().Visible("PanelDouble"));
  EXPECT_EQ(h.Events("pass_double").size(), 2u);
  EXPECT_EQ(h.Events("deal").size(), 2u);  // the second stage started at once
  EXPECT_EQ(h.T().gamePlay.CurrentRound.TrumpType, 2);
}

TEST(TableTest, DoubleThenRedoubleQuadruplesAndRepeatsAreIgnored) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  DealerWinsAt16(h);
  h.Do(AK::kTrump, 1);
  ASSERT_EQ(h.T().OpenQuestions().size(), 2u);  // both opponents are asked
  EXPECT_TRUE(h.Views().Visible("PanelDouble"));
  // Either opponent may double, and the first to do so closes the question for the other. The
  // multiplier goes from 1 to 2 here and from 2 to 4 when seat 2, the bidder's partner, redoubles.
  EXPECT_EQ(h.Do(AK::kDouble, 0, 3), Table::Outcome::kDone);
  EXPECT_EQ(h.T().gamePlay.ScoreMultiplayer, 2);
  EXPECT_EQ(h.Views().Get("TxtScoreMultiplier").text, "2X");
  EXPECT_TRUE(h.Views().Visible("PanelScoreMultiplier"));
  EXPECT_EQ(h.Do(AK::kDouble, 0, 1), Table::Outcome::kNotAsked);  // the double is taken
  // The click handler is called directly, past the check in Apply that gave kNotAsked, so bidding
  // itself has to ignore the repeat. The same goes for the redouble below.
  h.T().bidding.OnClick_Double();  // a second click on the button changes nothing
  EXPECT_EQ(h.T().gamePlay.ScoreMultiplayer, 2);
  EXPECT_TRUE(h.Views().Visible("PanelReDouble"));
  EXPECT_EQ(h.Do(AK::kRedouble, 0, 2), Table::Outcome::kDone);
  EXPECT_EQ(h.T().gamePlay.ScoreMultiplayer, 4);
  EXPECT_EQ(h.Views().Get("TxtScoreMultiplier").text, "4X");
  h.T().bidding.OnClick_ReDouble();
  EXPECT_EQ(h.T().gamePlay.ScoreMultiplayer, 4);
  EXPECT_EQ(h.Events("deal").size(), 2u);
  EXPECT_TRUE(h.T().OpenQuestions().empty());
}

TEST(TableTest, FourJacksInTheFirstFourCardsCancelTheDeal) {
  // The empty lists let DeckFor fill seats 0 and 1 with unused cards, so only seat 2's hand
  // matters. The second deck serves the deal that follows the cancelled one.
  TableSetup setup = AllScripted(0, {DeckFor({{}, {}, {"JS", "JH", "JC", "JD"}}), PlayDeck()});
  setup.botNames = {"Mira"};
  // Seat 2 has to be a computer here, since the panel text is expected to carry a name from
  // botNames.
  setup.realPlayers = {true, false, false, false};
  TableHarness h(setup);
  h.Load();
  h.RunFor(3.1);
  ASSERT_EQ(h.Events("four_jacks").size(), 1u);
  EXPECT_EQ(h.Events("four_jacks")[0]["seat"], 2);
  EXPECT_TRUE(h.Views().Visible("PanelPlayerGot4Jack"));
  EXPECT_EQ(h.Views().Get("TxtPlayerWIth4Jack").text, "Mira Got Four Jack \n Starting New Round");
  EXPECT_TRUE(h.Events("bid").empty() && h.Events("pass").empty());  // no auction
  h.RunFor(2.5);
  EXPECT_FALSE(h.Views().Visible("PanelPlayerGot4Jack"));
  EXPECT_EQ(h.T().bidding.dealerIndex, 1);
  ASSERT_TRUE(h.RunUntilAsked());
  EXPECT_EQ(h.Events("deal").size(), 2u);
}

TEST(TableTest, FourJacksAfterTheSecondStageStartFromAFreshRound) {
  // Seat 1 gets two jacks in each stage; seat 0 bids, names the seventh card and is doubled.
  TableHarness h(AllScripted(0, {DeckFor({{}, {"JS", "JH", "7C", "8C"}}, {{}, {"JC", "JD", "9C", "AC"}}),
                                 PlayDeck()}));
  h.Load();
  DealerWinsAt16(h);
  h.Do(AK::kTrump, 5);
  // The double leaves something to clean up: without a reset the multiplier of 2, the bid of 16
  // and the seventh-card flag would leak into the next deal.
  h.Do(AK::kDouble, 0, 1);
  // kPassDouble also declines a redouble, so the bidder and the partner in seat 2 answer with the
  // same action as an opponent would. The second deal starts after both have answered.
  h.Do(AK::kPassDouble, 0, 0);
  h.Do(AK::kPassDouble, 0, 2);
  ASSERT_EQ(h.Events("deal").size(), 2u);
  EXPECT_TRUE(h.T().gamePlay.CurrentRound.Is7thCard);
  h.RunFor(3.0);
  ASSERT_EQ(h.Events("four_jacks").size(), 1u);
  EXPECT_TRUE(h.Events("turn").empty());  // no play
  h.RunFor(2.6);
  EXPECT_FALSE(h.T().gamePlay.CurrentRound.Is7thCard);
  EXPECT_EQ(h.T().gamePlay.ScoreMultiplayer, 1);
  EXPECT_EQ(h.T().gamePlay.CurrentRound.HighestBid, 0);
  EXPECT_EQ(h.T().bidding.dealerIndex, 1);
  ASSERT_TRUE(h.RunUntilAsked());
  EXPECT_EQ(h.Asked().kind, QuestionKind::kBid);
}

TEST(TableTest, SeventhCardTrumpIsFixedBySecondDealAndShownOnlyToSeatZero) {
  // The bidder is also the dealer, since DealerWinsAt16 lets the dealer win. Running it for seats
  // 0 and 1 covers both sides of the panel's visibility.
  for (int bidder : {0, 1}) {
    // The bidder's seventh card is the third card of its second stage.
    TableHarness h(AllScripted(bidder, {DeckFor({}, {{"7S", "8S", "KD", "QS"}, {"7H", "8H", "AC", "QH"}})}));
    h.Load();
    DealerWinsAt16(h);
    h.Do(AK::kTrump, 5);
    EXPECT_TRUE(h.Events("trump_suit").empty());  // still open
    h.Do(AK::kPassDouble, 0, NextSeat(bidder));
    h.Do(AK::kPassDouble, 0, PreviousSeat(bidder));
    h.RunFor(1.3);
    // Four cards of the first stage plus three of the second make seven: KD for seat 0, so
    // diamonds, and AC for seat 1, so clubs.
    const int want = bidder == 0 ? kDiamonds : kClubs;
    EXPECT_EQ(h.T().gamePlay.CurrentRound.TrumpType, want);
    ASSERT_EQ(h.Events("trump_suit").size(), 1u);
    EXPECT_EQ(h.Events("trump_suit")[0]["suit"], want);
    // The panel depends on who bid, but its text is set in both cases, so visibility alone keeps
    // the suit from the person when seat 1 is the bidder.
    EXPECT_EQ(h.Views().Visible("Panel7thTrump"), bidder == 0);
    EXPECT_EQ(h.Views().Get("Txt7thCardType").text, bidder == 0 ? "Diamond Trump" : "Club Trump");
  }
}

TEST(TableTest, RevealMakesTheAskerPlayATrumpAndMarriageRaisesTheOpponentsBid) {
  CaptureLog logs;
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  SeatZeroBids16(h, kHearts);
  EXPECT_EQ(h.Asked().seat, 0);  // the bidder leads
  EXPECT_TRUE(h.Views().Visible("TxtShow"));
  // The next seat's question is open by the time PlayCard returns, so the test moves on from card
  // to card without running the clock.
  EXPECT_EQ(h.PlayCard("JS"), Table::Outcome::kDone);
  // Seat 1 holds no spade with the trump hidden: asked to show it or skip first.
  ASSERT_EQ(h.Asked().kind, QuestionKind::kShowTrump);
  EXPECT_TRUE(h.Views().Visible("PanelShowTrump"));
  EXPECT_EQ(h.PlayCard("JC", 1), Table::Outcome::kNotAsked);
  EXPECT_EQ(h.Do(AK::kShowTrump), Table::Outcome::kDone);
  EXPECT_TRUE(h.T().gamePlay.IsTrumpSeen);
  // Seat 1 asked for the reveal and holds hearts, so a club is turned down. The refusal leaves the
  // question open, and JH can still be played after it.
  EXPECT_EQ(h.PlayCard("JC", 1), Table::Outcome::kRefused);  // a trump is required now
  EXPECT_EQ(logs.Count("You Can't Use This Card"), 1);
  EXPECT_EQ(h.Views().Get("Card_JC").tint, platform::Color::Grey());
  EXPECT_EQ(h.PlayCard("JH", 1), Table::Outcome::kDone);
  // Seat 2 cannot follow either, but the trump is out: anything goes, no question.
  ASSERT_EQ(h.Asked().kind, QuestionKind::kCard);
  EXPECT_EQ(h.PlayCard("7D", 2), Table::Outcome::kDone);
  // Seat 3 plays the king of trumps holding the queen: the opponents' marriage, 16 -> 20.
  EXPECT_EQ(h.PlayCard("KH", 3), Table::Outcome::kDone);
  EXPECT_TRUE(h.T().gamePlay.CurrentRound.MarriageRule);
  EXPECT_EQ(h.T().gamePlay.CurrentRound.HighestBid, 20);
  // Seats 1 and 3 are partners, so both get the crown though only seat 3 holds the pair.
  EXPECT_TRUE(h.Views().Visible("Seat3.Crown"));
  EXPECT_TRUE(h.Views().Visible("Seat1.Crown"));
  EXPECT_EQ(h.Views().Get("Seat0.TxtMyTeamPoints").text, "0 / 20");
  EXPECT_EQ(h.Views().Get("Seat0.TxtMyTeamPoints").tint, platform::Color::Red());
  ASSERT_EQ(h.Events("trick").size(), 1u);
  const auto trick = h.Events("trick")[0];
  EXPECT_EQ(trick["winner"], 1);  // the jack of trumps beats the led jack and the king
  // The two jacks count 3 each, while 7D and KH count nothing: 3 + 3 = 6.
  EXPECT_EQ(trick["points"], 6);
  EXPECT_EQ(h.T().gamePlay.CurrentRound.Team2TotalPoints, 6);
  // The queen later changes nothing.
  h.RunFor(3.0);
  ASSERT_TRUE(h.RunUntilAsked());
  EXPECT_EQ(h.Asked().seat, 1);  // the winner leads the next trick
  EXPECT_EQ(h.Events("marriage").size(), 1u);
  // The side that did not bid shows its bare points; only the bidding side shows them against the
  // bid, as in "0 / 20" above.
  EXPECT_EQ(h.Views().Get("Seat1.TxtMyTeamPoints").text, "6");
}

TEST(TableTest, SkipLeavesTheTrumpHiddenAndEveryCardLegal) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  SeatZeroBids16(h, kHearts);
  h.PlayCard("JS");
  ASSERT_EQ(h.Asked().kind, QuestionKind::kShowTrump);
  EXPECT_EQ(h.Do(AK::kSkip), Table::Outcome::kDone);
  EXPECT_FALSE(h.T().gamePlay.IsTrumpSeen);
  EXPECT_FALSE(h.Views().Visible("PanelShowTrump"));
  // Seat 1 still holds hearts, yet a club is accepted: as long as the trump stays hidden, it binds
  // nobody.
  EXPECT_EQ(h.PlayCard("JC", 1), Table::Outcome::kDone);
  EXPECT_EQ(h.Events("skip").size(), 1u);
}

TEST(TableTest, OnlyTheBidderPeeksAndOnlyWhileTheTrumpIsHidden) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  SeatZeroBids16(h, kClubs);
  const auto trumpCard = h.T().trump.TrumpCardObj;
  // Apply reports kDone even when the tap has no effect, so the event log is what tells a real
  // peek from an ignored one.
  EXPECT_EQ(h.Do(AK::kPeek, 0, 1), Table::Outcome::kDone);  // a tap that does nothing
  EXPECT_TRUE(h.Events("peek").empty());
  h.Do(AK::kPeek, 0, 0);
  ASSERT_EQ(h.Events("peek").size(), 1u);
  h.Do(AK::kPeek, 0, 0);  // a running peek ignores another tap
  EXPECT_EQ(h.Events("peek").size(), 1u);
  // At 0.3 s the trump picture is up, and at 0.3 + 1.4 = 1.7 s the back is showing again. The peek
  // does not use up seat 0's turn, so JS can still be led afterwards.
  h.RunFor(0.3);
  EXPECT_EQ(h.Views().Get(trumpCard).picture, "TrumpClub");
  h.RunFor(1.4);
  EXPECT_EQ(h.Views().Get(trumpCard).picture, "BackCard");
  EXPECT_TRUE(h.Views().Visible("TxtShow"));
  // After the reveal nobody peeks.
  h.PlayCard("JS");
  h.Do(AK::kShowTrump);
  h.Do(AK::kPeek, 0, 0);
  EXPECT_EQ(h.Events("peek").size(), 1u);
}

TEST(TableTest, TapsOutOfTurnShowTheWaitPanelOncePerSecond) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  SeatZeroBids16(h, kHearts);
  PlayerDetail& seat1 = h.T().Seat(1);
  // TapCard is called on the seat directly, as it is seat 0's turn and seat 1 has no question to
  // answer.
  seat1.TapCard(&h.T().Card(CardIndexFromName("JH")));
  EXPECT_TRUE(h.Views().Visible("PanelWait"));
  h.RunFor(0.5);
  seat1.TapCard(&h.T().Card(CardIndexFromName("JH")));
  // The taps come at 0 s and 0.5 s and the check at 1.1 s. If the second tap restarted the second,
  // the panel would stay until 1.5 s and this would fail.
  h.RunFor(0.6);
  EXPECT_FALSE(h.Views().Visible("PanelWait"));  // the first second ended it
  EXPECT_TRUE(h.T().Seat(1).List_PlayerCards.contains(&h.T().Card(CardIndexFromName("JH"))));
}

TEST(TableTest, MarriageByTheBiddersLowersTheBidButNotBelow16) {
  // Team 1, seats 0 and 2, is the bidding side in each case. Its own marriage takes 4 off with a
  // floor of 16 (18 - 4 = 14 becomes 16), and the opponents' marriage adds 4 with a ceiling of 28
  // (26 + 4 = 30 becomes 28).
  struct Case {
    int bid, declarer, want;
  } cases[] = {{18, 0, 16}, {16, 2, 16}, {26, 1, 28}, {24, 3, 28}, {20, 0, 16}};
  for (const Case& c : cases) {
    TableHarness h(AllScripted(0, {PlayDeck()}));
    h.Load();
    GamePlayManager& g = h.T().gamePlay;
    // The round's state is written straight into the manager, so no auction or play is needed to
    // reach each bid and declarer.
    g.CurrentRound.HighestBid = c.bid;
    g.CurrentRound.BiddingTeam = 1;
    g.CurrentRound.HighestBidderIndex = 0;
    g.CurrentRound.TrumpType = kHearts;
    g.IsTrumpSeen = true;
    g.activeTurnIndex = c.declarer;
    PlayerDetail& seat = h.T().Seat(c.declarer);
    // CheckMarriage looks for the partner card among the usable cards, so the list is reduced to
    // the queen before the king is passed in.
    seat.List_UsableCard.clear();
    seat.List_UsableCard.push_back(&h.T().Card(CardIndexFromName("QH")));
    seat.CheckMarriage(h.T().Card(CardIndexFromName("KH")));
    EXPECT_EQ(g.CurrentRound.HighestBid, c.want) << c.bid << " by " << c.declarer;
    EXPECT_EQ(h.Views().Get("Seat0.TxtMyTeamPoints").tint,
              TeamOf(c.declarer) == 1 ? platform::Color::Green() : platform::Color::Red());
    seat.CheckMarriage(h.T().Card(CardIndexFromName("QH")));  // once a round
    EXPECT_EQ(g.CurrentRound.HighestBid, c.want);
  }
}

// IsTrumpSeen is left false here. With the trump shown, the same king and queen in seat 3 would
// raise the opponents' bid from 18 to 22.
TEST(TableTest, NoMarriageBeforeTheReveal) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  GamePlayManager& g = h.T().gamePlay;
  g.CurrentRound.HighestBid = 18;
  g.CurrentRound.BiddingTeam = 1;
  g.CurrentRound.TrumpType = kHearts;
  PlayerDetail& seat = h.T().Seat(3);
  seat.List_UsableCard.push_back(&h.T().Card(CardIndexFromName("QH")));
  seat.CheckMarriage(h.T().Card(CardIndexFromName("KH")));
  EXPECT_FALSE(g.CurrentRound.MarriageRule);
  EXPECT_EQ(g.CurrentRound.HighestBid, 18);
}

// A round's state just before it is finished, and the texts and scores expected after. Team 1 is
// Blue and team 2 is Red. In each case p1 + p2 is 29: the 28 points of the cards plus the eighth
// trick's extra one.
struct ScoringCase {
  const char* name;
  int team, bid, p1, p2, multiplier, winnerTeam, roundsBefore;
  int t1Before, t2Before;
  const char* text;
  int t1After, t2After;
  bool over;
  const char* matchText;  // when over
};

class ScoringTest : public ::testing::TestWithParam<ScoringCase> {};

TEST_P(ScoringTest, RoundAndMatch) {
  const ScoringCase& c = GetParam();
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  // The first deal must be through before the state is overwritten below, so that starting the
  // round cannot wipe the values again.
  ASSERT_TRUE(h.RunUntilAsked());
  GamePlayManager& g = h.T().gamePlay;
  // Empty rounds are enough, as only their number matters for how far the match has come.
  for (int i = 0; i < c.roundsBefore; ++i) g.CurrentScore.List_Rounds.push_back(Round{});
  g.CurrentScore.Team1Score = c.t1Before;
  g.CurrentScore.Team2Score = c.t2Before;
  g.CurrentRound.BiddingTeam = c.team;
  g.CurrentRound.HighestBid = c.bid;
  g.CurrentRound.Team1TotalPoints = c.p1;
  g.CurrentRound.Team2TotalPoints = c.p2;
  g.CurrentRound.WinnerTeam = c.winnerTeam;
  g.ScoreMultiplayer = c.multiplier;
  // Called directly in place of playing eight tricks; it works from the values set above.
  g.FinishRound();
  EXPECT_EQ(h.Views().Get("TxtRoundWinnerTeam").text, c.text);
  EXPECT_TRUE(h.Views().Visible("PanelRoundWinner"));
  EXPECT_EQ(g.CurrentScore.Team1Score, c.t1After);
  EXPECT_EQ(g.CurrentScore.Team2Score, c.t2After);
  const int p = c.team == 1 ? c.p1 : c.p2;
  EXPECT_EQ(h.Views().Get("TxtRoundTotalPoints").text,
            std::to_string(p) + " / " + std::to_string(c.bid));
  h.RunFor(2.0);
  EXPECT_EQ(h.Views().Get(c.team == 1 ? "TxtTeam1Score" : "TxtTeam2Score").text,
            std::to_string(c.team == 1 ? c.t1After : c.t2After));
  // Together with the 2 s above this is just past five seconds, by when the round panel has given
  // way to the match result or to a fresh round.
  h.RunFor(3.01);
  if (c.over) {
    EXPECT_TRUE(h.Views().Visible("PanelGameWinner"));
    EXPECT_EQ(h.Views().Get("TxtGameWinnerTeam").text, c.matchText);
    // matchText is a plain char pointer, so it is wrapped in a string to compare the text and not
    // the address. A draw shows no victory picture.
    EXPECT_EQ(h.Views().Get("ImgGameVictory").active, std::string(c.matchText) != "Draw");
    EXPECT_TRUE(h.T().MatchOver());
  } else {
    EXPECT_FALSE(h.Views().Visible("PanelGameWinner"));
    // The round just finished counts too. With four rounds before it n is 5 and "2 Rounds Left" is
    // shown; at 6 the wording changes to "Last Round".
    const int n = c.roundsBefore + 1;
    EXPECT_EQ(h.Views().Get("TxtWinRoundLeft").text,
              n == 6 ? std::string("Last Round") : std::to_string(7 - n) + " Rounds Left");
    EXPECT_EQ(g.ScoreMultiplayer, 1);
    EXPECT_EQ(g.CurrentRound.BiddingTeam, -1);
  }
}

// A match ends on the score or on the seventh round. RedReachesThree goes from 2 to 3 and ends in
// its third round, and DoubledRedBelowHalf ends in its first at -4. SeventhRoundDraw has six
// rounds before it, and Blue's loss turns 2 : 1 into 1 : 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoringTest,
    ::testing::Values(
        ScoringCase{"RedFailsBy1", 2, 16, 14, 15, 1, 0, 0, 0, 0, "Red Team Lost", 0, -1, false, ""},
        ScoringCase{"DoubledRedBelowHalf", 2, 20, 20, 9, 2, 1, 0, 0, 0, "Red Team Lost", 0, -4, true,
                    "Blue Team Won"},
        ScoringCase{"Bid17With8NoBonus", 1, 17, 8, 21, 1, 0, 0, 0, 0, "Blue Team Lost", -1, 0, false, ""},
        ScoringCase{"BlueMakesIt", 1, 16, 20, 9, 1, 0, 4, 0, 0, "Blue Team Won", 1, 0, false, ""},
        ScoringCase{"SeventhRoundDraw", 1, 16, 10, 19, 1, 0, 6, 2, 1, "Blue Team Lost", 1, 1, true, "Draw"},
        ScoringCase{"RedReachesThree", 2, 18, 5, 24, 1, 0, 2, 0, 2, "Red Team Won", 0, 3, true,
                    "Red Team Won"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TableTest, HandOfSeatZeroStaysInCardIndexOrderAndTrickCardsStackInPlayOrder) {
  TableHarness h(AllScripted(0, {PlayDeck()}));
  h.Load();
  SeatZeroBids16(h, kHearts);
  const Hand& hand = h.T().Seat(0).List_PlayerCards;
  ASSERT_EQ(hand.Count(), 8);
  for (int i = 1; i < 8; ++i) EXPECT_LT(hand[i - 1]->CardIndex, hand[i]->CardIndex);
  // The others keep the order they were dealt.
  const Hand& seat1 = h.T().Seat(1).List_PlayerCards;
  EXPECT_EQ(CardName(*seat1[0]), "JH");
  // Index 4 is the first card of the second stage, so the later cards were appended and not sorted
  // in.
  EXPECT_EQ(CardName(*seat1[4]), "AH");
  h.PlayCard("JS");
  for (auto [seat, card] : {std::pair{1, "JC"}, {2, "7D"}, {3, "7H"}}) {
    // The question comes back for each of the three seats because every skip leaves the trump
    // hidden.
    ASSERT_EQ(h.Asked().kind, QuestionKind::kShowTrump);  // nobody else holds a spade
    ASSERT_EQ(h.Do(AK::kSkip), Table::Outcome::kDone);
    ASSERT_EQ(h.PlayCard(card, seat), Table::Outcome::kDone) << card;
  }
  int order = 0;
  for (const char* n : {"JS", "JC", "7D", "7H"}) {
    EXPECT_EQ(h.Views().Get("Card_" + std::string(n)).sortingOrder, order++) << n;
  }
  // The last-trick panel shows the trick as it lay, seat 0 at the bottom.
  h.T().lastTrick.Show();
  EXPECT_TRUE(h.Views().Visible(h.T().lastTrick.Panel));
  EXPECT_EQ(h.Views().Get(h.T().lastTrick.ImgBottomCard).picture, "card_J_S");
  EXPECT_EQ(h.Views().Get(h.T().lastTrick.ImgRightCard).picture, "card_J_C");
  EXPECT_EQ(h.Views().Get(h.T().lastTrick.ImgTopCard).picture, "card_7_D");
  // No other seat followed spades and the hearts trump was never shown, so seat 0's led jack takes
  // the trick, and 7H does not beat it.
  EXPECT_EQ(h.Views().Get(h.T().lastTrick.TxtWinnerName).text, "You");
  EXPECT_EQ(h.Views().Get(h.T().lastTrick.TxtTrickPoints).text, "+6");  // two jacks
  EXPECT_TRUE(h.Views().Visible("BtnLastHand"));
}

// Plays seat 0 in the plainest way (bid, no trump, no doubles, skip, first legal card) until
// the round holds seven tricks; false when the round ended before.
bool PlayToTheEighthTrick(TableHarness& h) {
  // The bound turns a table that never gets anywhere into a false result in place of an endless
  // loop.
  for (int guard = 0; guard < 100000; ++guard) {
    // A finished round is already in this list, so a round that stops before its eighth trick is
    // noticed here.
    if (!h.T().gamePlay.CurrentScore.List_Rounds.empty()) return false;
    if (h.T().gamePlay.CurrentRound.List_Tricks.Count() == 7) return true;
    if (h.T().OpenQuestions().empty()) {
      // With no question open only the clock can move the table on. Advance returns false when
      // there is nothing left to run, and waiting longer would not help.
      if (!h.Loop().Advance()) return false;
      continue;
    }
    const Question q = h.Asked();
    switch (q.kind) {
      case QuestionKind::kBid: h.Do(AK::kBid); break;
      case QuestionKind::kTrump: h.Do(AK::kTrump, 4); break;
      case QuestionKind::kDouble:
      case QuestionKind::kRedouble: h.Do(AK::kPassDouble); break;
      case QuestionKind::kShowTrump: h.Do(AK::kSkip); break;
      case QuestionKind::kCard:
        // PlayCard changes the hand that this loop walks over, so the break must follow at once;
        // going on would use an iterator that may no longer be valid.
        for (CardRef c : h.T().Seat(0).List_PlayerCards) {
          if (h.T().Seat(0).IsCardUsable(*c)) {
            h.PlayCard(CardName(*c).c_str());
            break;
          }
        }
        break;
    }
  }
  return false;
}

TEST(TableTest, EighthTrickStartsWithItsExtraPoint) {
  bool reached = false;
  // Whether a round gets as far as its eighth trick depends on the cards, so seeds are tried until
  // one does. Each seed gets a new table and clock.
  for (std::uint64_t seed = 1; seed < 40 && !reached; ++seed) {
    TableSetup setup;
    setup.seed = seed;
    TableHarness h(setup);  // seat 0 is the person, the others computers
    h.Load();
    if (!PlayToTheEighthTrick(h)) continue;
    reached = true;
    EXPECT_FALSE(h.Views().Visible("PanelLastTrickExtraPoint"));
    h.RunFor(3.0);
    // The new trick already counts 1 before a card is played.
    EXPECT_EQ(h.T().gamePlay.CurrentTrick.Points, 1);
    EXPECT_EQ(h.Views().Get("TxtCurrentTrickPoints").text, "1");
    EXPECT_TRUE(h.Views().Visible("PanelLastTrickExtraPoint"));
    const std::size_t turns = h.Events("turn").size();
    h.RunFor(1.9);
    EXPECT_EQ(h.Events("turn").size(), turns);  // the first turn waits 2 s
    h.RunFor(0.2);
    EXPECT_EQ(h.Events("turn").size(), turns + 1);
  }
  // Without this the test would pass with nothing checked if every seed ended its round early.
  EXPECT_TRUE(reached) << "no seed reached an eighth trick";
}

// A table nobody watches takes its own shorter ways (no views, the person's hand ordered
// without animation): whole matches must come out exactly as on a watched table.
TEST(TableTest, WatchedAndUnwatchedTablesPlayTheSameMatches) {
  for (std::uint64_t seed : {3u, 17u, 2024u, 99991u}) {
    Scenario s;
    s.seed = seed;
    std::string unwatched;
    std::string watched;
    platform::HeadlessViews views;
    ASSERT_EQ(RunScenario(s, unwatched).reason, "match") << seed;
    ASSERT_EQ(RunScenario(s, watched, &views).reason, "match") << seed;
    // Two logs that are equal but almost empty would prove little, so a whole match must have left
    // more than 200 lines.
    EXPECT_GT(std::count(watched.begin(), watched.end(), '\n'), 200) << seed;
    EXPECT_EQ(unwatched, watched) << seed;
  }
}

}  // namespace
}  // namespace table
