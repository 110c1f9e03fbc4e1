// dorir29-sim --online: whole online matches of four in-process devices against a room service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace app {

// A room service of this process on a free loopback port, its clock at the time scale; it
// stops when this goes.
class EmbeddedRoomService {
 public:
  explicit EmbeddedRoomService(double timeScale);
  ~EmbeddedRoomService();
  EmbeddedRoomService(const EmbeddedRoomService&) = delete;
  EmbeddedRoomService& operator=(const EmbeddedRoomService&) = delete;
  std::string Url() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

struct OnlineSimOptions {
  std::string server;         // ws://HOST:PORT/rooms; empty starts one on a free loopback port
  int people = 2;
  int idlePeople = 0;
  std::string dropMasterAt;   // a notice count, "random", or empty for never
  long long matches = 1;
  std::uint64_t seed = 1;
  std::string logDir;         // one log per device per match
  int parallel = 1;           // matches played at once, each on its own thread
  double timeScale = 1000;    // only with a server of the same scale (its own always is)
};

int RunOnlineMatches(const OnlineSimOptions& options);

}  // namespace app
