// dorir29 as a person sees it: a whole scripted match played through the window on a private
// X server, against the simulator's reading of the same scenario.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/sdl/test_display.h"
#include "shell/match_script.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

struct Result {
  int exitCode;
  std::string out, err;
};

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("dorir29_desktop_" +
                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  fs::create_directories(dir);
  return dir / name;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result Start(const std::string& program, const std::string& args) {
  const char* bin = std::getenv("DORIR29_BIN");
  const fs::path out = Scratch("out.txt"), err = Scratch("err.txt");
  const std::string cmd = "XDG_CONFIG_HOME=" + Scratch("config").string() +
                          " SDL_AUDIODRIVER=dummy DORIR29_LOG=warn " +
                          std::string(bin ? bin : "build/bin") + "/" + program + " " + args + " >" +
                          out.string() + " 2>" + err.string() + " </dev/null";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

fs::path Write(const std::string& name, const std::string& text) {
  const fs::path p = Scratch(name);
  std::ofstream(p) << text;
  return p;
}

// Not blank: many colours, and light and dark parts.
void ExpectAPicture(const fs::path& png, int w, int h) {
  SDL_Surface* raw = IMG_Load(png.string().c_str());
  ASSERT_NE(raw, nullptr) << png << ": " << IMG_GetError();
  SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(raw);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, w);
  EXPECT_EQ(s->h, h);
  std::set<std::uint32_t> colours;
  int darkest = 255, lightest = 0;
  const auto* p = static_cast<const std::uint8_t*>(s->pixels);
  for (int y = 0; y < s->h; y += 3) {
    for (int x = 0; x < s->w; x += 3) {
      const std::uint8_t* q = p + y * s->pitch + x * 4;
      colours.insert((q[0] >> 3) << 10 | (q[1] >> 3) << 5 | (q[2] >> 3));
      const int l = (q[0] * 3 + q[1] * 6 + q[2]) / 10;
      darkest = std::min(darkest, l);
      lightest = std::max(lightest, l);
    }
  }
  SDL_FreeSurface(s);
  EXPECT_GT(colours.size(), 60u) << png;
  EXPECT_GT(lightest - darkest, 150) << png;
}

TEST(DesktopTest, ScriptedMatchInTheWindowReachesItsResultWithTheSimulatorsLog) {
  ASSERT_TRUE(platform::sdl::testing::TestDisplay::Ensure());
  const std::vector<ScriptMark> marks = {{"auction", "bid", 1, "", 1},
                                         {"play", "card", 3, "", 1},
                                         {"round-result", "card", 8, "round", 2.3},
                                         {"result", "end", 1, "", 1}};
  const fs::path script = Write("match.json", MakeMatchScript(5, 0, 7, 0, marks));
  const Result sim = Start("dorir29-sim", "--scenario " + script.string());
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  ASSERT_NE(sim.out.find("\"event\":\"match\""), std::string::npos);
  const fs::path shots = Scratch("shots"), log = Scratch("desktop.log");
  const Result desk = Start("dorir29", "--script " + script.string() + " --screenshots " +
                                        shots.string() + " --log " + log.string() +
                                        " --speed 60 --size 1280x720");
  ASSERT_EQ(desk.exitCode, 0) << desk.err;
  EXPECT_EQ(Slurp(log), sim.out);
  for (const char* name : {"auction", "play", "round-result", "result"}) {
    SCOPED_TRACE(name);
    ExpectAPicture(shots / (std::string(name) + ".png"), 1280, 720);
  }
  // The window's log passes the rules' check like any other.
  const Result check = Start("dorir29-sim", "--check " + log.string());
  EXPECT_EQ(check.exitCode, 0) << check.err;
}

TEST(DesktopTest, ARoundsLimitEndsTheRunAsTheSimulatorDoesEvenWithDamagedSettings) {
  ASSERT_TRUE(platform::sdl::testing::TestDisplay::Ensure());
  // The device settings are not JSON: the game starts with defaults, keeps the file aside and
  // says so.
  const fs::path settings = Scratch("config") / "dorir29" / "settings.json";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "{\"SFX\": 0, oops";
  const fs::path script = Write("round.json", MakeMatchScript(11, 2, 3, 1));
  const Result sim = Start("dorir29-sim", "--scenario " + script.string());
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const fs::path log = Scratch("desktop.log");
  const Result desk = Start("dorir29", "--script " + script.string() + " --log " + log.string() +
                                        " --speed 60 --size 960x540");
  ASSERT_EQ(desk.exitCode, 0) << desk.err;
  EXPECT_EQ(Slurp(log), sim.out);
  EXPECT_NE(sim.out.find("\"reason\":\"rounds\""), std::string::npos);
  EXPECT_EQ(Slurp(settings.string() + ".bad"), "{\"SFX\": 0, oops");
  EXPECT_NE(desk.err.find("not valid JSON"), std::string::npos) << desk.err;
}

TEST(DesktopTest, BadScriptsGetOneLineAndExitCode2) {
  ASSERT_TRUE(platform::sdl::testing::TestDisplay::Ensure());
  struct Case {
    std::string text;
    std::string says;
  };
  const Case cases[] = {
      {"not json", "scenario is not valid JSON"},
      {R"({"dealer":0,"seats":["script","bot","bot","bot"],"script":[{"card":"JS"}]})",
       "does not answer the bid question asked of seat 0"},
      {R"({"dealer":3,"seats":["bot","script","bot","bot"],"script":[{"pass":true}]})",
       "the window plays seat 0 only"},
  };
  for (const Case& c : cases) {
    const Result r = Start("dorir29", "--script " + Write("bad.json", c.text).string() + " --speed 60");
    EXPECT_EQ(r.exitCode, 2) << c.text << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace shell
