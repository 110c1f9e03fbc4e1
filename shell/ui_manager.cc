#include "shell/ui_manager.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shell/art.h"
#include "shell/ui_layout.h"

namespace shell {

using platform::Color;
using platform::Space;
using platform::Vec3;
using platform::ViewId;
using platform::kNoView;
using AK = table::Table::ActionKind;
using table::QuestionKind;

UIManager* UIManager::Instance = nullptr;

namespace {

constexpr Color kGold{1.0f, 0.84f, 0.35f, 1};
constexpr Color kCream{1.0f, 0.96f, 0.86f, 1};
constexpr Color kDim{0.75f, 0.75f, 0.75f, 1};
constexpr Color kBlue{0.45f, 0.7f, 1.0f, 1};
constexpr Color kRed{1.0f, 0.5f, 0.45f, 1};
constexpr float kLift = 0.32f;  // world units a playable card rises under the pointer

}  // namespace

UIManager::UIManager(table::Table& table, platform::sdl::SdlViews& views,
                     LanguageManager& language, AudioManager& audio, Timers& timers, Hooks hooks)
    : t_(table),
      views_(views),
      scene_(views.GetScene()),
      language_(language),
      audio_(audio),
      timers_(timers),
      hooks_(std::move(hooks)) {
  Instance = this;
  arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
}

UIManager::~UIManager() {
  if (Instance == this) Instance = nullptr;
  scene_.OnActiveChange(t_.lastTrick.Panel, nullptr);
  dialogs_.clear();
  popups_.clear();
  for (ViewId id : made_) scene_.Destroy(id);
  if (handShown_ && arrow_ != nullptr) SDL_SetCursor(arrow_);
  if (arrow_ != nullptr) SDL_FreeCursor(arrow_);
  if (hand_ != nullptr) SDL_FreeCursor(hand_);
}

// ---- Building blocks ----

ViewId UIManager::Make(std::string_view name, ViewId parent, Space space) {
  const ViewId id = scene_.Create(name, parent, space);
  if (parent == kNoView) made_.push_back(id);  // children go with their parent
  return id;
}

void UIManager::Picture(ViewId id, std::string_view picture, float w, float h) {
  scene_.SetPicture(id, picture);
  if (w > 0 && h > 0) scene_.SetSize(id, w, h);
}

void UIManager::Style(ViewId id, float size, bool bold, Color color) {
  platform::sdl::LabelStyle style;
  style.size = size;
  style.bold = bold;
  style.color = color;
  scene_.SetLabelStyle(id, style);
}

void UIManager::StyleLabel(ViewId id, float size, bool bold, Color color, const Bilingual* text,
                           float wrap, int align) {
  platform::sdl::LabelStyle style;
  style.size = size;
  style.bold = bold;
  style.color = color;
  style.wrapWidth = wrap;
  style.align = align;
  scene_.SetLabelStyle(id, style);
  LanguageManager::Entry e;
  e.TextBox = id;
  e.EnglishFontSize = size;
  if (text != nullptr) {
    e.EnglishText = std::string(text->english);
    e.HindiText = std::string(text->hindi);
  }
  language_.Add(std::move(e));
}

ViewId UIManager::Label(std::string_view name, ViewId parent, Vec3 pos, float size,
                        const Bilingual* text, bool bold, Color color, Space space) {
  const ViewId id = Make(name, parent, space);
  scene_.SetPosition(id, pos);
  StyleLabel(id, size, bold, color, text);
  return id;
}

void UIManager::Adopt(ViewId child, ViewId parent, Vec3 pos) {
  scene_.SetParent(child, parent);
  scene_.SetPosition(child, pos);
}

UIManager::Button& UIManager::Button::Red() {
  picture = std::string(art::kButtonRed);
  hover = std::string(art::kButtonRedHover);
  pressedPicture = std::string(art::kButtonRedPressed);
  disabled = std::string(art::kButtonRedDisabled);
  return *this;
}

UIManager::Button& UIManager::AddButton(std::string_view name, ViewId parent, Vec3 pos, float w,
                                        float h, const Bilingual* text,
                                        std::function<void()> action,
                                        std::function<bool()> enabled) {
  auto b = std::make_unique<Button>();
  b->name = std::string(name);
  b->id = Make(name, parent, Space::kCanvas);
  b->picture = std::string(art::kButton);
  b->hover = std::string(art::kButtonHover);
  b->pressedPicture = std::string(art::kButtonPressed);
  b->disabled = std::string(art::kButtonDisabled);
  scene_.SetPosition(b->id, pos);
  Picture(b->id, b->picture, w, h);
  scene_.SetPointer(b->id, platform::sdl::PointerRole::kTarget);
  if (text != nullptr) {
    b->label = Make(std::string(name) + ".Label", b->id, Space::kCanvas);
    StyleLabel(b->label, std::min(40.0f, h * 0.44f), true, kCream, text);
    platform::sdl::LabelStyle style = scene_.Get(b->label)->style;
    style.fitWidth = w - 28;  // a long caption (in either language) stays on its button
    scene_.SetLabelStyle(b->label, style);
  }
  b->action = std::move(action);
  b->enabled = std::move(enabled);
  buttons_.push_back(std::move(b));
  return *buttons_.back();
}

UIManager::Button& UIManager::AddIconButton(std::string_view name, ViewId parent, Vec3 pos,
                                            float size, std::string_view icon,
                                            std::function<void()> action) {
  Button& b = AddButton(name, parent, pos, size, size, nullptr, std::move(action));
  b.picture = b.hover = b.pressedPicture = b.disabled = std::string(icon);
  Picture(b.id, icon, size, size);
  return b;
}

ViewId UIManager::Dialog(ViewId panel, Vec3 pos, float w, float h, bool dim) {
  const std::string base = scene_.Get(panel) ? scene_.Get(panel)->name : std::string("Panel");
  ViewId background = kNoView;
  if (dim) {
    background = Make(base + ".Background", panel, Space::kCanvas);
    // Bigger than any window around the stage (the narrowest and the widest the window may
    // take), so the dim reaches the window's edges; a plain rectangle costs nothing more.
    scene_.SetSolid(background, true);
    scene_.SetSize(background, platform::kCanvasWidth * 40, platform::kCanvasHeight * 40);
    scene_.SetTint(background, {0, 0, 0, 0});
    scene_.SetSortingOrder(background, -100);
    scene_.SetPointer(background, platform::sdl::PointerRole::kBlock);
  }
  // Dialogs stand over everything else on the canvas.
  scene_.SetSortingOrder(panel, std::max(100, scene_.Get(panel)->sortingOrder));
  const ViewId body = Make(base + ".SubPanel", panel, Space::kCanvas);
  scene_.SetPosition(body, pos);
  Picture(body, art::kPanel, w, h);
  scene_.SetPointer(body, platform::sdl::PointerRole::kBlock);
  dialogs_.push_back(std::make_unique<PanelEffect>(scene_, timers_, panel, background, body,
                                                   kNoView, PanelEffect::kScale));
  return body;
}

void UIManager::GrowIn(ViewId panel, std::string_view picture, float w, float h, float deactiveTime) {
  Picture(panel, picture, w, h);
  scene_.SetSortingOrder(panel, 50);
  popups_.push_back(std::make_unique<SinglePanelEffect>(scene_, timers_, panel, deactiveTime));
}

// ---- The interface ----

void UIManager::Build() {
  views_.SetBackdrop(art::kFelt);
  BuildSeats();
  BuildTableObjects();
  BuildDecisionPanels();
  BuildAnnouncements();
  BuildScoreboard();
  BuildResults();
  BuildLastTrick();
  BuildPause();
  RefreshButtons();
}

void UIManager::AfterLoad() {
  // Views the table makes as it loads: the deck's face-down cards and the trump card's glow.
  for (ViewId f : t_.distribution.List_FakeCards) {
    scene_.SetScale(f, {layout::kCardScale, layout::kCardScale, 1});
  }
  if (const auto* g = scene_.Get(t_.utility.GlowSprite)) {
    Picture(t_.utility.GlowSprite, art::kGlow);
    scene_.SetSize(t_.utility.GlowSprite, g->naturalW * layout::kGlowScale,
                   g->naturalH * layout::kGlowScale);
  }
  // The trump card keeps the scale the rules give it (its peek and opening scale it from 1):
  // its drawn size is set instead, from its face-down picture.
  if (const auto* n = scene_.Get(t_.trump.TrumpCardObj)) {
    scene_.SetSize(t_.trump.TrumpCardObj, n->naturalW * layout::kTrumpCardScale,
                   n->naturalH * layout::kTrumpCardScale);
  }
  if (const auto* s = scene_.Get(trumpShadow_)) {
    const float k = layout::kTrumpCardScale;
    scene_.SetSize(trumpShadow_, s->naturalW * k, s->naturalH * k);
    scene_.SetPosition(trumpShadow_, {layout::kCardShadowOffset.x * k, layout::kCardShadowOffset.y * k, 0});
  }
}

void UIManager::BuildSeats() {
  for (int s = 0; s < table::kSeats; ++s) {
    table::PlayerDetail& seat = t_.Seat(s);
    const std::string n = "Seat" + std::to_string(s);
    Picture(seat.PlayerFrame, art::kSeatFrame, layout::kFrameSize, layout::kFrameSize);
    // A highlighted seat's frame settles at 0.8 and stays there: every frame starts there.
    scene_.SetScale(seat.PlayerFrame, {0.8f, 0.8f, 1});
    scene_.SetSize(seat.DP, layout::kAvatarSize, layout::kAvatarSize);
    scene_.SetSortingOrder(seat.DP, 1);
    Picture(seat.FlashFG, art::kCountdownRing, layout::kRingSize, layout::kRingSize);
    scene_.SetSortingOrder(seat.FlashFG, 2);

    // The name on a plate of its own, drawn under it.
    // Names are written in the scene's language (the person's and the computers'), so they
    // take its font.
    StyleLabel(seat.TxtPlayerName, layout::kNameSize, true, kCream, nullptr);
    scene_.SetSortingOrder(seat.TxtPlayerName, 4);
    const ViewId plate = scene_.Create(n + ".NamePlate", seat.TxtPlayerName, Space::kWorld);
    Picture(plate, art::kPlate, layout::kNamePlateW, layout::kNamePlateH);
    scene_.SetSortingOrder(plate, 3);

    Picture(seat.TeamPoints, art::kPlate, layout::kTeamPlateW, layout::kTeamPlateH);
    scene_.SetSortingOrder(seat.TeamPoints, 3);
    Style(seat.TxtMyTeamPoints, layout::kTeamPointsSize, true, platform::Color::White());

    Picture(seat.Crown, art::kCrown, layout::kCrownW, layout::kCrownH);
    scene_.SetSortingOrder(seat.Crown, 5);
    Picture(seat.PassBG, art::kPassMark, layout::kPassW, layout::kPassH);
    scene_.SetSortingOrder(seat.PassBG, 5);

    StyleLabel(seat.TxtBidValue, layout::kBidSize, true, {0.2f, 0.12f, 0.02f, 1}, nullptr);
    scene_.SetSortingOrder(seat.TxtBidValue, 6);
    const ViewId bubble = scene_.Create(n + ".BidBubble", seat.TxtBidValue, Space::kWorld);
    Picture(bubble, art::kBidBubble, layout::kBidBubbleW, layout::kBidBubbleH);
    scene_.SetSortingOrder(bubble, 5);
  }
}

void UIManager::BuildTableObjects() {
  for (table::CardDetail& c : t_.cards) {
    scene_.SetPointer(c.CardSprite, platform::sdl::PointerRole::kTarget);
    // A soft shadow under the card, just beneath it in the drawing order whatever the order.
    const ViewId shadow = scene_.Create(std::string(scene_.Get(c.CardSprite)->name) + ".Shadow",
                                        c.CardSprite, Space::kWorld);
    Picture(shadow, art::kCardShadow);
    scene_.SetPosition(shadow, layout::kCardShadowOffset);
    scene_.SetRelativeOrder(shadow, -1);
    // The face carries its points; it drops them when the rules hide the points label.
    scene_.SetActive(c.TxtPoints, false);
    const ViewId face = c.CardSprite;
    scene_.OnActiveChange(c.CardPintsBG, [this, face](bool shown) {
      scene_.SetFloat(face, "_Points", shown ? 1.0f : 0.0f);
    });
  }
  scene_.SetPointer(t_.trump.TrumpCardObj, platform::sdl::PointerRole::kTarget);
  trumpShadow_ = scene_.Create("TrumpCardObj.Shadow", t_.trump.TrumpCardObj, Space::kWorld);
  Picture(trumpShadow_, art::kCardShadow);
  scene_.SetRelativeOrder(trumpShadow_, -1);
  const ViewId peek = t_.showTrump.TxtShow;
  StyleLabel(peek, 0.26f, true, kGold, &text::kTapToPeek);
  const ViewId peekPlate = scene_.Create("TxtShow.Plate", peek, Space::kWorld);
  Picture(peekPlate, art::kPlate, 1.7f, 0.42f);
  scene_.SetSortingOrder(peekPlate, -19);
  const ViewId caption = scene_.Create("TrumpCaption", t_.trump.TrumpCardObj, Space::kWorld);
  scene_.SetPosition(caption, layout::kTrumpCaption);
  StyleLabel(caption, 0.26f, true, kCream, &text::kTrump);

  Picture(t_.utility.DealerSprite, art::kDealer, layout::kDealerSize, layout::kDealerSize);
  scene_.SetSortingOrder(t_.utility.DealerSprite, 6);
}

void UIManager::BuildDecisionPanels() {
  auto& ui = t_.ui;
  // The bid.
  {
    const ViewId body = Dialog(ui.PanelBid, {}, 640, 300);
    Adopt(ui.TxtBidPanel, body, {0, 70, 0});
    StyleLabel(ui.TxtBidPanel, 46, true, kCream, nullptr);
    AddButton("BtnBid", body, {-140, -62, 0}, 240, 92, &text::kBid, [this] { Decide(AK::kBid); },
              [this] { return t_.bidding.OfferedBid() > 0; });
    AddButton("BtnPass", body, {140, -62, 0}, 240, 92, &text::kPass, [this] { Decide(AK::kPass); })
        .Red();
  }
  // The trump: four suits, no trump, the seventh card.
  {
    const ViewId body = Dialog(ui.PanelSelectTrump, {}, 1000, 440);
    Label("TrumpTitle", body, {0, 168, 0}, 46, &text::kChooseTrump, true, kCream);
    static constexpr const char* kFaces[] = {"TrumpSpades", "TrumpHearts", "TrumpClub", "TrumpDiamond"};
    for (int i = 0; i < 4; ++i) {
      Button& b = AddButton("BtnTrump" + std::to_string(i), body,
                            {-345.0f + 230.0f * static_cast<float>(i), 28, 0}, 150, 190, nullptr,
                            [this, i] { Decide(AK::kTrump, i); });
      // The trump card's face is the button.
      b.picture = b.hover = b.pressedPicture = b.disabled = kFaces[i];
      b.lift = true;
      Picture(b.id, kFaces[i], 136, 190);
    }
    AddButton("BtnTrump4", body, {-180, -140, 0}, 320, 90, &text::kNoTrump,
              [this] { Decide(AK::kTrump, 4); });
    AddButton("BtnTrump5", body, {180, -140, 0}, 320, 90, &text::kSeventhCard,
              [this] { Decide(AK::kTrump, 5); });
  }
  // Double and redouble.
  {
    const ViewId body = Dialog(ui.PanelDouble, {}, 600, 280);
    Label("DoubleTitle", body, {0, 64, 0}, 46, &text::kDoubleQuestion, true, kCream);
    AddButton("BtnDouble", body, {-140, -56, 0}, 240, 92, &text::kDouble, [this] { Decide(AK::kDouble); });
    AddButton("BtnPassDouble", body, {140, -56, 0}, 240, 92, &text::kPass,
              [this] { Decide(AK::kPassDouble); })
        .Red();
  }
  {
    const ViewId body = Dialog(ui.PanelReDouble, {}, 600, 280);
    Label("RedoubleTitle", body, {0, 64, 0}, 46, &text::kRedoubleQuestion, true, kCream);
    AddButton("BtnRedouble", body, {-140, -56, 0}, 240, 92, &text::kRedouble,
              [this] { Decide(AK::kRedouble); });
    AddButton("BtnPassRedouble", body, {140, -56, 0}, 240, 92, &text::kPass,
              [this] { Decide(AK::kPassDouble); })
        .Red();
  }
  // Show the trump or skip: no dim, the trick stays in sight.
  {
    const ViewId body = Dialog(ui.PanelShowTrump, {}, 500, 190, false);
    Label("ShowTrumpTitle", body, {0, 46, 0}, 32, &text::kCannotFollow, true, kCream);
    AddButton("BtnShowTrump", body, {-116, -40, 0}, 220, 76, &text::kShowTrump,
              [this] { Decide(AK::kShowTrump); });
    AddButton("BtnSkip", body, {116, -40, 0}, 220, 76, &text::kSkip, [this] { Decide(AK::kSkip); })
        .Red();
  }
}

void UIManager::BuildAnnouncements() {
  auto& ui = t_.ui;
  // Panels the rules show and hide themselves: they grow in as they appear.
  GrowIn(ui.PanelWonBid, art::kPanel, 680, 220, 1.4f);
  Adopt(ui.TxtBidTeam, ui.PanelWonBid, {0, 36, 0});
  StyleLabel(ui.TxtBidTeam, 50, true, kCream, nullptr);
  Adopt(ui.TxtFianlBid, ui.PanelWonBid, {0, -46, 0});
  StyleLabel(ui.TxtFianlBid, 44, true, kGold, nullptr);

  GrowIn(ui.PanelAllPlayerPassed, art::kPanel, 640, 200, 1.4f);
  Label("AllPassedText", ui.PanelAllPlayerPassed, {}, 44, &text::kAllPassed, true, kCream);

  GrowIn(ui.PanelPlayerGot4Jack, art::kPanel, 760, 220, 1.9f);
  Adopt(ui.TxtPlayerWIth4Jack, ui.PanelPlayerGot4Jack, {});
  Style(ui.TxtPlayerWIth4Jack, 40, true, kCream);

  GrowIn(ui.PanelWait, art::kBanner, 620, 110, 0.6f);
  Label("WaitText", ui.PanelWait, {0, 4, 0}, 36, &text::kWait, true, kCream);

  // Panels the rules pop up and close themselves.
  Picture(ui.Panel7thTrump, art::kPanel, 360, 400);
  Adopt(ui.Img7thCard, ui.Panel7thTrump, {0, 32, 0});
  scene_.SetSize(ui.Img7thCard, 190, 266);
  Adopt(ui.Txt7thCardType, ui.Panel7thTrump, {0, -148, 0});
  Style(ui.Txt7thCardType, 38, true, kGold);

  Picture(ui.PanelLastTrickExtraPoint, art::kBanner, 640, 126);
  Label("LastTrickPointText", ui.PanelLastTrickExtraPoint, {0, 4, 0}, 42, &text::kLastTrickPoint, true, kCream);

  Picture(ui.PanelMarriage, art::kPanel, 440, 170);
  const ViewId ring = Make("MarriageEmblem", ui.PanelMarriage, Space::kCanvas);
  scene_.SetPosition(ring, {-140, 0, 0});
  Picture(ring, art::kMarriage, 120, 120);
  Label("MarriageText", ui.PanelMarriage, {56, 0, 0}, 46, &text::kMarriage, true, kGold);

  for (auto [panel, txt] : {std::pair{ui.Panel1GotPoints, ui.Txt1GotPoints},
                            std::pair{ui.Panel2GotPoints, ui.Txt2GotPoints}}) {
    Picture(panel, art::kPointsBadge, 118, 70);
    Style(txt, 44, true, kGold);
  }

  // The multiplier stands at the top for its round.
  Picture(ui.PanelScoreMultiplier, art::kPlate, 110, 70);
  Style(ui.TxtScoreMultiplier, 42, true, kGold);

  // Status banners of the auction and the doubling.
  for (auto [view, label] : {std::pair{ui.BiddingRoundSprite, &text::kAuction},
                             std::pair{ui.ObjChoosingDouble, &text::kChoosingDouble},
                             std::pair{ui.ObjChoosingReDouble, &text::kChoosingRedouble}}) {
    Picture(view, art::kBanner, 460, 92);
    Label(std::string(scene_.Get(view)->name) + ".Text", view, {0, 4, 0}, 34, label, true, kCream);
  }

  // The running trick points.
  Picture(ui.ObjTrickPoints, art::kPlate, 200, 70);
  Label("TrickCaption", ui.ObjTrickPoints, {-32, 0, 0}, 32, &text::kTrick, true, kCream);
  scene_.SetPosition(ui.TxtCurrentTrickPoints, {58, 0, 0});
  Style(ui.TxtCurrentTrickPoints, 38, true, kGold);

  // The bidder's name during play, with its caption on one plate.
  StyleLabel(ui.TxtBidWinnerName, 30, true, kCream, nullptr);
  const ViewId caption = Make("BidWinnerCaption", ui.TxtBidWinnerName, Space::kCanvas);
  scene_.SetPosition(caption, layout::kBidderCaption);
  StyleLabel(caption, 24, false, kGold, &text::kBidder);
  const ViewId plate = Make("BidWinnerPlate", ui.TxtBidWinnerName, Space::kCanvas);
  scene_.SetPosition(plate, {0, 18, 0});
  Picture(plate, art::kPlate, 250, 96);
  scene_.SetSortingOrder(plate, -1);
}

void UIManager::BuildScoreboard() {
  auto& ui = t_.ui;
  for (auto [score, caption, color] :
       {std::tuple{ui.TxtTeam1Score, &text::kBlueTeam, kBlue}, std::tuple{ui.TxtTeam2Score, &text::kRedTeam, kRed}}) {
    Style(score, 44, true, platform::Color::White());
    const std::string base = scene_.Get(score)->name;
    const ViewId plate = Make(base + ".Plate", score, Space::kCanvas);
    scene_.SetPosition(plate, {0, 20, 0});
    Picture(plate, art::kPlate, 230, 112);
    scene_.SetSortingOrder(plate, -1);
    const ViewId name = Make(base + ".Caption", score, Space::kCanvas);
    scene_.SetPosition(name, layout::kTeamCaption);
    StyleLabel(name, 28, true, color, caption);
  }
  Style(ui.TxtWinRoundLeft, 30, true, kCream);  // the rules build it in English only
  Picture(ui.ImgMarriage, art::kMarriage, 76, 76);

  AddIconButton("BtnPause", ui.Canvas, layout::kPauseButton, layout::kIconButton, art::kIconPause,
                [this] { SetPaused(true); });
  Button& sound = AddIconButton("BtnSound", ui.Canvas, layout::kSoundButton, layout::kIconButton,
                                audio_.IsSoundOn ? art::kIconSoundOn : art::kIconSoundOff,
                                [this] {
                                  audio_.TurnSoundOnOff(!audio_.IsSoundOn);
                                  RefreshPauseTexts();
                                });
  soundIcon_ = sound.id;
  auto b = std::make_unique<Button>();
  b->name = "BtnLastHand";
  b->id = ui.BtnLastHand;
  b->picture = b->hover = b->pressedPicture = b->disabled = std::string(art::kIconLastTrick);
  b->lift = true;
  Picture(b->id, art::kIconLastTrick, layout::kIconButton * 1.15f, layout::kIconButton * 1.15f);
  scene_.SetPointer(b->id, platform::sdl::PointerRole::kTarget);
  b->action = [this] { Decide(AK::kLastTrick); };
  buttons_.push_back(std::move(b));
  const ViewId caption = Make("BtnLastHand.Caption", ui.BtnLastHand, Space::kCanvas);
  scene_.SetPosition(caption, {0, -62, 0});
  StyleLabel(caption, 22, true, kCream, &text::kLastTrick);
}

void UIManager::BuildResults() {
  auto& ui = t_.ui;
  {
    const ViewId body = Dialog(ui.PanelRoundWinner, {}, 760, 580);
    Adopt(ui.ImgVictory, body, {0, 150, 0});
    Picture(ui.ImgVictory, art::kRoundVictory, 210, 210);
    Adopt(ui.ImgDefeate, body, {0, 150, 0});
    Picture(ui.ImgDefeate, art::kRoundDefeat, 210, 210);
    Adopt(ui.TxtRoundWinnerTeam, body, {0, -8, 0});
    StyleLabel(ui.TxtRoundWinnerTeam, 58, true, kGold, nullptr);
    Adopt(ui.TxtRoundTotalPoints, body, {0, -80, 0});
    Style(ui.TxtRoundTotalPoints, 40, true, kCream);
    // The game points, where the score change plays (the table places them in the panel).
    Label("RoundBlue", body, {-150, -162, 0}, 30, &text::kBlueTeam, true, kBlue);
    Label("RoundRed", body, {150, -162, 0}, 30, &text::kRedTeam, true, kRed);
    for (ViewId popup : {ui.TxtTeam1ScorePopup, ui.TxtTeam2ScorePopup}) {
      scene_.SetParent(popup, ui.PanelRoundWinner);
      scene_.SetSortingOrder(popup, 1);  // over the panel's body
      Style(popup, 58, true, platform::Color::White());
      scene_.SetText(popup, "0");
    }
  }
  {
    const ViewId body = Dialog(ui.PanelGameWinner, {}, 800, 620);
    Adopt(ui.ImgGameVictory, body, {0, 160, 0});
    Picture(ui.ImgGameVictory, art::kGameVictory, 240, 240);
    // Beneath the cup: a draw, or a loss of the person's team, shows the other emblem.
    const ViewId defeat = Make("ImgGameDefeat", body, Space::kCanvas);
    scene_.SetPosition(defeat, {0, 160, 0});
    Picture(defeat, art::kGameDefeat, 240, 240);
    scene_.SetActive(defeat, false);
    gameDefeat_ = defeat;
    Adopt(ui.TxtGameWinnerTeam, body, {0, -20, 0});
    StyleLabel(ui.TxtGameWinnerTeam, 66, true, kGold, nullptr);
    finalScore_ = Make("FinalScore", body, Space::kCanvas);
    scene_.SetPosition(finalScore_, {0, -100, 0});
    Style(finalScore_, 38, true, kCream);
    AddButton("BtnPlayAgain", body, {-170, -215, 0}, 300, 96, &text::kPlayAgain, [this] {
      if (hooks_.playAgain) hooks_.playAgain();
    });
    AddButton("BtnQuit", body, {170, -215, 0}, 300, 96, &text::kQuit, [this] {
      if (hooks_.quit) hooks_.quit();
    }).Red();
  }
}

void UIManager::BuildLastTrick() {
  auto& lt = t_.lastTrick;
  const ViewId body = Dialog(lt.Panel, {0, 10, 0}, 860, 700);
  scene_.SetPointer(body, platform::sdl::PointerRole::kTarget);  // a tap closes it
  Label("LastTrickTitle", body, {0, 300, 0}, 38, &text::kLastTrick, true, kGold);
  // The rules' views of the panel lie over the body made here.
  for (ViewId id : {lt.ImgTopCard, lt.ImgLeftCard, lt.ImgRightCard, lt.ImgBottomCard, lt.TxtTopName,
                    lt.TxtLeftName, lt.TxtRightName, lt.TxtBottomName, lt.TxtWinnerName,
                    lt.TxtTrickPoints}) {
    scene_.SetSortingOrder(id, 1);
  }
  for (ViewId card : {lt.ImgTopCard, lt.ImgLeftCard, lt.ImgRightCard, lt.ImgBottomCard}) {
    scene_.SetSize(card, 130, 182);
  }
  for (ViewId name : {lt.TxtTopName, lt.TxtLeftName, lt.TxtRightName, lt.TxtBottomName}) {
    StyleLabel(name, 30, true, kCream, nullptr);
  }
  const ViewId winner = Make("LastTrickWinnerCaption", lt.TxtWinnerName, Space::kCanvas);
  scene_.SetPosition(winner, {0, 36, 0});
  StyleLabel(winner, 24, false, kGold, &text::kWinner);
  StyleLabel(lt.TxtWinnerName, 34, true, kCream, nullptr);
  Style(lt.TxtTrickPoints, 48, true, kGold);
  scene_.OnActiveChange(lt.Panel, [this, prev = scene_.Get(lt.Panel)->onActive](bool shown) {
    if (prev) prev(shown);
    lastTrickOpen_ = shown;
  });
}

void UIManager::BuildPause() {
  pausePanel_ = Make("PanelPause", t_.ui.Canvas, Space::kCanvas);
  scene_.SetSortingOrder(pausePanel_, 1000);
  scene_.SetActive(pausePanel_, false);
  const ViewId body = Dialog(pausePanel_, {0, 0, 0}, 620, 680);
  pauseEffect_ = dialogs_.back().get();
  Label("PauseTitle", body, {0, 262, 0}, 52, &text::kPaused, true, kCream);
  constexpr float kTop = 160, kStep = 100;
  AddButton("BtnContinue", body, {0, kTop, 0}, 420, 84, &text::kContinue, [this] { SetPaused(false); });
  Button& sound = AddButton("BtnPauseSound", body, {0, kTop - kStep, 0}, 420, 84, nullptr, [this] {
    audio_.TurnSoundOnOff(!audio_.IsSoundOn);
    RefreshPauseTexts();
  });
  soundLabel_ = Make("BtnPauseSound.Label", sound.id, Space::kCanvas);
  StyleLabel(soundLabel_, 36, true, kCream, nullptr);
  Button& vib = AddButton("BtnPauseVibration", body, {0, kTop - 2 * kStep, 0}, 420, 84, nullptr, [this] {
    audio_.TurnVibrationOnOff(!audio_.IsVibrationOn);
    t_.setup.vibration = audio_.IsVibrationOn;
    if (audio_.IsVibrationOn) views_.Vibrate();
    RefreshPauseTexts();
  });
  vibrationLabel_ = Make("BtnPauseVibration.Label", vib.id, Space::kCanvas);
  StyleLabel(vibrationLabel_, 36, true, kCream, nullptr);
  Button& lang = AddButton("BtnLanguage", body, {0, kTop - 3 * kStep, 0}, 420, 84, nullptr,
                           [this] { SwitchLanguage(language_.LanguageIndex == 0 ? 1 : 0); });
  // The other language, named in itself: not a registered label.
  languageLabel_ = Make("BtnLanguage.Label", lang.id, Space::kCanvas);
  Style(languageLabel_, 36, true, kCream);
  AddButton("BtnPauseQuit", body, {0, kTop - 4 * kStep, 0}, 420, 84, &text::kQuit,
            [this] { Open(quitConfirm_, *quitEffect_); })
      .Red();

  quitConfirm_ = Make("PanelQuitConfirm", t_.ui.Canvas, Space::kCanvas);
  scene_.SetSortingOrder(quitConfirm_, 1001);
  scene_.SetActive(quitConfirm_, false);
  const ViewId confirm = Dialog(quitConfirm_, {0, 0, 0}, 640, 300);
  quitEffect_ = dialogs_.back().get();
  Label("QuitQuestion", confirm, {0, 60, 0}, 42, &text::kQuitQuestion, true, kCream);
  AddButton("BtnQuitYes", confirm, {-140, -60, 0}, 240, 88, &text::kYes, [this] {
    if (hooks_.quit) hooks_.quit();
  }).Red();
  AddButton("BtnQuitNo", confirm, {140, -60, 0}, 240, 88, &text::kNo,
            [this] { quitEffect_->onClick_PanelDisable(); });
  RefreshPauseTexts();
}

void UIManager::RefreshPauseTexts() {
  const int lang = language_.LanguageIndex == 0 ? 0 : 1;
  scene_.SetText(soundLabel_, (audio_.IsSoundOn ? text::kSoundOn : text::kSoundOff).Pick(lang));
  scene_.SetText(vibrationLabel_,
                 (audio_.IsVibrationOn ? text::kVibrationOn : text::kVibrationOff).Pick(lang));
  // English shows the way to Hindi in Hindi, and the other way round.
  scene_.SetFont(languageLabel_, lang == 0 ? platform::Font::kHindi : platform::Font::kEnglish);
  scene_.SetText(languageLabel_, text::kOtherLanguage.Pick(lang));
  if (soundIcon_ != kNoView) {
    Button* b = ButtonAt(soundIcon_);
    const std::string_view icon = audio_.IsSoundOn ? art::kIconSoundOn : art::kIconSoundOff;
    if (b != nullptr) b->picture = b->hover = b->pressedPicture = b->disabled = std::string(icon);
    scene_.SetPicture(soundIcon_, icon);
  }
}

void UIManager::SwitchLanguage(int index) {
  language_.ChangeLanguage(index);
  t_.LanguageIndex = index;
  RefreshPauseTexts();
}

void UIManager::SetPaused(bool paused) {
  if (paused == paused_) return;
  if (paused) {
    paused_ = true;
    Open(pausePanel_, *pauseEffect_);
  } else {
    paused_ = false;
    if (scene_.Visible(quitConfirm_)) scene_.SetActive(quitConfirm_, false);
    pauseEffect_->onClick_PanelDisable();
  }
  RefreshButtons();
}

void UIManager::Open(ViewId panel, PanelEffect& effect) {
  // Still on its way out, the panel is shown already: hidden first, so it opens anew and its
  // pending close is called off.
  if (effect.Closing()) scene_.SetActive(panel, false);
  scene_.SetActive(panel, true);
}

bool UIManager::QuitAsked() const { return scene_.Visible(quitConfirm_) && !quitEffect_->Closing(); }

// ---- Input ----

bool UIManager::Pressable(const Button& b) const {
  if (!scene_.Visible(b.id) || (b.enabled && !b.enabled())) return false;
  // A dialog on its way out takes no more presses.
  for (ViewId p = b.id; p != kNoView;) {
    for (const auto& d : dialogs_) {
      if (d->Panel() == p && d->Closing()) return false;
    }
    const platform::sdl::Node* n = scene_.Get(p);
    p = n != nullptr ? n->parent : kNoView;
  }
  return true;
}

void UIManager::ReleasePress() {
  if (downOn_ == nullptr) return;
  downOn_->pressed = false;
  downOn_ = nullptr;
  RefreshButtons();
}

void UIManager::PointerLeave() {
  ReleasePress();
  bool changed = false;
  for (auto& b : buttons_) {
    changed |= b->hovered;
    b->hovered = false;
  }
  hoverCard_ = -1;
  if (changed) RefreshButtons();
}

UIManager::Button* UIManager::ButtonAt(ViewId id) {
  for (auto& b : buttons_) {
    if (b->id == id) return b.get();
  }
  return nullptr;
}

ViewId UIManager::ButtonView(std::string_view name) const {
  for (const auto& b : buttons_) {
    if (b->name == name) return b->id;
  }
  return kNoView;
}

int UIManager::CardAt(ViewId id) const {
  for (const table::CardDetail& c : t_.cards) {
    if (c.CardSprite == id) return c.CardIndex;
  }
  return -1;
}

bool UIManager::InHand(int cardIndex) const {
  table::Table& t = const_cast<table::Table&>(t_);
  return t.Seat(0).List_PlayerCards.contains(&t.Card(cardIndex));
}

bool UIManager::Playable(int cardIndex) const {
  if (cardIndex < 0 || paused_) return false;
  const table::Question* q = t_.CurrentQuestion(0);
  if (q == nullptr || q->kind != QuestionKind::kCard) return false;
  const table::PlayerDetail& seat = const_cast<table::Table&>(t_).Seat(0);
  const table::CardDetail& c = const_cast<table::Table&>(t_).Card(cardIndex);
  return seat.List_PlayerCards.contains(const_cast<table::CardDetail*>(&c)) && seat.IsCardUsable(c);
}

void UIManager::PointerMove(Vec3 px) {
  const ViewId hit = scene_.HitTest(px);
  Button* over = ButtonAt(hit);
  bool changed = false;
  for (auto& b : buttons_) {
    const bool h = b.get() == over;
    if (b->hovered != h) {
      b->hovered = h;
      changed = true;
    }
  }
  // The card of the hand under the pointer, playable or not yet: it rises once it may be
  // played, also when the turn comes with the pointer resting on it.
  const int card = CardAt(hit);
  hoverCard_ = card >= 0 && InHand(card) ? card : -1;
  const bool hand = (over != nullptr && (!over->enabled || over->enabled())) ||
                    Playable(hoverCard_) || hit == t_.trump.TrumpCardObj;
  if (hand != handShown_ && hand_ != nullptr && arrow_ != nullptr) {
    SDL_SetCursor(hand ? hand_ : arrow_);
    handShown_ = hand;
  }
  if (changed) RefreshButtons();
}

void UIManager::PointerDown(Vec3 px) {
  ReleasePress();  // a press whose release never came (the focus went meanwhile)
  const ViewId hit = scene_.HitTest(px);
  if (Button* b = ButtonAt(hit)) {
    if (Pressable(*b)) {
      b->pressed = true;
      downOn_ = b;
      RefreshButtons();
    }
    return;
  }
  if (paused_) return;
  if (lastTrickOpen_) {
    ToggleLastTrick();  // any tap beside a button closes the last trick
    return;
  }
  if (hit == t_.trump.TrumpCardObj) {
    Decide(AK::kPeek);
    return;
  }
  // Only the person's own cards answer a tap: a card on its way to the trick (the second
  // press of a double click) or one lying in the trick is no tap on the hand.
  const int card = CardAt(hit);
  if (card >= 0 && InHand(card)) TapCard(card);
}

void UIManager::PointerUp(Vec3 px) {
  Button* b = downOn_;
  downOn_ = nullptr;
  if (b == nullptr) return;
  b->pressed = false;
  const bool inside = ButtonAt(scene_.HitTest(px)) == b;
  RefreshButtons();
  if (inside && Pressable(*b)) Press(*b);
}

void UIManager::Press(Button& b) {
  Sound("AudioButton");
  if (b.action) b.action();
  RefreshButtons();
}

bool UIManager::Key(SDL_Keycode key) {
  auto press = [this](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      Button* b = ButtonAt(ButtonView(name));
      if (b != nullptr && Pressable(*b)) {
        Press(*b);
        return true;
      }
    }
    return false;
  };
  if (key == SDLK_ESCAPE) {
    if (QuitAsked()) {
      press({"BtnQuitNo"});
    } else if (lastTrickOpen_) {
      ToggleLastTrick();
    } else {
      SetPaused(!paused_);
    }
    return true;
  }
  if (QuitAsked()) {
    if (key == SDLK_y || key == SDLK_RETURN) return press({"BtnQuitYes"});
    if (key == SDLK_n) return press({"BtnQuitNo"});
    return false;
  }
  if (paused_) return false;
  switch (key) {
    case SDLK_b: return press({"BtnBid"});
    case SDLK_p: return press({"BtnPass", "BtnPassDouble", "BtnPassRedouble"});
    case SDLK_d: return press({"BtnDouble"});
    case SDLK_r: return press({"BtnRedouble"});
    case SDLK_s: return press({"BtnShowTrump"});
    case SDLK_k: return press({"BtnSkip"});
    case SDLK_l: return press({"BtnLastHand"});
    case SDLK_m: return press({"BtnSound"});
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return press({"BtnPlayAgain"});
    case SDLK_q: return press({"BtnQuit"});
    default: break;
  }
  if (key >= SDLK_1 && key <= SDLK_6) {
    const std::string name = "BtnTrump" + std::to_string(key - SDLK_1);
    return press({name.c_str()});
  }
  if (key >= SDLK_KP_1 && key <= SDLK_KP_6) {
    const std::string name = "BtnTrump" + std::to_string(key - SDLK_KP_1);
    return press({name.c_str()});
  }
  return false;
}

void UIManager::Decide(AK kind, int value) {
  if (paused_) return;
  t_.Apply({kind, 0, value});
  RefreshButtons();
}

void UIManager::TapCard(int cardIndex) {
  const table::Table::Outcome o = t_.Apply({AK::kCard, 0, cardIndex});
  (void)o;
  hoverCard_ = -1;
}

void UIManager::ToggleLastTrick() { Decide(AK::kLastTrick); }

void UIManager::RefreshButtons() {
  for (auto& b : buttons_) {
    const bool enabled = !b->enabled || b->enabled();
    const std::string& pic = !enabled     ? b->disabled
                             : b->pressed ? b->pressedPicture
                             : b->hovered ? b->hover
                                          : b->picture;
    scene_.SetPicture(b->id, pic);
    if (b->lift) {
      const float k = enabled && b->pressed ? 0.96f : enabled && b->hovered ? 1.08f : 1.0f;
      scene_.SetScale(b->id, {k, k, 1});
    }
    if (b->label != kNoView) {
      platform::sdl::LabelStyle style = scene_.Get(b->label)->style;
      const Color want = enabled ? kCream : kDim;
      if (!(style.color == want)) {
        style.color = want;
        scene_.SetLabelStyle(b->label, style);
      }
    }
  }
}

void UIManager::Update(double dt) {
  // The hovered playable card rises; the others settle back.
  const float step = static_cast<float>(dt) * 8.0f;
  for (const table::CardDetail& c : t_.cards) {
    float& l = lift_[static_cast<std::size_t>(c.CardIndex)];
    const float target = LiftTarget(c.CardIndex);
    if (l == target) continue;
    l = target > l ? std::min(target, l + step * kLift) : std::max(target, l - step * kLift);
    scene_.SetOffset(c.CardSprite, {0, l, 0});
  }
}

// The hovered card rises only while it may be played: a pause, or a turn that ended without
// the pointer moving, lets it down (and the lift settles, so the window can sleep).
float UIManager::LiftTarget(int cardIndex) const {
  return cardIndex == hoverCard_ && Playable(cardIndex) ? kLift : 0.0f;
}

bool UIManager::Animating() const {
  for (const table::CardDetail& c : t_.cards) {
    if (lift_[static_cast<std::size_t>(c.CardIndex)] != LiftTarget(c.CardIndex)) return true;
  }
  return false;
}

void UIManager::Sound(std::string_view effect) { audio_.Play(effect); }

// ---- What the table does: sounds and presentation ----

void UIManager::OnDeal(int, const std::array<table::Hand, 4>&) {
  // The sixteen flights: four rounds of four cards, 0.05 s apart with 0.1 s between rounds.
  for (int r = 0; r < 4; ++r) {
    for (int s = 0; s < 4; ++s) {
      timers_.Invoke(r * 0.3 + s * 0.05, [this] { audio_.PlayCardFlip(); });
    }
  }
}

void UIManager::OnBid(int, int) { Sound("AudioBid"); }
void UIManager::OnPass(int) { Sound("AudioPass"); }

void UIManager::OnRefused(int seat, const table::CardDetail& card) {
  if (seat != 0) return;
  Sound("AudioCardCantUse");
  // A quick shake of the card says no.
  platform::Tween shake;
  shake.kind = platform::Tween::Kind::kShakeAnchor;
  shake.to = {0.09f, 30, 40};
  shake.duration = 0.3f;
  scene_.Animate(card.CardSprite, shake);
}

void UIManager::OnPlay(int, const table::CardDetail& card) {
  Sound("AudioCardUse");
  lift_[static_cast<std::size_t>(card.CardIndex)] = 0;
  scene_.SetOffset(card.CardSprite, {});
}

void UIManager::OnMarriage(int, int, int) { Sound("AudioMarriage"); }

void UIManager::OnTrick(const table::Trick&) {
  // With the points pop-up, 1.5 s after the trick ends.
  timers_.Invoke(1.5, [this] { Sound("AudioWonTrick"); });
}

void UIManager::OnRound(const table::Round& round, int, const table::Score&, std::string_view) {
  const int points = round.BiddingTeam == 1 ? round.Team1TotalPoints : round.Team2TotalPoints;
  const bool made = points >= round.HighestBid;
  const bool ours = (round.BiddingTeam == 1) == made;  // the person's team came out on top
  Sound(ours ? "AudioWinRound" : "AudioPass");
}

void UIManager::OnMatch(int result, std::string_view, const table::Score& score) {
  Sound(result == 1 ? "AudioWinRound" : "AudioPass");
  // The cup for the person's team; otherwise the other emblem, under the rules' own picture.
  scene_.SetActive(gameDefeat_, result != 1);
  if (result == 2) scene_.SetActive(t_.ui.ImgGameVictory, false);
  scene_.SetText(finalScore_, std::to_string(score.Team1Score) + "  :  " + std::to_string(score.Team2Score));
}

void UIManager::OnQuestion(const table::Question&) { RefreshButtons(); }

}  // namespace shell
