/*
 * Turns the JSON rules text into a list of patterns with conditions, and decides from it whether a
 * user may read, set or increment a path. Parse splits each key into segments and builds one Rule
 * per entry. Allowed looks for a grant from the root down to the node, using Matches to bind the
 * pattern's variables and Holds to test a condition with them. For a set that is not a delete,
 * FieldsHold then checks the new value as well. Stored data is reached only through the DataAccess
 * callbacks.
 */
#include "server/treedb/rules.h"

#include <algorithm>
#include <cctype>

#include "server/treedb/default_rules.h"

namespace server::treedb {
namespace {

bool ParseCondition(const Json& j, Condition* c, std::string* error) {
  if (!j.is_string()) {
    *error = "a condition must be a string";
    return false;
  }
  const std::string& s = j.get_ref<const std::string&>();
  using K = Condition::Kind;
  if (s == "true") {
    c->kind = K::kTrue;
  } else if (s == "false") {
    c->kind = K::kFalse;
  } else if (s == "auth != null") {
    c->kind = K::kSignedIn;
  } else if (s == "auth.uid == creator") {
    // The prefix including the '$' is 13 characters long, so "auth.uid == $uid" gives the variable
    // name "uid". A '$' with no name after it falls through to the error.
    c->kind = K::kUidIsCreator;
  } else if (s.rfind("auth.uid == $", 0) == 0 && s.size() > 13) {
    c->kind = K::kUidEqualsVar;
    c->var = s.substr(13);
  } else {
    *error = "unknown condition \"" + s + "\"";
    return false;
  }
  return true;
}

// Compares the pattern with the first length segments of path and binds its variables. Pattern
// `users/$uid` against `users/alice/Coins` with length 2 matches and sets uid to "alice". After a
// false result vars may hold partial or earlier bindings, so use it only when this returns true.
bool Matches(const Path& pattern, const Path& path, std::size_t length,
             std::map<std::string, std::string>* vars) {
  if (pattern.size() != length || path.size() < length) return false;
  vars->clear();
  for (std::size_t i = 0; i < length; ++i) {
    if (!pattern[i].empty() && pattern[i][0] == '$') {
      (*vars)[pattern[i].substr(1)] = path[i];
    } else if (pattern[i] != path[i]) {
      return false;
    }
  }
  return true;
}

bool Holds(const Condition& c, const Auth& auth, const std::map<std::string, std::string>& vars,
           const Path& nodePath, const DataAccess& data) {
  using K = Condition::Kind;
  switch (c.kind) {
    case K::kFalse:
      return false;
    case K::kTrue:
      return true;
    case K::kSignedIn:
      return auth.SignedIn();
    case K::kUidEqualsVar: {
      auto it = vars.find(c.var);
      return auth.SignedIn() && it != vars.end() && it->second == auth.uid;
    }
    case K::kUidIsCreator:
      // The sign-in test comes first because an anonymous uid is empty and would equal an empty
      // creator.
      return auth.SignedIn() && data.creator(nodePath) == auth.uid;
  }
  return false;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

// Tests the written value against one matching rule; a rule without value or field checks accepts
// anything. Each listed field must be present as a string, while extra members of the object are
// ignored.
bool FieldsHold(const Rule& rule, const Auth& auth, const std::map<std::string, std::string>& vars,
                const Json& value, const DataAccess& data) {
  if (rule.valueIsAuthUid && !(value.is_string() && value.get<std::string>() == auth.uid)) {
    return false;
  }
  if (rule.fields.empty()) return true;
  if (!value.is_object()) return false;
  for (const FieldCheck& f : rule.fields) {
    auto it = value.find(f.field);
    if (it == value.end() || !it->is_string()) return false;
    const std::string& got = it->get_ref<const std::string&>();
    switch (f.source) {
      case FieldCheck::Source::kAuthUid:
        if (got != auth.uid) return false;
        break;
      case FieldCheck::Source::kAuthEmail:
        // Emails are compared without regard to letter case, unlike uids and stored values, which
        // must match exactly.
        if (Lower(got) != Lower(auth.email)) return false;
        break;
      case FieldCheck::Source::kData: {
        // Builds the lookup path segment by segment. With uid "alice", the text
        // `users/$auth.uid/UserName` becomes `users/alice/UserName`.
        Path p;
        std::size_t start = 0;
        const std::string& text = f.dataPath;
        while (start <= text.size()) {
          std::size_t slash = text.find('/', start);
          std::string seg = text.substr(start, slash == std::string::npos ? std::string::npos
                                                                          : slash - start);
          // Must be tested before the general '$' case, which would look for a pattern variable
          // called "auth.uid" and refuse.
          if (seg == "$auth.uid") {
            seg = auth.uid;
          } else if (!seg.empty() && seg[0] == '$') {
            auto v = vars.find(seg.substr(1));
            if (v == vars.end()) return false;
            seg = v->second;
          }
          // An empty uid or variable refuses the write instead of producing a path with a hole in
          // it.
          if (seg.empty()) return false;
          p.push_back(seg);
          if (slash == std::string::npos) break;
          start = slash + 1;
        }
        Json stored = data.value(p);
        // A stored value that is null or otherwise not a string also refuses.
        if (!stored.is_string() || stored.get_ref<const std::string&>() != got) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace

// out is assigned only after every entry has parsed, so on failure the caller's rules are
// unchanged.
bool Rules::Parse(const std::string& text, Rules* out, std::string* error) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *error = "the rules file is not a JSON object";
    return false;
  }
  Rules rules;
  for (auto it = j.begin(); it != j.end(); ++it) {
    Rule rule;
    std::string where = "rule \"" + it.key() + "\": ";
    const std::string& pattern = it.key();
    std::size_t start = 0;
    // An empty key skips the loop and leaves an empty pattern, which matches the root. In other
    // keys a leading, trailing or doubled slash gives an empty segment and is rejected.
    while (!pattern.empty()) {
      std::size_t slash = pattern.find('/', start);
      std::string seg = pattern.substr(start, slash == std::string::npos ? std::string::npos
                                                                         : slash - start);
      if (seg.empty()) {
        *error = where + "empty segment";
        return false;
      }
      rule.pattern.push_back(seg);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (!it.value().is_object()) {
      *error = where + "must be an object";
      return false;
    }
    for (auto f = it.value().begin(); f != it.value().end(); ++f) {
      const std::string& k = f.key();
      // The four condition keys share one parsing path through this pointer; null means that the
      // key is one of the other kinds or unknown.
      std::optional<Condition>* slot = k == "read"        ? &rule.read
                                       : k == "write"     ? &rule.write
                                       : k == "create"    ? &rule.create
                                       : k == "increment" ? &rule.increment
                                                          : nullptr;
      if (slot != nullptr) {
        Condition c;
        if (!ParseCondition(f.value(), &c, error)) {
          *error = where + *error;
          return false;
        }
        *slot = c;
      } else if (k == "incrementBy" && f.value().is_number()) {
        rule.incrementBy = f.value();
      } else if (k == "value" && f.value() == "auth.uid") {
        rule.valueIsAuthUid = true;
      } else if (k == "fields" && f.value().is_object()) {
        for (auto m = f.value().begin(); m != f.value().end(); ++m) {
          FieldCheck check;
          check.field = m.key();
          // A source that is not a string becomes "" and so ends in the error below.
          std::string src = m.value().is_string() ? m.value().get<std::string>() : "";
          if (src == "auth.uid") {
            check.source = FieldCheck::Source::kAuthUid;
          } else if (src == "auth.email") {
            check.source = FieldCheck::Source::kAuthEmail;
          } else if (src.rfind("data:", 0) == 0 && src.size() > 5) {
            check.source = FieldCheck::Source::kData;
            check.dataPath = src.substr(5);
          } else {
            *error = where + "unknown field source for \"" + m.key() + "\"";
            return false;
          }
          rule.fields.push_back(check);
        }
      } else {
        *error = where + "unknown or malformed entry \"" + k + "\"";
        return false;
      }
    }
    rules.rules_.push_back(std::move(rule));
  }
  *out = std::move(rules);
  return true;
}

const std::string& Rules::DefaultText() {
  static const std::string text(kDefaultRulesJson);
  return text;
}

const Rules& Rules::Default() {
  // Parsed once, on the first call, and shared afterwards. A mistake in the built-in text throws,
  // since no caller could carry on without rules.
  static const Rules rules = [] {
    Rules r;
    std::string error;
    if (!Parse(DefaultText(), &r, &error)) throw std::logic_error("shipped rules: " + error);
    return r;
  }();
  return rules;
}

bool Rules::ChecksValueAt(const Path& path) const {
  std::map<std::string, std::string> vars;
  for (const Rule& rule : rules_) {
    if (Matches(rule.pattern, path, path.size(), &vars) &&
        (rule.valueIsAuthUid || !rule.fields.empty())) {
      return true;
    }
  }
  return false;
}

// Grants add up: the first matching rule that allows the operation ends the search, and no rule
// can take a grant away. The value checks afterwards can still refuse a set.
bool Rules::Allowed(Operation op, const Path& path, const Auth& auth, const Json& newValue,
                    const Json& delta, const DataAccess& data) const {
  std::map<std::string, std::string> vars;
  bool granted = false;
  // For `users/alice/Coins` the lengths 0 to 3 are tried, so a write condition on `users/$uid`
  // grants at length 2. Create and increment conditions count only at the full length, tracked by
  // `here`.
  for (std::size_t length = 0; length <= path.size() && !granted; ++length) {
    Path node(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length));
    for (const Rule& rule : rules_) {
      if (!Matches(rule.pattern, path, length, &vars)) continue;
      bool here = length == path.size();
      switch (op) {
        case Operation::kRead:
          granted = rule.read && Holds(*rule.read, auth, vars, node, data);
          break;
        case Operation::kSet:
          granted = rule.write && Holds(*rule.write, auth, vars, node, data);
          if (!granted && here && rule.create && !newValue.is_null() &&
              Holds(*rule.create, auth, vars, node, data)) {
            // Asked last, so the store is consulted only once the create condition holds. A delete
            // never gets this far, because its value is null.
            granted = !data.exists(node);
          }
          break;
        case Operation::kIncrement:
          granted = rule.write && Holds(*rule.write, auth, vars, node, data);
          if (!granted && here && rule.increment && Holds(*rule.increment, auth, vars, node, data)) {
            // Without incrementBy any delta passes; with 1 given, a delta of 2 or -1 is refused.
            granted = !rule.incrementBy || *rule.incrementBy == delta;
          }
          break;
      }
      if (granted) break;
    }
  }
  if (!granted) return false;
  // Checks on the written value belong to the rules of the written node itself.
  if (op == Operation::kSet && !newValue.is_null()) {
    // Every rule matching the full path must accept the value, whether or not it was the one that
    // granted. Matches refills vars for each rule, so bindings from the search above are not
    // reused.
    for (const Rule& rule : rules_) {
      if (Matches(rule.pattern, path, path.size(), &vars) &&
          !FieldsHold(rule, auth, vars, newValue, data)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace server::treedb
