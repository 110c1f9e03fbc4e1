// Reads the frames of a WebSocket stream from a client: unmasking, fragments, control frames,
// and the protocol errors that end a connection. No I/O of its own, so any byte stream can be
// fed to it in any slicing (the fuzz target does just that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server::http {

enum WsOpcode : std::uint8_t {
  kWsContinuation = 0x0,
  kWsText = 0x1,
  kWsBinary = 0x2,
  kWsClose = 0x8,
  kWsPing = 0x9,
  kWsPong = 0xA,
};

enum WsCloseCode : std::uint16_t {
  kWsNormal = 1000,
  kWsProtocolError = 1002,
  kWsTooBig = 1009,
};

class WsFrameReader {
 public:
  class Handler {
   public:
    // A whole data message (its fragments joined).
    virtual void OnWsMessage(std::uint8_t opcode, std::string_view body) = 0;
    // A ping, pong or close. Returning false stops reading (after a close).
    virtual bool OnWsControl(std::uint8_t opcode, std::string_view body) = 0;
    // The stream broke the protocol or a limit; nothing more is read.
    virtual void OnWsError(std::uint16_t code, std::string reason) = 0;

   protected:
    virtual ~Handler() = default;
  };

  explicit WsFrameReader(std::size_t maxMessageBytes);

  // Where the next read should land; never empty while reading goes on.
  std::span<char> Space();
  // Takes the n bytes just read into Space() and hands every whole frame to the handler.
  // Returns false once reading has stopped (an error, or the handler said so).
  bool Commit(std::size_t n, Handler& handler);
  bool Stopped() const { return stopped_; }

 private:
  std::size_t ParseFrames(Handler& handler);

  std::size_t maxMessage_;
  std::vector<char> buffer_;
  std::size_t length_ = 0;
  bool stopped_ = false;
  bool inMessage_ = false;
  std::uint8_t messageOpcode_ = kWsText;
  std::string fragments_;
};

}  // namespace server::http
