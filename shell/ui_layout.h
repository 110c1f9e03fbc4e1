// How big the interface draws the table's views, and where the views of its own go (the
// plates, captions, buttons and dialogs it adds). Where the table's views stand is the table's
// own (table/layout.h). Sizes of seat views are world units; of panels, canvas units.
#pragma once

#include "platform/geometry.h"

namespace shell::layout {

using platform::Vec3;

// Seats (world units).
inline constexpr float kFrameSize = 1.9f;  // drawn at 0.8 of it
inline constexpr float kAvatarSize = 1.16f;
inline constexpr float kRingSize = 1.72f;
inline constexpr float kNameSize = 0.29f;
inline constexpr float kNamePlateW = 2.0f, kNamePlateH = 0.44f;
inline constexpr float kTeamPointsSize = 0.26f;
inline constexpr float kTeamPlateW = 1.4f, kTeamPlateH = 0.4f;
inline constexpr float kCrownW = 0.62f, kCrownH = 0.47f;
inline constexpr float kPassW = 1.1f, kPassH = 0.47f;
inline constexpr float kBidBubbleW = 1.05f, kBidBubbleH = 0.8f;
inline constexpr float kBidSize = 0.25f;

// Table objects (world units).
inline constexpr float kCardScale = 0.45f;       // the rules' resting card scale
inline constexpr float kTrumpCardScale = 0.42f;  // the face-down trump card's drawn size
inline constexpr float kDealerSize = 0.5f;
inline constexpr float kGlowScale = 0.45f;       // of the glow's natural size
inline constexpr Vec3 kTrumpCaption{0, 1.3f, 0};  // above the trump card
inline constexpr Vec3 kCardShadowOffset{0.16f, -0.24f, 0};  // card units, down and right

// Canvas: the buttons of the interface's own, under the red team's score.
inline constexpr Vec3 kPauseButton{890, 350, 0};
inline constexpr Vec3 kSoundButton{800, 350, 0};
inline constexpr float kIconButton = 72;
// Captions beside the table's labels.
inline constexpr Vec3 kTeamCaption{0, 44, 0};  // above each team's score
inline constexpr Vec3 kBidderCaption{0, 40, 0};

}  // namespace shell::layout
