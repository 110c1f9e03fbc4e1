// JSON form of values on the room service's wire (see docs/protocol.md). Private to the client.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/rooms/value.h"

namespace platform::rooms {

// False when the value cannot be sent (a double that is not finite).
bool ToJson(const Value& v, nlohmann::json* out);
bool ToJson(const Properties& props, nlohmann::json* out);
Value FromJson(const nlohmann::json& j);
Properties PropertiesFromJson(const nlohmann::json& j);

}  // namespace platform::rooms
