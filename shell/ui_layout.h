// Where the table interface puts what it dresses: seat children in world units relative to
// their seat, panels in canvas units (1920 x 1080, origin at the centre, y up). The seat
// positions and the rules' own points (hand row, trick, trump card) are the table's.
#pragma once

#include "platform/geometry.h"

namespace shell::layout {

using platform::Vec3;

// Seats (world units). The side seats stand at x = +-aspect * 4.25 of the 16:9 stage.
inline constexpr float kSideSeatFactor = 4.25f;
inline constexpr float kStageAspect = 16.0f / 9.0f;
inline constexpr float kFrameSize = 1.45f;
inline constexpr float kAvatarSize = 1.12f;
inline constexpr float kNameSize = 0.3f;
inline constexpr float kNamePlateW = 2.1f, kNamePlateH = 0.44f;
inline constexpr float kTeamPointsSize = 0.27f;
inline constexpr float kTeamPlateW = 1.5f, kTeamPlateH = 0.4f;
inline constexpr float kNameBelow = -1.02f;        // name plate under the frame
inline constexpr float kTeamPointsBelow = -1.5f;   // team points under the name
inline constexpr Vec3 kCrown{0.5f, 0.66f, 0};
inline constexpr float kCrownSize = 0.55f;
inline constexpr float kBubbleSide = 1.45f;        // bid bubble and pass mark beside the frame
inline constexpr float kBubbleW = 1.1f, kBubbleH = 0.85f;
// The person's seat sits at the centre of the hand; its frame, name and labels stand at the
// bottom left, clear of the cards, with the name above the frame.
inline constexpr Vec3 kSeat0Group{-7.15f, -0.45f, 0};

// Table objects (world units).
inline constexpr float kCardScale = 0.45f;       // the rules' resting card scale
inline constexpr float kTrumpCardScale = 0.5f;   // the face-down trump card's drawn size
inline constexpr float kDealerSize = 0.62f;
inline constexpr float kGlowSize = 3.0f;

// Canvas.
inline constexpr Vec3 kScoreboard{-770, 468, 0};
inline constexpr float kScoreboardW = 360, kScoreboardH = 118;
inline constexpr Vec3 kRoundsLeft{0, 512, 0};
inline constexpr Vec3 kPauseButton{890, 485, 0};
inline constexpr Vec3 kSoundButton{800, 485, 0};
inline constexpr Vec3 kLastTrickButton{710, 485, 0};
inline constexpr float kIconButton = 76;
inline constexpr Vec3 kStatusBanner{560, 400, 0};
inline constexpr Vec3 kTrickPoints{340, 190, 0};
inline constexpr Vec3 kMarriageIcon{-905, 375, 0};
inline constexpr Vec3 kBidWinner{-450, -120, 0};
inline constexpr Vec3 kAnnouncement{0, 40, 0};
inline constexpr Vec3 kMarriagePanel{-520, 210, 0};
inline constexpr Vec3 kWaitPanel{0, -205, 0};
inline constexpr Vec3 kShowTrumpPanel{470, -150, 0};

}  // namespace shell::layout
