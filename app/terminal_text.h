// What the terminal games print and read: the narration of the table, the questions put to the
// person and the reading of their answers. The single-device game and the online one share
// these, so a person sees the same table and answers the same way in both.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "table/records.h"
#include "table/table_listener.h"

namespace app::terminal {

// "10♠", "J♥".
std::string Pretty(const table::CardDetail& card);
// A suit's name, or "No trump" for none.
std::string TrumpName(int suit);
std::string HandText(const table::Hand& hand);
// The hand in the order the terminal lists it: by suit, then by strength.
table::Hand SortedHand(const table::Hand& hand);

// Tells the person what happens at the table, each seat named as it sits from the person's
// seat ("You", "Right", "Partner", "Left"), with its player's name when names are given.
class Narrator final : public table::TableListener {
 public:
  struct Source {
    std::function<int()> mySeat;                        // the person's seat, or -1 before it
    std::function<const table::Hand&()> myHand;         // the person's cards
    std::function<const table::Round&()> currentRound;  // the round being played
    std::function<std::string(int)> seatName;           // a seat's player; may be empty
  };
  explicit Narrator(Source source) : src_(std::move(source)) {}

  std::string Who(int seat) const;

  void OnDealer(int seat) override;
  void OnDeal(int stage, const std::array<table::Hand, 4>& cards) override;
  void OnFourJacks(int seat) override;
  void OnAllPassed() override;
  void OnBid(int seat, int value) override;
  void OnPass(int seat) override;
  void OnBidWinner(int seat, int bid, int team) override;
  void OnTrumpChoice(int seat, int choice) override;
  void OnDouble(int seat) override;
  void OnRedouble(int seat) override;
  void OnReveal(int seat) override;
  void OnPlay(int seat, const table::CardDetail& card) override;
  void OnMarriage(int seat, int team, int bid) override;
  void OnTrick(const table::Trick& trick) override;
  void OnRound(const table::Round& round, int multiplier, const table::Score& score,
               std::string_view text) override;
  void OnMatch(int result, std::string_view text, const table::Score& score) override;
  void OnSingleHand(int seat) override;
  void OnSingleHandLost(int seat, int points) override;
  void OnAutoTurn(int seat) override;

 private:
  bool You(int seat) const { return seat == src_.mySeat(); }
  Source src_;
};

// The question put to the person, ending with a newline.
struct CardOffer {
  const table::Trick* trick = nullptr;
  table::Hand hand;  // listed in this order, numbered from 1
  std::function<bool(const table::CardDetail&)> usable;
  bool peek = false;        // the bidder may look at the hidden trump
  bool singleHand = false;  // the bidder may declare a single hand before the first card
};
std::string BidQuestion(int offer);  // offer 0: only a pass is left
std::string TrumpQuestion();
std::string DoubleQuestion();
std::string RedoubleQuestion();
std::string ShowTrumpQuestion();
std::string CardQuestion(const CardOffer& offer);
// The question of this kind: the bid on offer for a bid, the offer for a card.
std::string Question(table::QuestionKind kind, int offeredBid, const CardOffer& card);

inline constexpr std::string_view kChooseAgain = "Please choose one of the options.\n";
inline constexpr std::string_view kCardRefused = "That card may not be played now.\n";

// One line of the person's answer, read against the question.
enum class Choice {
  kInvalid, kEmpty, kBid, kPass, kTrump, kDouble, kRedouble, kPassDouble, kShowTrump, kSkip,
  kPeek, kSingleHand, kCard
};
struct Answer {
  Choice choice = Choice::kInvalid;
  int value = 0;  // kTrump: the trump index 0..5; kCard: the card's place in the list, from 0
};
struct AnswerContext {
  int offer = 0;  // the bid on offer (kBid)
  int handCount = 0;
  bool peek = false;
  bool singleHand = false;
};
Answer ReadAnswer(table::QuestionKind kind, std::string_view line, const AnswerContext& context);

}  // namespace app::terminal
