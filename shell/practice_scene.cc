#include "shell/practice_scene.h"

#include "shell/strings.h"

namespace shell {

PracticeScene::PracticeScene(platform::sdl::SdlViews& views, AudioManager& audio,
                             platform::DeviceSettings& settings, Timers& timers, Options options)
    : views_(views), timers_(timers), loop_(platform::Loop::ClockKind::kVirtual) {
  auto& scene = views.GetScene();
  language_ = std::make_unique<LanguageManager>(
      views, settings, [&scene](platform::ViewId id, float size) {
        if (const auto* n = scene.Get(id)) {
          platform::sdl::LabelStyle s = n->style;
          s.size = size;
          scene.SetLabelStyle(id, s);
        }
      });
  language_->OnSceneStart();
  options.setup.language = language_->LanguageIndex;
  const int lang = language_->LanguageIndex == 0 ? 0 : 1;
  if (options.setup.userName == table::TableSetup{}.userName) {
    options.setup.userName = std::string(text::kYou.Pick(lang));
  }
  if (options.setup.botNames == table::TableSetup{}.botNames) {
    options.setup.botNames.clear();
    for (const Bilingual& name : kBotNames) options.setup.botNames.emplace_back(name.Pick(lang));
  }
  options.setup.vibration = audio.IsVibrationOn;
  table_ = std::make_unique<table::Table>(loop_, views, std::move(options.setup));
  ui_ = std::make_unique<UIManager>(*table_, views, *language_, audio, timers, std::move(options.hooks));
  ui_->Build();
  language_->BeforeFirstFrame();
  if (options.listen) options.listen(loop_, fan_);
  fan_.Add(ui_.get());
  table_->listener = &fan_;
  table_->Load();
  ui_->AfterLoad();
}

PracticeScene::~PracticeScene() {
  ui_.reset();
  table_.reset();
  // Whatever the scene made or scheduled is gone with it.
  views_.GetScene().Clear();
  timers_.Clear();
}

void PracticeScene::Step(double seconds, const std::function<bool()>& hold) {
  if (hold && hold()) return;
  const double target = loop_.Now() + seconds;
  auto& scene = views_.GetScene();
  while (loop_.NextDue() <= target) {
    // Tweens started by this batch began when it was due, not at the frame's end.
    scene.SetLag(target - loop_.NextDue());
    loop_.Advance();
    if (hold && hold()) {
      scene.SetLag(0);
      return;
    }
  }
  scene.SetLag(0);
  loop_.RunUntilIdle(target);
}

}  // namespace shell
