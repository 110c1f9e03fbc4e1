// The terminal games' reading of a person's answers and the questions they are shown.
#include "app/terminal_text.h"

#include <gtest/gtest.h>

#include <array>

namespace app::terminal {
namespace {

using table::QuestionKind;

TEST(TerminalText, AnswersAreReadAgainstTheQuestionAsked) {
  struct Case {
    QuestionKind kind;
    const char* line;
    AnswerContext context;
    Choice choice;
    int value;
  };
  const AnswerContext bid{16, 0, false, false};
  const AnswerContext hand{0, 3, false, false};
  const AnswerContext bidder{0, 3, true, true};
  const Case cases[] = {
      {QuestionKind::kBid, "b", bid, Choice::kBid, 0},
      {QuestionKind::kBid, "  Bid ", bid, Choice::kBid, 0},
      {QuestionKind::kBid, "p", bid, Choice::kPass, 0},
      {QuestionKind::kBid, "b", {0, 0, false, false}, Choice::kInvalid, 0},  // only a pass left
      {QuestionKind::kBid, "d", bid, Choice::kInvalid, 0},
      {QuestionKind::kBid, "", bid, Choice::kEmpty, 0},
      {QuestionKind::kBid, "   ", bid, Choice::kEmpty, 0},
      {QuestionKind::kTrump, "0", bid, Choice::kTrump, 0},
      {QuestionKind::kTrump, "5", bid, Choice::kTrump, 5},
      {QuestionKind::kTrump, "6", bid, Choice::kInvalid, 0},
      {QuestionKind::kTrump, "p", bid, Choice::kInvalid, 0},
      {QuestionKind::kDouble, "d", bid, Choice::kDouble, 0},
      {QuestionKind::kDouble, "p", bid, Choice::kPassDouble, 0},
      {QuestionKind::kDouble, "r", bid, Choice::kInvalid, 0},
      {QuestionKind::kRedouble, "r", bid, Choice::kRedouble, 0},
      {QuestionKind::kRedouble, "P", bid, Choice::kPassDouble, 0},
      {QuestionKind::kShowTrump, "s", bid, Choice::kShowTrump, 0},
      {QuestionKind::kShowTrump, "k", bid, Choice::kSkip, 0},
      {QuestionKind::kShowTrump, "1", bid, Choice::kInvalid, 0},
      {QuestionKind::kCard, "1", hand, Choice::kCard, 0},
      {QuestionKind::kCard, "3", hand, Choice::kCard, 2},
      {QuestionKind::kCard, "4", hand, Choice::kInvalid, 0},  // beyond the hand
      {QuestionKind::kCard, "0", hand, Choice::kInvalid, 0},
      {QuestionKind::kCard, "-1", hand, Choice::kInvalid, 0},
      {QuestionKind::kCard, "x", hand, Choice::kInvalid, 0},
      {QuestionKind::kCard, "99999999999999999999", hand, Choice::kInvalid, 0},
      // Peeking and the single hand only where they are offered.
      {QuestionKind::kCard, "t", hand, Choice::kInvalid, 0},
      {QuestionKind::kCard, "h", hand, Choice::kInvalid, 0},
      {QuestionKind::kCard, "t", bidder, Choice::kPeek, 0},
      {QuestionKind::kCard, "h", bidder, Choice::kSingleHand, 0},
  };
  for (const Case& c : cases) {
    const Answer a = ReadAnswer(c.kind, c.line, c.context);
    EXPECT_EQ(a.choice, c.choice) << QuestionName(c.kind) << " '" << c.line << "'";
    EXPECT_EQ(a.value, c.value) << QuestionName(c.kind) << " '" << c.line << "'";
  }
}

TEST(TerminalText, TheCardQuestionListsTheHandAndMarksWhatMayNotBePlayed) {
  // The ace of clubs, the seven of spades and the jack of hearts, listed by suit and strength
  // whatever the order they are held in.
  std::array<table::CardDetail, 3> cards{};
  const int held[][3] = {{2, 14, 2 * 8 + 5}, {0, 7, 0}, {1, 11, 8 + 7}};  // suit, rank, index
  for (std::size_t i = 0; i < cards.size(); ++i) {
    cards[i].CardType = held[i][0];
    cards[i].CardNumber = held[i][1];
    cards[i].CardIndex = held[i][2];
  }
  table::Hand hand;
  for (auto& c : cards) hand.push_back(&c);
  CardOffer offer;
  offer.hand = SortedHand(hand);
  offer.usable = [](const table::CardDetail& c) { return c.CardType != 1; };
  offer.singleHand = true;
  EXPECT_EQ(CardQuestion(offer),
            "Your turn. Trick so far: (you lead)\n"
            "  [1] 7♠  [2] J♥(x)  [3] A♣   [h] play a single hand\n");
  EXPECT_EQ(BidQuestion(17), "Your turn to bid: [b] bid 17  [p] pass\n");
  EXPECT_EQ(BidQuestion(0), "Only a pass is left: [p] pass\n");
}

}  // namespace
}  // namespace app::terminal
