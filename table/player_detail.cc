#include "table/player_detail.h"

#include <string>

#include "platform/log.h"
#include "table/computer_play.h"
#include "table/table.h"

namespace table {

using platform::Color;

PlayerDetail::PlayerDetail(Table& table, int seat) : MyPlayerIndex(seat), t_(table) {}

// Reads the table's setup, so that must be filled in before this call.
void PlayerDetail::OnTableLoaded() {
  MyTeamMateIndex = PartnerOf(MyPlayerIndex);
  Position = SeatPosition(MyPlayerIndex);
  IsRealPlayer = t_.setup.realPlayers[static_cast<std::size_t>(MyPlayerIndex)];
}

bool PlayerDetail::IsCardUsable(const CardDetail& card) const {
  // -1 means no card has been led, so the leader may play anything, whatever flags an earlier
  // trick left behind.
  if (t_.gamePlay.CurrentTrick.LeadCardType == -1) return true;
  return card.isCardUsable;
}

void PlayerDetail::TapTrumpCard() {
  const GamePlayManager& g = t_.gamePlay;
  if (t_.CurrentPhase() != Phase::kPlay && t_.CurrentPhase() != Phase::kRoundEnd) return;
  // Requiring the trump display to be off reports a peek once per showing, not once per tap.
  if (!g.IsTrumpSeen && g.CurrentRound.HighestBidderIndex == MyPlayerIndex &&
      !t_.showTrump.Enabled()) {
    if (t_.listener) t_.listener->OnPeek(MyPlayerIndex);
    t_.showTrump.Enable();
  }
}

void PlayerDetail::TapCard(CardDetail* card) {
  const bool mine = card != nullptr && List_PlayerCards.contains(card);
  if (IsMyTurn && mine) {
    if (t_.gamePlay.CurrentTrick.LeadCardType == -1) List_UsableCard = List_PlayerCards;
    if (IsCardUsable(*card)) {
      IsMyTurn = false;
      card->isCardUsable = false;
      CheckMarriage(*card);
      PlayCard(card);
      SortMyCards();
    } else {
      platform::Log("You Can't Use This Card");
      if (t_.listener) t_.listener->OnRefused(MyPlayerIndex, *card);
    }
    return;
  }
  if (!IsMyTurn && card != nullptr && !waitShowing_) {
    // Not this seat's turn: the wait panel for a second; taps meanwhile do not show it again.
    waitShowing_ = true;
    t_.Show(t_.ui.PanelWait);
    t_.timers.Invoke(1.0, [this] { WaitForYourTurn(); });
  }
}

void PlayerDetail::WaitForYourTurn() {
  waitShowing_ = false;
  t_.Hide(t_.ui.PanelWait);
}

// The card leaves the hand only after UseCard returns, so code run from there still finds it in
// List_PlayerCards.
void PlayerDetail::PlayCard(CardDetail* card) {
  t_.gamePlay.UseCard(card);
  List_PlayerCards.remove(card);
}

void PlayerDetail::AutoTurn() {
  GamePlayManager& g = t_.gamePlay;
  const ComputerView view{List_PlayerCards, List_UsableCard, g.CurrentTrick, g.CurrentRound,
                          g.IsTrumpSeen, g.AmIHigestBiddeer(), MyTeamMateIndex, t_.random};
  const ComputerChoice choice = UseCardForAutoTurn(view);
  if (choice.askTrump) {
    t_.trump.ShowTrump();
    t_.timers.Invoke(1.0, [this] { AutoTurn(); });
    return;
  }
  if (choice.card == nullptr) return;
  if (t_.Watched()) t_.views.SetTint(choice.card->CardSprite, Color::White());
  choice.card->isCardUsable = false;
  CheckMarriage(*choice.card);
  PlayCard(choice.card);
}

void PlayerDetail::ShowUsableCardsList(int leadCardType) {
  // Without branches on the cards: this runs before every card a seat plays.
  List_UsableCard.assign_if(List_PlayerCards, [leadCardType](CardRef c) {
    const bool fits = c->CardType == leadCardType;
    c->isCardUsable = fits;
    return fits;
  });
  if (t_.Watched()) {
    for (CardRef c : List_PlayerCards) {
      if (c->isCardUsable) {
        t_.utility.HighlightUsableCard(*c);
      } else {
        t_.utility.GreyOutUnsableCard(*c);
      }
    }
  }
  // Nothing fits the lead. A person who has not seen the trump is asked about it first and has no
  // usable card until then; otherwise the whole hand opens up.
  if (!List_UsableCard.empty()) return;
  if (!t_.gamePlay.IsTrumpSeen && IsRealPlayer) {
    t_.Show(t_.ui.PanelShowTrump);
    t_.Ask(MyPlayerIndex, QuestionKind::kShowTrump);
  } else {
    UseAllCards();
  }
}

void PlayerDetail::UseAllCards() {
  List_UsableCard = List_PlayerCards;
  const bool watched = t_.Watched();
  for (CardRef c : List_PlayerCards) {
    c->isCardUsable = true;
    if (watched) t_.utility.HighlightUsableCard(*c);
  }
}

void PlayerDetail::CheckMarriage(const CardDetail& card) {
  const GamePlayManager& g = t_.gamePlay;
  if (ShowsMarriage(card, List_UsableCard, g.IsTrumpSeen, g.CurrentRound)) {
    t_.gamePlay.ApplyMarriageRule();
  }
}

void PlayerDetail::SortMyCards() {
  t_.utility.CardSortEffect(List_PlayerCards);
  if (!t_.Watched()) return;
  for (CardRef c : List_PlayerCards) t_.views.SetTint(c->CardSprite, Color::White());
}

void PlayerDetail::ShowBidText(int bid) {
  // The text is built only for a watched table, but the view is shown either way.
  if (t_.Watched()) {
    t_.SetText(TxtBidValue, (t_.LanguageIndex == 0 ? "Bid\n" : "bI@\n") + std::to_string(bid));
  }
  t_.Show(TxtBidValue);
}

void PlayerDetail::HideBidText() { t_.Hide(TxtBidValue); }

// Leaves List_PlayerCards alone; only the turn, the usable list and the views start afresh.
void PlayerDetail::ResetPlayerDetail() {
  IsMyTurn = false;
  List_UsableCard.clear();
  t_.Hide(TeamPoints);
  t_.SetText(TxtMyTeamPoints, "0");
  t_.views.SetTint(TxtMyTeamPoints, Color::White());
  t_.Hide(Crown);
}

}  // namespace table
