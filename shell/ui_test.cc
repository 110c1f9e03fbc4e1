// The practice table's interface in a real window: keys, the pointer, the pause panel, the
// language switch and its stored choice.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "platform/hindi.h"
#include "platform/log.h"
#include "platform/sdl/audio.h"
#include "platform/sdl/test_display.h"
#include "platform/sdl/text.h"
#include "shell/art.h"
#include "shell/art_sources.h"
#include "shell/practice_scene.h"
#include "table/event_log.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using AK = table::Table::ActionKind;

class SdlEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { SDL_Quit(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// One window and its sound for every test of the process, as the app keeps them.
struct Window {
  std::unique_ptr<platform::sdl::TextRenderer> text;
  std::unique_ptr<platform::sdl::SdlViews> views;
  std::unique_ptr<platform::sdl::Audio> audio;
};
Window& TheWindow() {
  static Window w = [] {
    Window out;
    EXPECT_TRUE(platform::sdl::testing::TestDisplay::Ensure());
    out.text = std::make_unique<platform::sdl::TextRenderer>();
    platform::sdl::WindowOptions o;
    o.vsync = false;
    std::string error;
    out.views = platform::sdl::SdlViews::Open(o, PictureSizes(), PictureSource(),
                                              LabelSource(*out.text), &error);
    EXPECT_NE(out.views, nullptr) << error;
    out.audio = std::make_unique<platform::sdl::Audio>();
    return out;
  }();
  return w;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("dorir29_ui_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_ = std::make_unique<platform::DeviceSettings>(dir_ / "settings.json");
    ASSERT_NE(TheWindow().views, nullptr);
  }
  void TearDown() override {
    scene_.reset();
    audio_.reset();
    own_.reset();
  }
  // A window of this test's own, of another size than the shared one.
  bool OwnWindow(int w, int h) {
    platform::sdl::WindowOptions o;
    o.vsync = false;
    o.width = w;
    o.height = h;
    std::string error;
    own_ = platform::sdl::SdlViews::Open(o, PictureSizes(), PictureSource(),
                                         LabelSource(*TheWindow().text), &error);
    EXPECT_NE(own_, nullptr) << error;
    return own_ != nullptr && own_->Screen().Width() == static_cast<float>(w) &&
           own_->Screen().Height() == static_cast<float>(h);
  }
  // A table where seat 0 deals, so the auction reaches the person last.
  void Open(std::uint64_t seed = 3, int dealer = 0) {
    scene_.reset();
    audio_ = std::make_unique<AudioManager>(*TheWindow().audio, *settings_);
    PracticeScene::Options o;
    o.setup.seed = seed;
    o.setup.dealer = dealer;
    o.listen = [this](platform::Loop& loop, ListenerFan& fan) {
      log_.clear();
      events_ = std::make_unique<table::EventLog>(loop, log_);
      fan.Add(events_.get());
    };
    o.hooks.quit = [this] { quit_ = true; };
    o.hooks.playAgain = [this] { again_ = true; };
    scene_ = std::make_unique<PracticeScene>(V(), *audio_, *settings_, timers_, o);
  }
  platform::sdl::SdlViews& V() { return own_ ? *own_ : *TheWindow().views; }
  platform::sdl::Scene& S() { return V().GetScene(); }
  // Frames of 1/60 s until the person is asked (or the limit).
  bool RunUntilAsked(double limit = 60) {
    for (double t = 0; t < limit; t += 1.0 / 60) {
      if (!scene_->Table().OpenQuestions().empty()) return true;
      Frame();
    }
    return false;
  }
  void Frame(double dt = 1.0 / 60) {
    timers_.Advance(dt);
    V().Advance(dt);
    scene_->Step(dt, [this] { return scene_->Ui().Paused(); });
    scene_->Ui().Update(dt);
    V().Draw(false);
  }
  void Settle(double seconds = 1.0) {
    for (double t = 0; t < seconds; t += 1.0 / 60) Frame();
  }
  bool Logged(const std::string& what) const { return log_.find(what) != std::string::npos; }
  // Where the person would press a shown view: its centre on screen.
  platform::Vec3 Centre(const std::string& name) {
    const platform::ViewId id = S().Find(name, true);
    EXPECT_NE(id, platform::kNoView) << name;
    const auto c = S().ScreenCorners(id);
    EXPECT_TRUE(c) << name;
    if (!c) return {-1, -1, 0};
    return {((*c)[0].x + (*c)[2].x) / 2, ((*c)[0].y + (*c)[2].y) / 2, 0};
  }
  void Click(const std::string& name) {
    const platform::Vec3 p = Centre(name);
    scene_->Ui().PointerMove(p);
    scene_->Ui().PointerDown(p);
    scene_->Ui().PointerUp(p);
  }
  // Seed 5 with seat 0 dealing: on to the person's first card (bidding, choosing a trump and
  // passing on the way); returns a card the person may play, or nullptr.
  const table::CardDetail* ReachMyFirstCard() {
    Open(5, 0);
    if (!RunUntilAsked()) return nullptr;
    Settle(0.8);
    Click("BtnBid");
    while (RunUntilAsked()) {
      const table::Question q = *scene_->Table().CurrentQuestion(0);
      Settle(1.0);
      if (q.kind == table::QuestionKind::kCard) break;
      scene_->Ui().Key(q.kind == table::QuestionKind::kTrump ? SDLK_1 : SDLK_p);
      Settle(0.2);
    }
    const table::Question* q = scene_->Table().CurrentQuestion(0);
    if (q == nullptr || q->kind != table::QuestionKind::kCard) return nullptr;
    table::PlayerDetail& me = scene_->Table().Seat(0);
    for (table::CardDetail* c : me.List_PlayerCards) {
      if (me.IsCardUsable(*c)) return c;
    }
    return nullptr;
  }
  const std::string& PictureOf(const std::string& name) {
    return S().Get(S().Find(name))->picture;
  }

  fs::path dir_;
  std::unique_ptr<platform::DeviceSettings> settings_;
  std::unique_ptr<AudioManager> audio_;
  Timers timers_;
  std::unique_ptr<platform::sdl::SdlViews> own_;
  std::unique_ptr<PracticeScene> scene_;
  std::string log_;
  std::unique_ptr<table::EventLog> events_;
  bool quit_ = false, again_ = false;
};

TEST_F(UiTest, KeysAnswerTheDecisionPanels) {
  Open();
  ASSERT_TRUE(RunUntilAsked());
  ASSERT_EQ(scene_->Table().CurrentQuestion(0)->kind, table::QuestionKind::kBid);
  Settle(0.8);  // the panel has opened
  EXPECT_TRUE(S().Visible(S().Find("PanelBid")));
  EXPECT_FALSE(scene_->Ui().Key(SDLK_d));  // no double asked: the key does nothing
  EXPECT_TRUE(scene_->Ui().Key(SDLK_p));
  EXPECT_TRUE(Logged("\"event\":\"pass\",\"seat\":0"));
  EXPECT_FALSE(S().Visible(S().Find("PanelBid")));
  EXPECT_FALSE(scene_->Ui().Key(SDLK_p));  // asked nothing now
}

TEST_F(UiTest, ThePointerPressesButtonsAndCards) {
  // The person bids (by the pointer) and plays (the script of the window test).
  const table::CardDetail* playable = ReachMyFirstCard();
  EXPECT_TRUE(Logged("\"event\":\"bid\",\"seat\":0"));
  ASSERT_NE(playable, nullptr);
  table::PlayerDetail& me = scene_->Table().Seat(0);
  // A double click: the second press lands on the card as it leaves for the trick. One play,
  // and no "wait for your turn".
  const platform::Vec3 at = Centre("Card_" + table::CardName(*playable));
  for (int press = 0; press < 2; ++press) {
    scene_->Ui().PointerMove(at);
    scene_->Ui().PointerDown(at);
    scene_->Ui().PointerUp(at);
    Frame();
  }
  EXPECT_TRUE(Logged("\"event\":\"play\",\"seat\":0,\"card\":\"" + table::CardName(*playable) + "\""));
  EXPECT_FALSE(me.List_PlayerCards.contains(const_cast<table::CardDetail*>(playable)));
  Settle(0.5);
  EXPECT_FALSE(S().Visible(scene_->Table().ui.PanelWait));
  // A card of the hand pressed while another seat plays: the table asks the person to wait.
  ASSERT_EQ(scene_->Table().CurrentQuestion(0), nullptr);
  ASSERT_FALSE(me.List_PlayerCards.empty());
  Click("Card_" + table::CardName(**me.List_PlayerCards.begin()));
  EXPECT_TRUE(S().Visible(scene_->Table().ui.PanelWait));
}

TEST_F(UiTest, PauseHoldsTheTableAndItsPanelOffersSoundLanguageAndQuit) {
  Open();
  Settle(0.3);
  const double before = scene_->Clock().Now();
  EXPECT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  EXPECT_TRUE(scene_->Ui().Paused());
  Settle(2.0);
  EXPECT_EQ(scene_->Clock().Now(), before);  // the table waits
  EXPECT_TRUE(S().Visible(S().Find("PanelPause")));
  // Sound off, stored; the pause panel's label says so.
  ASSERT_TRUE(audio_->IsSoundOn);
  Click("BtnPauseSound");
  EXPECT_FALSE(audio_->IsSoundOn);
  EXPECT_EQ(settings_->GetInt("SFX", 1), 0);
  EXPECT_EQ(S().Get(S().Find("BtnPauseSound.Label"))->text, "Sound: Off");
  EXPECT_EQ(TheWindow().audio->Volume(platform::sdl::Audio::kEffects), 0);
  // Quit asks first; "No" keeps the match.
  Click("BtnPauseQuit");
  Settle(1.5);
  EXPECT_TRUE(S().Visible(S().Find("PanelQuitConfirm")));
  Click("BtnQuitNo");
  Settle(1.0);
  EXPECT_FALSE(S().Visible(S().Find("PanelQuitConfirm")));
  EXPECT_FALSE(quit_);
  Click("BtnContinue");
  EXPECT_FALSE(scene_->Ui().Paused());
  Settle(1.0);
  EXPECT_FALSE(S().Visible(S().Find("PanelPause")));
  EXPECT_GT(scene_->Clock().Now(), before);  // and it plays on
  EXPECT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(1.0);
  Click("BtnPauseQuit");
  Settle(1.5);
  Click("BtnQuitYes");
  EXPECT_TRUE(quit_);
}

TEST_F(UiTest, LanguageSwitchChangesEveryLabelAndComesBackExactly) {
  Open();
  Settle(0.5);
  const platform::ViewId pass = S().Find("BtnPass.Label");
  const platform::ViewId blue = S().Find("TxtTeam1Score.Caption");
  ASSERT_NE(pass, platform::kNoView);
  ASSERT_NE(blue, platform::kNoView);
  const auto englishPass = *S().Get(pass);
  const auto englishBlue = *S().Get(blue);
  EXPECT_EQ(englishPass.text, "Pass");
  EXPECT_EQ(englishPass.textFont, platform::Font::kEnglish);
  scene_->Ui().SwitchLanguage(1);
  EXPECT_EQ(settings_->GetInt("LanguageIndex", 0), 1);
  EXPECT_EQ(scene_->Table().LanguageIndex, 1);
  for (auto [id, english, hindi] : {std::tuple{pass, englishPass, "pas"},
                                    std::tuple{blue, englishBlue, "nIlI $Im"}}) {
    const platform::sdl::Node* n = S().Get(id);
    EXPECT_EQ(n->text, hindi);
    EXPECT_EQ(n->textFont, platform::Font::kHindi);
    EXPECT_FLOAT_EQ(n->style.size, english.style.size * 0.77f);
  }
  // The language button names the other language in itself.
  EXPECT_EQ(S().Get(S().Find("BtnLanguage.Label"))->text, "English");
  scene_->Ui().SwitchLanguage(0);
  for (auto [id, english] : {std::pair{pass, englishPass}, std::pair{blue, englishBlue}}) {
    const platform::sdl::Node* n = S().Get(id);
    EXPECT_EQ(n->text, english.text);
    EXPECT_EQ(n->textFont, platform::Font::kEnglish);
    EXPECT_EQ(n->style.size, english.style.size);
  }
}

TEST_F(UiTest, StoredHindiIsShownBeforeTheFirstFrameAndRulesTextsFollowIt) {
  settings_->SetInt("LanguageIndex", 1);
  Open();
  const platform::sdl::Node* pass = S().Get(S().Find("BtnPass.Label"));
  EXPECT_EQ(pass->text, "pas");
  EXPECT_EQ(pass->textFont, platform::Font::kHindi);
  EXPECT_FLOAT_EQ(pass->style.size, 40 * 0.77f);
  ASSERT_TRUE(RunUntilAsked());
  // The bid panel's text, built by the rules, is Hindi in the Hindi font, the person's name
  // with it; every seat's name is written for the Hindi font too.
  const platform::sdl::Node* bid = S().Get(scene_->Table().ui.TxtBidPanel);
  EXPECT_EQ(bid->text, "Aap bI@ 16");
  EXPECT_EQ(bid->textFont, platform::Font::kHindi);
  for (int seat = 0; seat < 4; ++seat) {
    const platform::sdl::Node* name = S().Get(scene_->Table().Seat(seat).TxtPlayerName);
    EXPECT_EQ(name->textFont, platform::Font::kHindi) << seat;
    EXPECT_EQ(platform::FirstUnconvertedLetter(name->text), "") << name->text;
  }
}

TEST_F(UiTest, AHoveredCardSettlesWhileItMayNotBePlayedAndTheWindowCanSleep) {
  const table::CardDetail* card = ReachMyFirstCard();
  ASSERT_NE(card, nullptr);
  const std::string name = "Card_" + table::CardName(*card);
  scene_->Ui().PointerMove(Centre(name));
  Settle(0.5);
  EXPECT_GT(S().Get(card->CardSprite)->offset.y, 0.1f);  // it rose under the pointer
  EXPECT_FALSE(scene_->Ui().Animating());
  // Paused with the pointer still on it: the card comes down and nothing is left moving.
  ASSERT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(1.0);
  EXPECT_EQ(S().Get(card->CardSprite)->offset.y, 0.0f);
  EXPECT_FALSE(scene_->Ui().Animating());
  // Back at the table, the card under the pointer rises again.
  ASSERT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(1.0);
  EXPECT_GT(S().Get(card->CardSprite)->offset.y, 0.1f);
  EXPECT_FALSE(scene_->Ui().Animating());
}

TEST_F(UiTest, ACardUnderTheRestingPointerRisesWhenTheTurnComes) {
  Open(5, 0);
  table::Table& t = scene_->Table();
  // Through the auction by keys, on to the first trick, which the seat after the dealer leads.
  bool bid = false;
  for (double s = 0; s < 60 && t.gamePlay.CurrentTrick.LeadCardType == -1; s += 1.0 / 60) {
    if (const table::Question* q = t.CurrentQuestion(0)) {
      ASSERT_NE(q->kind, table::QuestionKind::kCard);
      const table::QuestionKind kind = q->kind;
      Settle(0.8);
      scene_->Ui().Key(!bid && kind == table::QuestionKind::kBid ? SDLK_b
                       : kind == table::QuestionKind::kTrump     ? SDLK_1
                                                                 : SDLK_p);
      bid = true;
    }
    Frame();
  }
  ASSERT_NE(t.gamePlay.CurrentTrick.LeadCardType, -1);
  ASSERT_EQ(t.CurrentQuestion(0), nullptr);
  // The pointer comes to rest on a card the person will be able to play, before the turn.
  table::PlayerDetail& me = t.Seat(0);
  const table::CardDetail* pick = nullptr;
  for (table::CardDetail* c : me.List_PlayerCards) {
    if (pick == nullptr || c->CardType == t.gamePlay.CurrentTrick.LeadCardType) pick = c;
  }
  ASSERT_NE(pick, nullptr);
  const platform::Vec3 at = Centre("Card_" + table::CardName(*pick));
  ASSERT_EQ(S().HitTest(at), pick->CardSprite);
  scene_->Ui().PointerMove(at);
  Frame();
  EXPECT_EQ(S().Get(pick->CardSprite)->offset.y, 0.0f);  // not the person's turn yet
  ASSERT_TRUE(RunUntilAsked());
  ASSERT_EQ(t.CurrentQuestion(0)->kind, table::QuestionKind::kCard);
  ASSERT_TRUE(me.IsCardUsable(*pick));
  Settle(0.5);
  EXPECT_GT(S().Get(pick->CardSprite)->offset.y, 0.1f);
  EXPECT_FALSE(scene_->Ui().Animating());
}

TEST_F(UiTest, EscapeWhileThePausePanelClosesPausesWithThePanelUp) {
  Open();
  Settle(0.3);
  // Esc, Esc, Esc in quick succession: paused, and the panel says so.
  ASSERT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(1.0);
  ASSERT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(0.2);
  ASSERT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(1.5);
  EXPECT_TRUE(scene_->Ui().Paused());
  EXPECT_TRUE(S().Visible(S().Find("PanelPause")));
  EXPECT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(1.5);
  EXPECT_FALSE(S().Visible(S().Find("PanelPause")));
}

TEST_F(UiTest, ADialogOnItsWayOutTakesNoPresses) {
  Open();
  Settle(0.3);
  const platform::ViewId confirm = S().Find("PanelQuitConfirm");
  ASSERT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(1.0);
  // "No" to quitting, then Y while that dialog shrinks away: the match goes on.
  Click("BtnPauseQuit");
  Settle(1.0);
  ASSERT_TRUE(S().Visible(confirm));
  Click("BtnQuitNo");
  Settle(0.1);
  EXPECT_FALSE(scene_->Ui().Key(SDLK_y));
  Settle(1.0);
  EXPECT_FALSE(quit_);
  EXPECT_FALSE(S().Visible(confirm));
  // Continue, and a second press lands on the closing panel's Quit: nothing asks to quit,
  // and the table plays on.
  Click("BtnContinue");
  Settle(0.1);
  Click("BtnPauseQuit");
  Settle(1.0);
  EXPECT_FALSE(S().Visible(confirm));
  EXPECT_FALSE(S().Visible(S().Find("PanelPause")));
  EXPECT_FALSE(scene_->Ui().Paused());
}

TEST_F(UiTest, APressWhoseReleaseNeverCameIsLetGo) {
  Open();
  ASSERT_TRUE(RunUntilAsked());
  Settle(0.8);
  const platform::Vec3 bid = Centre("BtnBid"), pass = Centre("BtnPass");
  // Down on Bid, the release lost (the focus went elsewhere), then a press on Pass.
  scene_->Ui().PointerMove(bid);
  scene_->Ui().PointerDown(bid);
  EXPECT_EQ(PictureOf("BtnBid"), art::kButtonPressed);
  scene_->Ui().PointerMove(pass);
  scene_->Ui().PointerDown(pass);
  EXPECT_EQ(PictureOf("BtnBid"), art::kButton);
  scene_->Ui().PointerUp(pass);
  EXPECT_TRUE(Logged("\"event\":\"pass\",\"seat\":0"));
  EXPECT_FALSE(Logged("\"event\":\"bid\",\"seat\":0"));
  // The pointer leaving the window lets a press go too: its release decides nothing.
  Open();
  ASSERT_TRUE(RunUntilAsked());
  Settle(0.8);
  scene_->Ui().PointerMove(Centre("BtnBid"));
  scene_->Ui().PointerDown(Centre("BtnBid"));
  scene_->Ui().PointerLeave();
  EXPECT_EQ(PictureOf("BtnBid"), art::kButton);
  scene_->Ui().PointerUp(Centre("BtnBid"));
  EXPECT_FALSE(Logged("\"event\":\"bid\",\"seat\":0"));
  EXPECT_NE(scene_->Table().CurrentQuestion(0), nullptr);
}

TEST_F(UiTest, AStoredLanguageOfNoKnownIndexShowsEnglish) {
  for (int stored : {7, -1}) {
    settings_->SetInt("LanguageIndex", stored);
    Open();
    const platform::sdl::Node* pass = S().Get(S().Find("BtnPass.Label"));
    EXPECT_EQ(pass->text, "Pass") << stored;
    EXPECT_EQ(pass->textFont, platform::Font::kEnglish) << stored;
    EXPECT_EQ(scene_->Table().LanguageIndex, 0) << stored;
    ASSERT_TRUE(RunUntilAsked());
    EXPECT_EQ(S().Get(scene_->Table().ui.TxtBidPanel)->text, "You Bid : 16") << stored;
  }
}

TEST_F(UiTest, TheDimOfADialogReachesTheEdgesOfATallWindow) {
  ASSERT_TRUE(OwnWindow(480, 1000));
  Open();
  Settle(0.3);
  // The felt at the window's corners, far above and below the stage, before and after the
  // pause panel's dim has come up.
  const std::array<std::pair<int, int>, 2> corners{{{3, 3}, {476, 996}}};
  auto light = [&](std::pair<int, int> at) {
    std::uint8_t px[4];
    EXPECT_TRUE(V().ReadPixel(at.first, at.second, px));
    return px[0] + px[1] + px[2];
  };
  std::array<int, 2> before{};
  for (std::size_t i = 0; i < corners.size(); ++i) before[i] = light(corners[i]);
  ASSERT_TRUE(scene_->Ui().Key(SDLK_ESCAPE));
  Settle(1.0);
  for (std::size_t i = 0; i < corners.size(); ++i) {
    EXPECT_GT(before[i], 30) << i;
    EXPECT_LT(light(corners[i]), before[i] * 0.7) << i;
  }
}

TEST_F(UiTest, ClosingTheSceneLeavesNoViewAndStopsItsClock) {
  Open();
  Settle(2.5);  // the deal is in full flight
  EXPECT_GT(S().LiveNodes(), 100u);
  scene_.reset();
  EXPECT_EQ(S().LiveNodes(), 0u);
  EXPECT_EQ(S().RunningTweens(), 0u);
  timers_.Advance(10);  // the interface's own timers find nothing to touch
  V().Advance(1);
  V().Draw(false);
  Open(9);
  EXPECT_TRUE(RunUntilAsked());
}

}  // namespace
}  // namespace shell
