// The pictures the table interface dresses its views with (drawn by assets/pictures.h).
#pragma once

#include <string_view>

namespace shell::art {
inline constexpr std::string_view kFelt = "felt";
inline constexpr std::string_view kCardShadow = "card_shadow";
inline constexpr std::string_view kPanel = "panel";
inline constexpr std::string_view kBanner = "banner";
inline constexpr std::string_view kButton = "button";
inline constexpr std::string_view kButtonHover = "button_hover";
inline constexpr std::string_view kButtonPressed = "button_pressed";
inline constexpr std::string_view kButtonDisabled = "button_disabled";
inline constexpr std::string_view kButtonRed = "button_red";
inline constexpr std::string_view kButtonRedHover = "button_red_hover";
inline constexpr std::string_view kButtonRedPressed = "button_red_pressed";
inline constexpr std::string_view kButtonRedDisabled = "button_red_disabled";
inline constexpr std::string_view kSeatFrame = "seat_frame";
inline constexpr std::string_view kCountdownRing = "countdown_ring";
inline constexpr std::string_view kGlow = "glow";
inline constexpr std::string_view kDealer = "dealer_marker";
inline constexpr std::string_view kCrown = "crown";
inline constexpr std::string_view kPassMark = "pass_mark";
inline constexpr std::string_view kRoundVictory = "round_victory";
inline constexpr std::string_view kRoundDefeat = "round_defeat";
inline constexpr std::string_view kGameVictory = "game_victory";
inline constexpr std::string_view kGameDefeat = "game_defeat";
inline constexpr std::string_view kPointsBadge = "points_badge";
inline constexpr std::string_view kMarriage = "marriage";
inline constexpr std::string_view kIconSoundOn = "icon_sound_on";
inline constexpr std::string_view kIconSoundOff = "icon_sound_off";
inline constexpr std::string_view kIconPause = "icon_pause";
inline constexpr std::string_view kIconLastTrick = "icon_last_trick";
inline constexpr std::string_view kPlate = "plate";  // a dark rounded plate behind a label
inline constexpr std::string_view kBidBubble = "bid_bubble";  // a light speech bubble
}  // namespace shell::art
