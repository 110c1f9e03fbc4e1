// The table's effects as view operations, shared by the single-device table and the online
// one: each takes the views it moves, so neither table's state is needed. `pace` is game
// seconds per real second (1 but in sped-up tests); every wait is divided by it.
#pragma once

#include <array>

#include "platform/geometry.h"
#include "platform/loop.h"
#include "platform/views.h"
#include "table/records.h"

namespace table::effects {

// Card l of a row of k in the hand, centred on x = 0.
platform::Vec3 RowPosition(int l, int k);

// The marker becomes a child of obj, which stands at objPosition, and slides over from the
// table point `from` to `pos`.
void SlideDealerMarker(platform::Views& v, platform::ViewId marker, platform::ViewId obj,
                       platform::Vec3 objPosition, platform::Vec3 from, platform::Vec3 pos,
                       float time);
// The frame's grow and settle and the overlay's endless yellow pulse.
void HighlightSeat(platform::Views& v, platform::ViewId frame, platform::ViewId overlay);
// Ends the pulse; the overlay goes fully transparent.
void StopHighlight(platform::Views& v, platform::ViewId overlay);

// The cards of the hand not laid out yet, now marked laid out; each is moved down the hand
// past every card with a larger CardIndex, so the laid-out cards stay in ascending order.
Hand TakeNewCards(Hand& cards);
// The reveal of `fresh` into `hand` (which the caller keeps alive; cards gone from it
// meanwhile are skipped): one card every 0.4 s after a 0.1 s pause.
platform::Sequence Reveal(platform::Loop& loop, platform::Views& v, const Hand& hand, Hand fresh,
                          double pace);
// The hand's cards slide into their row.
void SortRow(platform::Views& v, const Hand& cards);

// A played card grows, shrinks and flies from its seat's side of the table (0 bottom, 1 right,
// 2 top, 3 left) into the trick holder, drawn at `order`. The bottom seat's card starts where
// it lies in the hand; the others' at startPos.
void FlyIntoTrick(platform::Views& v, CardDetail& card, platform::Vec3 startPos, int side,
                  platform::ViewId holder, int order);
// The trick holder goes to the winner's seat and shrinks away, after a second.
void CollectTrick(platform::Views& v, platform::ViewId holder, platform::Vec3 to);

// The trump card swells and returns; the glow lights behind it at `at`.
void TrumpOpen(platform::Views& v, platform::ViewId card, platform::ViewId glow, platform::Vec3 at);
void Glow(platform::Views& v, platform::ViewId glow, platform::Vec3 at);

// The score pop-up shakes, swells and shows the score; `show` sets the labels at the end.
template <typename Show>
platform::Sequence ScoreChange(platform::Loop& loop, platform::Views& v, platform::ViewId popup,
                               double pace, Show show);
void ShakeScorePopUp(platform::Views& v, platform::ViewId popup);
void SwellScorePopUp(platform::Views& v, platform::ViewId popup);

// Panels that pop up and close themselves: one slot for each panel that pops up.
class PopUps {
 public:
  PopUps(platform::Views& v, platform::Loop& loop, platform::TimerGroup& timers, double pace = 1)
      : v_(v), loop_(loop), timers_(timers), pace_(pace) {}
  // The panel grows, stays up `hold` seconds, shrinks and hides itself. Popping it up again
  // starts it over.
  void PopUp(platform::ViewId panel, float hold);
  // Every panel still up closes now.
  void CloseAll();

 private:
  void Close(platform::ViewId panel);
  struct Slot {
    platform::ViewId panel = platform::kNoView;
    platform::TimerId close = 0;
  };
  platform::Views& v_;
  platform::Loop& loop_;
  platform::TimerGroup& timers_;
  double pace_;
  std::array<Slot, 5> slots_{};
};

template <typename Show>
platform::Sequence ScoreChange(platform::Loop& loop, platform::Views& v, platform::ViewId popup,
                               double pace, Show show) {
  co_await loop.Wait(1.0 / pace);
  ShakeScorePopUp(v, popup);
  co_await loop.Wait(0.5 / pace);
  SwellScorePopUp(v, popup);
  co_await loop.Wait(0.25 / pace);
  show();
}

}  // namespace table::effects
