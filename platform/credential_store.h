// The protected credential store: secrets (the e-mail and password of the last e-mail
// sign-in, a provider's refresh token) kept apart from the device settings. The desktop
// keyring through the Secret Service where one is running; otherwise a file only the user can
// read (mode 0600) in the config directory. Secrets are never logged.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Empty when the entry is not stored.
  virtual std::string Get(const std::string& entry) = 0;
  // False (and a log line without the secret) when it could not be stored.
  virtual bool Set(const std::string& entry, const std::string& secret) = 0;
  virtual void Remove(const std::string& entry) = 0;
  // "keyring" or "file", for the log.
  virtual std::string Kind() const = 0;
};

// A JSON object of entries in one file, rewritten atomically with mode 0600.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path file);
  static std::filesystem::path DefaultFile();  // ConfigDir()/credentials.json
  std::string Get(const std::string& entry) override;
  bool Set(const std::string& entry, const std::string& secret) override;
  void Remove(const std::string& entry) override;
  std::string Kind() const override { return "file"; }

 private:
  bool Save();
  std::filesystem::path file_;
  std::map<std::string, std::string> entries_;
};

// The Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret; nullptr when none
// answers on the session bus.
std::unique_ptr<CredentialStore> OpenKeyringStore();

// The keyring when there is one, else the file store at `file`.
std::unique_ptr<CredentialStore> OpenCredentialStore(
    const std::filesystem::path& file = FileCredentialStore::DefaultFile());

}  // namespace platform
