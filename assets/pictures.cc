#include "assets/pictures.h"

#include <array>
#include <string>

#include "assets/art.h"

namespace assets {
namespace {

using art::Params;

// How a picture maps onto the pixels it is drawn at.
enum class Fit {
  kStretch,  // a fixed design box, stretched to the pixels
  kAny,      // the design box takes the pixels' aspect (height fixed), so corners keep shape
};

struct Entry {
  std::string name;
  PictureSize size;
  float designW, designH;
  Fit fit;
  std::function<void(Canvas&, const Params&)> draw;
};

constexpr char kRanks[] = "789TJQKA";
constexpr char kSuits[] = "SHCD";

std::vector<Entry> BuildCatalogue() {
  std::vector<Entry> e;
  const PictureSize card{3.5f, 4.9f};
  for (int s = 0; s < 4; ++s) {
    for (int r = 0; r < 8; ++r) {
      std::string name = std::string("card_") + kRanks[r] + "_" + kSuits[s];
      const int rank = r + 7;
      e.push_back({std::move(name), card, art::kCardW, art::kCardH, Fit::kStretch,
                   [s, rank](Canvas& c, const Params& p) {
                     art::CardFace(c, s, rank, art::Param(p, "_Points", 1) != 0);
                   }});
    }
  }
  for (const char* back : {"card_back", "BackCard"}) {
    e.push_back({back, card, art::kCardW, art::kCardH, Fit::kStretch,
                 [](Canvas& c, const Params&) { art::CardBack(c); }});
  }
  const std::array<const char*, 4> trumps{"TrumpSpades", "TrumpHearts", "TrumpClub",
                                          "TrumpDiamond"};
  for (int s = 0; s < 4; ++s) {
    e.push_back({trumps[static_cast<std::size_t>(s)], card, art::kCardW, art::kCardH, Fit::kStretch,
                 [s](Canvas& c, const Params&) { art::TrumpFace(c, s); }});
  }
  e.push_back({"NoTrump", card, art::kCardW, art::kCardH, Fit::kStretch,
               [](Canvas& c, const Params&) { art::TrumpFace(c, -1); }});
  e.push_back({"card_stack",
               {3.9f, 5.3f},
               art::kCardW * 3.9f / 3.5f,
               art::kCardH * 5.3f / 4.9f,
               Fit::kStretch,
               [](Canvas& c, const Params&) { art::CardStack(c); }});
  e.push_back({"card_shadow",
               {4.1f, 5.5f},
               art::kCardW * 4.1f / 3.5f,
               art::kCardH * 5.5f / 4.9f,
               Fit::kStretch,
               [](Canvas& c, const Params&) { art::CardShadow(c); }});
  e.push_back({"points_badge", {1.6f, 0.6f}, 160, 60, Fit::kAny, [](Canvas& c, const Params&) {
                 art::PointsBadge(c);
               }});

  e.push_back({"felt", {17.78f, 10}, 1778, 1000, Fit::kAny, [](Canvas& c, const Params&) {
                 art::Felt(c);
               }});
  e.push_back(
      {"glow", {5, 6}, 500, 600, Fit::kStretch, [](Canvas& c, const Params&) { art::Glow(c); }});
  e.push_back(
      {"dealer_marker", {0.6f, 0.6f}, 100, 100, Fit::kStretch, [](Canvas& c, const Params&) {
         art::DealerMarker(c);
       }});
  const std::array<const char*, 3> frames{"seat_frame", "seat_frame_blue", "seat_frame_red"};
  for (int t = 0; t < 3; ++t) {
    e.push_back({frames[static_cast<std::size_t>(t)],
                 {1.7f, 1.7f},
                 170,
                 170,
                 Fit::kStretch,
                 [t](Canvas& c, const Params&) { art::SeatFrame(c, t); }});
  }
  e.push_back(
      {"countdown_ring", {1.9f, 1.9f}, 190, 190, Fit::kStretch, [](Canvas& c, const Params& p) {
         art::CountdownRing(c, art::Param(p, "_Arc1", 0));
       }});
  for (int a = 0; a < art::kAvatars; ++a) {
    e.push_back({"avatar_" + std::to_string(a),
                 {1.4f, 1.4f},
                 140,
                 140,
                 Fit::kStretch,
                 [a](Canvas& c, const Params&) { art::Avatar(c, a); }});
  }
  e.push_back({"crown", {0.8f, 0.6f}, 160, 120, Fit::kStretch, [](Canvas& c, const Params&) {
                 art::Crown(c, {0, 0, 160, 120});
               }});
  e.push_back({"pass_mark", {1.3f, 0.55f}, 260, 110, Fit::kStretch, [](Canvas& c, const Params&) {
                 art::PassMark(c);
               }});

  e.push_back({"panel", {7.4f, 4.6f}, 740, 460, Fit::kAny, [](Canvas& c, const Params&) {
                 art::Panel(c);
               }});
  e.push_back({"banner", {5.6f, 1.1f}, 560, 110, Fit::kAny, [](Canvas& c, const Params&) {
                 art::Banner(c);
               }});
  const std::array<std::pair<const char*, art::ButtonState>, 4> states{{
      {"", art::ButtonState::kNormal},
      {"_hover", art::ButtonState::kHover},
      {"_pressed", art::ButtonState::kPressed},
      {"_disabled", art::ButtonState::kDisabled},
  }};
  for (const char* family : {"button", "button_red"}) {
    const Rgba base = std::string_view(family) == "button" ? Hex(0x2E9E55) : Hex(0xC83E3E);
    for (const auto& [suffix, state] : states) {
      e.push_back({std::string(family) + suffix,
                   {2.8f, 0.95f},
                   280,
                   95,
                   Fit::kAny,
                   [base, state](Canvas& c, const Params&) { art::Button(c, base, state); }});
    }
  }
  e.push_back(
      {"white", {0.1f, 0.1f}, 10, 10, Fit::kAny, [](Canvas& c, const Params&) { art::White(c); }});
  const std::array<std::pair<const char*, std::pair<bool, bool>>, 4> emblems{{
      {"round_victory", {false, true}},
      {"round_defeat", {false, false}},
      {"game_victory", {true, true}},
      {"game_defeat", {true, false}},
  }};
  for (const auto& [name, kind] : emblems) {
    const bool game = kind.first, victory = kind.second;
    e.push_back(
        {name, {2.8f, 2.8f}, 280, 280, Fit::kStretch, [game, victory](Canvas& c, const Params&) {
           art::Emblem(c, game, victory);
         }});
  }
  e.push_back({"marriage", {1.9f, 1.9f}, 190, 190, Fit::kStretch, [](Canvas& c, const Params&) {
                 art::Marriage(c);
               }});
  const std::array<std::pair<const char*, art::Icon>, 4> icons{{
      {"icon_sound_on", art::Icon::kSoundOn},
      {"icon_sound_off", art::Icon::kSoundOff},
      {"icon_pause", art::Icon::kPause},
      {"icon_last_trick", art::Icon::kLastTrick},
  }};
  for (const auto& [name, icon] : icons) {
    e.push_back({name, {0.9f, 0.9f}, 90, 90, Fit::kStretch, [icon](Canvas& c, const Params&) {
                   art::IconButton(c, icon);
                 }});
  }
  e.push_back({"app_icon", {1, 1}, 256, 256, Fit::kStretch, [](Canvas& c, const Params&) {
                 art::AppIcon(c);
               }});
  return e;
}

const std::vector<Entry>& Catalogue() {
  static const std::vector<Entry> catalogue = BuildCatalogue();
  return catalogue;
}

const Entry* Find(std::string_view name) {
  for (const Entry& e : Catalogue()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

constexpr int kMaxSide = 4096;

}  // namespace

namespace art {
float Param(const Params& params, std::string_view name, float fallback) {
  const auto it = params.find(name);
  return it == params.end() ? fallback : it->second;
}
}  // namespace art

std::optional<PictureSize> NaturalSize(std::string_view name) {
  const Entry* e = Find(name);
  if (e == nullptr) return std::nullopt;
  return e->size;
}

std::vector<std::string> PictureNames() {
  std::vector<std::string> names;
  for (const Entry& e : Catalogue()) names.push_back(e.name);
  return names;
}

Image DrawPicture(std::string_view name, int widthPx, int heightPx, const Params& params) {
  const Entry* e = Find(name);
  if (e == nullptr || widthPx < 1 || heightPx < 1 || widthPx > kMaxSide || heightPx > kMaxSide) {
    return {};
  }
  float dw = e->designW, dh = e->designH;
  if (e->fit == Fit::kAny) dw = dh * static_cast<float>(widthPx) / static_cast<float>(heightPx);
  Canvas canvas(widthPx, heightPx, dw, dh);
  e->draw(canvas, params);
  return {widthPx, heightPx, canvas.Bytes()};
}

}  // namespace assets
