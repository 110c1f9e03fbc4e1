#include "table/effects.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "table/layout.h"

namespace table::effects {

using platform::Color;
using platform::Ease;
using platform::Tween;
using platform::Vec3;
using platform::ViewId;
using platform::Views;

namespace {

Tween Make(Tween::Kind kind, float duration, float delay) {
  Tween t;
  t.kind = kind;
  t.duration = duration;
  t.delay = delay;
  return t;
}
Tween Move(Vec3 to, float duration, float delay = 0, Ease ease = Ease::kOutQuad) {
  Tween t = Make(Tween::Kind::kMove, duration, delay);
  t.to = to;
  t.ease = ease;
  return t;
}
Tween Scale(Vec3 to, float duration, float delay = 0) {
  Tween t = Make(Tween::Kind::kScale, duration, delay);
  t.to = to;
  return t;
}
Tween Rotate(float degrees, float duration, float delay = 0) {
  Tween t = Make(Tween::Kind::kRotate, duration, delay);
  t.to = {degrees, 0, 0};
  return t;
}
Tween Tint(Color c, float duration, float delay = 0) {
  Tween t = Make(Tween::Kind::kTint, duration, delay);
  t.color = c;
  return t;
}

}  // namespace

Vec3 RowPosition(int l, int k) {
  return {0.75f - 0.75f * static_cast<float>(k) + 1.5f * static_cast<float>(l), -3.3f,
          -static_cast<float>(l) / 10.0f};
}

void SlideDealerMarker(Views& v, ViewId marker, ViewId obj, Vec3 objPosition, Vec3 from,
                       Vec3 pos, float time) {
  // A new parent keeps the marker's local point, so that point is first moved into the new
  // parent's frame: the marker slides over from the last dealer instead of jumping.
  v.SetParent(marker, obj);
  v.SetPosition(marker, from - objPosition);
  v.Animate(marker, Move(pos - objPosition, time, 0, Ease::kLinear));
}

void HighlightSeat(Views& v, ViewId frame, ViewId overlay) {
  v.Animate(frame, Scale({1.2f, 1.2f, 1}, 0.2f));
  v.Animate(frame, Scale({0.8f, 0.8f, 1}, 0.3f, 0.2f));
  v.SetTint(overlay, {1, 0.92f, 0.016f, 0.3f});
  Tween pulse = Tint({1, 0.92f, 0.016f, 0.6f}, 0.75f);
  pulse.ease = Ease::kLinear;
  pulse.pingPong = true;
  v.Animate(overlay, pulse);
}

void StopHighlight(Views& v, ViewId overlay) {
  v.StopAnimations(overlay);
  v.SetTint(overlay, {1, 0.92f, 0.016f, 0});
}

Hand TakeNewCards(Hand& cards) {
  Hand fresh;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    CardRef c = cards[i];
    if (c->LaidOut) continue;
    c->LaidOut = true;
    fresh.push_back(c);
    std::size_t j = i;
    while (j > 0 && cards[j - 1]->CardIndex > c->CardIndex) {
      cards[j] = cards[j - 1];
      --j;
    }
    cards[j] = c;
  }
  return fresh;
}

platform::Sequence Reveal(platform::Loop& loop, Views& v, const Hand& hand, Hand fresh,
                          double pace) {
  co_await loop.Wait(0.1 / pace);
  std::vector<CardRef> shown;
  for (CardRef c : hand) {
    if (std::find(fresh.begin(), fresh.end(), c) == fresh.end()) shown.push_back(c);
  }
  for (CardRef c : fresh) {
    if (!hand.contains(c)) continue;  // gathered meanwhile
    v.SetScale(c->CardSprite, {0.45f, 0.45f, 1});
    v.SetPosition(c->CardSprite, {-5, -8, 0});
    // Upside down, and upright after a half turn counter-clockwise: -180 to 0 rather than 180
    // to 360, so the card rests at 0 and its later turn into the trick is a short one.
    v.SetRotation(c->CardSprite, -180);
    if (!c->PointsShown) {
      c->PointsShown = true;
      v.SetText(c->TxtPoints, std::to_string(c->CardPoint) + " Pts");
    }
    if (shown.empty()) {
      shown.push_back(c);
      v.Animate(c->CardSprite, Move({0, -3.3f, 0}, 0.4f));
      v.Animate(c->CardSprite, Rotate(0, 0.45f));
    } else {
      shown.push_back(c);
      std::sort(shown.begin(), shown.end(),
                [](CardRef a, CardRef b) { return a->CardIndex < b->CardIndex; });
      const int k = static_cast<int>(shown.size());
      for (int l = 0; l < k; ++l) {
        v.Animate(shown[static_cast<std::size_t>(l)]->CardSprite, Move(RowPosition(l, k), 0.4f));
        v.Animate(shown[static_cast<std::size_t>(l)]->CardSprite, Rotate(0, 0.45f));
      }
    }
    co_await loop.Wait(0.4 / pace);
  }
}

void SortRow(Views& v, const Hand& cards) {
  const int n = cards.Count();
  for (int i = 0; i < n; ++i) {
    v.Animate(cards[static_cast<std::size_t>(i)]->CardSprite, Move(RowPosition(i, n), 0.2f));
  }
}

void FlyIntoTrick(Views& v, CardDetail& card, Vec3 startPos, int side, ViewId holder, int order) {
  card.SetViewOrderLayer(v, order);
  v.SetActive(card.CardPintsBG, false);
  const Vec3 s = card.CardStartScale;
  v.Animate(card.CardSprite, Scale({s.x + 0.2f, s.y + 0.2f, s.z}, 0.2f));
  v.Animate(card.CardSprite, Scale({s.x - 0.07f, s.y - 0.07f, s.z}, 0.3f, 0.2f));
  // By the seat's side of the table, which is where its start position lies; going by the side
  // keeps the flights right wherever the seats stand.
  struct Flight {
    Vec3 to;
    float turn;
  };
  static constexpr Flight kFlights[4] = {
      {{0, -0.8f, 0}, 20}, {{1.1f, 0.3f, 0}, -70}, {{0, 1.4f, 0}, 20}, {{-1.1f, 0.3f, 0}, 110}};
  const auto [to, turn] = kFlights[side & 3];
  if (side != 0) v.SetPosition(card.CardSprite, startPos);
  v.Animate(card.CardSprite, Move(to, 0.5f));
  v.Animate(card.CardSprite, Rotate(turn, 0.3f));
  v.SetParent(card.CardSprite, holder);
}

void CollectTrick(Views& v, ViewId holder, Vec3 to) {
  v.Animate(holder, Move(to, 1.0f, 1.0f));
  v.Animate(holder, Scale({0, 0, 0}, 1.2f, 1.0f));
}

void TrumpOpen(Views& v, ViewId card, ViewId glow, Vec3 at) {
  v.Animate(card, Scale({1.2f, 1.2f, 1}, 0.3f));
  v.Animate(card, Scale({1, 1, 1}, 0.3f, 0.3f));
  Glow(v, glow, at);
}

void Glow(Views& v, ViewId glow, Vec3 at) {
  // On the card but not its child: it does not swell with the card's pulse, and its own
  // sorting order keeps it behind the card.
  v.SetPosition(glow, at);
  v.SetScale(glow, {0, 0, 1});
  v.Animate(glow, Scale({1, 1, 1}, 1.0f));
  v.Animate(glow, Tint({1, 0.8f, 0, 1}, 0.2f));
  v.Animate(glow, Tint({1, 0.8f, 0, 0}, 0.1f, 0.2f));
}

void ShakeScorePopUp(Views& v, ViewId popup) {
  Tween shake;
  shake.kind = Tween::Kind::kShakeAnchor;
  shake.to = {10, 10, 90};
  shake.duration = 0.75f;
  v.Animate(popup, shake);
}

void SwellScorePopUp(Views& v, ViewId popup) {
  v.Animate(popup, Scale({2, 2, 1}, 0.25f));
  v.Animate(popup, Scale({1, 1, 1}, 0.25f, 0.25f));
}

void PopUps::PopUp(ViewId panel, float hold) {
  Slot* slot = nullptr;
  for (Slot& p : slots_) {
    if (p.panel == panel || (slot == nullptr && p.panel == platform::kNoView)) slot = &p;
    if (p.panel == panel) break;
  }
  assert(slot != nullptr);  // one slot for each panel that pops up
  if (slot == nullptr) return;
  loop_.Cancel(slot->close);
  slot->panel = panel;
  v_.SetScale(panel, {0, 0, 1});
  v_.SetActive(panel, true);
  Tween grow = Scale({1, 1, 1}, layout::kPopUpGrow);
  grow.ease = Ease::kOutBack;
  v_.Animate(panel, grow);
  Tween shrink = Scale({0, 0, 1}, layout::kPopUpShrink, layout::kPopUpGrow + hold);
  shrink.ease = Ease::kInBack;
  v_.Animate(panel, shrink);
  slot->close = timers_.Invoke((layout::kPopUpGrow + hold + layout::kPopUpShrink) / pace_,
                               [this, panel] { Close(panel); });
}

void PopUps::Close(ViewId panel) {
  for (Slot& p : slots_) {
    if (p.panel != panel) continue;
    p.close = 0;
    v_.SetActive(panel, false);
    v_.SetScale(panel, {1, 1, 1});
  }
}

void PopUps::CloseAll() {
  for (Slot& p : slots_) {
    if (p.close == 0) continue;
    loop_.Cancel(p.close);
    p.close = 0;
    v_.StopAnimations(p.panel);
    v_.SetActive(p.panel, false);
    v_.SetScale(p.panel, {1, 1, 1});
  }
}

}  // namespace table::effects
