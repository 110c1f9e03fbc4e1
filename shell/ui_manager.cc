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
    // Wider than any window's stage, so the dim reaches the window's edges.
    Picture(background, art::kBackdrop, platform::kCanvasWidth * 3, platform::kCanvasHeight * 3);
    scene_.SetTint(background, {0, 0, 0, 0});
    scene_.SetSortingOrder(background, -100);
    scene_.SetPointer(background, platform::sdl::PointerRole::kBlock);
  }
  const ViewId body = Make(base + ".SubPanel", panel, Space::kCanvas);
  scene_.SetPosition(body, pos);
  Picture(body, art::kPanel, w, h);
  scene_.SetPointer(body, platform::sdl::PointerRole::kBlock);
  dialogs_.push_back(std::make_unique<PanelEffect>(scene_, timers_, panel, background, body,
                                                   kNoView, PanelEffect::kScale));
  return body;
}

void UIManager::PopUp(ViewId panel, std::string_view picture, Vec3 pos, float w, float h,
                      float deactiveTime) {
  scene_.SetPosition(panel, pos);
  Picture(panel, picture, w, h);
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
  Picture(t_.utility.GlowSprite, art::kGlow, layout::kGlowSize, layout::kGlowSize);
  // The trump card keeps the scale the rules give it (its peek and opening scale it from 1):
  // its drawn size is set instead, from its face-down picture.
  if (const auto* n = scene_.Get(t_.trump.TrumpCardObj)) {
    scene_.SetSize(t_.trump.TrumpCardObj, n->naturalW * layout::kTrumpCardScale,
                   n->naturalH * layout::kTrumpCardScale);
  }
  scene_.SetSortingOrder(t_.utility.GlowSprite, 149);
}

void UIManager::BuildSeats() {
  // The side seats stand at +-aspect x 4.25 of the stage.
  const float side = layout::kStageAspect * layout::kSideSeatFactor;
  for (int s = 0; s < table::kSeats; ++s) {
    table::PlayerDetail& seat = t_.Seat(s);
    if (s == 1 || s == 3) {
      const platform::Vec3 p = table::SeatPosition(s);
      scene_.SetPosition(seat.Root, {s == 1 ? side : -side, p.y, p.z});
    }
    // Everything of the seat hangs on one group, so the person's seat can stand aside.
    const ViewId group = scene_.Create("Seat" + std::to_string(s) + ".Group", seat.Root, Space::kWorld);
    seatGroups_.push_back(group);
    scene_.SetPosition(group, s == 0 ? layout::kSeat0Group : Vec3{});
    const bool bottom = s == 0;
    const float bubbleX = s == 1 ? -layout::kBubbleSide : layout::kBubbleSide;

    Adopt(seat.PlayerFrame, group, {});
    Picture(seat.PlayerFrame, art::kSeatFrame, layout::kFrameSize, layout::kFrameSize);
    Adopt(seat.DP, group, {});
    scene_.SetSize(seat.DP, layout::kAvatarSize, layout::kAvatarSize);
    scene_.SetSortingOrder(seat.DP, 1);
    Adopt(seat.FlashFG, group, {});
    Picture(seat.FlashFG, art::kCountdownRing, layout::kFrameSize * 1.08f, layout::kFrameSize * 1.08f);
    scene_.SetSortingOrder(seat.FlashFG, 2);

    const float nameY = bottom ? -layout::kNameBelow : layout::kNameBelow;
    const ViewId plate = scene_.Create("Seat" + std::to_string(s) + ".NamePlate", group, Space::kWorld);
    scene_.SetPosition(plate, {0, nameY, 0});
    Picture(plate, art::kPlate, layout::kNamePlateW, layout::kNamePlateH);
    scene_.SetSortingOrder(plate, 3);
    Adopt(seat.TxtPlayerName, plate, {});
    Style(seat.TxtPlayerName, layout::kNameSize, true, kCream);

    const float teamY = bottom ? -layout::kTeamPointsBelow : layout::kTeamPointsBelow;
    Adopt(seat.TeamPoints, group, {0, teamY, 0});
    Picture(seat.TeamPoints, art::kPlate, layout::kTeamPlateW, layout::kTeamPlateH);
    scene_.SetSortingOrder(seat.TeamPoints, 3);
    scene_.SetPosition(seat.TxtMyTeamPoints, {});
    Style(seat.TxtMyTeamPoints, layout::kTeamPointsSize, true, platform::Color::White());

    Adopt(seat.Crown, group, layout::kCrown);
    Picture(seat.Crown, art::kCrown, layout::kCrownSize, layout::kCrownSize);
    scene_.SetSortingOrder(seat.Crown, 4);

    Adopt(seat.PassBG, group, {bubbleX, 0.15f, 0});
    Picture(seat.PassBG, art::kPassMark, layout::kBubbleW, layout::kBubbleH * 0.7f);
    scene_.SetSortingOrder(seat.PassBG, 4);
    const ViewId passText = scene_.Create("Seat" + std::to_string(s) + ".PassText", seat.PassBG,
                                          Space::kWorld);
    StyleLabel(passText, 0.28f, true, platform::Color::White(), &text::kPass);

    Adopt(seat.TxtBidValue, group, {bubbleX, 0.15f, 0});
    StyleLabel(seat.TxtBidValue, 0.27f, true, {0.15f, 0.1f, 0.05f, 1}, nullptr);
    const ViewId bubble = scene_.Create("Seat" + std::to_string(s) + ".BidBubble", seat.TxtBidValue,
                                        Space::kWorld);
    Picture(bubble, art::kBanner, layout::kBubbleW, layout::kBubbleH);
    scene_.SetSortingOrder(bubble, -1);
    scene_.SetSortingOrder(seat.TxtBidValue, 5);
  }
}

void UIManager::BuildTableObjects() {
  for (table::CardDetail& c : t_.cards) {
    scene_.SetPointer(c.CardSprite, platform::sdl::PointerRole::kTarget);
    // The face carries its points; the rules' points label stays out of the way.
    scene_.SetActive(c.TxtPoints, false);
  }
  scene_.SetSortingOrder(t_.trump.TrumpCardObj, 150);
  scene_.SetPointer(t_.trump.TrumpCardObj, platform::sdl::PointerRole::kTarget);
  const ViewId peek = t_.showTrump.TxtShow;
  scene_.SetPosition(peek, {0, -1.15f, 0});
  Picture(peek, art::kPlate, 1.7f, 0.42f);
  StyleLabel(peek, 0.26f, true, kGold, &text::kTapToPeek);
  const ViewId caption = Make("TrumpCaption", t_.trump.TrumpCardObj, Space::kWorld);
  scene_.SetPosition(caption, {0, 1.12f, 0});
  StyleLabel(caption, 0.26f, true, kCream, &text::kTrump);

  Picture(t_.utility.DealerSprite, art::kDealer, layout::kDealerSize, layout::kDealerSize);
  scene_.SetSortingOrder(t_.utility.DealerSprite, 120);
}

void UIManager::BuildDecisionPanels() {
  auto& ui = t_.ui;
  // The bid.
  {
    const ViewId body = Dialog(ui.PanelBid, {0, 0, 0}, 640, 300);
    Adopt(ui.TxtBidPanel, body, {0, 70, 0});
    StyleLabel(ui.TxtBidPanel, 46, true, kCream, nullptr);
    AddButton("BtnBid", body, {-140, -62, 0}, 240, 92, &text::kBid, [this] { Decide(AK::kBid); },
              [this] { return t_.bidding.OfferedBid() > 0; });
    AddButton("BtnPass", body, {140, -62, 0}, 240, 92, &text::kPass, [this] { Decide(AK::kPass); });
  }
  // The trump: four suits, no trump, the seventh card.
  {
    const ViewId body = Dialog(ui.PanelSelectTrump, {0, 10, 0}, 980, 420);
    Label("TrumpTitle", body, {0, 160, 0}, 46, &text::kChooseTrump, true, kCream);
    static constexpr const char* kFaces[] = {"TrumpSpades", "TrumpHearts", "TrumpClub", "TrumpDiamond"};
    for (int i = 0; i < 4; ++i) {
      Button& b = AddButton("BtnTrump" + std::to_string(i), body,
                            {-345.0f + 230.0f * static_cast<float>(i), 30, 0}, 190, 150, nullptr,
                            [this, i] { Decide(AK::kTrump, i); });
      const ViewId face = Make(b.name + ".Face", b.id, Space::kCanvas);
      Picture(face, kFaces[i], 0, 0);
      if (const auto* n = scene_.Get(face)) {
        const float k = n->naturalH > 0 ? 120.0f / n->naturalH : 1.0f;
        scene_.SetSize(face, n->naturalW * k, n->naturalH * k);
      }
    }
    AddButton("BtnTrump4", body, {-180, -125, 0}, 320, 92, &text::kNoTrump,
              [this] { Decide(AK::kTrump, 4); });
    AddButton("BtnTrump5", body, {180, -125, 0}, 320, 92, &text::kSeventhCard,
              [this] { Decide(AK::kTrump, 5); });
  }
  // Double and redouble.
  {
    const ViewId body = Dialog(ui.PanelDouble, {0, 0, 0}, 600, 280);
    Label("DoubleTitle", body, {0, 64, 0}, 46, &text::kDoubleQuestion, true, kCream);
    AddButton("BtnDouble", body, {-140, -56, 0}, 240, 92, &text::kDouble, [this] { Decide(AK::kDouble); });
    AddButton("BtnPassDouble", body, {140, -56, 0}, 240, 92, &text::kPass,
              [this] { Decide(AK::kPassDouble); });
  }
  {
    const ViewId body = Dialog(ui.PanelReDouble, {0, 0, 0}, 600, 280);
    Label("RedoubleTitle", body, {0, 64, 0}, 46, &text::kRedoubleQuestion, true, kCream);
    AddButton("BtnRedouble", body, {-140, -56, 0}, 240, 92, &text::kRedouble,
              [this] { Decide(AK::kRedouble); });
    AddButton("BtnPassRedouble", body, {140, -56, 0}, 240, 92, &text::kPass,
              [this] { Decide(AK::kPassDouble); });
  }
  // Show the trump or skip: no dim, the trick stays in sight.
  {
    const ViewId body = Dialog(ui.PanelShowTrump, layout::kShowTrumpPanel, 540, 250, false);
    Label("ShowTrumpTitle", body, {0, 62, 0}, 40, &text::kCannotFollow, true, kCream);
    AddButton("BtnShowTrump", body, {-128, -50, 0}, 230, 88, &text::kShowTrump,
              [this] { Decide(AK::kShowTrump); });
    AddButton("BtnSkip", body, {128, -50, 0}, 230, 88, &text::kSkip, [this] { Decide(AK::kSkip); });
  }
}

void UIManager::BuildAnnouncements() {
  auto& ui = t_.ui;
  PopUp(ui.PanelWonBid, art::kBanner, layout::kAnnouncement, 680, 210, 1.4f);
  Adopt(ui.TxtBidTeam, ui.PanelWonBid, {0, 32, 0});
  StyleLabel(ui.TxtBidTeam, 50, true, kCream, nullptr);
  Adopt(ui.TxtFianlBid, ui.PanelWonBid, {0, -44, 0});
  StyleLabel(ui.TxtFianlBid, 42, true, kGold, nullptr);

  PopUp(ui.PanelAllPlayerPassed, art::kBanner, layout::kAnnouncement, 640, 190, 1.4f);
  Label("AllPassedText", ui.PanelAllPlayerPassed, {}, 44, &text::kAllPassed, true, kCream);

  PopUp(ui.PanelPlayerGot4Jack, art::kBanner, layout::kAnnouncement, 760, 210, 1.9f);
  Adopt(ui.TxtPlayerWIth4Jack, ui.PanelPlayerGot4Jack, {});
  Style(ui.TxtPlayerWIth4Jack, 40, true, kCream);

  PopUp(ui.PanelScoreMultiplier, art::kBanner, layout::kAnnouncement, 380, 200, 1.5f);
  Label("MultiplierCaption", ui.PanelScoreMultiplier, {0, 46, 0}, 34, &text::kMultiplier, true, kCream);
  Adopt(ui.TxtScoreMultiplier, ui.PanelScoreMultiplier, {0, -28, 0});
  Style(ui.TxtScoreMultiplier, 72, true, kGold);

  PopUp(ui.Panel7thTrump, art::kPanel, layout::kAnnouncement, 440, 420, 2.0f);
  Adopt(ui.Img7thCard, ui.Panel7thTrump, {0, 36, 0});
  if (const auto* n = scene_.Get(ui.Img7thCard)) {
    (void)n;
    scene_.SetSize(ui.Img7thCard, 190, 266);
  }
  Adopt(ui.Txt7thCardType, ui.Panel7thTrump, {0, -150, 0});
  Style(ui.Txt7thCardType, 40, true, kGold);

  PopUp(ui.PanelLastTrickExtraPoint, art::kBanner, layout::kAnnouncement, 620, 140, 1.2f);
  Label("LastTrickPointText", ui.PanelLastTrickExtraPoint, {}, 44, &text::kLastTrickPoint, true, kCream);

  PopUp(ui.PanelMarriage, art::kBanner, layout::kMarriagePanel, 420, 170, 1.5f);
  const ViewId ring = Make("MarriageEmblem", ui.PanelMarriage, Space::kCanvas);
  scene_.SetPosition(ring, {-130, 0, 0});
  Picture(ring, art::kMarriage, 110, 110);
  Label("MarriageText", ui.PanelMarriage, {50, 0, 0}, 46, &text::kMarriage, true, kGold);

  PopUp(ui.PanelWait, art::kBanner, layout::kWaitPanel, 600, 96, 0.6f);
  Label("WaitText", ui.PanelWait, {}, 38, &text::kWait, true, kCream);

  for (auto [panel, txt] : {std::pair{ui.Panel1GotPoints, ui.Txt1GotPoints},
                            std::pair{ui.Panel2GotPoints, ui.Txt2GotPoints}}) {
    PopUp(panel, art::kPlate, {}, 120, 78, 0.8f);
    scene_.SetSortingOrder(panel, 10);
    Style(txt, 46, true, kGold);
  }

  // Status banners of the auction and the doubling.
  for (auto [view, label] : {std::pair{ui.BiddingRoundSprite, &text::kAuction},
                             std::pair{ui.ObjChoosingDouble, &text::kChoosingDouble},
                             std::pair{ui.ObjChoosingReDouble, &text::kChoosingRedouble}}) {
    scene_.SetPosition(view, layout::kStatusBanner);
    Picture(view, art::kBanner, 420, 80);
    Label(std::string(scene_.Get(view)->name) + ".Text", view, {}, 34, label, true, kCream);
  }

  // The running trick points.
  scene_.SetPosition(ui.ObjTrickPoints, layout::kTrickPoints);
  Picture(ui.ObjTrickPoints, art::kPlate, 200, 70);
  Label("TrickCaption", ui.ObjTrickPoints, {-32, 0, 0}, 32, &text::kTrick, true, kCream);
  Adopt(ui.TxtCurrentTrickPoints, ui.ObjTrickPoints, {58, 0, 0});
  Style(ui.TxtCurrentTrickPoints, 38, true, kGold);

  // The bidder's name during play.
  scene_.SetPosition(ui.TxtBidWinnerName, layout::kBidWinner);
  Style(ui.TxtBidWinnerName, 32, true, kCream);
  const ViewId caption = Make("BidWinnerCaption", ui.TxtBidWinnerName, Space::kCanvas);
  scene_.SetPosition(caption, {0, 42, 0});
  StyleLabel(caption, 26, false, kGold, &text::kBidder);
  const ViewId plate = Make("BidWinnerPlate", ui.TxtBidWinnerName, Space::kCanvas);
  scene_.SetPosition(plate, {0, 18, 0});
  Picture(plate, art::kPlate, 240, 100);
  scene_.SetSortingOrder(plate, -1);
}

void UIManager::BuildScoreboard() {
  auto& ui = t_.ui;
  const ViewId board = Make("Scoreboard", ui.Canvas, Space::kCanvas);
  scene_.SetPosition(board, layout::kScoreboard);
  Picture(board, art::kPlate, layout::kScoreboardW, layout::kScoreboardH);
  scene_.SetSortingOrder(board, -10);
  const ViewId blue = Make("ScoreBlue", board, Space::kCanvas);
  scene_.SetPosition(blue, {-40, 26, 0});
  StyleLabel(blue, 34, true, kBlue, &text::kBlueTeam);
  const ViewId red = Make("ScoreRed", board, Space::kCanvas);
  scene_.SetPosition(red, {-40, -26, 0});
  StyleLabel(red, 34, true, kRed, &text::kRedTeam);
  Adopt(ui.TxtTeam1Score, board, {130, 26, 0});
  Style(ui.TxtTeam1Score, 40, true, platform::Color::White());
  Adopt(ui.TxtTeam2Score, board, {130, -26, 0});
  Style(ui.TxtTeam2Score, 40, true, platform::Color::White());

  scene_.SetPosition(ui.TxtWinRoundLeft, layout::kRoundsLeft);
  Style(ui.TxtWinRoundLeft, 32, true, kCream);  // the rules build it in English only

  scene_.SetPosition(ui.ImgMarriage, layout::kMarriageIcon);
  Picture(ui.ImgMarriage, art::kMarriage, 70, 70);

  AddIconButton("BtnPause", ui.Canvas, layout::kPauseButton, layout::kIconButton, art::kIconPause,
                [this] { SetPaused(true); });
  Button& sound = AddIconButton("BtnSound", ui.Canvas, layout::kSoundButton, layout::kIconButton,
                                audio_.IsSoundOn ? art::kIconSoundOn : art::kIconSoundOff,
                                [this] {
                                  audio_.TurnSoundOnOff(!audio_.IsSoundOn);
                                  RefreshPauseTexts();
                                });
  soundIcon_ = sound.id;
  Adopt(ui.BtnLastHand, ui.Canvas, layout::kLastTrickButton);
  auto b = std::make_unique<Button>();
  b->name = "BtnLastHand";
  b->id = ui.BtnLastHand;
  b->picture = b->hover = b->pressedPicture = b->disabled = std::string(art::kIconLastTrick);
  Picture(b->id, art::kIconLastTrick, layout::kIconButton, layout::kIconButton);
  scene_.SetPointer(b->id, platform::sdl::PointerRole::kTarget);
  b->action = [this] { ToggleLastTrick(); };
  buttons_.push_back(std::move(b));
}

void UIManager::BuildResults() {
  auto& ui = t_.ui;
  {
    const ViewId body = Dialog(ui.PanelRoundWinner, {0, 10, 0}, 760, 560);
    Adopt(ui.ImgVictory, body, {0, 150, 0});
    Picture(ui.ImgVictory, art::kRoundVictory, 210, 210);
    Adopt(ui.ImgDefeate, body, {0, 150, 0});
    Picture(ui.ImgDefeate, art::kRoundDefeat, 210, 210);
    Adopt(ui.TxtRoundWinnerTeam, body, {0, -8, 0});
    StyleLabel(ui.TxtRoundWinnerTeam, 58, true, kGold, nullptr);
    Adopt(ui.TxtRoundTotalPoints, body, {0, -78, 0});
    Style(ui.TxtRoundTotalPoints, 40, true, kCream);
    // The game points, where the score change plays.
    Label("RoundBlue", body, {-150, -160, 0}, 32, &text::kBlueTeam, true, kBlue);
    Label("RoundRed", body, {150, -160, 0}, 32, &text::kRedTeam, true, kRed);
    team1Popup_ = ui.TxtTeam1ScorePopup;
    team2Popup_ = ui.TxtTeam2ScorePopup;
    Adopt(ui.TxtTeam1ScorePopup, body, {-150, -222, 0});
    Style(ui.TxtTeam1ScorePopup, 56, true, platform::Color::White());
    Adopt(ui.TxtTeam2ScorePopup, body, {150, -222, 0});
    Style(ui.TxtTeam2ScorePopup, 56, true, platform::Color::White());
    scene_.SetText(ui.TxtTeam1ScorePopup, "0");
    scene_.SetText(ui.TxtTeam2ScorePopup, "0");
  }
  {
    const ViewId body = Dialog(ui.PanelGameWinner, {0, 10, 0}, 800, 600);
    Adopt(ui.ImgGameVictory, body, {0, 150, 0});
    Picture(ui.ImgGameVictory, art::kGameVictory, 230, 230);
    Adopt(ui.TxtGameWinnerTeam, body, {0, -20, 0});
    StyleLabel(ui.TxtGameWinnerTeam, 66, true, kGold, nullptr);
    AddButton("BtnPlayAgain", body, {-170, -200, 0}, 300, 96, &text::kPlayAgain, [this] {
      if (hooks_.playAgain) hooks_.playAgain();
    });
    AddButton("BtnQuit", body, {170, -200, 0}, 300, 96, &text::kQuit, [this] {
      if (hooks_.quit) hooks_.quit();
    });
  }
}

void UIManager::BuildLastTrick() {
  auto& lt = t_.lastTrick;
  const ViewId body = Dialog(lt.Panel, {0, 10, 0}, 820, 660);
  dialogs_.back()->Effect = PanelEffect::kScale;
  lastTrickEffect_ = dialogs_.back().get();
  scene_.SetPointer(body, platform::sdl::PointerRole::kTarget);  // a tap closes it
  Label("LastTrickTitle", body, {0, 282, 0}, 42, &text::kLastTrick, true, kCream);
  struct Place {
    ViewId card, name;
    Vec3 cardPos, namePos;
  };
  const Place places[] = {
      {lt.ImgTopCard, lt.TxtTopName, {0, 128, 0}, {0, 225, 0}},
      {lt.ImgLeftCard, lt.TxtLeftName, {-250, 10, 0}, {-250, -92, 0}},
      {lt.ImgRightCard, lt.TxtRightName, {250, 10, 0}, {250, -92, 0}},
      {lt.ImgBottomCard, lt.TxtBottomName, {0, -108, 0}, {0, -205, 0}},
  };
  for (const Place& p : places) {
    Adopt(p.card, body, p.cardPos);
    scene_.SetSize(p.card, 118, 165);
    Adopt(p.name, body, p.namePos);
    Style(p.name, 28, true, kCream);
  }
  Label("LastTrickWinnerCaption", body, {-260, -240, 0}, 26, &text::kWinner, false, kGold);
  Adopt(lt.TxtWinnerName, body, {-260, -276, 0});
  Style(lt.TxtWinnerName, 32, true, kCream);
  Adopt(lt.TxtTrickPoints, body, {260, -262, 0});
  Style(lt.TxtTrickPoints, 56, true, kGold);
  scene_.OnActiveChange(lt.Panel, [this, prev = std::move(scene_.Get(lt.Panel)->onActive)](bool shown) {
    if (prev) prev(shown);
    lastTrickOpen_ = shown;
  });
}

void UIManager::BuildPause() {
  pausePanel_ = Make("PanelPause", t_.ui.Canvas, Space::kCanvas);
  scene_.SetSortingOrder(pausePanel_, 1000);
  scene_.SetActive(pausePanel_, false);
  const ViewId body = Dialog(pausePanel_, {0, 0, 0}, 600, 600);
  pauseEffect_ = dialogs_.back().get();
  Label("PauseTitle", body, {0, 220, 0}, 52, &text::kPaused, true, kCream);
  AddButton("BtnContinue", body, {0, 110, 0}, 400, 84, &text::kContinue, [this] { SetPaused(false); });
  Button& sound = AddButton("BtnPauseSound", body, {0, 12, 0}, 400, 84, nullptr, [this] {
    audio_.TurnSoundOnOff(!audio_.IsSoundOn);
    RefreshPauseTexts();
  });
  soundLabel_ = Make("BtnPauseSound.Label", sound.id, Space::kCanvas);
  StyleLabel(soundLabel_, 36, true, kCream, nullptr);
  Button& vib = AddButton("BtnPauseVibration", body, {0, -86, 0}, 400, 84, nullptr, [this] {
    audio_.TurnVibrationOnOff(!audio_.IsVibrationOn);
    t_.setup.vibration = audio_.IsVibrationOn;
    if (audio_.IsVibrationOn) views_.Vibrate();
    RefreshPauseTexts();
  });
  vibrationLabel_ = Make("BtnPauseVibration.Label", vib.id, Space::kCanvas);
  StyleLabel(vibrationLabel_, 36, true, kCream, nullptr);
  Button& lang = AddButton("BtnLanguage", body, {0, -184, 0}, 400, 84, nullptr,
                           [this] { SwitchLanguage(language_.LanguageIndex == 0 ? 1 : 0); });
  // The other language, named in itself: not a registered label.
  languageLabel_ = Make("BtnLanguage.Label", lang.id, Space::kCanvas);
  Style(languageLabel_, 36, true, kCream);
  AddButton("BtnPauseQuit", body, {0, -282, 0}, 400, 84, &text::kQuit,
            [this] { scene_.SetActive(quitConfirm_, true); });
  scene_.SetPosition(body, {0, 40, 0});

  quitConfirm_ = Make("PanelQuitConfirm", t_.ui.Canvas, Space::kCanvas);
  scene_.SetSortingOrder(quitConfirm_, 1001);
  scene_.SetActive(quitConfirm_, false);
  const ViewId confirm = Dialog(quitConfirm_, {0, 0, 0}, 640, 300);
  Label("QuitQuestion", confirm, {0, 60, 0}, 42, &text::kQuitQuestion, true, kCream);
  AddButton("BtnQuitYes", confirm, {-140, -60, 0}, 240, 88, &text::kYes, [this] {
    if (hooks_.quit) hooks_.quit();
  });
  AddButton("BtnQuitNo", confirm, {140, -60, 0}, 240, 88, &text::kNo,
            [this] { dialogs_.back()->onClick_PanelDisable(); });
  RefreshPauseTexts();
}

void UIManager::RefreshPauseTexts() {
  const int lang = language_.LanguageIndex == 0 ? 0 : 1;
  scene_.SetText(soundLabel_, (audio_.IsSoundOn ? text::kSoundOn : text::kSoundOff).Pick(lang));
  scene_.SetText(vibrationLabel_,
                 (audio_.IsVibrationOn ? text::kVibrationOn : text::kVibrationOff).Pick(lang));
  // English shows the way to Hindi in Hindi, and the other way round.
  scene_.SetFont(languageLabel_, lang == 0 ? platform::Font::kHindi : platform::Font::kEnglish);
  scene_.SetText(languageLabel_, lang == 0 ? "ihNdI" : "English");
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
    scene_.SetActive(pausePanel_, true);
  } else {
    paused_ = false;
    if (scene_.Visible(quitConfirm_)) scene_.SetActive(quitConfirm_, false);
    pauseEffect_->onClick_PanelDisable();
  }
  RefreshButtons();
}

// ---- Input ----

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
  const int card = CardAt(hit);
  hoverCard_ = Playable(card) ? card : -1;
  const bool hand = (over != nullptr && (!over->enabled || over->enabled())) || hoverCard_ >= 0 ||
                    hit == t_.trump.TrumpCardObj;
  if (hand != handShown_ && hand_ != nullptr && arrow_ != nullptr) {
    SDL_SetCursor(hand ? hand_ : arrow_);
    handShown_ = hand;
  }
  if (changed) RefreshButtons();
}

void UIManager::PointerDown(Vec3 px) {
  const ViewId hit = scene_.HitTest(px);
  if (Button* b = ButtonAt(hit)) {
    if (!b->enabled || b->enabled()) {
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
  const int card = CardAt(hit);
  if (card >= 0) TapCard(card);
}

void UIManager::PointerUp(Vec3 px) {
  Button* b = downOn_;
  downOn_ = nullptr;
  if (b == nullptr) return;
  b->pressed = false;
  const bool inside = ButtonAt(scene_.HitTest(px)) == b;
  RefreshButtons();
  if (inside && scene_.Visible(b->id) && (!b->enabled || b->enabled())) Press(*b);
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
      if (b != nullptr && scene_.Visible(b->id) && (!b->enabled || b->enabled())) {
        Press(*b);
        return true;
      }
    }
    return false;
  };
  if (key == SDLK_ESCAPE) {
    if (scene_.Visible(quitConfirm_)) {
      press({"BtnQuitNo"});
    } else if (lastTrickOpen_) {
      ToggleLastTrick();
    } else {
      SetPaused(!paused_);
    }
    return true;
  }
  if (scene_.Visible(quitConfirm_)) {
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

void UIManager::ToggleLastTrick() {
  if (lastTrickOpen_) {
    lastTrickEffect_->onClick_PanelDisable();
  } else {
    t_.lastTrick.Show();
  }
}

void UIManager::RefreshButtons() {
  for (auto& b : buttons_) {
    const bool enabled = !b->enabled || b->enabled();
    const std::string& pic = !enabled     ? b->disabled
                             : b->pressed ? b->pressedPicture
                             : b->hovered ? b->hover
                                          : b->picture;
    scene_.SetPicture(b->id, pic);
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
    const float target = c.CardIndex == hoverCard_ && Playable(c.CardIndex) ? kLift : 0.0f;
    if (l == target) continue;
    l = target > l ? std::min(target, l + step * kLift) : std::max(target, l - step * kLift);
    scene_.SetOffset(c.CardSprite, {0, l, 0});
  }
}

bool UIManager::Animating() const {
  for (const table::CardDetail& c : t_.cards) {
    const float target = c.CardIndex == hoverCard_ ? kLift : 0.0f;
    if (lift_[static_cast<std::size_t>(c.CardIndex)] != target) return true;
  }
  return false;
}

void UIManager::Sound(std::string_view effect) { audio_.Play(effect); }

// ---- What the table does: sounds and presentation ----

void UIManager::OnDealer(int) {}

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
  if (lastTrickOpen_) lastTrickEffect_->onClick_PanelDisable();
}

void UIManager::OnRound(const table::Round& round, int, const table::Score&, std::string_view) {
  const int points = round.BiddingTeam == 1 ? round.Team1TotalPoints : round.Team2TotalPoints;
  const bool made = points >= round.HighestBid;
  const bool ours = (round.BiddingTeam == 1) == made;  // the person's team came out on top
  Sound(ours ? "AudioWinRound" : "AudioPass");
  if (lastTrickOpen_) lastTrickEffect_->onClick_PanelDisable();
}

void UIManager::OnMatch(int result, std::string_view, const table::Score&) {
  Sound(result == 1 ? "AudioWinRound" : "AudioPass");
}

void UIManager::OnQuestion(const table::Question&) { RefreshButtons(); }

}  // namespace shell
