// The drawings behind assets/pictures.h, and what they share: the palette and the suit shapes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "assets/raster.h"

namespace assets::art {

using Params = std::map<std::string, float, std::less<>>;
float Param(const Params& params, std::string_view name, float fallback);

// The palette, so every picture agrees.
namespace colour {
inline const Rgba kRed = Hex(0xC42B2F);
inline const Rgba kBlack = Hex(0x1C2130);
inline const Rgba kPaper = Hex(0xFFFDF7);
inline const Rgba kPaperShade = Hex(0xF1EBDD);
inline const Rgba kEdge = Hex(0xB9AE98);
inline const Rgba kGold = Hex(0xD9AE45);
inline const Rgba kGoldLight = Hex(0xF6DE8D);
inline const Rgba kGoldDark = Hex(0x93701F);
inline const Rgba kNavy = Hex(0x1D3772);
inline const Rgba kNavyDark = Hex(0x112250);
inline const Rgba kFelt = Hex(0x1B7A4A);
inline const Rgba kFeltDark = Hex(0x0A3D25);
inline const Rgba kBlue = Hex(0x2F6FD6);
inline const Rgba kCrimson = Hex(0xC8343A);
inline const Rgba kSlate = Hex(0x4A5568);
inline const Rgba kSkin = Hex(0xF1CDA4);
}  // namespace colour

// Suits by the table's numbering: 0 spades, 1 hearts, 2 clubs, 3 diamonds.
inline bool IsRed(int suit) { return suit == 1 || suit == 3; }
inline Rgba SuitColour(int suit) { return IsRed(suit) ? colour::kRed : colour::kBlack; }
// The signed distance to a suit's shape of width about 1 centred on the origin.
float SdSuit(int suit, Vec2 p);
// A pip of the given width centred on `centre`, with a faint sheen.
void DrawSuit(Canvas& c, int suit, Vec2 centre, float size, Rgba colour);

// Cards, on a 250 x 350 design box.
inline constexpr float kCardW = 250, kCardH = 350;
// Ranks by their number as the table counts them: 7..10, 11 J, 12 Q, 13 K, 14 A.
void CardFace(Canvas& c, int suit, int rank, bool pointsLabel);
void CardBack(Canvas& c);
void TrumpFace(Canvas& c, int suit);  // -1: no trump
void CardStack(Canvas& c);
void CardShadow(Canvas& c);
void PointsBadge(Canvas& c);
// The card's paper and edge, in the box `at`.
void CardBlank(Canvas& c, const Box& at);

// The table.
void Felt(Canvas& c);
void Glow(Canvas& c);
void DealerMarker(Canvas& c);
void SeatFrame(Canvas& c, int team);  // 0 light (to be tinted), 1 blue, 2 red
void CountdownRing(Canvas& c, float usedDegrees);
void Avatar(Canvas& c, int index);
inline constexpr int kAvatars = 12;
void Crown(Canvas& c, const Box& at);
void PassMark(Canvas& c);

// The interface.
void Panel(Canvas& c);
void Banner(Canvas& c);
enum class ButtonState { kNormal, kHover, kPressed, kDisabled };
void Button(Canvas& c, Rgba base, ButtonState state);
void White(Canvas& c);
void Emblem(Canvas& c, bool game, bool victory);
void Marriage(Canvas& c);
enum class Icon { kSoundOn, kSoundOff, kPause, kLastTrick };
void IconButton(Canvas& c, Icon icon);
void AppIcon(Canvas& c);

}  // namespace assets::art
