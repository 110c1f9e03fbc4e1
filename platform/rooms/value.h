// A value of a room property or remote-call argument, kept with its exact kind so that an int,
// a double, a bool, a string, an int array and a mixed array each come back as what was sent
// (a double 2.0 stays a double).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform::rooms {

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kDouble, kString, kIntArray, kArray };

  Value() = default;
  Value(bool b) : kind_(Kind::kBool), b_(b) {}  // NOLINT: values are written inline
  Value(int i) : kind_(Kind::kInt), i_(i) {}    // NOLINT
  Value(double d) : kind_(Kind::kDouble), d_(d) {}  // NOLINT
  Value(const char* s) : kind_(Kind::kString), s_(s) {}  // NOLINT
  Value(std::string s) : kind_(Kind::kString), s_(std::move(s)) {}  // NOLINT
  Value(std::vector<int> ints) : kind_(Kind::kIntArray), ints_(std::move(ints)) {}  // NOLINT
  static Value Array(std::vector<Value> items) {
    Value v;
    v.kind_ = Kind::kArray;
    v.items_ = std::move(items);
    return v;
  }

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // The As* readers return the kind's zero value for another kind.
  bool AsBool() const { return kind_ == Kind::kBool && b_; }
  int AsInt() const { return kind_ == Kind::kInt ? i_ : 0; }
  double AsDouble() const { return kind_ == Kind::kDouble ? d_ : kind_ == Kind::kInt ? i_ : 0.0; }
  const std::string& AsString() const { return s_; }
  const std::vector<int>& AsIntArray() const { return ints_; }
  const std::vector<Value>& AsArray() const { return items_; }

  bool operator==(const Value& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
      case Kind::kNull: return true;
      case Kind::kBool: return b_ == o.b_;
      case Kind::kInt: return i_ == o.i_;
      case Kind::kDouble: return d_ == o.d_;
      case Kind::kString: return s_ == o.s_;
      case Kind::kIntArray: return ints_ == o.ints_;
      case Kind::kArray: return items_ == o.items_;
    }
    return false;
  }
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  Kind kind_ = Kind::kNull;
  bool b_ = false;
  int i_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<int> ints_;
  std::vector<Value> items_;
};

using Properties = std::map<std::string, Value>;

// The wire text of a value, for logs and tests.
std::string ToText(const Value& v);

}  // namespace platform::rooms
