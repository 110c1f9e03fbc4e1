// The room service's wire format: JSON text frames. A client sends one command object per
// frame, {"op": ...}; the server sends event objects {"ev": ...}, one per frame or several in
// one JSON array frame. Every message is listed in docs/protocol.md.
//
// This file is the parser and validator of incoming frames, kept free of sockets and threads so
// that it can be fuzzed directly.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace server::rooms {

// Codes of the "error" event. Values above 0 are ours; clients compare against these.
enum class ErrorCode : int {
  kMalformed = 1,           // not a JSON object, unknown op, missing or mistyped field
  kTooLarge = 2,            // the frame is longer than the message-size limit
  kRateLimited = 3,         // more calls per second than the connection may send
  kHelloFirst = 4,          // a command before "hello"
  kBadVersion = 5,          // another game version; the connection is closed
  kBadName = 6,             // nickname, room name, method or property key too long or bad
  kNotInRoom = 7,           // a room command outside a room
  kAlreadyInRoom = 8,       // create or join while in a room
  kNotMaster = 9,           // a master-only command from another player
  kTooManyProperties = 10,  // properties per room or per player exceeded
  kBadActor = 11,           // no such player in the room
  kTooManyRooms = 12,       // the server holds as many rooms as it may
  kTooManyConnections = 13, // connections from one address; the connection is closed
  kRoomNameTaken = 20,
  kRoomNotFound = 21,
  kRoomFull = 22,
  kRoomClosed = 23,
  kNoMatchFound = 24,       // join random found no room
  kDirectoryUnavailable = 25,  // several nodes: the shared room directory cannot be reached
  kShuttingDown = 30,
};

struct Limits {
  std::size_t maxMessageBytes = 16 * 1024;
  std::size_t maxNameBytes = 64;      // room names
  std::size_t maxNicknameBytes = 64;  // UTF-8 bytes
  std::size_t maxKeyBytes = 64;       // property keys and method names
  std::size_t maxProperties = 32;     // per room and per player
  int maxValueDepth = 4;              // nesting of mixed arrays
  std::size_t maxArrayItems = 256;
  std::size_t maxStringBytes = 4096;

  // Frames up to this size reach the parser, which answers those over maxMessageBytes with
  // an error; longer ones the WebSocket layer refuses by closing the connection (1009).
  std::size_t TransportMessageBytes() const { return maxMessageBytes * 4; }
};

enum class Op {
  kHello,
  kPing,
  kKeepAlive,
  kJoinLobby,
  kLeaveLobby,
  kCreateRoom,
  kJoinRoom,
  kJoinRandom,
  kLeaveRoom,
  kSetMaster,
  kSetRoomProps,
  kSetPlayerProps,
  kCall,
};

enum class Target { kAll, kMaster };

// One validated command. Only the fields of its op are filled.
struct Command {
  Op op = Op::kPing;
  std::string version;      // hello
  std::string nickname;     // hello
  double clientTime = 0;    // ping: echoed back
  double seconds = 0;       // keepAlive
  std::string name;         // createRoom, joinRoom
  std::string claim;        // joinRoom: the seat another node held for this player
  bool visible = true;      // createRoom; setRoomProps when hasVisible
  bool open = true;         // createRoom; setRoomProps when hasOpen
  bool hasVisible = false;
  bool hasOpen = false;
  int maxPlayers = 4;       // createRoom; joinRandom (0: any)
  nlohmann::json props = nlohmann::json::object();  // createRoom, joinRandom, set*Props
  std::vector<std::string> lobbyProps;              // createRoom
  int actor = 0;            // setMaster
  std::string method;       // call
  Target target = Target::kAll;
  nlohmann::json args = nlohmann::json::array();    // call
};

struct ParseError {
  ErrorCode code = ErrorCode::kMalformed;
  std::string message;
  std::string op;  // the op named in the frame, when it could be read
};

// Parses and validates one incoming frame. Never throws.
bool ParseCommand(std::string_view text, const Limits& limits, Command* out, ParseError* error);

// A value of a property or call argument: null, true/false, an integer in the 32-bit range, a
// number with a fraction or exponent (a double), a string, {"i":[integers]} (an int array) or
// a JSON array of values (a mixed array).
bool ValidValue(const nlohmann::json& v, const Limits& limits, int depth, std::string* why);

// The one rule for control characters in names: C0, DEL and C1 (U+0080 to U+009F).
bool IsControlCharacter(char32_t c);
// Nicknames and room names: non-empty valid UTF-8 without control characters.
bool ValidText(std::string_view s, std::size_t maxBytes);
// Method names and property keys: letters, digits and '_', '-', '.'.
bool ValidKey(std::string_view s, std::size_t maxBytes);

std::string_view OpName(Op op);

std::string ErrorEvent(ErrorCode code, std::string_view message, std::string_view op);

}  // namespace server::rooms
