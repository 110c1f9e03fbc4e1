// Every Hindi text of the interface converts, letter by letter, to the Devanagari it means.
#include "shell/strings.h"

#include <gtest/gtest.h>

#include "platform/hindi.h"

namespace shell {
namespace {

TEST(StringsTest, EveryHindiTextReadsAsItsDevanagari) {
  struct Case {
    Bilingual text;
    const char* devanagari;
  };
  using namespace text;
  const Case cases[] = {
      {kBid, "बीड"},
      {kPass, "पास"},
      {kDouble, "डबल"},
      {kRedouble, "रीडबल"},
      {kChooseTrump, "ट्रंप चुनें"},
      {kNoTrump, "कोई ट्रंप नहीं"},
      {kSeventhCard, "सातवीं कार्ड"},
      {kDoubleQuestion, "डबल?"},
      {kRedoubleQuestion, "रीडबल?"},
      {kCannotFollow, "अपनी चाल चुनें"},
      {kShowTrump, "ट्रंप दिखाओ"},
      {kSkip, "रहने दो"},
      {kAllPassed, "सबने पास किया"},
      {kMarriage, "विवाह!"},
      {kLastTrickPoint, "अंतिम चाल +1 अंक"},
      {kWait, "अपनी बारी का इन्तजार करें"},
      {kAuction, "बोली"},
      {kChoosingDouble, "डबल?"},
      {kChoosingRedouble, "रीडबल?"},
      {kLastTrick, "पिछली चाल"},
      {kTrick, "चाल"},
      {kTrump, "ट्रंप"},
      {kTapToPeek, "दिखाओ"},
      {kBlueTeam, "नीली टीम"},
      {kRedTeam, "लाल टीम"},
      {kPlayAgain, "फिर से खेलें"},
      {kQuit, "बाहर जाओ"},
      {kPaused, "विराम"},
      {kContinue, "जारी रखें"},
      {kSoundOn, "आवाज: चालू"},
      {kSoundOff, "आवाज: बंद"},
      {kVibrationOn, "कंपन: चालू"},
      {kVibrationOff, "कंपन: बंद"},
      {kQuitQuestion, "क्या आप बाहर जाना चाहते हैं?"},
      {kYes, "हां"},
      {kNo, "नहीं"},
      {kBidder, "बोली लगाई"},
      {kMultiplier, "गुणक"},
      {kWinner, "विजेता"},
      {kYou, "आप"},
      {{"", kOtherLanguage.english}, "हिन्दी"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.hindi));
    EXPECT_EQ(platform::FirstUnconvertedLetter(c.text.hindi), "");
    EXPECT_EQ(platform::HindiToUnicode(c.text.hindi), c.devanagari);
  }
  const char* const kNames[] = {"आरव", "विहान", "कबीर", "अनाया", "दिया",
                                "ईसान", "मीरा", "रोहन", "सान्वी", "अर्जुन"};
  for (std::size_t i = 0; i < kBotNames.size(); ++i) {
    EXPECT_EQ(platform::HindiToUnicode(kBotNames[i].hindi), kNames[i]) << kBotNames[i].english;
  }
}

}  // namespace
}  // namespace shell
