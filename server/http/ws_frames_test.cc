/*
 * Checks the frame reader by feeding it hand-built client frames and comparing the handler calls,
 * recorded as strings, with the expected ones. Frame() builds valid or deliberately broken frames,
 * Feed() runs the Space() and Commit() loop over a stream in slices of a given size, and Recorder
 * turns each callback into one event. Each test thus compares plain lists, whatever the slicing.
 */
#include "server/http/ws_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace server::http {
namespace {

// A client frame, masked as clients must.
std::string Frame(std::uint8_t opcode, const std::string& payload, bool fin = true,
                  bool masked = true, std::uint8_t rsv = 0) {
  // The length takes the shortest of three forms: 5 fits the second byte, 300 becomes 126 and two
  // bytes, 70000 becomes 127 and eight bytes.
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | rsv | opcode));
  std::uint8_t maskBit = masked ? 0x80 : 0;
  std::size_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(maskBit | n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(maskBit | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(maskBit | 127));
    // Highest byte first: 70000 is 0x11170, so the last three bytes are 0x01 0x11 0x70 and the
    // five before them are zero.
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (masked) f.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < n; ++i) {
    f.push_back(masked ? static_cast<char>(payload[i] ^ key[i & 3]) : payload[i]);
  }
  return f;
}

// Copies every body into its event, because the views point into storage that the reader reuses.
// Only a close returns false, which stops the reader.
struct Recorder : WsFrameReader::Handler {
  std::vector<std::string> events;
  void OnWsMessage(std::uint8_t opcode, std::string_view body) override {
    events.push_back("msg " + std::to_string(opcode) + " " + std::string(body));
  }
  bool OnWsControl(std::uint8_t opcode, std::string_view body) override {
    events.push_back("ctl " + std::to_string(opcode) + " " + std::string(body));
    return opcode != kWsClose;
  }
  void OnWsError(std::uint16_t code, std::string reason) override {
    events.push_back("err " + std::to_string(code) + " " + reason);
  }
};

// Feeds the stream in slices of `step` bytes, as reads of any size would deliver it.
std::vector<std::string> Feed(const std::string& stream, std::size_t step,
                              std::size_t maxMessage = 100000) {
  WsFrameReader reader(maxMessage);
  Recorder r;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    auto space = reader.Space();
    EXPECT_FALSE(space.empty());
    // The free space bounds a read too, so a step as long as the stream may still take several
    // rounds.
    std::size_t n = std::min({step, space.size(), stream.size() - pos});
    std::memcpy(space.data(), stream.data() + pos, n);
    pos += n;
    if (!reader.Commit(n, r)) break;
  }
  return r.events;
}

TEST(WsFrameReader, SameMessagesWhateverTheReadSizes) {
  // The ends differ from the middle, so a lost or shifted byte at either end shows up in the
  // comparison.
  std::string big(70000, 'x');
  big[0] = 'a';
  big.back() = 'z';
  std::string medium(300, 'm');
  // The ping sits between fragments, so its event must come before the joined message, which keeps
  // the text opcode of its first fragment.
  std::string stream = Frame(kWsText, "hello") + Frame(kWsText, "frag", false) +
                       Frame(kWsPing, "p") + Frame(kWsContinuation, "men", false) +
                       Frame(kWsContinuation, "ted") + Frame(kWsText, medium) +
                       Frame(kWsBinary, "bin") + Frame(kWsText, big) + Frame(kWsText, "") +
                       Frame(kWsPong, "");
  std::vector<std::string> expected = {
      "msg 1 hello", "ctl 9 p", "msg 1 fragmented", "msg 1 " + medium, "msg 2 bin",
      "msg 1 " + big, "msg 1 ", "ctl 10 "};
  // One-byte reads split every header and mask key; the longest step puts many frames into one
  // Commit().
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096},
                           stream.size()}) {
    EXPECT_EQ(Feed(stream, step), expected) << "reads of " << step << " bytes";
  }
}

TEST(WsFrameReader, ProtocolErrorsAndLimitsStopReading) {
  struct Case {
    const char* name;
    std::string stream;
    std::string event;
  };
  // A final text frame with the mask bit and length marker 127, then a length of 2^63 - 1 and a
  // mask key. The reader must refuse it from these 14 bytes, with no payload present.
  std::string hugeLength = "\x81\xff";
  hugeLength += std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8) + "abcd";
  // With the limit of 100 passed below, 101 bytes is just over, while two fragments of 60 each fit
  // alone but reach 120 together.
  const Case cases[] = {
      {"unmasked", Frame(kWsText, "x", true, false), "err 1002 protocol error"},
      {"reserved bit", Frame(kWsText, "x", true, true, 0x40), "err 1002 protocol error"},
      {"fragmented control", Frame(kWsPing, "x", false), "err 1002 protocol error"},
      {"long control", Frame(kWsPing, std::string(126, 'p')), "err 1002 protocol error"},
      {"unknown opcode", Frame(0x3, "x"), "err 1002 protocol error"},
      {"unknown control", Frame(0xB, "x"), "err 1002 protocol error"},
      {"continuation first", Frame(kWsContinuation, "x"), "err 1002 protocol error"},
      {"new message inside one", Frame(kWsText, "a", false) + Frame(kWsText, "b"),
       "err 1002 protocol error"},
      {"too big", Frame(kWsText, std::string(101, 'x')), "err 1009 message too big"},
      {"too big in pieces",
       Frame(kWsText, std::string(60, 'x'), false) + Frame(kWsContinuation, std::string(60, 'y')),
       "err 1009 message too big"},
      {"64-bit length", hugeLength, "err 1009 message too big"},
  };
  for (const auto& c : cases) {
    // The second step ends the first read exactly where the faulty stream ends, so the trailing
    // frame would need another read.
    for (std::size_t step : {std::size_t{1}, c.stream.size()}) {
      // Whatever follows the fault is never read.
      auto events = Feed(c.stream + Frame(kWsText, "after"), step, 100);
      // Fatal, since back() on an empty vector is undefined.
      ASSERT_FALSE(events.empty()) << c.name;
      EXPECT_EQ(events.back(), c.event) << c.name << ", reads of " << step;
      EXPECT_EQ(std::count(events.begin(), events.end(), "msg 1 after"), 0) << c.name;
    }
  }
}

TEST(WsFrameReader, NothingIsReadAfterAClose) {
  // The close body is 0x03e8, code 1000 in two raw bytes.
  std::string stream = Frame(kWsText, "one") + Frame(kWsClose, std::string("\x03\xe8", 2)) +
                       Frame(kWsText, "two");
  // In a single read, "two" is already buffered when the close is parsed, so the parsing loop
  // itself has to stop.
  auto events = Feed(stream, stream.size());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "msg 1 one");
  // Compares the opcode only, as the raw code bytes follow it.
  EXPECT_EQ(events[1].substr(0, 5), "ctl 8");
}

}  // namespace
}  // namespace server::http
