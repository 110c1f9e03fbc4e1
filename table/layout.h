// Where the single-device table puts its views: the seats and every view of a seat, the dealer
// marker, the trump card with its glow and peek prompt, and every panel and label of the
// interface. The rules never read these; the desktop client tunes them here.
//
// World points are table units (10 tall, origin at the centre, x right, y up); canvas points
// are reference units of the 1920 x 1080 interface, also centred with y up. Both are drawn on
// one 16:9 stage (platform/screen_space.h), so the world's visible width is 10 * 16 / 9.
#pragma once

#include <array>

#include "platform/geometry.h"

namespace table::layout {

using platform::Vec3;

// ---- Seats (world) ----

struct SeatLayout {
  Vec3 root;        // the seat's point: dealt cards fly to it, its tricks are collected to it
  // The seat's views, from the root.
  Vec3 frame;       // PlayerFrame, and FlashFG and DP over it
  Vec3 name;        // TxtPlayerName
  Vec3 teamPoints;  // TeamPoints (with TxtMyTeamPoints)
  Vec3 crown;       // Crown
  Vec3 passMark;    // PassBG
  Vec3 bidLabel;    // TxtBidValue
};

// The side seats stand at 4.25 times the stage's aspect from the centre.
inline constexpr float kSideSeatX = 4.25f * 16.0f / 9.0f;

// Seat 0 at the bottom, 1 right, 2 top, 3 left. The person's hand fills the bottom row
// (y -3.3, x within about +-5.7), so seat 0's own views stand at the bottom left beside it. The
// bid label and pass mark share the team label's place: the auction's marks are cleared before
// the team labels appear.
// The crown sits at the frame's top left, clear of the dealer marker at its top right.
inline constexpr std::array<SeatLayout, 4> kSeats = {{
    {{0, -3.6f, 0}, {-7.0f, 0, 0}, {-7.0f, -0.85f, 0}, {-7.0f, 1.05f, 0}, {-7.55f, 0.55f, 0},
     {-7.0f, 1.05f, 0}, {-7.0f, 1.05f, 0}},
    {{kSideSeatX, 0, 0}, {0, 0, 0}, {0, -0.85f, 0}, {0, -1.3f, 0}, {-0.55f, 0.55f, 0},
     {-1.45f, 0, 0}, {-1.45f, 0, 0}},
    {{0, 3.6f, 0}, {0, 0, 0}, {0, -0.85f, 0}, {1.45f, 0, 0}, {-0.55f, 0.55f, 0},
     {-1.45f, 0, 0}, {-1.45f, 0, 0}},
    {{-kSideSeatX, 0, 0}, {0, 0, 0}, {0, -0.85f, 0}, {0, -1.3f, 0}, {-0.55f, 0.55f, 0},
     {1.45f, 0, 0}, {1.45f, 0, 0}},
}};

// The dealer marker sits up and to the right of the dealer's frame.
inline constexpr Vec3 kDealerMarkerOffset = {0.5f, 0.5f, 0};
inline constexpr Vec3 DealerMarkerPoint(int seat) {
  const SeatLayout& s = kSeats[static_cast<std::size_t>(seat & 3)];
  return s.root + s.frame + kDealerMarkerOffset;
}

// ---- The trump card (world) ----

inline constexpr Vec3 kTrumpCard = {-3.45f, -0.85f, 0};
// The peek prompt, from the trump card.
inline constexpr Vec3 kPeekPrompt = {0, -0.9f, 0};
// Beneath the cards of the trick (sorting orders 0 to 3) and above the deck's stack (-200 up);
// the glow one below the card it lights.
inline constexpr int kTrumpCardOrder = -20;
inline constexpr int kGlowOrder = kTrumpCardOrder - 1;

// ---- The interface (canvas) ----

// Questions to the person: above the hand, clear of the trick in the middle.
inline constexpr Vec3 kPanelBid = {0, -40, 0};
inline constexpr Vec3 kPanelSelectTrump = {0, -20, 0};
inline constexpr Vec3 kPanelDouble = {0, -40, 0};
inline constexpr Vec3 kPanelReDouble = {0, -40, 0};
// Between the trick, which stays in view, and the hand.
inline constexpr Vec3 kPanelShowTrump = {430, -130, 0};
inline constexpr Vec3 kPanelWait = {0, -150, 0};

// Announcements, over the middle of the table.
inline constexpr Vec3 kPanelAllPlayerPassed = {0, 60, 0};
inline constexpr Vec3 kPanelWonBid = {0, 60, 0};
inline constexpr Vec3 kPanelPlayerGot4Jack = {0, 60, 0};
inline constexpr Vec3 kPanelMarriage = {-520, 220, 0};
inline constexpr Vec3 kPanelLastTrickExtraPoint = {0, 200, 0};
inline constexpr Vec3 kPanel7thTrump = {510, 40, 0};
inline constexpr Vec3 kPanelRoundWinner = {0, 0, 0};
inline constexpr Vec3 kPanelGameWinner = {0, 0, 0};
inline constexpr Vec3 kBiddingRoundSprite = {0, 200, 0};
inline constexpr Vec3 kObjChoosingDouble = {0, 200, 0};
inline constexpr Vec3 kObjChoosingReDouble = {0, 200, 0};

// Along the top edge: the scoreboard, the rounds left, the bidder, the round's marks.
inline constexpr Vec3 kTxtTeam1Score = {-830, 470, 0};
inline constexpr Vec3 kTxtTeam2Score = {830, 470, 0};
// The score pop-ups play in the round panel (the desktop hangs them there), under each team's
// name: points of the panel, which stands at kPanelRoundWinner.
inline constexpr Vec3 kTxtTeam1ScorePopup = {-150, -222, 0};
inline constexpr Vec3 kTxtTeam2ScorePopup = {150, -222, 0};
inline constexpr Vec3 kTxtWinRoundLeft = {0, 505, 0};
inline constexpr Vec3 kTxtBidWinnerName = {-560, 470, 0};
inline constexpr Vec3 kImgMarriage = {520, 480, 0};
inline constexpr Vec3 kPanelScoreMultiplier = {640, 480, 0};

// Beside the trick: its running points.
inline constexpr Vec3 kObjTrickPoints = {330, 150, 0};

// The last trick: its button at the bottom right, the panel in the middle with each seat's card
// at that seat's side and the seat's name beyond it.
inline constexpr Vec3 kBtnLastHand = {840, -440, 0};
// The single-hand button beside the hand, left of the last-trick button; its announcement over
// the middle of the table.
inline constexpr Vec3 kBtnSingleHand = {600, -440, 0};
inline constexpr Vec3 kPanelSingleHand = {0, 60, 0};
inline constexpr Vec3 kLastTrickPanel = {0, 20, 0};
inline constexpr Vec3 kLastTrickBottomCard = {0, -115, 0};
inline constexpr Vec3 kLastTrickRightCard = {175, 5, 0};
inline constexpr Vec3 kLastTrickTopCard = {0, 125, 0};
inline constexpr Vec3 kLastTrickLeftCard = {-175, 5, 0};
inline constexpr Vec3 kLastTrickBottomName = {0, -232, 0};
inline constexpr Vec3 kLastTrickRightName = {335, 5, 0};
inline constexpr Vec3 kLastTrickTopName = {0, 232, 0};
inline constexpr Vec3 kLastTrickLeftName = {-335, 5, 0};
// The winner and the trick's points share the panel's bottom row.
inline constexpr Vec3 kLastTrickWinnerName = {-230, -292, 0};
inline constexpr Vec3 kLastTrickPoints = {230, -292, 0};

// ---- Panels that close themselves ----

// The pop-up effect: a panel grows in kPopUpGrow, stays up, shrinks in kPopUpShrink and hides.
inline constexpr float kPopUpGrow = 0.2f;
inline constexpr float kPopUpShrink = 0.2f;
// How long each stays up at full size. The points pop-ups are gone before the next trick opens
// (3 s after a trick, 1.5 s after they appear); the last trick's extra point goes as its first
// turn begins (2 s); the seventh-card panel before play begins.
inline constexpr float kPointsPopUpHold = 0.8f;
inline constexpr float kMarriageHold = 1.6f;
inline constexpr float kLastTrickExtraPointHold = 1.6f;
inline constexpr float k7thTrumpHold = 1.6f;

}  // namespace table::layout
