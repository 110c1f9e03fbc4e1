// Checks a table event log line by line against the rules of 29, independently of the code
// that wrote it: every deal, bid, play, trick, round and match result is recomputed from the
// log alone and compared, along with the pacing of computer seats and tricks.
//
// A log whose "match_start" says "online":true is one device's log of an online match: seat 0
// deals first, the bidder may play a single hand, the online bonus rules score the rounds, the
// timer never picks the seventh card, and the master's automatic moves and changes are logged.
// Its times come from the network, so only their order is checked, not the single-device pacing.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace table {

// Where two devices' logs of one online match part: "" when they are the same line for line
// apart from "match_start"'s "local", else the first line that differs (numbered from 1) with
// both versions.
std::string DeviceLogsDiffer(std::string_view a, std::string_view b);

class LogChecker {
 public:
  // False at the first line that breaks a rule; Error() says which and why.
  bool Feed(std::string_view line);
  // False when the log ends in the middle of a match.
  bool Finish();
  const std::string& Error() const { return error_; }
  long long Matches() const { return matches_; }
  long long Rounds() const { return rounds_; }
  long long Tricks() const { return tricks_; }
  long long Plays() const { return plays_; }

 private:
  struct PlayCard {
    int index;
    bool trumpSeen;  // whether the trump was revealed when it was played
  };
  bool Fail(std::string message);
  bool NewMatch(int match);
  void NewDeal();
  bool AuctionAdvance();
  // `narrowed`: a reveal by the seat itself narrows it to its trumps.
  std::vector<int> Legal(int seat, bool narrowed) const;
  bool Holds(int seat, int suit) const;
  int Decide() const;
  int NextTurn(int seat) const;
  int PointsInHands() const;
  static constexpr int kStartBidValue = 16;

  std::string error_;
  long long matches_ = 0, rounds_ = 0, tricks_ = 0, plays_ = 0;

  // Match.
  bool online_ = false;
  bool inMatch_ = false;
  bool matchOver_ = false;
  std::array<bool, 4> scripted_{};
  int dealer_ = -1;
  bool dealerMayMove_ = false;
  int score_[2] = {0, 0};
  int roundsPlayed_ = 0;
  bool expectMatchEnd_ = false;
  // Deal.
  std::array<std::vector<int>, 4> hands_;  // the log's list order (seat 0 sorted)
  std::array<std::vector<int>, 4> dealt_;  // dealt order, never shrinks
  int stage_ = 0;
  int pendingFourJacks_ = -1;
  bool roundOpen_ = false;
  // Auction.
  bool auction_ = false;
  int currentBid_ = 0, holder_ = -1, challenger_ = -1, active_ = -1;
  std::array<bool, 4> passed_{};
  bool expectWinner_ = false, expectAllPassed_ = false;
  int bidder_ = -1, bid_ = 0;
  // Trump and doubling.
  int trumpChoice_ = -1;
  int trump_ = -2;  // -2 unknown yet
  bool expectSuit_ = false;
  int multiplier_ = 1;
  int doublingStep_ = 0;  // 0 none, 1 double asked, 2 redouble asked, 3 done
  double doublingT_ = 0;  // when the pending doubling decision's time started
  std::vector<int> doublingSeats_;
  // Play.
  bool playing_ = false;
  bool revealed_ = false;
  bool revealedThisTurn_ = false;
  bool skippedThisTurn_ = false;
  int turnSeat_ = -1;
  double turnT_ = 0, revealT_ = -1, lastPlayT_ = 0, trickEndT_ = -1;
  bool turnEightExtra_ = false;
  int leader_ = -1;
  std::vector<PlayCard> trick_;
  int trickWinner_ = -1;
  int trickPoints_ = 0;
  int tricksInRound_ = 0;
  int teamPoints_[2] = {0, 0};
  bool marriage_ = false;
  bool marriageCheckPending_ = false;
  int pendingMarriageSeat_ = -1, pendingMarriageTeam_ = 0, pendingMarriageBid_ = 0;
  int expectedMarriageBid_ = 0;
  int decided_ = 0;
  bool expectTrick_ = false, expectUnfinished_ = false, expectRound_ = false;
  double roundDueT_ = -1;
  double expectedTurnT_ = 0;
  double matchDueT_ = -1;
  double lastT_ = 0;
  int trickHigh_ = 0;
  int bidderTricks_ = 0, storedTricks_ = 0;
  // Online.
  double bidWinnerT_ = 0;
  bool singleHand_ = false;
  bool singleRevealOk_ = false;  // the declarer's own reveal of the no-trump face may follow
  bool expectSingleLost_ = false;
  bool autoThisTurn_ = false;  // the master played for the seat on turn
};

}  // namespace table
