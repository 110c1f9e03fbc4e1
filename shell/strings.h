// The table interface's own texts in both languages: English, and Hindi in the legacy
// Devanagari encoding the game stores every Hindi text in (converted to Unicode only when
// drawn). Texts the rules build at run time are theirs, not listed here.
#pragma once

#include <array>
#include <string_view>

namespace shell {

struct Bilingual {
  std::string_view english;
  std::string_view hindi;
  std::string_view Pick(int language) const { return language == 0 ? english : hindi; }
};

namespace text {
inline constexpr Bilingual kBid{"Bid", "bI@"};
inline constexpr Bilingual kPass{"Pass", "pas"};
inline constexpr Bilingual kDouble{"Double", "@bl"};
inline constexpr Bilingual kRedouble{"Redouble", "rI@bl"};
inline constexpr Bilingual kChooseTrump{"Choose The Trump", "$['p cune'"};
inline constexpr Bilingual kNoTrump{"No Trump", "košR $['p nhI'"};
inline constexpr Bilingual kSeventhCard{"7th Card", "satvI' ka@R"};
inline constexpr Bilingual kDoubleQuestion{"Double the bid?", "@bl?"};
inline constexpr Bilingual kRedoubleQuestion{"Redouble the bid?", "rI@bl?"};
inline constexpr Bilingual kCannotFollow{"You cannot follow suit", "ApnI cal cune'"};
inline constexpr Bilingual kShowTrump{"Show Trump", "$['p id%aAo"};
inline constexpr Bilingual kSkip{"Skip", "rhne do"};
inline constexpr Bilingual kAllPassed{"Everybody Passed\nNew Deal", "sbne pas ikya"};
inline constexpr Bilingual kMarriage{"Marriage!", "ivvah!"};
inline constexpr Bilingual kLastTrickPoint{"Last Trick +1 Point", "A'itm cal +1 A'k"};
inline constexpr Bilingual kWait{"Wait For Your Turn", "ApnI barI ka šNtjar kre'"};
inline constexpr Bilingual kAuction{"Auction", "bolI"};
inline constexpr Bilingual kChoosingDouble{"Opponents may double", "@bl?"};
inline constexpr Bilingual kChoosingRedouble{"Bidders may redouble", "rI@bl?"};
inline constexpr Bilingual kLastTrick{"Last Trick", "ip^lI cal"};
inline constexpr Bilingual kTrick{"Trick", "cal"};
inline constexpr Bilingual kTrump{"Trump", "$['p"};
inline constexpr Bilingual kTapToPeek{"Tap to see", "id%aAo"};
inline constexpr Bilingual kBlueTeam{"Blue Team", "nIlI $Im"};
inline constexpr Bilingual kRedTeam{"Red Team", "lal $Im"};
inline constexpr Bilingual kPlayAgain{"Play Again", "ifr se %ele'"};
inline constexpr Bilingual kQuit{"Quit", "bahr jaAo"};
inline constexpr Bilingual kPaused{"Paused", "ivram"};
inline constexpr Bilingual kContinue{"Continue", "jarI r%e'"};
inline constexpr Bilingual kSoundOn{"Sound: On", "Aavaj: calU"};
inline constexpr Bilingual kSoundOff{"Sound: Off", "Aavaj: b'd"};
inline constexpr Bilingual kVibrationOn{"Vibration: On", "k'pn: calU"};
inline constexpr Bilingual kVibrationOff{"Vibration: Off", "k'pn: b'd"};
// The language button names the other language in itself: Hindi in the Hindi font while
// English is shown, English in the English font while Hindi is.
inline constexpr Bilingual kOtherLanguage{"ihNdI", "English"};
inline constexpr Bilingual kQuitQuestion{"Quit the match?", "Kya Aap bahr jana cahte hW'?"};
inline constexpr Bilingual kYes{"Yes", "ha'"};
inline constexpr Bilingual kNo{"No", "nhI'"};
inline constexpr Bilingual kBidder{"Bidder", "bolI lgašR"};
inline constexpr Bilingual kMultiplier{"Multiplier", "gu,k"};
inline constexpr Bilingual kWinner{"Winner", "ivjeta"};
inline constexpr Bilingual kYou{"You", "Aap"};
}  // namespace text

// The computer players' names, in the order of the table's own list; in Hindi they are written
// in Devanagari like every other text there.
inline constexpr std::array<Bilingual, 10> kBotNames = {{
    {"Aarav", "Aarv"}, {"Vihaan", "ivhan"}, {"Kabir", "kbIr"}, {"Anaya", "Anaya"},
    {"Diya", "idya"}, {"Ishaan", "šRsan"}, {"Meera", "mIra"}, {"Rohan", "rohn"},
    {"Saanvi", "saNvI"}, {"Arjun", "AjuRn"},
}};

}  // namespace shell
