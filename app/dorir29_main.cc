// dorir29: the desktop game. Opens the practice table (scene 2) in a window.
//   --scene N --language 0|1 --seed S --size WxH
//   --script FILE [--screenshots DIR] [--log FILE] [--speed K]   a scenario played in the window
//   --benchmark-frames N                                          frame figures of the deal
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "shell/desktop_app.h"

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  CLI::App cli{"dorir29: the card game 29"};
  shell::DesktopOptions o;
  std::string size;
  cli.add_option("--scene", o.scene, "scene by build index (2: the practice table)");
  cli.add_option("--language", o.language, "0 English, 1 Hindi")->check(CLI::Range(0, 1));
  cli.add_option("--seed", o.seed, "seed of the practice match");
  cli.add_option("--script", o.script, "play a scenario (dorir29-sim's format) in the window");
  cli.add_option("--screenshots", o.screenshots, "where the script's screenshots go");
  cli.add_option("--log", o.log, "write the scripted match's event log here");
  cli.add_option("--speed", o.speed, "play a script this many times faster")->check(CLI::Range(0.1, 1000.0));
  cli.add_option("--size", size, "window size, e.g. 1280x720");
  cli.add_option("--benchmark-frames", o.benchmarkFrames, "draw this many frames of the deal and print their figures")
      ->check(CLI::Range(1, 100000));
  cli.add_option("--benchmark-matches", o.benchmarkMatches, "play this many computer matches in the window and print the memory after each")
      ->check(CLI::Range(1, 1000));
  cli.add_flag("--fullscreen", o.fullscreen, "start in full screen");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? 0 : 2;
  }
  if (!size.empty()) {
    int w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w < 320 || h < 180 || w > 8192 || h > 8192) {
      std::fprintf(stderr, "--size must be WIDTHxHEIGHT, e.g. 1280x720\n");
      return 2;
    }
    o.width = w;
    o.height = h;
  }
  if (o.seed == 0) o.seed = static_cast<std::uint64_t>(std::time(nullptr));
  o.started = started;
  return shell::RunDesktop(o);
}
