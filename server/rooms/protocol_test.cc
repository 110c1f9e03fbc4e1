#include "server/rooms/protocol.h"

#include <gtest/gtest.h>

namespace server::rooms {
namespace {

// One row of the frame table: the text to parse and the expected outcome. Accepted rows leave the
// code value-initialised, and the loop ignores it for them.
struct Case {
  const char* frame;
  bool ok;
  ErrorCode code;  // when not ok
};

TEST(RoomProtocol, AcceptsAndRefusesFrames) {
  const Case cases[] = {
      {R"({"op":"hello","version":"1.0.0","nickname":"Asha"})", true, {}},
      {R"({"op":"hello","version":"1.0.0"})", false, ErrorCode::kMalformed},
      {R"({"op":"hello","version":"1.0.0","nickname":""})", false, ErrorCode::kBadName},
      {R"({"op":"hello","version":"1.0.0","nickname":"a\u0001b"})", false, ErrorCode::kBadName},
      {R"({"op":"hello","version":"1.0.0","nickname":"nel\u0085x"})", false, ErrorCode::kBadName},
      {R"({"op":"ping","t":1.5})", true, {}},
      {R"({"op":"ping","t":"x"})", false, ErrorCode::kMalformed},
      {R"([1,2])", false, ErrorCode::kMalformed},
      {R"({"op":1})", false, ErrorCode::kMalformed},
      {R"({"op":"dance"})", false, ErrorCode::kMalformed},
      {R"({"op":"call","method":"RPC_X","target":"all","args":[1,2.5,true,"s",{"i":[1,2]},[1,"a"]]})",
       true, {}},
      {R"({"op":"call","method":"RPC X","args":[]})", false, ErrorCode::kBadName},
      {R"({"op":"call","args":[]})", false, ErrorCode::kMalformed},
      {R"({"op":"call","method":7,"args":[]})", false, ErrorCode::kMalformed},
      {R"({"op":"call","method":"RPC_X","target":"others"})", false, ErrorCode::kMalformed},
      {R"({"op":"call","method":"RPC_X","args":[4294967296]})", false, ErrorCode::kMalformed},
      {R"({"op":"call","method":"RPC_X","args":[{"a":1}]})", false, ErrorCode::kMalformed},
      {R"({"op":"call","method":"RPC_X","args":[{"i":[1.5]}]})", false, ErrorCode::kMalformed},
      // Each argument nests like a property value; the list of arguments is no level.
      {R"({"op":"call","method":"RPC_X","args":[[[[[1]]]]]})", true, {}},
      {R"({"op":"call","method":"RPC_X","args":[[[[[[1]]]]]]})", false, ErrorCode::kMalformed},
      {R"({"op":"call","method":"RPC_X","args":{}})", false, ErrorCode::kMalformed},
      {R"({"op":"createRoom","name":"Dorir29500","maxPlayers":4,"props":{"Dorir29":"Dorir29500"},"lobbyProps":["Dorir29"]})",
       true, {}},
      {R"({"op":"createRoom","name":"r","maxPlayers":5})", false, ErrorCode::kMalformed},
      {R"({"op":"createRoom","name":"r","props":{"bad key":1}})", false, ErrorCode::kBadName},
      {R"({"op":"createRoom","name":"r","visible":"yes"})", false, ErrorCode::kMalformed},
      {R"({"op":"createRoom","name":"Room\u009f"})", false, ErrorCode::kBadName},
      {R"({"op":"joinRoom"})", false, ErrorCode::kMalformed},
      {R"({"op":"joinRoom","name":"r","claim":"9f2c01ab"})", true, {}},
      {R"({"op":"joinRoom","name":"r","claim":7})", false, ErrorCode::kMalformed},
      {R"({"op":"joinRoom","name":"r","claim":"a b"})", false, ErrorCode::kMalformed},
      {R"({"op":"joinRoom","name":"r","claim":""})", false, ErrorCode::kMalformed},
      {R"({"op":"joinRoom","name":"\u0080"})", false, ErrorCode::kBadName},
      {R"({"op":"setMaster","actor":2})", true, {}},
      {R"({"op":"setMaster","actor":"2"})", false, ErrorCode::kMalformed},
      // A named actor is ignored: players write their own properties.
      {R"({"op":"setPlayerProps","props":{"SeatIndex":1},"actor":3})", true, {}},
      {R"({"op":"setRoomProps","props":{"Timer":12.5},"open":false})", true, {}},
      {R"({"op":"keepAlive","seconds":-1})", false, ErrorCode::kMalformed},
      {"not json", false, ErrorCode::kMalformed},
      {"{\"op\":\"hello\",\"version\":\"1\",\"nickname\":\"\xff\"}", false, ErrorCode::kMalformed},
  };
  Limits limits;
  for (const auto& c : cases) {
    Command cmd;
    ParseError error;
    bool ok = ParseCommand(c.frame, limits, &cmd, &error);
    EXPECT_EQ(ok, c.ok) << c.frame << " -> " << error.message;
    if (!ok && !c.ok) {
      EXPECT_EQ(error.code, c.code) << c.frame;
    }
  }
}

TEST(RoomProtocol, LimitsSizeAndPropertyCount) {
  Limits limits;
  limits.maxMessageBytes = 64;
  limits.maxProperties = 2;
  Command cmd;
  ParseError error;
  // The JSON itself takes 19 bytes; 100 trailing spaces bring it to 119, over the limit of 64, so
  // the refusal comes from the size and not from the content.
  std::string big = R"({"op":"ping","t":1})" + std::string(100, ' ');
  EXPECT_FALSE(ParseCommand(big, limits, &cmd, &error));
  EXPECT_EQ(error.code, ErrorCode::kTooLarge);
  // At 51 bytes this frame fits the 64-byte limit, so it gets as far as the property count, where
  // 3 exceeds 2.
  EXPECT_FALSE(ParseCommand(R"({"op":"setPlayerProps","props":{"a":1,"b":2,"c":3}})", limits,
                            &cmd, &error));
  EXPECT_EQ(error.code, ErrorCode::kTooManyProperties);
}

TEST(RoomProtocol, KeepsIntsDoublesAndArraysApart) {
  Command cmd;
  ParseError error;
  ASSERT_TRUE(ParseCommand(R"({"op":"call","method":"M","args":[2,2.0,{"i":[]},[]]})", Limits{},
                           &cmd, &error));
  // Comparing the text catches a change of type that comparing numbers would hide: 2 and 2.0 are
  // equal as JSON numbers but print differently.
  EXPECT_EQ(cmd.args.dump(), R"([2,2.0,{"i":[]},[]])");
}

TEST(RoomProtocol, ValidatesNames) {
  EXPECT_TRUE(ValidText("Dorir29 \xe0\xa4\x95", 64));
  EXPECT_FALSE(ValidText("tab\there", 64));
  EXPECT_FALSE(ValidText("\xe0\xa4", 64));  // cut short
  EXPECT_FALSE(ValidText("nel\xc2\x85x", 64));  // a C1 control character
  EXPECT_FALSE(ValidText("a\xc0\x80", 64));  // NUL in an overlong form
  EXPECT_FALSE(ValidText("\xed\xa0\x80", 64));  // a lone surrogate
  EXPECT_FALSE(ValidText(std::string(65, 'a'), 64));
  EXPECT_TRUE(ValidKey("RPC_UseThisCard", 64));
  EXPECT_FALSE(ValidKey("a\"b", 64));
}

}  // namespace
}  // namespace server::rooms
