// The credential store's file form: the user's alone, kept across runs, never in the log.
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <filesystem>
#include <fstream>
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

// A session bus and GNOME Keyring of the test's own, in a scratch directory.
class TestKeyring {
 public:
  TestKeyring() {
    char pattern[] = "/tmp/dorir29-keyring-XXXXXX";
    dir_ = mkdtemp(pattern);
    bus_ = "unix:path=" + dir_ + "/bus";
    // A bus that starts no services of its own: the session bus would start a keyring of its
    // own, locked, for a call that comes before ours has taken its name.
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" << bus_ << "</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    dbus_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork",
                   "--nopidfile"},
                  "");
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ + "/bus"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
    // The login keyring is made and unlocked with the password on standard input.
    keyring_ = Spawn({"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets",
                      "--foreground"},
                     "test-keyring-password");
  }
  ~TestKeyring() {
    for (int pid : {keyring_, dbus_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::filesystem::remove_all(dir_);
  }

 private:
  int Spawn(const std::vector<std::string>& args, const std::string& input) {
    int in[2];
    if (::pipe(in) != 0) return -1;
    const int pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      const int out = ::open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::setenv("HOME", dir_.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return pid;
  }
  std::string dir_, bus_;
  int dbus_ = -1, keyring_ = -1;
};

TEST(CredentialStoreTest, TheDesktopKeyringWhenASecretServiceRuns) {
  char pattern[] = "/tmp/dorir29-creds-XXXXXX";
  std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/credentials.json";
  TestKeyring keyring;
  std::unique_ptr<CredentialStore> store;
  // The daemon takes a moment to claim its name on the bus.
  for (int i = 0; i < 100 && (!store || store->Kind() != "keyring"); ++i) {
    store = OpenCredentialStore(file);
    if (store->Kind() != "keyring") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(store->Kind(), "keyring");
  // ... and a moment more to make and unlock the login keyring from the password it was given.
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    ready = store->Set("probe", "x");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready);
  store->Remove("probe");
  EXPECT_TRUE(store->Set("email", "kim@example.com"));
  EXPECT_TRUE(store->Set("password", "s3cret-Passw0rd"));
  EXPECT_TRUE(store->Set("password", "n3w-Passw0rd"));  // replaced, not added
  auto again = OpenCredentialStore(file);
  EXPECT_EQ(again->Get("email"), "kim@example.com");
  EXPECT_EQ(again->Get("password"), "n3w-Passw0rd");
  again->Remove("password");
  EXPECT_EQ(store->Get("password"), "");
  EXPECT_EQ(store->Get("email"), "kim@example.com");
  store->Remove("email");
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing falls back to the file";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
