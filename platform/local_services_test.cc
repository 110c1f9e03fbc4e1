// Where the services are: the embedded default, a second copy using the first one's, a
// remote server by address, and reset mails written to the outbox.
#include "platform/local_services.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/cloud/auth.h"
#include "platform/rooms/room_client.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/test_ports.h"

namespace platform {
namespace {

class LocalServicesTest : public ::testing::Test {
 protected:
  LocalServicesTest() {
    char pattern[] = "/tmp/dorir29-local-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~LocalServicesTest() override { std::filesystem::remove_all(dir_); }
  LocalServices::Options Embedded() {
    LocalServices::Options o;
    o.dataDir = dir_ + "/data";
    o.embedded.hashMemKiB = 64;
    o.embedded.hashOps = 1;
    o.waitSeconds = 5;
    return o;
  }
  std::string dir_;
};

TEST_F(LocalServicesTest, TheFirstCopyRunsTheServicesAndASecondUsesThem) {
  std::string error;
  auto first = LocalServices::Open(Embedded(), &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(first->GetKind(), LocalServices::Kind::kEmbedded);
  const int port = std::stoi(first->Url().substr(first->Url().rfind(':') + 1));
  EXPECT_TRUE(testing::Connectable(port));
  EXPECT_EQ(first->RoomsUrl(), "ws://127.0.0.1:" + std::to_string(port) + "/rooms");
  std::string portFile;
  ASSERT_TRUE(ReadFile(dir_ + "/data/server.port", &portFile));
  EXPECT_EQ(portFile, std::to_string(port) + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/data/tree.db"));

  auto second = LocalServices::Open(Embedded(), &error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->GetKind(), LocalServices::Kind::kOtherCopy);
  EXPECT_EQ(second->Url(), first->Url());
  second.reset();

  // Once the first copy has gone, the next start runs its own, on the same port if it can.
  first.reset();
  EXPECT_FALSE(testing::Connectable(port));
  auto third = LocalServices::Open(Embedded(), &error);
  ASSERT_TRUE(third) << error;
  EXPECT_EQ(third->GetKind(), LocalServices::Kind::kEmbedded);
  EXPECT_EQ(third->Url(), "http://127.0.0.1:" + std::to_string(port));
}

TEST_F(LocalServicesTest, TheEmbeddedServicesServeOnlinePlayToo) {
  std::string error;
  auto services = LocalServices::Open(Embedded(), &error);
  ASSERT_TRUE(services) << error;
  struct Lobby : rooms::RoomListener {
    void OnJoinedLobby() override { joined = true; }
    bool joined = false;
  } lobby;
  Loop loop;
  rooms::RoomClient client(loop);
  client.AddListener(&lobby);
  client.SetNickName("Kim");
  client.SetGameVersion("1.0.0");
  rooms::ClientSettings settings;
  settings.url = services->RoomsUrl();
  ASSERT_TRUE(client.Connect(settings));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!client.IsConnectedAndReady() && std::chrono::steady_clock::now() < end) {
    loop.Advance();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(client.IsConnectedAndReady());
  client.JoinLobby();
  while (!lobby.joined && std::chrono::steady_clock::now() < end) {
    loop.Advance();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(lobby.joined);
  client.RemoveListener(&lobby);
  client.Disconnect();
}

TEST_F(LocalServicesTest, ACopyHoldingTheServicesThatDoNotAnswerIsReportedNotWaitedOnForever) {
  std::filesystem::create_directories(dir_ + "/data");
  const int fd = ::open((dir_ + "/data/server.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::string error;
  WriteFileAtomically(dir_ + "/data/server.port", std::to_string(testing::FreePort()) + "\n",
                      &error);
  LocalServices::Options o = Embedded();
  o.waitSeconds = 0.5;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(LocalServices::Open(o, &error));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(error.find("do not answer"), std::string::npos) << error;
  ::close(fd);
}

TEST_F(LocalServicesTest, ARemoteServerByAddressOrDeviceSetting) {
  struct Case {
    const char* flag;
    const char* setting;
    const char* url;  // nullptr: refused
    const char* rooms;
  };
  const Case cases[] = {
      {"https://play.example.com/", "", "https://play.example.com", "wss://play.example.com/rooms"},
      {"", "http://10.0.0.5:8029", "http://10.0.0.5:8029", "ws://10.0.0.5:8029/rooms"},
      {"http://a.example:1", "http://b.example:2", "http://a.example:1", "ws://a.example:1/rooms"},
      {"ftp://files.example.com", "", nullptr, nullptr},
      {"", "play.example.com", nullptr, nullptr},
      {"http://", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    DeviceSettings settings(dir_ + "/settings.json");
    if (*c.setting) settings.SetString(kServerUrlKey, c.setting);
    LocalServices::Options o = Embedded();
    o.serverUrl = c.flag;
    o.settings = &settings;
    std::string error;
    auto services = LocalServices::Open(o, &error);
    if (c.url == nullptr) {
      EXPECT_FALSE(services) << c.flag << c.setting;
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(services) << error;
    EXPECT_EQ(services->GetKind(), LocalServices::Kind::kRemote);
    EXPECT_EQ(services->Url(), c.url);
    EXPECT_EQ(services->RoomsUrl(), c.rooms);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/data")) << "nothing started for a remote server";
}

TEST_F(LocalServicesTest, WithoutAMailServerResetMailsLandInTheOutbox) {
  std::string error;
  auto services = LocalServices::Open(Embedded(), &error);
  ASSERT_TRUE(services) << error;
  EXPECT_EQ(services->OutboxDir(), dir_ + "/data/outbox");
  Loop loop;
  cloud::AuthClient auth(loop, services->Url());
  int done = 0;
  cloud::AuthResult last;
  auth.CreateUserWithEmailAndPassword("out@example.com", "longenough", [&](const cloud::AuthResult& r) {
    last = r;
    ++done;
  });
  auto await = [&](int n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (done < n && std::chrono::steady_clock::now() < end) {
      loop.Advance();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done >= n;
  };
  ASSERT_TRUE(await(1));
  ASSERT_TRUE(last.Succeeded);
  auth.SendPasswordResetEmail("out@example.com", [&](const cloud::AuthResult& r) {
    last = r;
    ++done;
  });
  ASSERT_TRUE(await(2));
  EXPECT_TRUE(last.Succeeded);
  std::vector<std::filesystem::path> mails;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/data/outbox")) {
    mails.push_back(e.path());
  }
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].extension(), ".eml");
  struct stat st {};
  ASSERT_EQ(::stat(mails[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string mail;
  ASSERT_TRUE(ReadFile(mails[0], &mail));
  EXPECT_NE(mail.find("To: <out@example.com>"), std::string::npos);
  EXPECT_NE(mail.find(services->Url() + "/auth/reset?token="), std::string::npos) << mail;
}

}  // namespace
}  // namespace platform
