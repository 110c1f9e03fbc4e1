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
  // Every remaining device wrote the same log but for its own seat in the first line, the log
  // is one whole match, and the rules' checker accepts it.
  static void ExpectIdenticalCheckedLogs(const MatchHarness& h) {
    const std::vector<std::string> logs = h.RemainingLogs();
    ASSERT_FALSE(logs.empty());
    const auto body = [](const std::string& log) { return log.substr(log.find('\n') + 1); };
    for (std::size_t i = 0; i < logs.size(); ++i) {
      EXPECT_EQ(body(logs[i]), body(logs[0])) << "device " << i;
      table::LogChecker checker;
      std::size_t start = 0;
      int line = 0;
      while (start < logs[i].size()) {
        const std::size_t end = logs[i].find('\n', start);
        ++line;
        ASSERT_TRUE(checker.Feed(std::string_view(logs[i]).substr(start, end - start)))
            << "device " << i << " line " << line << ": " << checker.Error();
        start = end + 1;
      }
      EXPECT_TRUE(checker.Finish()) << checker.Error();
      EXPECT_EQ(checker.Matches(), 1);
    }
  }
  TestServer server{FastService()};
};

TEST_F(OnlineMatchTest, TwoPeopleAndTwoComputers) {
  MatchHarness h(Options(2, 0, 7));
  ASSERT_TRUE(h.Run()) << h.Error();
  ExpectIdenticalCheckedLogs(h);
  if (const char* dump = std::getenv("DUMP_LOG")) {
    FILE* f = std::fopen(dump, "w");
    std::fputs(h.RemainingLogs()[0].c_str(), f);
    std::fclose(f);
  }
}

}  // namespace
}  // namespace online
