/*
 * Turns bytes received in slices of any size into messages, control frames and errors. The caller
 * writes into the span from Space() and reports the count to Commit(), which passes each whole
 * frame to the handler and moves an unfinished one to the front of the buffer. Both calls may move
 * or reallocate the buffer, so a span or body must not be kept past the next call. Once stopped_
 * is set, nothing clears it.
 */
#include "server/http/ws_frames.h"

#include <algorithm>
#include <cstring>

namespace server::http {
namespace {

constexpr std::size_t kInitialBuffer = 4096;

}  // namespace

WsFrameReader::WsFrameReader(std::size_t maxMessageBytes)
    : maxMessage_(maxMessageBytes), buffer_(kInitialBuffer) {}

std::span<char> WsFrameReader::Space() {
  if (length_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  return {buffer_.data() + length_, buffer_.size() - length_};
}

bool WsFrameReader::Commit(std::size_t n, Handler& handler) {
  if (stopped_) return false;
  length_ += std::min(n, buffer_.size() - length_);
  std::size_t used = ParseFrames(handler);
  if (used > 0) {
    std::memmove(buffer_.data(), buffer_.data() + used, length_ - used);
    length_ -= used;
  }
  if (length_ == 0 && buffer_.size() > kInitialBuffer) {
    // Done only when the buffer is empty, since shrinking would cut off bytes of an unfinished
    // frame.
    buffer_.resize(kInitialBuffer);  // a large message has passed
    buffer_.shrink_to_fit();
  }
  return !stopped_;
}

std::size_t WsFrameReader::ParseFrames(Handler& handler) {
  auto* data = reinterpret_cast<unsigned char*>(buffer_.data());
  std::size_t pos = 0;
  auto fail = [&](std::uint16_t code, const char* reason) {
    stopped_ = true;
    handler.OnWsError(code, reason);
  };
  while (!stopped_ && length_ - pos >= 2) {
    const unsigned char* h = data + pos;
    std::size_t available = length_ - pos;
    bool fin = (h[0] & 0x80) != 0;
    std::uint8_t opcode = h[0] & 0x0f;
    bool masked = (h[1] & 0x80) != 0;
    std::uint64_t length = h[1] & 0x7f;
    std::size_t headerSize = 2;
    if (length == 126) headerSize = 4;
    if (length == 127) headerSize = 10;
    headerSize += 4;  // the mask key
    // Tested on two bytes alone: headerSize counts a mask key, so an empty unmasked frame would
    // otherwise wait for four bytes that may not come.
    if ((h[0] & 0x70) != 0 || !masked) {
      fail(kWsProtocolError, "protocol error");
      break;
    }
    if (available < headerSize) break;
    if (length == 126) {
      // Big-endian: 0x01 0x2c gives 256 + 44 = 300.
      length = (std::uint64_t{h[2]} << 8) | h[3];
    } else if (length == 127) {
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | h[2 + i];
    }
    bool control = (opcode & 0x8) != 0;
    if (control) {
      // inMessage_ plays no part here, so a ping may arrive between two fragments.
      if (!fin || length > 125 || (opcode != kWsClose && opcode != kWsPing && opcode != kWsPong)) {
        fail(kWsProtocolError, "protocol error");
        break;
      }
    } else {
      bool continuation = opcode == kWsContinuation;
      if ((continuation && !inMessage_) || (!continuation && inMessage_) ||
          (!continuation && opcode != kWsText && opcode != kWsBinary)) {
        fail(kWsProtocolError, "protocol error");
        break;
      }
      // The first test keeps the sum in the second from wrapping on a huge 64-bit length. Both run
      // before the buffer grows to fit the frame.
      if (length > maxMessage_ || fragments_.size() + length > maxMessage_) {
        fail(kWsTooBig, "message too big");
        break;
      }
    }
    std::size_t frameSize = headerSize + static_cast<std::size_t>(length);
    if (available < frameSize) {
      // Room for the whole frame once the caller has moved it to the front.
      if (buffer_.size() < frameSize) {
        buffer_.resize(frameSize);
        data = reinterpret_cast<unsigned char*>(buffer_.data());
      }
      break;
    }
    unsigned char* payload = data + pos + headerSize;
    const unsigned char* mask = payload - 4;
    // Unmasks in place, and only once the frame is whole; a partial frame stays untouched and is
    // parsed again from its header.
    for (std::size_t i = 0; i < length; ++i) payload[i] ^= mask[i & 3];
    std::string_view body(reinterpret_cast<const char*>(payload),
                          static_cast<std::size_t>(length));
    pos += frameSize;
    if (control) {
      if (!handler.OnWsControl(opcode, body)) stopped_ = true;
      continue;
    }
    // A continuation carries opcode 0, so the first fragment's opcode is kept for the joined
    // message.
    if (opcode != kWsContinuation) messageOpcode_ = opcode;
    if (fin && !inMessage_) {
      handler.OnWsMessage(messageOpcode_, body);
    } else {
      inMessage_ = true;
      fragments_.append(body);
      if (fin) {
        inMessage_ = false;
        handler.OnWsMessage(messageOpcode_, fragments_);
        // Cleared after the call, because the handler's view points into fragments_.
        fragments_.clear();
      }
    }
  }
  return pos;
}

}  // namespace server::http
