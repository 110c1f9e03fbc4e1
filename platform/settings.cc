/*
 * Loads the settings file into a map once, on construction, and serves reads from that map.
 * Changes stay in memory and raise dirty_ until Save writes the whole map back; destroying the
 * object does not save. Values keep their kind, and a getter whose kind does not fit returns the
 * caller's fallback.
 */
#include "platform/settings.h"

#include <nlohmann/json.hpp>

#include <climits>

#include "platform/log.h"
#include "platform/paths.h"

namespace platform {

std::filesystem::path DeviceSettings::DefaultFile() { return ConfigDir() / "settings.json"; }

DeviceSettings::DeviceSettings(std::filesystem::path file) : file_(std::move(file)) {
  std::string text;
  if (!ReadFile(file_, &text)) return;
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A parse error gives a discarded value rather than an exception. Valid JSON of another shape,
  // such as [1], is set aside too.
  if (json.is_discarded() || !json.is_object()) {
    corrupt_ = true;
    std::filesystem::path bad = file_;
    bad += ".bad";
    std::error_code ec;
    std::filesystem::rename(file_, bad, ec);
    LogError("device settings file " + file_.string() + " is not valid JSON; kept as " +
             bad.string() + " and starting with defaults");
    return;
  }
  for (auto& [key, v] : json.items()) {
    // Must come before is_number, which is also true for integers: 3 would otherwise be stored as
    // a double and GetInt would return its fallback.
    if (v.is_number_integer()) {
      values_[key] = v.get<long long>();
    } else if (v.is_number()) {
      values_[key] = v.get<double>();
    } else if (v.is_string()) {
      values_[key] = v.get<std::string>();
    }  // other kinds are not ours; they are dropped on the next save
  }
}

bool DeviceSettings::HasKey(const std::string& key) const { return values_.count(key) != 0; }

int DeviceSettings::GetInt(const std::string& key, int fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* i = std::get_if<long long>(&it->second)) {
    // 3000000000 fits the stored long long but not an int, so it gives the fallback rather than a
    // truncated number.
    if (*i < INT_MIN || *i > INT_MAX) return fallback;
    return static_cast<int>(*i);
  }
  return fallback;
}

double DeviceSettings::GetFloat(const std::string& key, double fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* d = std::get_if<double>(&it->second)) return *d;
  if (auto* i = std::get_if<long long>(&it->second)) return static_cast<double>(*i);
  return fallback;
}

std::string DeviceSettings::GetString(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return fallback;
}

void DeviceSettings::SetInt(const std::string& key, int value) {
  values_[key] = static_cast<long long>(value);
  dirty_ = true;
}
void DeviceSettings::SetFloat(const std::string& key, double value) {
  values_[key] = value;
  dirty_ = true;
}
void DeviceSettings::SetString(const std::string& key, const std::string& value) {
  values_[key] = value;
  dirty_ = true;
}
void DeviceSettings::DeleteKey(const std::string& key) {
  // With |= an earlier unsaved change stays marked when the key is absent.
  dirty_ |= values_.erase(key) != 0;
}
void DeviceSettings::DeleteAll() {
  // Tested before clear(), since afterwards the map is empty whatever it held.
  dirty_ |= !values_.empty();
  values_.clear();
}

bool DeviceSettings::Save() {
  if (!dirty_) return true;
  nlohmann::json json = nlohmann::json::object();
  for (auto& entry : values_) {
    nlohmann::json& slot = json[entry.first];
    // Assigns the held type itself, so a real 2.0 is written as 2.0 and loads as a real again.
    std::visit([&slot](const auto& x) { slot = x; }, entry.second);
  }
  std::string error;
  if (!WriteFileAtomically(file_, json.dump(2) + "\n", &error)) {
    LogError("cannot save device settings: " + error);
    return false;
  }
  // Reached after a successful write, so a failed Save leaves the changes pending for the next
  // call.
  dirty_ = false;
  return true;
}

}  // namespace platform
