/*
 * Turns property and argument values into JSON for the wire and back. Conversion follows the
 * value's kind and recurses through mixed arrays, so one double that cannot be sent makes the
 * whole value or property map fail. An int array travels wrapped in an object, which lets FromJson
 * tell it from a mixed array.
 */
#include <cmath>

#include "platform/rooms/value.h"
#include "platform/rooms/wire.h"

namespace platform::rooms {

using nlohmann::json;

bool ToJson(const Value& v, json* out) {
  switch (v.GetKind()) {
    case Value::Kind::kNull: *out = nullptr; return true;
    case Value::Kind::kBool: *out = v.AsBool(); return true;
    case Value::Kind::kInt: *out = v.AsInt(); return true;
    case Value::Kind::kDouble:
      // JSON cannot spell NaN or infinity, and the library would dump them as null, so the value
      // is refused instead.
      if (!std::isfinite(v.AsDouble())) return false;
      *out = v.AsDouble();  // a JSON float: written with a fraction or exponent
      return true;
    case Value::Kind::kString: *out = v.AsString(); return true;
    // The ints 1 and 2 become {"i":[1,2]} here, while a mixed array holding them becomes [1,2].
    case Value::Kind::kIntArray: *out = json{{"i", v.AsIntArray()}}; return true;
    case Value::Kind::kArray: {
      json items = json::array();
      for (const auto& item : v.AsArray()) {
        json j;
        if (!ToJson(item, &j)) return false;
        items.push_back(std::move(j));
      }
      *out = std::move(items);
      return true;
    }
  }
  return false;
}

bool ToJson(const Properties& props, json* out) {
  *out = json::object();
  for (const auto& [key, value] : props) {
    json j;
    // On failure *out keeps the keys converted so far, so use it only after true.
    if (!ToJson(value, &j)) return false;
    (*out)[key] = std::move(j);
  }
  return true;
}

Value FromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean: return Value(j.get<bool>());
    // The parser types 5 as unsigned and -5 as integer; both come back as an int.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return Value(j.get<int>());
    case json::value_t::number_float: return Value(j.get<double>());
    case json::value_t::string: return Value(j.get<std::string>());
    case json::value_t::object: {
      std::vector<int> ints;
      // An object without an "i" array gives an empty int array.
      if (auto it = j.find("i"); it != j.end() && it->is_array()) {
        for (const auto& x : *it) {
          if (x.is_number_integer()) ints.push_back(x.get<int>());
        }
      }
      return Value(std::move(ints));
    }
    case json::value_t::array: {
      std::vector<Value> items;
      for (const auto& x : j) items.push_back(FromJson(x));
      return Value::Array(std::move(items));
    }
    default: return Value();
  }
}

Properties PropertiesFromJson(const json& j) {
  Properties p;
  if (!j.is_object()) return p;
  for (auto it = j.begin(); it != j.end(); ++it) p[it.key()] = FromJson(it.value());
  return p;
}

std::string ToText(const Value& v) {
  json j;
  if (!ToJson(v, &j)) return "<not finite>";
  return j.dump();
}

}  // namespace platform::rooms
