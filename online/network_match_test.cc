// Whole online matches: several devices in this process, each with its own loop, connection and
// table, against a real room service on loopback with its clock sped up.
#include <gtest/gtest.h>

#include "online/match_harness.h"
#include "platform/log.h"
#include "server/rooms/test_support.h"
#include "table/log_checker.h"

namespace online {
namespace {

using server::rooms::testing::TestServer;

constexpr double kScale = 400;

server::rooms::RoomServiceOptions FastService() {
  server::rooms::RoomServiceOptions o;
  o.timeScale = kScale;
  o.callsPerSecond = 100000;
  return o;
}

class OnlineMatchTest : public ::testing::Test {
 protected:
  HarnessOptions Options(int people, int idle, std::uint64_t seed) {
    HarnessOptions h;
    h.url = server.Url();
    h.people = people;
    h.idlePeople = idle;
    h.timeScale = kScale;
    h.seed = seed;
    h.timeoutSeconds = 60;
    return h;
  }
  // Every remaining device wrote the same log, and it is a finished match.
  static void ExpectIdenticalLogs(const MatchHarness& h) {
    const std::vector<std::string> logs = h.RemainingLogs();
    ASSERT_FALSE(logs.empty());
    for (std::size_t i = 1; i < logs.size(); ++i) EXPECT_EQ(logs[i], logs[0]) << "device " << i;
    EXPECT_NE(logs[0].find("\"event\":\"match\""), std::string::npos) << logs[0];
  }
  TestServer server{FastService()};
};

TEST_F(OnlineMatchTest, TwoPeopleAndTwoComputers) {
  MatchHarness h(Options(2, 0, 7));
  ASSERT_TRUE(h.Run()) << h.Error();
  ExpectIdenticalLogs(h);
  if (const char* dump = std::getenv("DUMP_LOG")) {
    FILE* f = std::fopen(dump, "w");
    std::fputs(h.RemainingLogs()[0].c_str(), f);
    std::fclose(f);
  }
}

}  // namespace
}  // namespace online
