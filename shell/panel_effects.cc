#include "shell/panel_effects.h"

namespace shell {

using platform::Ease;
using platform::Tween;
using platform::Vec3;

namespace {

Tween Scale(Vec3 to, float duration, Ease ease, float delay = 0) {
  Tween t;
  t.kind = Tween::Kind::kScale;
  t.to = to;
  t.duration = duration;
  t.ease = ease;
  t.delay = delay;
  return t;
}
Tween Move(Vec3 to, float duration, Ease ease = Ease::kOutQuad) {
  Tween t;
  t.kind = Tween::Kind::kMove;
  t.to = to;
  t.duration = duration;
  t.ease = ease;
  return t;
}
Tween Fade(platform::Color to, float duration) {
  Tween t;
  t.kind = Tween::Kind::kTint;
  t.color = to;
  t.duration = duration;
  return t;
}

}  // namespace

PanelEffect::PanelEffect(platform::sdl::Scene& scene, Timers& timers, platform::ViewId panel,
                         platform::ViewId background, platform::ViewId subPanel,
                         platform::ViewId btnClose, int effect)
    : Effect(effect),
      scene_(scene),
      timers_(timers),
      panel_(panel),
      background_(background),
      subPanel_(subPanel),
      btnClose_(btnClose) {
  if (const auto* s = scene_.Get(subPanel_)) {
    SubPanelStartPos = s->position;
    SubPanelStartScale = s->scale;
  }
  if (const auto* b = scene_.Get(btnClose_)) {
    BtnStartPos = b->position;
    BtnStartScale = b->scale;
  }
  scene_.OnActiveChange(panel_, [this](bool shown) {
    if (shown) Open();
  });
}

PanelEffect::~PanelEffect() {
  scene_.OnActiveChange(panel_, nullptr);
  if (closing_ != 0) timers_.Cancel(closing_);
}

void PanelEffect::Open() {
  if (closing_ != 0) {
    timers_.Cancel(closing_);  // reopened while closing: it stays open
    closing_ = 0;
  }
  scene_.StopAnimations(background_);
  scene_.SetTint(background_, {0, 0, 0, 0});
  scene_.Animate(background_, Fade({0, 0, 0, 0.5f}, 0.5f));
  scene_.StopAnimations(subPanel_);
  scene_.StopAnimations(btnClose_);
  if (Effect == kScale) {
    scene_.SetPosition(subPanel_, SubPanelStartPos);
    scene_.SetScale(subPanel_, {0, 0, 1});
    scene_.Animate(subPanel_, Scale(SubPanelStartScale, 0.5f, Ease::kOutBack));
    if (btnClose_ != platform::kNoView) {
      scene_.SetPosition(btnClose_, BtnStartPos);
      scene_.SetScale(btnClose_, {0, 0, 1});
      scene_.Animate(btnClose_, Scale(BtnStartScale, 0.75f, Ease::kOutBack, 0.7f));
    }
  } else if (Effect == kSlide) {
    scene_.SetScale(subPanel_, SubPanelStartScale);
    scene_.SetPosition(subPanel_, {0, -1000, 0});
    scene_.Animate(subPanel_, Move({0, 0, 0}, 0.5f));
    if (btnClose_ != platform::kNoView) {
      scene_.SetScale(btnClose_, BtnStartScale);
      scene_.SetPosition(btnClose_, {BtnStartPos.x, 700, 0});
      scene_.Animate(btnClose_, Move(BtnStartPos, 0.5f));
    }
  }
}

void PanelEffect::onClick_PanelDisable() {
  if (closing_ != 0) return;
  scene_.Animate(background_, Fade({0, 0, 0, 0}, 0.5f));
  if (Effect == kScale) {
    scene_.Animate(subPanel_, Scale({0, 0, 1}, 0.5f, Ease::kInBack));
    if (btnClose_ != platform::kNoView) scene_.Animate(btnClose_, Scale({0, 0, 1}, 0.4f, Ease::kInBack));
  } else if (Effect == kSlide) {
    scene_.Animate(subPanel_, Move({0, -1000, 0}, 0.5f));
    if (btnClose_ != platform::kNoView) {
      scene_.Animate(btnClose_, Move({BtnStartPos.x, 700, 0}, 0.4f, Ease::kInBack));
    }
  } else {
    return;  // no effect, no close
  }
  closing_ = timers_.Invoke(0.6, [this] {
    closing_ = 0;
    scene_.SetActive(panel_, false);
  });
}

SinglePanelEffect::SinglePanelEffect(platform::sdl::Scene& scene, Timers& timers,
                                     platform::ViewId rt, float deactiveTime)
    : DeactiveTime(deactiveTime), scene_(scene), timers_(timers), rt_(rt) {
  scene_.SetScale(rt_, {0, 0, 1});
  scene_.OnActiveChange(rt_, [this](bool shown) {
    if (shown) Shown();
  });
}

SinglePanelEffect::~SinglePanelEffect() {
  scene_.OnActiveChange(rt_, nullptr);
  if (pending_ != 0) timers_.Cancel(pending_);
}

void SinglePanelEffect::Shown() {
  const std::uint64_t generation = ++generation_;
  if (pending_ != 0) timers_.Cancel(pending_);
  scene_.StopAnimations(rt_);
  scene_.SetScale(rt_, {0, 0, 1});
  scene_.Animate(rt_, Scale({1, 1, 1}, 0.2f, Ease::kOutBack));
  pending_ = timers_.Invoke(0.2 + DeactiveTime, [this, generation] {
    if (generation != generation_) return;
    scene_.Animate(rt_, Scale({0, 0, 1}, 0.2f, Ease::kInBack));
    pending_ = timers_.Invoke(0.4, [this, generation] {
      pending_ = 0;
      if (generation == generation_) scene_.SetActive(rt_, false);
    });
  });
}

}  // namespace shell
