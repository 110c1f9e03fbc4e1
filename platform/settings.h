// Persistent key-value settings of the device: whole numbers, real numbers and strings under
// string keys, kept as one JSON file and written atomically on Save.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <variant>

namespace platform {

class DeviceSettings {
 public:
  // Reads the file if it exists. A file that cannot be parsed is kept aside as "<name>.bad"
  // (never overwritten or lost) and the settings start empty.
  explicit DeviceSettings(std::filesystem::path file);
  // The default file: ConfigDir()/settings.json.
  static std::filesystem::path DefaultFile();

  bool HasKey(const std::string& key) const;
  int GetInt(const std::string& key, int fallback = 0) const;
  double GetFloat(const std::string& key, double fallback = 0.0) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  void SetInt(const std::string& key, int value);
  void SetFloat(const std::string& key, double value);
  void SetString(const std::string& key, const std::string& value);
  void DeleteKey(const std::string& key);
  void DeleteAll();

  // Writes the file if anything changed; false (and the error logged) when it could not.
  bool Save();
  const std::filesystem::path& File() const { return file_; }
  // Whether the file existed but could not be read (it was set aside).
  bool WasCorrupt() const { return corrupt_; }

 private:
  using Value = std::variant<long long, double, std::string>;
  std::filesystem::path file_;
  std::map<std::string, Value> values_;
  bool dirty_ = false;
  bool corrupt_ = false;
};

}  // namespace platform
