#include "shell/language_manager.h"

#include <string>

#include "platform/log.h"

namespace shell {

LanguageManager* LanguageManager::Instance = nullptr;

LanguageManager::LanguageManager(platform::Views& views, platform::DeviceSettings& settings,
                                 SetSize setSize)
    : views_(views), settings_(settings), setSize_(std::move(setSize)) {}

LanguageManager::~LanguageManager() {
  if (Instance == this) Instance = nullptr;
}

void LanguageManager::OnSceneStart() {
  Instance = this;
  UIStartFontSize.resize(UIText.size());
  LanguageIndex = settings_.GetInt("LanguageIndex", 0);
  if (LanguageIndex != 0 && LanguageIndex != 1) {
    // A stored choice of no language would leave every label blank: English it is.
    platform::LogWarn("stored LanguageIndex " + std::to_string(LanguageIndex) +
                      " names no language; using English");
    LanguageIndex = 0;
  }
}

void LanguageManager::BeforeFirstFrame() {
  if (LanguageIndex != 0) ChangeLanguage(LanguageIndex);
}

void LanguageManager::Add(Entry entry) {
  UIText.push_back(std::move(entry));
  UIStartFontSize.push_back(UIText.back().EnglishFontSize);
  Apply(UIText.back(), UIStartFontSize.back(), LanguageIndex);
}

void LanguageManager::ChangeLanguage(int index) {
  settings_.SetInt("LanguageIndex", index);
  settings_.Save();
  LanguageIndex = index;
  if (index != 0 && index != 1) return;
  for (std::size_t i = 0; i < UIText.size(); ++i) Apply(UIText[i], UIStartFontSize[i], index);
}

void LanguageManager::Apply(const Entry& e, float baseSize, int index) {
  if (index != 0 && index != 1) return;
  const bool hindi = index == 1;
  // The font first: a text takes the font that is set when it is written.
  views_.SetFont(e.TextBox, hindi ? platform::Font::kHindi : e.EnglishFontAsset);
  if (setSize_) setSize_(e.TextBox, hindi ? baseSize * kHindiSizeFactor : baseSize);
  const std::string& text = hindi ? e.HindiText : e.EnglishText;
  if (!text.empty()) views_.SetText(e.TextBox, text);
}

}  // namespace shell
