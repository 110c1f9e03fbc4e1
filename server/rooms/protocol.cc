#include "server/rooms/protocol.h"

#include <cmath>
#include <limits>

namespace server::rooms {

using nlohmann::json;

namespace {

struct OpName {
  std::string_view name;
  Op op;
};
// Read in both directions: ParseCommand goes from name to op, OpName from op to name. Names match
// exactly, including case. A new op needs an entry here as well as a case in ParseCommand's
// switch.
constexpr OpName kOps[] = {
    {"hello", Op::kHello},           {"ping", Op::kPing},
    {"keepAlive", Op::kKeepAlive},   {"joinLobby", Op::kJoinLobby},
    {"leaveLobby", Op::kLeaveLobby}, {"createRoom", Op::kCreateRoom},
    {"joinRoom", Op::kJoinRoom},     {"joinRandom", Op::kJoinRandom},
    {"leaveRoom", Op::kLeaveRoom},   {"setMaster", Op::kSetMaster},
    {"setRoomProps", Op::kSetRoomProps}, {"setPlayerProps", Op::kSetPlayerProps},
    {"call", Op::kCall},
};

// Always returns false, so a caller can record the error and leave in one statement. It does not
// touch e->op, which ParseCommand has set by then if the op could be read.
bool Fail(ParseError* e, ErrorCode code, std::string message) {
  e->code = code;
  e->message = std::move(message);
  return false;
}

// The unsigned test must come first, because nlohmann also reports unsigned values as integers.
// Read as int64, 18446744073709551615 would become -1 and pass. A number written as 4.0 is stored
// as a float and is refused.
bool IsInt32(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 2147483647u;
  if (v.is_number_integer()) {
    auto x = v.get<std::int64_t>();
    return x >= std::numeric_limits<std::int32_t>::min() &&
           x <= std::numeric_limits<std::int32_t>::max();
  }
  return false;
}

// Reads an optional string field; false when present with another type.
bool GetString(const json& o, const char* key, std::string* out, bool* present = nullptr) {
  auto it = o.find(key);
  if (present) *present = it != o.end();
  if (it == o.end()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// An absent key is no error: it leaves *out alone and clears *present, so the caller can tell "not
// sent" from false. A value of another type, null included, returns false.
bool GetBool(const json& o, const char* key, bool* out, bool* present) {
  auto it = o.find(key);
  *present = it != o.end();
  if (it == o.end()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

// An absent key succeeds unless required, and *out then keeps the value it had. Callers use that
// for defaults, so they must set *out beforehand.
bool GetInt(const json& o, const char* key, int* out, bool required) {
  auto it = o.find(key);
  if (it == o.end()) return !required;
  if (!IsInt32(*it)) return false;
  *out = it->get<int>();
  return true;
}

// Takes integers and fractions alike. *out is already written when the finite check fails, so use
// it only after a true result.
bool GetNumber(const json& o, const char* key, double* out, bool required) {
  auto it = o.find(key);
  if (it == o.end()) return !required;
  if (!it->is_number()) return false;
  *out = it->get<double>();
  return std::isfinite(*out);
}

// Checks the count first, then each key and value, and stops at the first bad one. Callers move
// the object into the command only after this returns true, so refused properties never reach it.
bool ValidProps(const json& o, const Limits& limits, ParseError* e) {
  if (!o.is_object()) return Fail(e, ErrorCode::kMalformed, "props must be an object");
  if (o.size() > limits.maxProperties) {
    return Fail(e, ErrorCode::kTooManyProperties,
                "at most " + std::to_string(limits.maxProperties) + " properties");
  }
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (!ValidKey(it.key(), limits.maxKeyBytes)) {
      return Fail(e, ErrorCode::kBadName, "bad property key");
    }
    std::string why;
    if (!ValidValue(it.value(), limits, 0, &why)) {
      return Fail(e, ErrorCode::kMalformed, "property " + it.key() + ": " + why);
    }
  }
  return true;
}

}  // namespace

bool IsControlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool ValidText(std::string_view s, std::size_t maxBytes) {
  if (s.empty() || s.size() > maxBytes) return false;
  // UTF-8 check by hand: frames parsed by nlohmann are valid already, but names also come
  // from elsewhere (settings, the command line). Overlong forms and surrogates are refused,
  // so no control character gets past in disguise.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t code = len == 1 ? c : c & (0x7f >> len);
    for (int k = 1; k < len; ++k) {
      unsigned char next = static_cast<unsigned char>(s[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if (code < kLeast[len] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    if (IsControlCharacter(code)) return false;
    i += len;
  }
  return true;
}

bool ValidKey(std::string_view s, std::size_t maxBytes) {
  if (s.empty() || s.size() > maxBytes) return false;
  // Only these characters, so a key never holds a control character either.
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Recurses through mixed arrays, with depth counting the arrays around v; callers start at 0. *why
// is written only on failure, by the innermost value that was refused.
bool ValidValue(const json& v, const Limits& limits, int depth, std::string* why) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::boolean:
      return true;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      if (!IsInt32(v)) {
        *why = "integer out of the 32-bit range";
        return false;
      }
      return true;
    case json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) {
        *why = "number is not finite";
        return false;
      }
      return true;
    case json::value_t::string:
      if (v.get_ref<const std::string&>().size() > limits.maxStringBytes) {
        *why = "string too long";
        return false;
      }
      return true;
    case json::value_t::array:
      // With a limit of 4, arrays at depths 0 to 3 pass: [[[[1]]]] is accepted and a fifth level
      // is refused. This also bounds the recursion.
      if (depth >= limits.maxValueDepth) {
        *why = "arrays nested too deep";
        return false;
      }
      if (v.size() > limits.maxArrayItems) {
        *why = "array too long";
        return false;
      }
      for (const auto& item : v) {
        if (!ValidValue(item, limits, depth + 1, why)) return false;
      }
      return true;
    case json::value_t::object: {
      auto it = v.find("i");
      // The size test refuses extra keys beside "i", so an int array has a single form.
      if (v.size() != 1 || it == v.end() || !it->is_array()) {
        *why = "an object value must be {\"i\":[integers]}";
        return false;
      }
      if (it->size() > limits.maxArrayItems) {
        *why = "array too long";
        return false;
      }
      for (const auto& item : *it) {
        if (!IsInt32(item)) {
          *why = "int array holds a non-integer";
          return false;
        }
      }
      return true;
    }
    default:
      *why = "unsupported value";
      return false;
  }
}

bool ParseCommand(std::string_view text, const Limits& limits, Command* out, ParseError* e) {
  e->op.clear();
  if (text.size() > limits.maxMessageBytes) {
    return Fail(e, ErrorCode::kTooLarge,
                "message longer than " + std::to_string(limits.maxMessageBytes) + " bytes");
  }
  json o = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (o.is_discarded() || !o.is_object()) {
    return Fail(e, ErrorCode::kMalformed, "a command must be a JSON object");
  }
  auto opIt = o.find("op");
  if (opIt == o.end() || !opIt->is_string()) {
    return Fail(e, ErrorCode::kMalformed, "missing \"op\"");
  }
  const std::string& opName = opIt->get_ref<const std::string&>();
  bool known = false;
  for (const auto& entry : kOps) {
    if (entry.name == opName) {
      out->op = entry.op;
      known = true;
      break;
    }
  }
  e->op = opName.size() <= 32 ? opName : opName.substr(0, 32);
  if (!known) return Fail(e, ErrorCode::kMalformed, "unknown op");

  bool present = false;
  switch (out->op) {
    case Op::kHello:
      if (!GetString(o, "version", &out->version, &present) || !present) {
        return Fail(e, ErrorCode::kMalformed, "hello needs \"version\"");
      }
      if (!GetString(o, "nickname", &out->nickname, &present) || !present) {
        return Fail(e, ErrorCode::kMalformed, "hello needs \"nickname\"");
      }
      if (!ValidText(out->nickname, limits.maxNicknameBytes)) {
        return Fail(e, ErrorCode::kBadName,
                    "nickname must be 1 to " + std::to_string(limits.maxNicknameBytes) +
                        " bytes without control characters");
      }
      return true;
    case Op::kPing:
      if (!GetNumber(o, "t", &out->clientTime, false)) {
        return Fail(e, ErrorCode::kMalformed, "ping \"t\" must be a number");
      }
      return true;
    case Op::kKeepAlive:
      if (!GetNumber(o, "seconds", &out->seconds, true) || out->seconds < 0) {
        return Fail(e, ErrorCode::kMalformed, "keepAlive needs \"seconds\" >= 0");
      }
      return true;
    case Op::kJoinLobby:
    case Op::kLeaveLobby:
    case Op::kLeaveRoom:
      return true;
    case Op::kCreateRoom: {
      if (!GetString(o, "name", &out->name, &present) || !present) {
        return Fail(e, ErrorCode::kMalformed, "createRoom needs \"name\"");
      }
      if (!ValidText(out->name, limits.maxNameBytes)) {
        return Fail(e, ErrorCode::kBadName,
                    "room name must be 1 to " + std::to_string(limits.maxNameBytes) +
                        " bytes without control characters");
      }
      if (!GetBool(o, "visible", &out->visible, &out->hasVisible) ||
          !GetBool(o, "open", &out->open, &out->hasOpen)) {
        return Fail(e, ErrorCode::kMalformed, "\"visible\" and \"open\" are true or false");
      }
      if (!GetInt(o, "maxPlayers", &out->maxPlayers, false) || out->maxPlayers < 1 ||
          out->maxPlayers > 4) {
        return Fail(e, ErrorCode::kMalformed, "\"maxPlayers\" is 1 to 4");
      }
      if (auto it = o.find("props"); it != o.end()) {
        if (!ValidProps(*it, limits, e)) return false;
        out->props = std::move(*it);
      }
      if (auto it = o.find("lobbyProps"); it != o.end()) {
        if (!it->is_array() || it->size() > limits.maxProperties) {
          return Fail(e, ErrorCode::kMalformed, "\"lobbyProps\" is a short array of keys");
        }
        for (const auto& k : *it) {
          if (!k.is_string() || !ValidKey(k.get_ref<const std::string&>(), limits.maxKeyBytes)) {
            return Fail(e, ErrorCode::kBadName, "bad lobby property key");
          }
          out->lobbyProps.push_back(k.get<std::string>());
        }
      }
      return true;
    }
    case Op::kJoinRoom:
      if (!GetString(o, "name", &out->name, &present) || !present) {
        return Fail(e, ErrorCode::kMalformed, "joinRoom needs \"name\"");
      }
      if (!ValidText(out->name, limits.maxNameBytes)) {
        return Fail(e, ErrorCode::kBadName, "bad room name");
      }
      if (!GetString(o, "claim", &out->claim, &present) ||
          (present && !ValidKey(out->claim, limits.maxKeyBytes))) {
        return Fail(e, ErrorCode::kMalformed, "\"claim\" is the token of a redirect");
      }
      return true;
    case Op::kJoinRandom:
      out->maxPlayers = 0;
      if (!GetInt(o, "maxPlayers", &out->maxPlayers, false) || out->maxPlayers < 0) {
        return Fail(e, ErrorCode::kMalformed, "\"maxPlayers\" is 0 (any) or more");
      }
      if (auto it = o.find("props"); it != o.end()) {
        if (!ValidProps(*it, limits, e)) return false;
        out->props = std::move(*it);
      }
      return true;
    case Op::kSetMaster:
      if (!GetInt(o, "actor", &out->actor, true)) {
        return Fail(e, ErrorCode::kMalformed, "setMaster needs an integer \"actor\"");
      }
      return true;
    case Op::kSetRoomProps:
      if (!GetBool(o, "visible", &out->visible, &out->hasVisible) ||
          !GetBool(o, "open", &out->open, &out->hasOpen)) {
        return Fail(e, ErrorCode::kMalformed, "\"visible\" and \"open\" are true or false");
      }
      [[fallthrough]];
    case Op::kSetPlayerProps:
      if (auto it = o.find("props"); it != o.end()) {
        if (!ValidProps(*it, limits, e)) return false;
        out->props = std::move(*it);
      } else if (out->op == Op::kSetPlayerProps) {
        return Fail(e, ErrorCode::kMalformed, "setPlayerProps needs \"props\"");
      }
      // A named "actor" is never read: players write only their own properties.
      return true;
    case Op::kCall: {
      if (!GetString(o, "method", &out->method, &present) || !present) {
        return Fail(e, ErrorCode::kMalformed, "call needs a \"method\" name");
      }
      if (!ValidKey(out->method, limits.maxKeyBytes)) {
        return Fail(e, ErrorCode::kBadName,
                    "a method name is 1 to " + std::to_string(limits.maxKeyBytes) +
                        " letters, digits, '_', '-' or '.'");
      }
      std::string target = "all";
      if (!GetString(o, "target", &target)) {
        return Fail(e, ErrorCode::kMalformed, "\"target\" is \"all\" or \"master\"");
      }
      if (target == "all") {
        out->target = Target::kAll;
      } else if (target == "master") {
        out->target = Target::kMaster;
      } else {
        return Fail(e, ErrorCode::kMalformed, "\"target\" is \"all\" or \"master\"");
      }
      if (auto it = o.find("args"); it != o.end()) {
        if (!it->is_array() || it->size() > limits.maxArrayItems) {
          return Fail(e, ErrorCode::kMalformed, "\"args\" is a short array of values");
        }
        // Each argument nests as a property value does: the list itself is no level.
        std::string why;
        for (const auto& arg : *it) {
          if (!ValidValue(arg, limits, 0, &why)) {
            return Fail(e, ErrorCode::kMalformed, "bad \"args\": " + why);
          }
        }
        out->args = std::move(*it);
      } else {
        out->args = json::array();
      }
      return true;
    }
  }
  return Fail(e, ErrorCode::kMalformed, "unknown op");
}

// Returns an empty view for an op that is not in the table. The names are string literals, so the
// view stays valid for the whole run.
std::string_view OpName(Op op) {
  for (const auto& entry : kOps) {
    if (entry.op == op) return entry.name;
  }
  return "";
}

std::string ErrorEvent(ErrorCode code, std::string_view message, std::string_view op) {
  json e = {{"ev", "error"}, {"code", static_cast<int>(code)}, {"message", message}};
  if (!op.empty()) e["op"] = op;
  // The replace handler substitutes invalid UTF-8 where dump would otherwise throw, for example
  // when an op name was cut inside a character.
  return e.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace server::rooms
