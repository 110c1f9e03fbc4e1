#include "server/treedb/path.h"

namespace server::treedb {

bool ValidKey(std::string_view key, std::string* error) {
  if (key.empty()) {
    *error = "empty key";
    return false;
  }
  if (key.size() > kMaxKeyBytes) {
    *error = "key longer than " + std::to_string(kMaxKeyBytes) + " bytes";
    return false;
  }
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f || c == '.' || c == '#' || c == '$' || c == '[' || c == ']' ||
        c == '/') {
      *error = "key contains a forbidden character";
      return false;
    }
  }
  // Keys end up in JSON; reject text that is not UTF-8 rather than fail at dump time.
  if (!ValidUtf8(key)) {
    *error = "key is not valid UTF-8";
    return false;
  }
  return true;
}

bool ValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

bool ParsePath(std::string_view text, Path* path, std::string* error) {
  path->clear();
  if (text.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view key =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!ValidKey(key, error)) {
      *error = "bad path: " + *error;
      return false;
    }
    path->emplace_back(key);
    if (path->size() > kMaxDepth) {
      *error = "bad path: deeper than " + std::to_string(kMaxDepth);
      return false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string JoinPath(const Path& path, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < path.size() && i < count; ++i) {
    if (i > 0) out += '/';
    out += path[i];
  }
  return out;
}

bool IsServerTimestamp(const Json& value) {
  if (!value.is_object() || value.size() != 1) return false;
  auto it = value.find(".sv");
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "timestamp";
}

bool PrepareValue(Json& value, std::size_t depth, std::int64_t nowMs, std::string* error) {
  if (IsServerTimestamp(value)) {
    value = nowMs;
    return true;
  }
  if (value.is_object() || value.is_array()) {
    if (depth >= kMaxDepth) {
      *error = "bad value: deeper than " + std::to_string(kMaxDepth);
      return false;
    }
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!ValidKey(it.key(), error)) {
        *error = "bad value: " + *error;
        return false;
      }
      if (!PrepareValue(it.value(), depth + 1, nowMs, error)) return false;
    }
  } else if (value.is_array()) {
    for (auto& element : value) {
      if (!PrepareValue(element, depth + 1, nowMs, error)) return false;
    }
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    if (d != d || d - d != 0) {
      *error = "bad value: not a finite number";
      return false;
    }
  }
  Prune(value);
  return true;
}

namespace {

// Walks the text once, keeping only a stack of "has children" flags.
class TextChecker {
 public:
  TextChecker(std::size_t depth, std::string* error) : base_(depth), error_(error) {}
  bool asIs = true;

  bool null() { return Leaf(false); }
  bool boolean(bool) { return Leaf(true); }
  bool number_integer(std::int64_t) { return Leaf(true); }
  bool number_unsigned(std::uint64_t) { return Leaf(true); }
  bool number_float(double d, const std::string&) {
    if (d != d || d - d != 0) {
      *error_ = "bad value: not a finite number";
      return false;
    }
    return Leaf(true);
  }
  bool string(std::string&) { return Leaf(true); }
  bool binary(Json::binary_t&) { return Leaf(true); }
  bool start_object(std::size_t) { return Open(); }
  bool start_array(std::size_t) { return Open(); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    if (k == ".sv") {
      asIs = false;  // a placeholder; the full preparation checks it
      return true;
    }
    if (!ValidKey(k, error_)) {
      *error_ = "bad value: " + *error_;
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    *error_ = "bad body: not JSON";
    return false;
  }

 private:
  bool Leaf(bool kept) {
    if (!kept) asIs = false;
    if (stack_.empty()) {
      asIs = false;  // a bare scalar is cheap to build
    } else {
      stack_.back() = true;
    }
    return true;
  }
  bool Open() {
    if (base_ + stack_.size() >= kMaxDepth) {
      *error_ = "bad value: deeper than " + std::to_string(kMaxDepth);
      return false;
    }
    if (!stack_.empty()) stack_.back() = true;
    stack_.push_back(false);
    return true;
  }
  bool Close() {
    if (!stack_.back()) asIs = false;  // empty containers are dropped
    stack_.pop_back();
    return true;
  }
  std::size_t base_;
  std::string* error_;
  std::vector<bool> stack_;
};

}  // namespace

bool CheckText(const std::string& text, std::size_t depth, bool* asIs, std::string* error) {
  TextChecker checker(depth, error);
  if (!Json::sax_parse(text, &checker)) return false;
  *asIs = checker.asIs;
  return true;
}

void Prune(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      Prune(it.value());
      if (it.value().is_null()) {
        it = value.erase(it);
      } else {
        ++it;
      }
    }
    if (value.empty()) value = nullptr;
  } else if (value.is_array()) {
    // Array elements keep their places; a null inside stays so indexes do not shift.
    bool any = false;
    for (auto& element : value) {
      Prune(element);
      if (!element.is_null()) any = true;
    }
    if (!any) value = nullptr;
  }
}

}  // namespace server::treedb
