// libFuzzer entry: any byte stream, read in any slicing, yields messages within the size limit
// or an error, never a crash or a read past what was received.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "server/http/ws_frames.h"

namespace {

struct Checker : server::http::WsFrameReader::Handler {
  std::size_t limit;
  bool closed = false;
  explicit Checker(std::size_t l) : limit(l) {}
  void OnWsMessage(std::uint8_t, std::string_view body) override {
    if (body.size() > limit || closed) __builtin_trap();
  }
  bool OnWsControl(std::uint8_t opcode, std::string_view body) override {
    if (body.size() > 125 || closed) __builtin_trap();
    closed = opcode == server::http::kWsClose;
    return !closed;
  }
  void OnWsError(std::uint16_t code, std::string) override {
    if (code != server::http::kWsProtocolError && code != server::http::kWsTooBig) {
      __builtin_trap();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the size limit, the second the read sizes.
  std::size_t limit = std::size_t{1} << (data[0] % 18);
  std::size_t step = 1 + data[1] % 64;
  data += 2;
  size -= 2;
  server::http::WsFrameReader reader(limit);
  Checker checker(limit);
  std::size_t pos = 0;
  while (pos < size) {
    auto space = reader.Space();
    if (space.empty()) __builtin_trap();
    std::size_t n = std::min({step, space.size(), size - pos});
    std::memcpy(space.data(), data + pos, n);
    pos += n;
    if (!reader.Commit(n, checker)) break;
  }
  return 0;
}
