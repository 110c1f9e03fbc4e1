// Every picture of the game, drawn by code at any pixel size: nothing is loaded from files.
//
// Sizes are in table-world units (1 unit = 108 interface-canvas units); a picture drawn at
// another aspect than its natural one is stretched, except where "fits any aspect" is said (its
// corners and borders keep their shape). Pictures that the table tints are drawn light, so a
// tint colours them: the seat frame (team colour), the turn overlay (yellow, pulsing), the
// glow (gold), the cards (grey when not playable), the marriage emblem (grey until it applies).
//
// Cards, 3.5 x 4.9:
//   "card_R_S"        the 32 faces, R one of 7 8 9 T J Q K A, S one of S H C D (the names of
//                     table::CardPictureName): rounded corners, the rank and suit in two corners,
//                     pips, a double-ended figure on J Q K, and "N Pts" below for cards with
//                     points. Parameter "_Points": 0 leaves the points label off (default 1).
//   "card_back", "BackCard"   the back (both names the rules use).
//   "TrumpSpades", "TrumpHearts", "TrumpClub", "TrumpDiamond"   the trump card's faces: the suit
//                     large on a gold-framed face. "NoTrump": the four suits struck through.
//   "card_stack"      the face-down deck the cards are dealt from, 3.9 x 5.3.
//   "card_shadow"     a soft shadow to lay under a card, 4.1 x 5.5 (the card's box grown by 0.3
//                     on each side), black with soft alpha.
//   "points_badge"    the small rounded plate for a card's points text, 1.6 x 0.6; fits any
//                     aspect.
//
// The table:
//   "felt"            the table background, 17.78 x 10: green baize with a soft light in the
//                     middle and darker edges; fits any aspect. The one costly picture (about
//                     35 ms at 1920 x 1080); it is soft, so half the size scaled up looks the same.
//   "glow"            a soft white halo for the trump card's opening, 5 x 6.
//   "dealer_marker"   a gold chip with "D", 0.6 x 0.6.
//   "seat_frame"      the round frame around a seat's avatar, 1.7 x 1.7, light (tinted with the
//                     team's colour by the table). "seat_frame_blue", "seat_frame_red": the same
//                     already coloured, for screens that do not tint.
//   "countdown_ring"  the turn overlay around a seat, 1.9 x 1.9, white. Parameter "_Arc1": the
//                     degrees of the ring already used up, 0..360, cut away clockwise from
//                     twelve o'clock (0, the default: the whole ring; 360: none). The online turn
//                     timer raises it from 0 to 360 as the time runs out; the practice table
//                     keeps it at 0.
//   "avatar_0" ... "avatar_11"   round portraits, 1.4 x 1.4, each its own face, hair, skin and
//                     colours.
//   "crown"           a gold crown (the marriage seats), 0.8 x 0.6.
//   "pass_mark"       a slate plate reading "PASS", 1.3 x 0.55.
//
// The interface (natural sizes for a 1920 x 1080 canvas; all fit any aspect but the emblems and
// icons):
//   "panel"           a rounded dialog panel: deep blue with a gold rim, 7.4 x 4.6.
//   "banner"          a small ribbon banner for titles and short messages, 5.6 x 1.1.
//   "button", "button_hover", "button_pressed", "button_disabled"   the main action button
//                     (green), 2.8 x 0.95, label-free: text is drawn over it.
//   "button_red", "button_red_hover", "button_red_pressed", "button_red_disabled"   the same
//                     for declining actions (pass, skip, quit).
//   "white"           a plain white square, 0.1 x 0.1, for tinted rectangles (a panel's dim).
//   "round_victory", "round_defeat", "game_victory", "game_defeat"   result emblems, 2.8 x 2.8.
//   "marriage"        the marriage emblem: two crowns over a heart, 1.9 x 1.9.
//   "icon_sound_on", "icon_sound_off", "icon_pause", "icon_last_trick"   round icon buttons,
//                     0.9 x 0.9.
//   "app_icon"        the window icon, 1 x 1: two cards fanned on green.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top down
};

struct PictureSize {
  float width = 1, height = 1;  // natural size in world units (1 = 108 canvas units)
};

// nullopt: unknown picture.
std::optional<PictureSize> NaturalSize(std::string_view name);

// Every picture name, in catalogue order.
std::vector<std::string> PictureNames();

// Draws a named picture at the given pixel size (a card at 200 x 280 takes one to two
// milliseconds; safe to call from several threads at once); `params` are the named float parameters a view
// can set (the countdown ring's "_Arc1", a card's "_Points"). An unknown name, or a size not in
// 1..4096 on either side, gives an empty Image (width and height 0).
Image DrawPicture(std::string_view name, int widthPx, int heightPx,
                  const std::map<std::string, float, std::less<>>& params = {});

}  // namespace assets
