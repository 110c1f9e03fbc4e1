// The practice table's interface: it dresses the views the rules made (pictures, sizes, label
// styles, the seat layout, every panel's background, texts and buttons), registers every label
// with the language switch, gives panels their opening and pop-up effects, plays the table's
// sounds, and turns the pointer and the keys into the decisions a person's buttons and taps
// make (Table::Apply). It also owns the pause panel.
//
// The rules never wait for it: everything here is presentation, and a decision goes through
// the same entry point a script or a test uses.
#pragma once

#include <SDL.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdl/sdl_views.h"
#include "shell/audio_manager.h"
#include "shell/language_manager.h"
#include "shell/panel_effects.h"
#include "shell/strings.h"
#include "shell/timers.h"
#include "table/table.h"

namespace shell {

class UIManager final : public table::TableListener {
 public:
  static UIManager* Instance;
  struct Hooks {
    std::function<void()> playAgain;
    std::function<void()> quit;
  };

  UIManager(table::Table& table, platform::sdl::SdlViews& views, LanguageManager& language,
            AudioManager& audio, Timers& timers, Hooks hooks);
  ~UIManager() override;
  UIManager(const UIManager&) = delete;
  UIManager& operator=(const UIManager&) = delete;

  // Scene start, before the table loads: the seat layout and every panel dressed.
  void Build();
  // Right after the table loaded: the views it made while loading.
  void AfterLoad();

  // The primary pointer, in drawable pixels.
  void PointerMove(platform::Vec3 px);
  void PointerDown(platform::Vec3 px);
  void PointerUp(platform::Vec3 px);
  // The pointer left the window, or the window lost the focus: nothing stays hovered, and a
  // press whose release will not come is let go.
  void PointerLeave();
  // A key press; true when it was used.
  bool Key(SDL_Keycode key);
  // Presentation time: the hover lift eases toward its target.
  void Update(double dt);
  bool Animating() const;

  // While paused the table's clock is held.
  bool Paused() const { return paused_; }
  void SetPaused(bool paused);
  // The language switch of the pause panel, also given to every label the table builds.
  void SwitchLanguage(int index);

  // The views a person presses, by name (the automation finds the same ones).
  platform::ViewId ButtonView(std::string_view name) const;

  // ---- table::TableListener: sounds and presentation only ----
  void OnDeal(int stage, const std::array<table::Hand, 4>& cards) override;
  void OnBid(int seat, int value) override;
  void OnPass(int seat) override;
  void OnRefused(int seat, const table::CardDetail& card) override;
  void OnPlay(int seat, const table::CardDetail& card) override;
  void OnMarriage(int seat, int team, int bid) override;
  void OnTrick(const table::Trick& trick) override;
  void OnRound(const table::Round& round, int multiplier, const table::Score& score,
               std::string_view text) override;
  void OnMatch(int result, std::string_view text, const table::Score& score) override;
  void OnQuestion(const table::Question& q) override;

 private:
  struct Button {
    std::string name;
    platform::ViewId id = platform::kNoView;
    platform::ViewId label = platform::kNoView;
    std::function<void()> action;
    std::function<bool()> enabled;  // empty: always
    bool hovered = false, pressed = false;
    bool lift = false;  // a picture button: it grows a little under the pointer
    std::string picture, hover, pressedPicture, disabled;
    Button& Red();      // a declining action (pass, skip, quit): the red button
  };
  platform::ViewId Make(std::string_view name, platform::ViewId parent, platform::Space space);
  platform::ViewId Label(std::string_view name, platform::ViewId parent, platform::Vec3 pos,
                         float size, const Bilingual* text, bool bold = true,
                         platform::Color color = platform::Color::White(),
                         platform::Space space = platform::Space::kCanvas);
  // A label's look; Style leaves it out of the language switch (names, numbers, texts the
  // rules build in one language), StyleLabel registers it.
  void Style(platform::ViewId id, float size, bool bold, platform::Color color);
  void StyleLabel(platform::ViewId id, float size, bool bold, platform::Color color,
                  const Bilingual* text, float wrap = 0, int align = 0);
  void Picture(platform::ViewId id, std::string_view picture, float w = 0, float h = 0);
  Button& AddButton(std::string_view name, platform::ViewId parent, platform::Vec3 pos, float w,
                    float h, const Bilingual* text, std::function<void()> action,
                    std::function<bool()> enabled = {});
  Button& AddIconButton(std::string_view name, platform::ViewId parent, platform::Vec3 pos,
                        float size, std::string_view icon, std::function<void()> action);
  // A dialog: the table's panel gets a dimmed backdrop and a body that opens with the effect.
  platform::ViewId Dialog(platform::ViewId panel, platform::Vec3 pos, float w, float h,
                          bool dim = true);
  // A panel the rules show and hide: it grows in as it appears, and goes after deactiveTime
  // if the rules have not hidden it by then.
  void GrowIn(platform::ViewId panel, std::string_view picture, float w, float h,
              float deactiveTime);
  void Adopt(platform::ViewId child, platform::ViewId parent, platform::Vec3 pos);

  void BuildSeats();
  void BuildTableObjects();
  void BuildDecisionPanels();
  void BuildAnnouncements();
  void BuildScoreboard();
  void BuildResults();
  void BuildLastTrick();
  void BuildPause();
  void RefreshButtons();
  void RefreshPauseTexts();
  Button* ButtonAt(platform::ViewId id);
  // Shown, enabled, and not in a dialog that is closing.
  bool Pressable(const Button& b) const;
  void ReleasePress();
  // Shows a dialog, also while it is still closing.
  void Open(platform::ViewId panel, PanelEffect& effect);
  bool QuitAsked() const;
  void Press(Button& b);
  void Decide(table::Table::ActionKind kind, int value = 0);
  void TapCard(int cardIndex);
  bool InHand(int cardIndex) const;
  bool Playable(int cardIndex) const;
  float LiftTarget(int cardIndex) const;
  int CardAt(platform::ViewId id) const;
  void Sound(std::string_view effect);
  void ToggleLastTrick();

  table::Table& t_;
  platform::sdl::SdlViews& views_;
  platform::sdl::Scene& scene_;
  LanguageManager& language_;
  AudioManager& audio_;
  Timers& timers_;
  Hooks hooks_;
  std::vector<std::unique_ptr<Button>> buttons_;
  std::vector<std::unique_ptr<PanelEffect>> dialogs_;
  std::vector<std::unique_ptr<SinglePanelEffect>> popups_;
  std::vector<platform::ViewId> made_;  // views of our own, destroyed with the interface
  Button* downOn_ = nullptr;
  int hoverCard_ = -1;
  std::array<float, table::kDeckSize> lift_{};
  bool paused_ = false;
  bool lastTrickOpen_ = false;
  platform::ViewId pausePanel_ = platform::kNoView, quitConfirm_ = platform::kNoView;
  platform::ViewId soundLabel_ = platform::kNoView, vibrationLabel_ = platform::kNoView,
                   languageLabel_ = platform::kNoView;
  platform::ViewId soundIcon_ = platform::kNoView;
  PanelEffect* pauseEffect_ = nullptr;
  PanelEffect* quitEffect_ = nullptr;
  platform::ViewId trumpShadow_ = platform::kNoView;
  platform::ViewId gameDefeat_ = platform::kNoView, finalScore_ = platform::kNoView;
  std::vector<platform::ViewId> seatGroups_;
  SDL_Cursor* arrow_ = nullptr;
  SDL_Cursor* hand_ = nullptr;
  bool handShown_ = false;
};

}  // namespace shell
