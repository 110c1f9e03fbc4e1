// dorir29-sim --accounts-demo on nothing but the embedded default, as the README shows it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int RunDemo(const std::string& dataHome, const std::string& out) {
  const char* bin = std::getenv("DORIR29_BIN");
  const std::string cmd = "XDG_DATA_HOME=" + dataHome + " XDG_CONFIG_HOME=" + dataHome +
                          "/config " + std::string(bin ? bin : "build/bin") +
                          "/dorir29-sim --accounts-demo >" + out + " 2>&1 </dev/null";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AccountsDemoTest, EveryStepWorksOnTheGamesOwnServicesAndAgainOnTheSameData) {
  char pattern[] = "/tmp/dorir29-demo-test-XXXXXX";
  const std::string home = mkdtemp(pattern);
  for (int run = 0; run < 2; ++run) {
    const std::string out = home + "/out" + std::to_string(run) + ".txt";
    ASSERT_EQ(RunDemo(home, out), 0) << Slurp(out);
    const std::string text = Slurp(out);
    for (const char* step :
         {"the game's own, started here", "signed up: demo-", "record saved: coins 6000",
          "signed out", "reset mail: " , "/outbox/", "password reset", "signed in with the new password",
          "accounts demo: ok"}) {
      EXPECT_NE(text.find(step), std::string::npos) << step << "\n" << text;
    }
  }
  // The data stays where the game keeps it: the database, the port file, two mails.
  EXPECT_TRUE(std::filesystem::exists(home + "/dorir29/tree.db"));
  EXPECT_TRUE(std::filesystem::exists(home + "/dorir29/server.port"));
  int mails = 0;
  for (const auto& e : std::filesystem::directory_iterator(home + "/dorir29/outbox")) {
    mails += e.path().extension() == ".eml";
  }
  EXPECT_EQ(mails, 2);
  std::filesystem::remove_all(home);
}

}  // namespace
