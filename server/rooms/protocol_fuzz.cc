// libFuzzer entry: every byte string must parse or be refused with an error, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/rooms/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  server::rooms::Limits limits;
  server::rooms::Command cmd;
  server::rooms::ParseError error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (server::rooms::ParseCommand(text, limits, &cmd, &error)) {
    // What the server does next with a valid command: dump its values.
    (void)cmd.args.dump();
    (void)cmd.props.dump();
  } else {
    (void)server::rooms::ErrorEvent(error.code, error.message, error.op);
  }
  return 0;
}
