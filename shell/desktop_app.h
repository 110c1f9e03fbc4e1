// The desktop client's run: the window, the sound, the device settings, the scene, and the
// frame loop that draws only while something changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace shell {

struct DesktopOptions {
  int scene = 2;
  int language = -1;  // -1: the stored choice
  std::uint64_t seed = 0;
  std::string script, screenshots, log;
  double speed = 1.0;
  int width = 1280, height = 720;
  bool fullscreen = false;
  int benchmarkFrames = 0;
  int benchmarkMatches = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Returns the process's exit code.
int RunDesktop(const DesktopOptions& options);

}  // namespace shell
