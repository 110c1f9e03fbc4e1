// The credential store's file form: the user's alone, kept across runs, never in the log.
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/paths.h"

namespace platform {
namespace {

std::vector<std::string>* gLines = nullptr;
void Observe(LogLevel, std::string_view line, void*) {
  if (gLines) gLines->emplace_back(line);
}

unsigned Mode(const std::string& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(CredentialStoreTest, FileEntriesPersistReadableByTheUserOnly) {
  char pattern[] = "/tmp/dorir29-creds-XXXXXX";
  std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/config/credentials.json";
  std::vector<std::string> lines;
  gLines = &lines;
  SetLogObserver(&Observe, nullptr);
  {
    FileCredentialStore store(file);
    EXPECT_EQ(store.Get("email"), "");
    EXPECT_TRUE(store.Set("email", "kim@example.com"));
    EXPECT_TRUE(store.Set("password", "s3cret-Passw0rd"));
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(dir + "/config"), 0700u);
  }
  ::chmod(file.c_str(), 0644);
  {
    FileCredentialStore store(file);
    EXPECT_EQ(Mode(file), 0600u) << "a widened file is taken back";
    EXPECT_EQ(store.Get("email"), "kim@example.com");
    EXPECT_EQ(store.Get("password"), "s3cret-Passw0rd");
    store.Remove("password");
  }
  EXPECT_EQ(FileCredentialStore(file).Get("password"), "");
  // A damaged file is set aside, and the store starts empty.
  WriteFileAtomically(file, "{not json", nullptr);
  EXPECT_EQ(FileCredentialStore(file).Get("email"), "");
  EXPECT_TRUE(std::filesystem::exists(file + ".bad"));
  // Without a session bus there is no keyring: the file store.
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(OpenCredentialStore(file)->Kind(), "file");
  if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (!runtime.empty()) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  SetLogObserver(nullptr, nullptr);
  gLines = nullptr;
  for (const std::string& l : lines) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
