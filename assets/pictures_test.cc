#include "assets/pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "table/records.h"
#include "table/table.h"
#include "table/trump_selection.h"

namespace assets {
namespace {

struct Coverage {
  int inked = 0;  // pixels with some opacity
  int opaque = 0;
  bool uniform = true;  // every pixel the same
  int colouredClear = 0;  // fully transparent yet coloured: not straight alpha
};
Coverage Measure(const Image& im) {
  Coverage c;
  for (std::size_t i = 0; i < im.rgba.size(); i += 4) {
    c.inked += im.rgba[i + 3] > 8;
    c.opaque += im.rgba[i + 3] == 255;
    for (int k = 0; k < 4 && c.uniform; ++k) c.uniform = im.rgba[i + k] == im.rgba[k];
    c.colouredClear += im.rgba[i + 3] == 0 && (im.rgba[i] | im.rgba[i + 1] | im.rgba[i + 2]) != 0;
  }
  return c;
}

// Pixels where two images of one size differ noticeably.
int Differing(const Image& a, const Image& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
    int d = 0;
    for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(int{a.rgba[i + k]} - int{b.rgba[i + k]}));
    n += d > 24;
  }
  return n;
}

Image AtHeight(const std::string& name, int height,
               const std::map<std::string, float, std::less<>>& params = {}) {
  const PictureSize s = *NaturalSize(name);
  const int width = std::max(1, static_cast<int>(std::lround(height * s.width / s.height)));
  return DrawPicture(name, width, height, params);
}

TEST(Pictures, EveryPictureDrawsAtSmallAndLargeSizes) {
  const std::vector<std::string> names = PictureNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
      << "a name twice";
  for (const std::string& name : names) {
    for (int height : {48, 240}) {
      SCOPED_TRACE(name + " at " + std::to_string(height));
      const Image im = AtHeight(name, height);
      ASSERT_EQ(im.height, height);
      ASSERT_GT(im.width, 0);
      ASSERT_EQ(im.rgba.size(), static_cast<std::size_t>(im.width) * im.height * 4);
      const Coverage c = Measure(im);
      const int area = im.width * im.height;
      EXPECT_GT(c.inked, area / 20);  // something drawn
      if (name != "white") {
        EXPECT_FALSE(c.uniform);  // a picture, not a flat fill
      } else {
        EXPECT_EQ(c.opaque, area);
      }
      EXPECT_EQ(c.colouredClear, 0);
    }
  }
}

TEST(Pictures, DrawingIsDeterministic) {
  for (const std::string& name : PictureNames()) {
    EXPECT_EQ(AtHeight(name, 90).rgba, AtHeight(name, 90).rgba) << name;
  }
}

TEST(Pictures, TheThirtyTwoFacesArePairwiseDifferent) {
  std::vector<std::pair<std::string, Image>> faces;
  for (const table::CardDetail& card : table::FreshDeck()) {
    const std::string name = table::CardPictureName(card);
    faces.emplace_back(name, DrawPicture(name, 100, 140));
    ASSERT_GT(faces.back().second.width, 0) << name;
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (std::size_t j = i + 1; j < faces.size(); ++j) {
      // At least a corner index's worth of pixels apart.
      EXPECT_GT(Differing(faces[i].second, faces[j].second), 60)
          << faces[i].first << " and " << faces[j].first;
    }
  }
}

// The pictures the table's rules ask for by name all exist.
TEST(Pictures, CoverEveryNameTheTableUses) {
  std::vector<std::string> used = {"card_back", "BackCard"};
  for (const table::CardDetail& card : table::FreshDeck())
    used.push_back(table::CardPictureName(card));
  for (int trump : {0, 1, 2, 3, -1}) used.emplace_back(table::TrumpSelection::TrumpPicture(trump));
  for (int a = 0; a < table::TableSetup{}.avatarCount; ++a)
    used.push_back("avatar_" + std::to_string(a));
  for (const std::string& name : used) {
    EXPECT_TRUE(NaturalSize(name).has_value()) << name;
  }
  // The two names of the back are one picture.
  EXPECT_EQ(DrawPicture("card_back", 70, 98).rgba, DrawPicture("BackCard", 70, 98).rgba);
}

TEST(Pictures, RefusesUnknownNamesAndSizes) {
  for (const char* name : {"", "card_1_S", "card_A_X", "Card_A_S", "card_A_S ", "avatar_12",
                           "avatar_-1", "avatar_", "Trump", "button_blue"}) {
    EXPECT_FALSE(NaturalSize(name).has_value()) << name;
    EXPECT_EQ(DrawPicture(name, 50, 50).width, 0) << name;
  }
  struct Size {
    int w, h;
  };
  for (Size s : {Size{0, 10}, Size{10, 0}, Size{-5, 20}, Size{4097, 10}, Size{10, 100000}}) {
    const Image im = DrawPicture("card_A_S", s.w, s.h);
    EXPECT_EQ(im.width, 0);
    EXPECT_TRUE(im.rgba.empty());
  }
  EXPECT_EQ(DrawPicture("card_A_S", 1, 1).width, 1);
}

TEST(Pictures, CountdownRingShowsWhatIsLeftOfTheTurn) {
  auto ring = [](float used) { return DrawPicture("countdown_ring", 120, 120, {{"_Arc1", used}}); };
  // Ink in the left and right halves.
  auto halves = [](const Image& im) {
    std::pair<int, int> lr{0, 0};
    for (int y = 0; y < im.height; ++y) {
      for (int x = 0; x < im.width; ++x) {
        if (im.rgba[(static_cast<std::size_t>(y) * im.width + x) * 4 + 3] > 128) {
          (x < im.width / 2 ? lr.first : lr.second)++;
        }
      }
    }
    return lr;
  };
  const auto full = halves(ring(0));
  EXPECT_EQ(ring(0).rgba, DrawPicture("countdown_ring", 120, 120).rgba);  // 0 is the default
  EXPECT_NEAR(full.first, full.second, full.first / 20);
  // Used up clockwise from twelve o'clock: half a turn leaves the left half only.
  const auto half = halves(ring(180));
  EXPECT_NEAR(half.first, full.first, full.first / 10);
  EXPECT_LT(half.second, full.second / 10);
  const auto quarter = halves(ring(90));
  EXPECT_GT(quarter.second, full.second / 3);
  EXPECT_LT(quarter.second, full.second * 2 / 3);
  EXPECT_EQ(Measure(ring(360)).inked, 0);
  EXPECT_EQ(Measure(ring(1000)).inked, 0);
}

TEST(Pictures, PointsLabelCanBeLeftOff) {
  struct Case {
    const char* card;
    bool hasPoints;
  };
  for (const Case c : {Case{"card_J_S", true}, Case{"card_9_H", true}, Case{"card_A_C", true},
                       Case{"card_T_D", true}, Case{"card_7_S", false}, Case{"card_K_H", false},
                       Case{"card_Q_D", false}, Case{"card_8_C", false}}) {
    const Image with = DrawPicture(c.card, 125, 175);
    const Image without = DrawPicture(c.card, 125, 175, {{"_Points", 0}});
    if (c.hasPoints) {
      EXPECT_GT(Differing(with, without), 100) << c.card;
    } else {
      EXPECT_EQ(with.rgba, without.rgba) << c.card;
    }
  }
}

TEST(Pictures, ShapesKeepTheirCornersAtAnyAspect) {
  // Pictures that fit any aspect draw their rounded ends the same at any width instead of
  // stretching one drawing: the clear run before a row's first ink does not grow with the width.
  auto leadingClear = [](const Image& im, int y) {
    int x = 0;
    while (x < im.width && im.rgba[(static_cast<std::size_t>(y) * im.width + x) * 4 + 3] < 128) ++x;
    return x;
  };
  for (const char* name : {"panel", "button", "banner", "points_badge", "felt"}) {
    const Image narrow = DrawPicture(name, 300, 100);
    const Image wide = DrawPicture(name, 1500, 100);
    for (int y : {6, 14, 50}) {
      EXPECT_NEAR(leadingClear(narrow, y), leadingClear(wide, y), 2) << name << " row " << y;
    }
    EXPECT_GT(Measure(wide).opaque, Measure(narrow).opaque * 4) << name;
  }
  // A card is one fixed drawing: drawn twice as wide, its corner is twice as long.
  const Image card = DrawPicture("card_A_S", 100, 140);
  const Image wideCard = DrawPicture("card_A_S", 200, 140);
  EXPECT_GE(leadingClear(wideCard, 1), 2 * leadingClear(card, 1) - 1);
}

}  // namespace
}  // namespace assets
