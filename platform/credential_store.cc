#include "platform/credential_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/paths.h"

#ifdef DORIR29_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace platform {

std::filesystem::path FileCredentialStore::DefaultFile() { return ConfigDir() / "credentials.json"; }

FileCredentialStore::FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {
  std::string text;
  if (!ReadFile(file_, &text)) return;
  // Someone widened the file's mode: take it back to the user alone.
  struct stat st {};
  if (::stat(file_.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    ::chmod(file_.c_str(), 0600);
  }
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) {
    std::filesystem::path bad = file_;
    bad += ".bad";
    std::error_code ec;
    std::filesystem::rename(file_, bad, ec);
    LogError("credential file " + file_.string() + " cannot be read; kept as " + bad.string() +
             ", starting without stored credentials");
    return;
  }
  for (auto& [key, value] : json.items()) {
    if (value.is_string()) entries_[key] = value.get<std::string>();
  }
}

std::string FileCredentialStore::Get(const std::string& entry) {
  auto it = entries_.find(entry);
  return it == entries_.end() ? std::string() : it->second;
}

bool FileCredentialStore::Set(const std::string& entry, const std::string& secret) {
  auto it = entries_.find(entry);
  if (it != entries_.end() && it->second == secret) return true;
  entries_[entry] = secret;
  return Save();
}

void FileCredentialStore::Remove(const std::string& entry) {
  if (entries_.erase(entry) != 0) Save();
}

bool FileCredentialStore::Save() {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [key, value] : entries_) json[key] = value;
  std::string error;
  // The directory too is the user's alone: another user cannot even list it.
  std::error_code ec;
  if (file_.has_parent_path() && !std::filesystem::exists(file_.parent_path(), ec)) {
    std::filesystem::create_directories(file_.parent_path(), ec);
    ::chmod(file_.parent_path().c_str(), 0700);
  }
  // WriteFileAtomically creates the file with mode 0600.
  if (!WriteFileAtomically(file_, json.dump() + "\n", &error)) {
    LogError("cannot store credentials: " + error);
    return false;
  }
  return true;
}

#ifdef DORIR29_HAVE_LIBSECRET
namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.dorir29.Credential",
      SECRET_SCHEMA_NONE,
      {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

class KeyringStore final : public CredentialStore {
 public:
  std::string Get(const std::string& entry) override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(Schema(), nullptr, &error, "entry", entry.c_str(), nullptr);
    if (error != nullptr) {
      LogWarn(std::string("keyring lookup failed: ") + error->message);
      g_error_free(error);
      return {};
    }
    std::string out = secret != nullptr ? secret : "";
    if (secret != nullptr) secret_password_free(secret);
    return out;
  }
  bool Set(const std::string& entry, const std::string& secret) override {
    GError* error = nullptr;
    std::string label = "Dorir29 " + entry;
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), nullptr, &error, "entry",
                                             entry.c_str(), nullptr);
    if (error != nullptr) {
      LogError(std::string("keyring store failed: ") + error->message);
      g_error_free(error);
      return false;
    }
    return ok != FALSE;
  }
  void Remove(const std::string& entry) override {
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), nullptr, &error, "entry", entry.c_str(), nullptr);
    if (error != nullptr) {
      LogWarn(std::string("keyring removal failed: ") + error->message);
      g_error_free(error);
    }
  }
  std::string Kind() const override { return "keyring"; }
};

}  // namespace

std::unique_ptr<CredentialStore> OpenKeyringStore() {
  // Without a session bus libsecret would try to launch one; there is no keyring then.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  const bool userBus = runtime != nullptr && runtime[0] == '/' &&
                       std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
  if ((bus == nullptr || bus[0] == '\0') && !userBus) return nullptr;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr || service == nullptr) {
    if (error != nullptr) {
      LogDebug(std::string("no keyring: ") + error->message);
      g_error_free(error);
    }
    if (service != nullptr) g_object_unref(service);
    return nullptr;
  }
  g_object_unref(service);
  return std::make_unique<KeyringStore>();
}
#else
std::unique_ptr<CredentialStore> OpenKeyringStore() { return nullptr; }
#endif

std::unique_ptr<CredentialStore> OpenCredentialStore(const std::filesystem::path& file) {
  if (auto keyring = OpenKeyringStore()) {
    Log("credentials kept in the desktop keyring");
    return keyring;
  }
  Log("no desktop keyring; credentials kept in " + file.string() + " (readable by this user only)");
  return std::make_unique<FileCredentialStore>(file);
}

}  // namespace platform
