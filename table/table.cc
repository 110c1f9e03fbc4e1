#include "table/table.h"

#include <algorithm>
#include <bit>
#include <string>

#include "platform/log.h"
#include "table/layout.h"

namespace table {

using platform::Space;
using platform::ViewId;

// There is no default case, so a compiler can warn when a new kind has no name. The "?" is reached
// only by a value outside the enum.
std::string_view QuestionName(QuestionKind kind) {
  switch (kind) {
    case QuestionKind::kBid: return "bid";
    case QuestionKind::kTrump: return "trump";
    case QuestionKind::kDouble: return "double";
    case QuestionKind::kRedouble: return "redouble";
    case QuestionKind::kShowTrump: return "show_trump";
    case QuestionKind::kCard: return "card";
  }
  return "?";
}

platform::Vec3 SeatPosition(int seat) {
  return layout::kSeats[static_cast<std::size_t>(seat >= 0 && seat < 3 ? seat : 3)].root;
}

Table::Table(platform::Loop& loopRef, platform::Views& viewsRef, TableSetup tableSetup)
    : loop(loopRef),
      views(viewsRef),
      timers(loopRef),
      random(tableSetup.seed),
      setup(std::move(tableSetup)),
      LanguageIndex(setup.language),
      cards(FreshDeck()),
      gamePlay(*this),
      bidding(*this),
      distribution(*this),
      trump(*this),
      showTrump(*this),
      utility(*this, viewsRef.Watched()),
      lastTrick(*this),
      seats{PlayerDetail(*this, 0), PlayerDetail(*this, 1), PlayerDetail(*this, 2),
            PlayerDetail(*this, 3)},
      watched_(viewsRef.Watched()) {
  CreateViews();
}

Table::~Table() {
  // The loop and the views go on to the next scene: nothing the table scheduled may run (the
  // group `timers` cancels the rest as it goes), and nothing it showed may stay.
  if (frame_ != 0) loop.RemoveFrame(frame_);
  showTrump.C_ShowMeTrump.Stop();
  utility.OnTableClosed();
  DestroyViews();
}

void Table::DestroyViews() {
  if (!watched_) return;
  views.Destroy(WorldRoot);
  views.Destroy(ui.Canvas);
}

void Table::CreateViews() {
  if (!watched_) {
    // Every handle stays kNoView (see CreateView); only the cards' own values are set.
    for (CardDetail& c : cards) {
      c.CardStartScale = {0.45f, 0.45f, 1};
      c.isCardUsable = false;
      c.LaidOut = false;
    }
    return;
  }
  auto& v = views;
  auto make = [&](std::string_view name, ViewId parent = platform::kNoView,
                  Space space = Space::kWorld) { return CreateView(name, parent, space); };
  auto place = [&](ViewId id, platform::Vec3 at) {
    v.SetPosition(id, at);
    return id;
  };
  auto panel = [&](std::string_view name, platform::Vec3 at) {
    const ViewId id = make(name, ui.Canvas, Space::kCanvas);
    v.SetActive(id, false);
    return place(id, at);
  };
  auto label = [&](std::string_view name, platform::Vec3 at) {
    return place(make(name, ui.Canvas, Space::kCanvas), at);
  };
  WorldRoot = views.Create("TableRoot", platform::kNoView, Space::kWorld);
  ui.Canvas = views.Create("Canvas", platform::kNoView, Space::kCanvas);
  distribution.AllCards = make("AllCards");
  distribution.AllFakeCards = make("AllFakeCards");
  v.SetPosition(distribution.AllFakeCards, {0, 8, 0});
  for (CardDetail& c : cards) {
    c.CardSprite = make("Card_" + CardName(c), distribution.AllCards);
    v.SetPicture(c.CardSprite, CardPictureName(c));
    v.SetPosition(c.CardSprite, {0, 8, 0});
    c.CardPintsBG = make("CardPintsBG", c.CardSprite);
    c.TxtPoints = make("TxtPoints", c.CardPintsBG);
    c.CardStartScale = {0.45f, 0.45f, 1};
    c.ReSetCardDetail(v);
  }
  for (int s = 0; s < kSeats; ++s) {
    PlayerDetail& p = Seat(s);
    const layout::SeatLayout& at = layout::kSeats[static_cast<std::size_t>(s)];
    const std::string n = "Seat" + std::to_string(s);
    auto part = [&](std::string_view suffix, ViewId parent, platform::Vec3 local) {
      return place(make(n + std::string(suffix), parent), local);
    };
    p.Root = place(make(n), at.root);
    p.PlayerFrame = part(".PlayerFrame", p.Root, at.frame);
    p.FlashFG = part(".FlashFG", p.Root, at.frame);
    v.SetTint(p.FlashFG, {1, 0.92f, 0.016f, 0});
    p.DP = part(".DP", p.Root, at.frame);
    p.TxtPlayerName = part(".TxtPlayerName", p.Root, at.name);
    p.TeamPoints = part(".TeamPoints", p.Root, at.teamPoints);
    v.SetActive(p.TeamPoints, false);
    p.TxtMyTeamPoints = part(".TxtMyTeamPoints", p.TeamPoints, {});
    p.Crown = part(".Crown", p.Root, at.crown);
    v.SetActive(p.Crown, false);
    p.PassBG = part(".PassBG", p.Root, at.passMark);
    v.SetActive(p.PassBG, false);
    p.TxtBidValue = part(".TxtBidValue", p.Root, at.bidLabel);
    v.SetActive(p.TxtBidValue, false);
  }
  utility.DealerSprite = make("DealerSprite");
  trump.TrumpCardObj = place(make("TrumpCardObj"), layout::kTrumpCard);
  v.SetSortingOrder(trump.TrumpCardObj, layout::kTrumpCardOrder);
  showTrump.TxtShow = place(make("TxtShow", trump.TrumpCardObj), layout::kPeekPrompt);
  v.SetActive(showTrump.TxtShow, false);
  TrumpCard = trump.TrumpCardObj;

  ui.PanelBid = panel("PanelBid", layout::kPanelBid);
  ui.TxtBidPanel = make("TxtBidPanel", ui.PanelBid, Space::kCanvas);
  ui.PanelSelectTrump = panel("PanelSelectTrump", layout::kPanelSelectTrump);
  ui.PanelDouble = panel("PanelDouble", layout::kPanelDouble);
  ui.PanelReDouble = panel("PanelReDouble", layout::kPanelReDouble);
  ui.PanelShowTrump = panel("PanelShowTrump", layout::kPanelShowTrump);
  ui.PanelAllPlayerPassed = panel("PanelAllPlayerPassed", layout::kPanelAllPlayerPassed);
  ui.PanelWonBid = panel("PanelWonBid", layout::kPanelWonBid);
  ui.TxtBidTeam = make("TxtBidTeam", ui.PanelWonBid, Space::kCanvas);
  ui.TxtFianlBid = make("TxtFianlBid", ui.PanelWonBid, Space::kCanvas);
  ui.PanelScoreMultiplier = panel("PanelScoreMultiplier", layout::kPanelScoreMultiplier);
  ui.TxtScoreMultiplier = make("TxtScoreMultiplier", ui.PanelScoreMultiplier, Space::kCanvas);
  ui.PanelPlayerGot4Jack = panel("PanelPlayerGot4Jack", layout::kPanelPlayerGot4Jack);
  ui.TxtPlayerWIth4Jack = make("TxtPlayerWIth4Jack", ui.PanelPlayerGot4Jack, Space::kCanvas);
  ui.Panel7thTrump = panel("Panel7thTrump", layout::kPanel7thTrump);
  ui.Img7thCard = make("Img7thCard", ui.Panel7thTrump, Space::kCanvas);
  ui.Txt7thCardType = make("Txt7thCardType", ui.Panel7thTrump, Space::kCanvas);
  ui.PanelLastTrickExtraPoint = panel("PanelLastTrickExtraPoint", layout::kPanelLastTrickExtraPoint);
  ui.PanelMarriage = panel("PanelMarriage", layout::kPanelMarriage);
  ui.ImgMarriage = label("ImgMarriage", layout::kImgMarriage);
  v.SetTint(ui.ImgMarriage, platform::Color::Grey());
  ui.PanelRoundWinner = panel("PanelRoundWinner", layout::kPanelRoundWinner);
  ui.TxtRoundWinnerTeam = make("TxtRoundWinnerTeam", ui.PanelRoundWinner, Space::kCanvas);
  ui.ImgVictory = make("ImgVictory", ui.PanelRoundWinner, Space::kCanvas);
  ui.ImgDefeate = make("ImgDefeate", ui.PanelRoundWinner, Space::kCanvas);
  ui.TxtRoundTotalPoints = make("TxtRoundTotalPoints", ui.PanelRoundWinner, Space::kCanvas);
  ui.TxtWinRoundLeft = label("TxtWinRoundLeft", layout::kTxtWinRoundLeft);
  ui.PanelGameWinner = panel("PanelGameWinner", layout::kPanelGameWinner);
  ui.TxtGameWinnerTeam = make("TxtGameWinnerTeam", ui.PanelGameWinner, Space::kCanvas);
  ui.ImgGameVictory = make("ImgGameVictory", ui.PanelGameWinner, Space::kCanvas);
  ui.BtnLastHand = label("BtnLastHand", layout::kBtnLastHand);
  v.SetActive(ui.BtnLastHand, false);
  ui.PanelWait = panel("PanelWait", layout::kPanelWait);
  ui.ObjTrickPoints = panel("ObjTrickPoints", layout::kObjTrickPoints);
  ui.TxtCurrentTrickPoints = make("TxtCurrentTrickPoints", ui.ObjTrickPoints, Space::kCanvas);
  ui.TxtBidWinnerName = label("TxtBidWinnerName", layout::kTxtBidWinnerName);
  v.SetActive(ui.TxtBidWinnerName, false);
  ui.BiddingRoundSprite = panel("BiddingRoundSprite", layout::kBiddingRoundSprite);
  ui.ObjChoosingDouble = panel("ObjChoosingDouble", layout::kObjChoosingDouble);
  ui.ObjChoosingReDouble = panel("ObjChoosingReDouble", layout::kObjChoosingReDouble);
  ui.TxtTeam1Score = label("TxtTeam1Score", layout::kTxtTeam1Score);
  ui.TxtTeam2Score = label("TxtTeam2Score", layout::kTxtTeam2Score);
  ui.TxtTeam1ScorePopup = label("TxtTeam1ScorePopup", layout::kTxtTeam1ScorePopup);
  ui.TxtTeam2ScorePopup = label("TxtTeam2ScorePopup", layout::kTxtTeam2ScorePopup);
  // Placed on their seats' points when they pop up.
  ui.Panel1GotPoints = panel("Panel1GotPoints", {});
  ui.Txt1GotPoints = make("Txt1GotPoints", ui.Panel1GotPoints, Space::kCanvas);
  ui.Panel2GotPoints = panel("Panel2GotPoints", {});
  ui.Txt2GotPoints = make("Txt2GotPoints", ui.Panel2GotPoints, Space::kCanvas);
  lastTrick.Panel = panel("LastTrickDetail", layout::kLastTrickPanel);
  auto inLastTrick = [&](std::string_view name, platform::Vec3 at) {
    return place(make(name, lastTrick.Panel, Space::kCanvas), at);
  };
  lastTrick.ImgTopCard = inLastTrick("ImgTopCard", layout::kLastTrickTopCard);
  lastTrick.ImgLeftCard = inLastTrick("ImgLeftCard", layout::kLastTrickLeftCard);
  lastTrick.ImgRightCard = inLastTrick("ImgRightCard", layout::kLastTrickRightCard);
  lastTrick.ImgBottomCard = inLastTrick("ImgBottomCard", layout::kLastTrickBottomCard);
  lastTrick.TxtTopName = inLastTrick("TxtTopName", layout::kLastTrickTopName);
  lastTrick.TxtLeftName = inLastTrick("TxtLeftName", layout::kLastTrickLeftName);
  lastTrick.TxtRightName = inLastTrick("TxtRightName", layout::kLastTrickRightName);
  lastTrick.TxtBottomName = inLastTrick("TxtBottomName", layout::kLastTrickBottomName);
  lastTrick.TxtWinnerName = inLastTrick("TxtWinnerName", layout::kLastTrickWinnerName);
  lastTrick.TxtTrickPoints = inLastTrick("TxtTrickPoints", layout::kLastTrickPoints);
  if (setup.rules.singleHand) {
    ui.BtnSingleHand = label("BtnSingleHand", layout::kBtnSingleHand);
    v.SetActive(ui.BtnSingleHand, false);
    ui.PanelSingleHand = panel("PanelSingleHand", layout::kPanelSingleHand);
    ui.ImgSingleHandAvatar = make("ImgSingleHandAvatar", ui.PanelSingleHand, Space::kCanvas);
  }
  v.SetText(ui.TxtTeam1Score, "0");
  v.SetText(ui.TxtTeam2Score, "0");
  v.SetText(ui.TxtWinRoundLeft, "7 Rounds Left");
  const platform::Font font = LanguageIndex == 0 ? platform::Font::kEnglish : platform::Font::kHindi;
  if (font == platform::Font::kHindi) {
    for (ViewId id : {ui.TxtBidPanel, ui.TxtBidTeam, ui.TxtFianlBid, ui.TxtRoundWinnerTeam,
                      ui.TxtGameWinnerTeam}) {
      v.SetFont(id, font);
    }
    for (int s = 0; s < kSeats; ++s) v.SetFont(Seat(s).TxtBidValue, font);
  }
}

// Beside the frame pass that calls it for every waiting computer seat, so it is inlined there.
void PlayerDetail::Update() {
  if (IsRealPlayer || !IsMyTurn) return;
  IsMyTurn = false;
  t_.timers.Invoke(t_.random.Range(1.5, 2.0), [this] { AutoTurn(); });
}

void Table::Load() {
  for (int s = 0; s < kSeats; ++s) Seat(s).OnTableLoaded();
  gamePlay.OnTableLoaded();
  utility.OnTableLoaded();
  trump.OnTableLoaded();
  showTrump.OnTableLoaded();
  lastTrick.OnTableLoaded();
  // Filled in card order before the distribution loads, so each table begins from the same order
  // and the seed decides the rest. The pointers stay valid because the cards live in an array
  // inside a table that cannot be copied.
  distribution.List_CardsList.clear();
  for (CardDetail& c : cards) distribution.List_CardsList.push_back(&c);
  distribution.OnTableLoaded();
  // Load is meant to run once per table: frame_ holds a single id, and the destructor removes only
  // that one.
  frame_ = loop.OnFrame([this](double) {
    // Only a computer seat whose turn started since the last frame can be waiting (Update
    // checks the turn itself); most frames find none.
    unsigned waiting = computerTurns_;
    // Cleared before the seats are updated, so a turn that starts during the loop keeps its bit
    // for the next frame.
    computerTurns_ = 0;
    while (waiting != 0) {
      // Takes the lowest set bit, then clears it. With 0b1010 seat 1 is updated, 0b1000 remains,
      // then seat 3 follows. Seats thus go in index order, not in the order their turns began.
      const int s = std::countr_zero(waiting);
      waiting &= waiting - 1;
      Seat(s).Update();
    }
  });
  bidding.OnTableLoaded();
}

// Each fixed deck is handed out once, in order. With two decks the third call returns nullptr, and
// so do the later ones. The pointer leads into setup.decks, which must not be resized while it is
// in use.
const std::array<int, 32>* Table::NextFixedDeck() {
  if (nextDeck_ >= setup.decks.size()) return nullptr;
  return &setup.decks[nextDeck_++];
}

// Reached through SetNumber only on a watched table, so an unwatched one never builds the string.
void Table::SetNumberText(ViewId id, int value) { views.SetText(id, std::to_string(value)); }

// ---- Questions ----

void Table::Ask(int seat, QuestionKind kind) {
  // Asking again while the question is open adds no second entry, though the listener is told each
  // time. The question is stored first, so a listener that looks at the open questions finds it
  // there.
  if (!IsOpen(seat, kind)) questions_.push_back({seat, kind});
  if (listener) listener->OnQuestion({seat, kind});
}

void Table::EraseQuestion(int seat, QuestionKind kind) {
  std::erase(questions_, Question{seat, kind});
}

// Drops this kind for every seat, where CloseQuestion drops it for one. Finding none is fine.
void Table::CloseQuestions(QuestionKind kind) {
  std::erase_if(questions_, [kind](const Question& q) { return q.kind == kind; });
}

bool Table::IsOpen(int seat, QuestionKind kind) const {
  return std::find(questions_.begin(), questions_.end(), Question{seat, kind}) != questions_.end();
}

bool Table::SingleHandOffered(int seat) const {
  const GamePlayManager& g = gamePlay;
  return setup.rules.singleHand && phase_ == Phase::kPlay && !g.IsSingleHandRound &&
         seat >= 0 && seat < kSeats && seats[static_cast<std::size_t>(seat)].IsMyTurn &&
         IsOpen(seat, QuestionKind::kCard) && g.CurrentTrick.List_Cards.empty() &&
         MaySingleHand(seat, g.activeTurnIndex, g.CurrentRound.HighestBidderIndex,
                       g.CurrentRound.List_Tricks.Count());
}

// If a seat has a card question and later gets a show-trump one, the later one is returned;
// otherwise the first asked wins. The result is null when nothing is open, and it points into
// questions_, so it must not be kept across a call that asks or closes a question.
const Question* Table::CurrentQuestion(int seat) const {
  const Question* found = nullptr;
  for (const Question& q : questions_) {
    if (q.seat != seat) continue;
    if (q.kind == QuestionKind::kShowTrump) return &q;  // the panel covers the hand
    if (found == nullptr) found = &q;
  }
  return found;
}

// ---- A person's decisions ----

Table::Outcome Table::Apply(const Action& a) {
  // The range test has to come first, because IsReal indexes the seats without a check. Computer
  // seats are turned away here as well.
  if (a.seat < 0 || a.seat >= kSeats || !IsReal(a.seat)) return Outcome::kNotAsked;
  loop.RequestFrame();  // computer seats notice a turn on the next frame
  // The phase picks the handler, and each handler still checks the open questions. The end of a
  // round shares the play handler, so a peek is still taken then, while during the deal and after
  // the match nothing is.
  switch (phase_) {
    case Phase::kAuction: return ApplyAuctionAction(a);
    case Phase::kTrump: return ApplyTrumpAction(a);
    case Phase::kDoubling: return ApplyDoublingAction(a);
    case Phase::kPlay:
    case Phase::kRoundEnd: return ApplyPlayAction(a);
    case Phase::kDeal:
    case Phase::kMatchEnd: return Outcome::kNotAsked;
  }
  return Outcome::kNotAsked;
}

Table::Outcome Table::ApplyAuctionAction(const Action& a) {
  // Bid and Pass below take no seat, so the comparison with activeTurnIndex is what ties the
  // decision to the seat that made it.
  if (!IsOpen(a.seat, QuestionKind::kBid) || bidding.activeTurnIndex != a.seat) {
    return Outcome::kNotAsked;
  }
  if (a.kind == ActionKind::kBid) {
    if (bidding.OfferedBid() == 0) return Outcome::kRefused;  // only a pass is on offer
    // Closed before bidding moves on, because Bid may lead to a new bid question, and closing
    // afterwards could remove that one.
    CloseQuestion(a.seat, QuestionKind::kBid);
    Hide(ui.PanelBid);
    bidding.Bid();
    return Outcome::kDone;
  }
  if (a.kind == ActionKind::kPass) {
    CloseQuestion(a.seat, QuestionKind::kBid);
    Hide(ui.PanelBid);
    bidding.Pass();
    return Outcome::kDone;
  }
  return Outcome::kNotAsked;
}

Table::Outcome Table::ApplyTrumpAction(const Action& a) {
  // Being asked is checked before the value: a choice of 7 gives kNotAsked when no trump question
  // is open, but kRefused when one is, and then the question stays for another try.
  if (a.kind != ActionKind::kTrump || !IsOpen(a.seat, QuestionKind::kTrump)) return Outcome::kNotAsked;
  if (a.value < 0 || a.value > 5) return Outcome::kRefused;
  trump.SelectTrump(a.value);
  return Outcome::kDone;
}

Table::Outcome Table::ApplyDoublingAction(const Action& a) {
  switch (a.kind) {
    case ActionKind::kDouble:
      if (!IsOpen(a.seat, QuestionKind::kDouble)) return Outcome::kNotAsked;
      // The listener hears of it before the bidding acts, so the double comes ahead of any event
      // it causes. It also gets the seat, which the bidding call does not take.
      if (listener) listener->OnDouble(a.seat);
      bidding.OnClick_Double();
      return Outcome::kDone;
    case ActionKind::kRedouble:
      if (!IsOpen(a.seat, QuestionKind::kRedouble)) return Outcome::kNotAsked;
      if (listener) listener->OnRedouble(a.seat);
      bidding.OnClick_ReDouble();
      return Outcome::kDone;
    case ActionKind::kPassDouble: {
      QuestionKind kind;
      // One kind of pass answers both questions, so the open one decides which is meant, with
      // double tried first. kind is left unset only on the path that returns.
      if (IsOpen(a.seat, QuestionKind::kDouble)) {
        kind = QuestionKind::kDouble;
      } else if (IsOpen(a.seat, QuestionKind::kRedouble)) {
        kind = QuestionKind::kRedouble;
      } else {
        return Outcome::kNotAsked;
      }
      // Must come before the search below, which would otherwise find this seat's own question. If
      // seats 1 and 3 are both asked to double, seat 1's pass leaves the panel up for seat 3, and
      // seat 3's pass hides it.
      CloseQuestion(a.seat, kind);
      // The pass button closes its panel once no seat is left to answer it.
      const bool othersAsked = std::any_of(questions_.begin(), questions_.end(),
                                           [kind](const Question& q) { return q.kind == kind; });
      if (!othersAsked) Hide(kind == QuestionKind::kDouble ? ui.PanelDouble : ui.PanelReDouble);
      bidding.PassDoubleBy(a.seat);
      return Outcome::kDone;
    }
    default: return Outcome::kNotAsked;
  }
}

Table::Outcome Table::ApplyPlayAction(const Action& a) {
  PlayerDetail& seat = Seat(a.seat);
  switch (a.kind) {
    case ActionKind::kPeek:
      seat.TapTrumpCard();
      return Outcome::kDone;
    case ActionKind::kLastTrick:
      return lastTrick.OnClick_LastHand() ? Outcome::kDone : Outcome::kNotAsked;
    case ActionKind::kShowTrump:
    case ActionKind::kSkip:
      if (!IsOpen(a.seat, QuestionKind::kShowTrump) || gamePlay.activeTurnIndex != a.seat) {
        return Outcome::kNotAsked;
      }
      if (a.kind == ActionKind::kShowTrump) {
        trump.ShowTrump();
      } else {
        trump.Skip();
      }
      return Outcome::kDone;
    case ActionKind::kSingleHand:
      if (!SingleHandOffered(a.seat)) return Outcome::kNotAsked;
      // The button ends the seat's turn; the declaration gives it back 3 s later.
      seat.IsMyTurn = false;
      CloseQuestion(a.seat, QuestionKind::kCard);
      gamePlay.StartSingleHandRound(a.seat);
      return Outcome::kDone;
    case ActionKind::kCard: {
      if (a.value < 0 || a.value >= kDeckSize) return Outcome::kRefused;
      if (IsOpen(a.seat, QuestionKind::kShowTrump)) return Outcome::kNotAsked;
      CardDetail* card = &Card(a.value);
      const bool wasTurn = seat.IsMyTurn;
      seat.TapCard(card);
      if (!wasTurn || seat.IsMyTurn) return Outcome::kRefused;
      return Outcome::kDone;
    }
    default: return Outcome::kNotAsked;
  }
}

}  // namespace table
