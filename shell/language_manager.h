// The language switch of one scene: English (0) or Hindi (1, stored in the legacy encoding and
// drawn in the Hindi font). Every registered label switches text, font and size together; a
// Hindi label is drawn at 0.77 of its English size. The choice is kept in the device settings
// under "LanguageIndex" and read when the scene starts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "platform/views.h"

namespace shell {

class LanguageManager {
 public:
  static constexpr float kHindiSizeFactor = 0.77f;
  static LanguageManager* Instance;

  // One registered label. Empty texts leave the text alone: the label's text is built at run
  // time by the code that fills it, which picks its language itself.
  struct Entry {
    platform::ViewId TextBox = platform::kNoView;
    platform::Font EnglishFontAsset = platform::Font::kEnglish;
    float EnglishFontSize = 40;
    std::string EnglishText;
    std::string HindiText;
  };
  using SetSize = std::function<void(platform::ViewId, float)>;

  LanguageManager(platform::Views& views, platform::DeviceSettings& settings, SetSize setSize);
  ~LanguageManager();

  // Scene start: reads the stored choice (0 when absent).
  void OnSceneStart();
  // Before the first frame: switches to the stored language unless it is English.
  void BeforeFirstFrame();
  // Registers a label; it is switched at once to the current language.
  void Add(Entry entry);
  // Switches every registered label and stores the choice. Any index other than 0 and 1 is
  // stored but changes no text.
  void ChangeLanguage(int index);

  int LanguageIndex = 0;
  std::vector<Entry> UIText;
  std::vector<float> UIStartFontSize;

 private:
  void Apply(const Entry& e, float baseSize, int index);
  platform::Views& views_;
  platform::DeviceSettings& settings_;
  SetSize setSize_;
};

}  // namespace shell
