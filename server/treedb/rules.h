// Access rules of the tree database, loaded from a JSON rules file (docs/database.md describes
// the format; rules.json beside this file is the one the server ships with). Each entry names a
// path pattern whose `$name` segments match any key, with conditions:
//   "read", "write"  granted on the node and everything below it;
//   "create"         a write of the node itself while it does not exist yet;
//   "increment"      an increment of the node itself, by "incrementBy" when that is given;
//   "value"          the written value must equal this (only "auth.uid");
//   "fields"         members the written object must have: "auth.uid", "auth.email" or
//                    "data:<path>" (the stored value at path; "$auth.uid" and the pattern's
//                    variables are substituted).
// A condition is one of "true", "false", "auth != null", "auth.uid == $name" or
// "auth.uid == creator" (the user who created the row of the node, see storage.h).
// Everything that no rule grants is refused.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/treedb/path.h"

namespace server::treedb {

// The signed-in user of a request; an empty uid is nobody.
struct Auth {
  std::string uid;
  std::string email;
  std::string name;
  bool SignedIn() const { return !uid.empty(); }
};

struct Condition {
  enum class Kind { kFalse, kTrue, kSignedIn, kUidEqualsVar, kUidIsCreator };
  Kind kind = Kind::kFalse;
  std::string var;  // for kUidEqualsVar, without the '$'
};

struct FieldCheck {
  enum class Source { kAuthUid, kAuthEmail, kData };
  std::string field;
  Source source = Source::kAuthUid;
  std::string dataPath;  // for kData, with variables still in it
};

struct Rule {
  Path pattern;
  std::optional<Condition> read, write, create, increment;
  std::optional<Json> incrementBy;
  bool valueIsAuthUid = false;
  std::vector<FieldCheck> fields;
};

// What a rule check may need to know about the stored data; looked up only when needed.
struct DataAccess {
  std::function<bool(const Path&)> exists;
  std::function<std::string(const Path&)> creator;
  std::function<Json(const Path&)> value;
};

enum class Operation { kRead, kSet, kIncrement };

class Rules {
 public:
  // False with an error for an unknown key or condition.
  static bool Parse(const std::string& text, Rules* rules, std::string* error);
  // The rules the server ships with.
  static const Rules& Default();
  static const std::string& DefaultText();

  // True when a rule of exactly this path checks the written value.
  bool ChecksValueAt(const Path& path) const;

  // newValue is the value to be stored at path (null for a delete); delta for increments.
  bool Allowed(Operation op, const Path& path, const Auth& auth, const Json& newValue,
               const Json& delta, const DataAccess& data) const;

 private:
  std::vector<Rule> rules_;
};

}  // namespace server::treedb
